// The tray icon: brings the dock back, raises the calendar, opens the backups, starts the
// app at login, quits.
import { RESTORE_WINDOW, rosterEntry, showToolWindow } from './roster';
import { exitApp, loginStart, tray, windows } from './platform';

export const TRAY_ID = 'main-tray';

async function showDock(): Promise<void> {
  await windows.show();
  await windows.setFocus();
}

const LOGIN_START = '로그인할 때 시작';

// `wanted` is the opposite of what the check mark showed, which was the state on disk
// when the menu opened.
async function setLoginStart(wanted: boolean): Promise<void> {
  try {
    await loginStart.set(wanted);
  } catch (error) {
    const text = `${wanted ? '켜지' : '끄지'} 못했습니다: ${error instanceof Error ? error.message : String(error)}`;
    await tray.message(TRAY_ID, LOGIN_START, text);
  }
}

async function quit(): Promise<void> {
  await tray.close(TRAY_ID).catch(() => {});
  await exitApp(0);
}

export async function createTray(): Promise<void> {
  tray.onMenu(({ id, item, checked }) => {
    if (id !== TRAY_ID) return;
    if (item === 'show-dock') void showDock().catch((error) => console.error('독 표시 실패:', error));
    if (item === 'restore') {
      void showToolWindow(RESTORE_WINDOW).catch((error) => console.error('백업 창 열기 실패:', error));
    }
    if (item === 'login-start') {
      void setLoginStart(checked === true).catch((error) => console.error('로그인할 때 시작 설정 실패:', error));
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
    { id: 'login-start', text: LOGIN_START, state: 'login_start' },
    { id: 'quit', text: '종료' },
  ]);
}
