// The tray icon: brings the dock back, raises the calendar, opens the backups, quits.
import { RESTORE_WINDOW, rosterEntry, showToolWindow } from './roster';
import { exitApp, tray, windows } from './platform';

const TRAY_ID = 'main-tray';

async function showDock(): Promise<void> {
  await windows.show();
  await windows.setFocus();
}

async function quit(): Promise<void> {
  await tray.close(TRAY_ID).catch(() => {});
  await exitApp(0);
}

export async function createTray(): Promise<void> {
  tray.onMenu(({ id, item }) => {
    if (id !== TRAY_ID) return;
    if (item === 'show-dock') void showDock().catch((error) => console.error('독 표시 실패:', error));
    if (item === 'restore') {
      void showToolWindow(RESTORE_WINDOW).catch((error) => console.error('백업 창 열기 실패:', error));
    }
    if (item === 'quit') void quit().catch((error) => console.error('종료 실패:', error));
  });
  tray.onClick((click) => {
    if (click.id !== TRAY_ID || click.kind !== 'Click' || click.button !== 'Left' || click.buttonState !== 'Up') return;
    void Promise.all([showDock(), showToolWindow(rosterEntry('calendar'))]).catch((error) =>
      console.error('트레이 클릭 처리 실패:', error),
    );
  });
  if (await tray.exists(TRAY_ID)) return;
  await tray.create(TRAY_ID, 'Daystack', [
    { id: 'show-dock', text: '독 표시' },
    { id: 'restore', text: '백업에서 복원…' },
    { id: 'quit', text: '종료' },
  ]);
}
