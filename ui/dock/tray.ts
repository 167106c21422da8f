// The tray icon: brings the dock back, raises the calendar, opens the backups, chooses the
// content folder, starts the app at login, quits.
import { invoke } from '../shell/host';
import { RESTORE_WINDOW, rosterEntry, showToolWindow } from '../shell/roster';
import { chooseContentFolder, exitApp, loginStart, tray, TRAY_ID, windows } from '../shell/platform';
import { announceStoreChange, readStoreVersioned, writeStoreVersioned, isChangedOnDisk } from '../shell/documents';
import { mergers } from '../content/merge';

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

const CONTENT_FOLDER = '콘텐츠 폴더…';
const CONTENT_FOLDER_TITLE = '콘텐츠 폴더';

/** This computer's side of a document to merge into the content folder, and the base it has in common with it. */
interface OurSide {
  base: unknown;
  ours: unknown;
}

/**
 * This computer's documents merged into the content folder, replacing neither side: a
 * chosen folder that held content already (no base in common, so records are united by
 * id), or the chosen folder back after the app ran on the default folder (the base is the
 * default folder as it stood then, so only what was written meanwhile comes in).
 */
async function mergeIntoFolder(sides: Record<string, OurSide>): Promise<void> {
  for (const [name, { base, ours }] of Object.entries(sides)) {
    const merge = mergers[name];
    if (!merge) continue;
    let written = false;
    for (let attempt = 0; attempt < 5 && !written; attempt++) {
      const read = await readStoreVersioned(name);
      const merged = read.value === null ? ours : merge(base, ours, read.value).document;
      try {
        await writeStoreVersioned(name, merged, read.version);
        announceStoreChange(name);
        written = true;
      } catch (error) {
        if (!isChangedOnDisk(error)) throw error;
      }
    }
    // A folder that kept changing under every try (a sync engine still bringing files):
    // this computer's side is not in it yet, so nothing may count it as merged.
    if (!written) throw new Error(`콘텐츠 폴더의 ${name} 문서가 계속 바뀌어 합치지 못했습니다`);
  }
}

async function chooseFolder(): Promise<void> {
  const choice = await chooseContentFolder(CONTENT_FOLDER_TITLE);
  if (choice.path === null) return;
  if (choice.error !== undefined) {
    await tray.message(TRAY_ID, CONTENT_FOLDER_TITLE, `이 폴더를 쓸 수 없습니다: ${choice.error}`);
    return;
  }
  if (choice.previous) {
    const sides = Object.entries(choice.previous).map(([name, ours]) => [name, { base: null, ours }]);
    await mergeIntoFolder(Object.fromEntries(sides));
  }
}

interface ContentFolderStatus {
  path: string | null;
  problem: { path: string; reason: string } | null;
  catchUp: Record<string, OurSide> | null;
}

/**
 * A chosen folder that could not be used at start-up is said in words; once it is back,
 * what the default folder took meanwhile is merged into it.
 */
async function settleContentFolder(): Promise<void> {
  const status = await invoke<ContentFolderStatus>('content_folder_status');
  if (status.catchUp) {
    await mergeIntoFolder(status.catchUp);
    await invoke('content_folder_caught_up');
  }
  if (!status.problem) return;
  await tray.message(
    TRAY_ID,
    CONTENT_FOLDER_TITLE,
    `콘텐츠 폴더 ${status.problem.path}을(를) 쓸 수 없어 기본 폴더를 씁니다 (${status.problem.reason})`,
  );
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
    if (item === 'content-folder') {
      void chooseFolder().catch((error) => console.error('콘텐츠 폴더 설정 실패:', error));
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
    { id: 'content-folder', text: CONTENT_FOLDER },
    { id: 'login-start', text: LOGIN_START, state: 'login_start' },
    { id: 'quit', text: '종료' },
  ]);
  void settleContentFolder().catch((error) => console.error('콘텐츠 폴더 확인 실패:', error));
}
