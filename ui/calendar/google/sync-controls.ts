// What the calendar window shows of its sync: the status line beside the account control,
// and the bar that asks before many items deleted on Google are deleted here too.
import { h } from '../../shell/dom';
import { spokenStatus, type StatusLine } from './sync-status';

export interface SyncStatusView {
  element: HTMLElement;
  /** Draws the line; hidden while no account is connected. */
  draw(line: StatusLine, connected: boolean): void;
  /** The focus back on "보기", as the list it opened closes. */
  focusReview(): void;
}

export function buildSyncStatus(actions: { retry(): void; reconnect(): void; review(): void }): SyncStatusView {
  const text = h('span', { class: 'cal-sync-text' });
  // The line changes with every pass and every minute; only what a person needs to hear is said.
  const spoken = h('span', { class: 'visually-hidden', role: 'status' });
  let troubled: string | null = null;
  const retry = h('button', { class: 'cal-sync-retry', type: 'button', onclick: () => actions.retry() }, '다시 시도');
  const reconnect = h(
    'button',
    { class: 'cal-sync-reconnect', type: 'button', onclick: () => actions.reconnect() },
    '다시 연결',
  );
  const review = h(
    'button',
    { class: 'cal-sync-review', type: 'button', 'aria-haspopup': 'dialog', onclick: () => actions.review() },
    '보기',
  );
  const element = h('div', { class: 'cal-sync-status', hidden: true }, text, spoken, retry, reconnect, review);
  return {
    element,
    draw(line, connected) {
      element.hidden = !connected || line.text === '';
      text.textContent = line.text;
      const said = spokenStatus(troubled, connected ? line : { text: '', retry: false, reconnect: false });
      troubled = said.troubled;
      if (said.say !== null) spoken.textContent = said.say;
      element.classList.toggle('cal-sync-failed', line.text.startsWith('동기화 실패'));
      retry.hidden = !line.retry;
      reconnect.hidden = !line.reconnect;
      review.hidden = !line.review;
    },
    focusReview: () => review.focus(),
  };
}

export interface GuardBarView {
  element: HTMLElement;
  /** Asks about `count` items; null hides the bar. */
  ask(count: number | null): void;
}

export function buildGuardBar(actions: { remove(): void; keep(): void; dismiss(): void }): GuardBarView {
  const question = h('p', { class: 'cal-guard-question' });
  const remove = h('button', { class: 'cal-guard-remove', type: 'button', onclick: () => actions.remove() }, '지우기');
  const keep = h('button', { class: 'cal-guard-keep', type: 'button', onclick: () => actions.keep() }, '남겨 두기');
  const element = h(
    'div',
    { class: 'cal-guard-bar', role: 'alertdialog', 'aria-label': '일정 삭제 확인', hidden: true },
    question,
    h('div', { class: 'cal-guard-actions' }, remove, keep),
  );
  // Escape closes the bar without an answer; it asks again at the next show.
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    event.stopPropagation();
    actions.dismiss();
  });
  return {
    element,
    ask(count) {
      element.hidden = count === null;
      if (count !== null) question.textContent = `Google에서 일정 ${count}개가 지워졌습니다. 여기서도 지울까요?`;
    },
  };
}

/** One refused change as the list shows it. */
export interface RefusedRow {
  itemId: string;
  title: string;
  /** What was refused and why, in words. */
  detail: string;
  /** Whether Google has a version to take (not for a refused creation). */
  revertible: boolean;
}

export interface RefusalListView {
  element: HTMLElement;
  /** Shows the rows; null hides the list. */
  show(rows: readonly RefusedRow[] | null): void;
  /** The focus on the list's first button, as it opens. */
  focus(): void;
}

export function buildRefusalList(actions: {
  revert(itemId: string): void;
  resend(itemId: string): void;
  close(): void;
}): RefusalListView {
  const list = h('ul', { class: 'cal-refused-list' });
  const close = h('button', { class: 'cal-refused-close', type: 'button', onclick: () => actions.close() }, '닫기');
  const element = h(
    'section',
    { class: 'cal-refused', role: 'dialog', 'aria-label': 'Google이 거부한 변경', hidden: true },
    h('h3', { class: 'cal-calendar-title' }, 'Google이 거부한 변경'),
    list,
    h('div', { class: 'cal-guard-actions' }, close),
  );
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    actions.close();
  });
  return {
    element,
    focus: () => element.querySelector<HTMLElement>('button')?.focus(),
    show(rows) {
      element.hidden = rows === null || rows.length === 0;
      if (rows === null) return;
      list.replaceChildren(
        ...rows.map((row) =>
          h(
            'li',
            { class: 'cal-refused-row', 'data-item': row.itemId },
            h('div', { class: 'cal-refused-title' }, row.title),
            h('div', { class: 'cal-refused-reason' }, row.detail),
            h(
              'div',
              { class: 'cal-refused-actions' },
              row.revertible
                ? h(
                    'button',
                    { class: 'cal-refused-revert', type: 'button', onclick: () => actions.revert(row.itemId) },
                    'Google 값으로 되돌리기',
                  )
                : null,
              h(
                'button',
                { class: 'cal-refused-resend', type: 'button', onclick: () => actions.resend(row.itemId) },
                '다시 보내기',
              ),
            ),
          ),
        ),
      );
    },
  };
}
