// The day panel: the selected day's title, its item cards and the button that adds an item.
import { h } from '../shell/dom';
import { cardTexts, dayPanelTitle, findItem } from './edits';
import { dayKeyOf, itemColour, itemsOfDay, type DayItem, type DayMap, type VisibilityTest } from './model';

export interface PanelState {
  map: DayMap;
  selected: Date;
  today: Date;
  isVisible: VisibilityTest;
  colours: ReadonlyMap<string, string>;
}

export interface PanelActions {
  add(): void;
  delete(key: string, item: DayItem): void;
  /** The typed text of an inline rename, given when the field is left. */
  rename(key: string, item: DayItem, typed: string): void;
  edit(key: string, item: DayItem): void;
}

export interface DayPanel {
  element: HTMLElement;
  draw(state: PanelState): void;
}

export function buildDayPanel(actions: PanelActions): DayPanel {
  const title = h('h3', { class: 'cal-day-title' });
  const list = h('div', { class: 'cal-cards', role: 'list' });
  const add = h('button', { class: 'cal-add', type: 'button', onclick: () => actions.add() }, '+ 일정 추가');
  const element = h('section', { class: 'cal-day-panel', 'aria-label': '선택한 날의 일정' }, title, list, add);

  return {
    element,
    draw(state) {
      title.textContent = dayPanelTitle(state.selected, state.today);
      const items = itemsOfDay(state.map, state.selected, state.isVisible);
      if (items.length === 0) {
        list.replaceChildren(h('div', { class: 'cal-empty' }, '등록된 일정이 없습니다'));
        return;
      }
      const ownKey = dayKeyOf(state.selected);
      list.replaceChildren(
        ...items.map((item) => card(item, findItem(state.map, item.id, ownKey)?.key ?? ownKey, state, actions)),
      );
    },
  };
}

function card(item: DayItem, key: string, state: PanelState, actions: PanelActions): HTMLElement {
  const texts = cardTexts(item, key, state.selected);
  const time = h(
    'div',
    { class: 'cal-card-time' },
    ...texts.time.map((line) => h('div', { class: `cal-time-${line.size}` }, line.text)),
  );
  const dot = h('span', { class: 'cal-card-dot' });
  dot.style.background = itemColour(item, state.colours);
  const title = h('div', { class: 'cal-card-title', title: item.text }, item.text);
  const main = h(
    'div',
    { class: 'cal-card-main' },
    title,
    texts.subRange !== null ? h('div', { class: 'cal-card-range' }, texts.subRange) : null,
  );
  const remove = h(
    'button',
    { class: 'cal-card-delete', type: 'button', 'aria-label': '일정 삭제', title: '일정 삭제' },
    '×',
  );
  remove.addEventListener('click', () => actions.delete(key, item));
  title.addEventListener('click', () => startRename(title, key, item, actions));

  const element = h('div', { class: 'cal-card', role: 'listitem' }, time, dot, main, remove);
  element.dataset.id = item.id;
  element.dataset.key = key;
  element.addEventListener('dblclick', (event) => {
    if ((event.target as Element).closest('.cal-card-delete')) return;
    actions.edit(key, item);
  });
  return element;
}

function startRename(title: HTMLElement, key: string, item: DayItem, actions: PanelActions): void {
  const field = h('input', { class: 'cal-card-rename', type: 'text', 'aria-label': '일정 제목' });
  field.value = item.text;
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    actions.rename(key, item, field.value);
  };
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      finish();
    }
  });
  field.addEventListener('blur', finish);
  title.replaceWith(field);
  field.focus();
  field.select();
}
