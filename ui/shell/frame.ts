// The frame shared by the tool windows: a white card whose header moves the window,
// with the always-on-top pill and the close button.
import { h } from './dom';
import { pushpinIcon } from './icons';
import { windows } from './platform';

export interface Frame {
  card: HTMLElement;
  /** Where a view puts its own header buttons, before the pill and the close button. */
  actions: HTMLElement;
  body: HTMLElement;
}

export function buildFrame(root: HTMLElement, title: string): Frame {
  let onTop = false;
  const pill = h(
    'button',
    { class: 'frame-pill frame-pin', type: 'button', 'aria-pressed': 'false', title: '항상 위 고정' },
    pushpinIcon(),
    '항상 위 고정',
  );
  const showPill = (on: boolean) => {
    onTop = on;
    pill.classList.toggle('active', on);
    pill.setAttribute('aria-pressed', String(on));
  };
  pill.addEventListener('click', () => {
    showPill(!onTop);
    void windows.setAlwaysOnTop(onTop).catch((error) => console.error('항상 위 고정 실패:', error));
  });
  // Off for a new window; a page built again after its process died finds its window as
  // the user left it.
  void Promise.resolve()
    .then(() => windows.isAlwaysOnTop())
    .then(showPill, () => {});
  const close = h('button', { class: 'frame-close', type: 'button', 'aria-label': '닫기', title: '닫기' }, '×');
  close.addEventListener('click', () => void windows.hide().catch((error) => console.error('창 숨기기 실패:', error)));

  const actions = h('div', { class: 'frame-actions' });
  const header = h(
    'header',
    { class: 'frame-header' },
    h('h1', { class: 'frame-title' }, title),
    h('div', { class: 'frame-tools' }, actions, pill, close),
  );
  // The header and its title move the window; its buttons stay buttons.
  header.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.target as Element).closest('button, input, select, textarea, a')) return;
    event.preventDefault();
    void windows.startDragging().catch((error) => console.error('창 이동 실패:', error));
  });

  // The window's content is its main landmark; the header above it holds the heading.
  const body = h('main', { class: 'frame-body' });
  const card = h('div', { class: 'frame-card' }, header, body);
  root.replaceChildren(card);
  return { card, actions, body };
}
