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
  /**
   * The typed text of an inline rename, given when the field is left, with the item as it
   * was when the field opened: what a sync changed meanwhile is no rename of the person's.
   */
  rename(key: string, item: DayItem, typed: string): void;
  edit(key: string, item: DayItem): void;
}

export interface DayPanel {
  element: HTMLElement;
  draw(state: PanelState): void;
  /** Puts the focus on the card of this item, or on the add button when it is not listed. */
  focusItem(id: string | null): void;
}

export function buildDayPanel(actions: PanelActions): DayPanel {
  const title = h('h3', { class: 'cal-day-title' });
  const list = h('div', { class: 'cal-cards' });
  const add = h('button', { class: 'cal-add', type: 'button', onclick: () => actions.add() }, '+ 일정 추가');
  const element = h('section', { class: 'cal-day-panel', 'aria-labelledby': 'cal-day-title' }, title, list, add);
  title.id = 'cal-day-title';

  const focusItem = (id: string | null) => {
    const cards = [...list.querySelectorAll<HTMLElement>('.cal-card')];
    const target = cards.find((card) => card.dataset.id === id)?.querySelector<HTMLElement>('.cal-card-title');
    (target ?? add).focus();
  };
  // A card's own actions end with the focus on what a keyboard user goes on with: the
  // renamed item, or after a deletion the card that took its place.
  const cardActions: PanelActions = {
    ...actions,
    delete(key, item) {
      const ids = [...list.querySelectorAll<HTMLElement>('.cal-card')].map((card) => card.dataset.id ?? '');
      const at = ids.indexOf(item.id);
      actions.delete(key, item);
      focusItem(ids[at + 1] ?? ids[at - 1] ?? null);
    },
  };

  // A title being renamed keeps its field and what was typed in it through every redraw,
  // whoever asks for it: the newest state is drawn once the rename ends, the typed title
  // stored over it by then.
  let renaming: HTMLInputElement | null = null;
  let latest: PanelState | null = null;
  let draws = 0;
  const renames: Renames = {
    opened(field) {
      renaming = field;
    },
    ended(field, key, item, typed) {
      if (renaming === field) renaming = null;
      const before = draws;
      actions.rename(key, item, typed);
      if (draws === before && latest) draw(latest);
    },
  };

  const draw = (state: PanelState) => {
    latest = state;
    if (renaming) return;
    draws++;
    // The cards are built again: a card control that had the focus gets it back on its new card.
    const active = document.activeElement;
    const had = active && list.contains(active) ? active.closest<HTMLElement>('.cal-card')?.dataset.id : undefined;
    const part = active?.classList.contains('cal-card-delete') ? '.cal-card-delete' : '.cal-card-title';
    title.textContent = dayPanelTitle(state.selected, state.today);
    const items = itemsOfDay(state.map, state.selected, state.isVisible);
    if (items.length === 0) {
      // A list without items is no list: the message stands alone.
      list.removeAttribute('role');
      list.replaceChildren(h('div', { class: 'cal-empty' }, '등록된 일정이 없습니다'));
      return;
    }
    const ownKey = dayKeyOf(state.selected);
    list.setAttribute('role', 'list');
    list.replaceChildren(
      ...items.map((item) =>
        card(item, findItem(state.map, item.id, ownKey)?.key ?? ownKey, state, cardActions, renames, focusItem),
      ),
    );
    if (had === undefined || active?.classList.contains('cal-card-rename')) return;
    const again = [...list.querySelectorAll<HTMLElement>('.cal-card')].find((card) => card.dataset.id === had);
    again?.querySelector<HTMLElement>(part)?.focus();
  };

  return {
    element,
    draw,
    focusItem,
  };
}

function card(
  item: DayItem,
  key: string,
  state: PanelState,
  actions: PanelActions,
  renames: Renames,
  focusItem: (id: string) => void,
): HTMLElement {
  const texts = cardTexts(item, key, state.selected);
  const time = h(
    'div',
    { class: 'cal-card-time' },
    ...texts.time.map((line) => h('div', { class: `cal-time-${line.size}` }, line.text)),
  );
  const dot = h('span', { class: 'cal-card-dot', 'aria-hidden': 'true' });
  dot.style.background = itemColour(item, state.colours);
  // A click renames in place, as does F2; Enter and Space open the editor, as a double-click does.
  const title = h(
    'div',
    { class: 'cal-card-title', title: item.text, role: 'button', tabindex: 0, 'aria-keyshortcuts': 'F2' },
    item.text,
  );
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
  title.addEventListener('click', () => startRename(title, key, item, renames, focusItem));
  title.addEventListener('keydown', (event) => {
    if (event.key === 'F2') {
      event.preventDefault();
      startRename(title, key, item, renames, focusItem);
    } else if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      actions.edit(key, item);
    }
  });

  const element = h('div', { class: 'cal-card', role: 'listitem' }, time, dot, main, remove);
  element.dataset.id = item.id;
  element.dataset.key = key;
  element.addEventListener('dblclick', (event) => {
    if ((event.target as Element).closest('.cal-card-delete')) return;
    actions.edit(key, item);
  });
  return element;
}

interface Renames {
  opened(field: HTMLInputElement): void;
  ended(field: HTMLInputElement, key: string, item: DayItem, typed: string): void;
}

function startRename(
  title: HTMLElement,
  key: string,
  item: DayItem,
  renames: Renames,
  focusItem: (id: string) => void,
): void {
  // A sync may change the item in place while the field is open; the rename is measured
  // against the title the person saw.
  const opened = { ...item };
  const field = h('input', { class: 'cal-card-rename', type: 'text', 'aria-label': '일정 제목' });
  field.value = opened.text;
  let done = false;
  const finish = (typed: string) => {
    if (done) return;
    done = true;
    renames.ended(field, key, opened, typed);
  };
  field.addEventListener('keydown', (event) => {
    if (event.isComposing || (event.key !== 'Enter' && event.key !== 'Escape')) return;
    event.preventDefault();
    // Escape leaves the title as it was.
    finish(event.key === 'Enter' ? field.value : opened.text);
    focusItem(item.id);
  });
  field.addEventListener('blur', () => finish(field.value));
  renames.opened(field);
  title.replaceWith(field);
  field.focus();
  field.select();
}
