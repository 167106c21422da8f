// What a window says of its document's saves that do not reach the disk, and the offer of
// what an earlier run could not save. The words stand in the window's own place; a window
// that is hidden when the trouble starts also says it once as a notification.
import { h } from '../shell/dom';
import { notifications, tray, TRAY_ID, windows } from '../shell/platform';
import type { Adopt, StoredDocument } from './stored-document';

export const RECOVERY_QUESTION = '저장하지 못한 내용을 되살릴까요?';

/** The words for a save of `what` ("메모") that failed for `reason`. */
export function troubleWords(what: string, reason: string): string {
  return `${what}를 저장하지 못했습니다: ${reason}. 입력한 내용은 창에 남아 있고, 저절로 다시 저장합니다.`;
}

/**
 * Makes `stored` tell `show` its trouble in words (null once a save landed again), and a
 * notification once per trouble while the window is hidden.
 */
export function sayTrouble(stored: StoredDocument, what: string, show: (words: string | null) => void): void {
  let told = false;
  stored.onTrouble = (reason) => {
    if (reason === null) {
      told = false;
      show(null);
      return;
    }
    show(troubleWords(what, reason));
    if (told) return;
    told = true;
    void notifyIfHidden('저장하지 못했습니다', `${what}: ${reason}. 입력한 내용은 남아 있고, 다시 저장을 시도합니다.`);
  };
}

async function notifyIfHidden(summary: string, body: string): Promise<void> {
  try {
    if (await windows.isVisible()) return;
    const shown = await notifications.show(summary, body, []).catch(() => null);
    if (shown === null) await tray.message(TRAY_ID, summary, body);
  } catch (error) {
    console.error('저장 실패 알림 실패:', error);
  }
}

/**
 * When an earlier run kept what it could not save of `stored`, a bar at the top of `place`
 * asks whether to bring it back: merged into the working copy, or dropped.
 */
export async function offerRecovery(
  stored: StoredDocument,
  place: HTMLElement,
  current: () => unknown,
  adopt: Adopt,
): Promise<void> {
  const kept = await stored.recovery().catch(() => null);
  if (!kept || place.querySelector('.recovery-bar')) return;
  const restore = h('button', { class: 'recovery-restore', type: 'button' }, '되살리기');
  const drop = h('button', { class: 'recovery-drop', type: 'button' }, '버리기');
  const question = h('span', { class: 'recovery-question' }, RECOVERY_QUESTION);
  const bar = h(
    'div',
    { class: 'recovery-bar', role: 'alertdialog', 'aria-label': RECOVERY_QUESTION },
    question,
    restore,
    drop,
  );
  restore.addEventListener('click', () => {
    bar.remove();
    void stored.recover(current, adopt).catch((error) => console.error('저장하지 못한 내용 되살리기 실패:', error));
  });
  drop.addEventListener('click', () => {
    bar.remove();
    void stored.dropRecovery().catch((error) => console.error('저장하지 못한 내용 버리기 실패:', error));
  });
  place.prepend(bar);
  restore.focus();
}
