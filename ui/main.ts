import 'pretendard/dist/web/variable/pretendardvariable.css';
import './styles.css';
import { startUp } from './shell/startup';

void startUp(document);
