// The font in unicode-range slices: a page loads and decodes only the slices its text uses.
import 'pretendard/dist/web/variable/pretendardvariable-dynamic-subset.css';
import './styles.css';
import { startUp } from './startup';

void startUp(document);
