// The month bar, the weekday header and the 7 × 6 grid. The 42 cells are built once and
// refilled on every draw, so a double-click lands on the same cell as its first click.
import { h } from '../shell/dom';
import {
  itemColour,
  monthCellRows,
  monthGrid,
  NBSP,
  pillTextColour,
  sameDay,
  WEEKDAY_NAMES,
  type CellLayout,
  type DayMap,
  type GridCell,
  type Span,
  type VisibilityTest,
} from './model';

export interface GridState {
  map: DayMap;
  spans: Span[];
  year: number;
  month: number;
  selected: Date;
  today: Date;
  isVisible: VisibilityTest;
  colours: ReadonlyMap<string, string>;
}

export interface GridActions {
  previous(): void;
  next(): void;
  today(): void;
  /** A wheel movement over the grid: +1 down, −1 otherwise. */
  wheel(direction: 1 | -1): void;
  select(day: Date): void;
  create(day: Date): void;
}

export interface MonthGrid {
  element: HTMLElement;
  draw(state: GridState): void;
}

export function buildMonthGrid(actions: GridActions): MonthGrid {
  const title = h('h2', { class: 'cal-month-title', 'aria-live': 'polite' });
  const bar = h(
    'div',
    { class: 'cal-month-bar' },
    h(
      'button',
      { class: 'cal-nav cal-prev', type: 'button', 'aria-label': '이전 달', onclick: () => actions.previous() },
      '‹',
    ),
    title,
    h(
      'button',
      { class: 'cal-nav cal-next', type: 'button', 'aria-label': '다음 달', onclick: () => actions.next() },
      '›',
    ),
    h('button', { class: 'cal-pill cal-today', type: 'button', onclick: () => actions.today() }, '오늘'),
  );
  const weekdays = h(
    'div',
    { class: 'cal-weekdays', 'aria-hidden': 'true' },
    ...WEEKDAY_NAMES.map((name, index) => h('div', { class: `cal-weekday cal-wd-${index}` }, name)),
  );

  let cells: GridCell[] = [];
  const cellElements = Array.from({ length: 42 }, (_, index) => {
    const number = document.createTextNode('');
    const slots = Array.from({ length: MAX_SHOWN_ROWS }, rowSlot);
    const rows = h('div', { class: 'cal-rows' }, ...slots.map((slot) => slot.element));
    const element = h('div', { class: 'cal-cell' }, h('div', { class: 'cal-day-number' }, number), rows);
    element.addEventListener('click', () => actions.select(cells[index].date));
    element.addEventListener('dblclick', () => actions.create(cells[index].date));
    return { element, number, slots };
  });
  const grid = h('div', { class: 'cal-grid' }, ...cellElements.map((cell) => cell.element));
  // The wheel turns months and never scrolls the page.
  grid.addEventListener(
    'wheel',
    (event) => {
      event.preventDefault();
      actions.wheel(event.deltaY > 0 ? 1 : -1);
    },
    { passive: false },
  );

  const element = h('div', { class: 'cal-month' }, bar, weekdays, grid);

  return {
    element,
    draw(state) {
      title.textContent = `${state.year}년 ${state.month + 1}월`;
      cells = monthGrid(state.year, state.month);
      const layouts = monthCellRows(state.map, cells, state.isVisible, state.spans);
      cells.forEach((cell, index) => {
        const { element: cellElement, number, slots } = cellElements[index];
        const weekday = cell.date.getDay();
        const selected = sameDay(cell.date, state.selected);
        setClass(
          cellElement,
          ['cal-cell', weekday === 0 && 'sun', weekday === 6 && 'sat', !cell.inMonth && 'outside']
            .concat(sameDay(cell.date, state.today) && 'today', selected && 'selected')
            .filter(Boolean)
            .join(' '),
        );
        cellElement.dataset.date = `${cell.date.getFullYear()}-${cell.date.getMonth() + 1}-${cell.date.getDate()}`;
        setText(number, String(cell.date.getDate()));
        fillRows(slots, layouts[index], state.colours);
      });
    },
  };
}

/** At most two rows and the more-row, or three rows. */
const MAX_SHOWN_ROWS = 3;

interface RowSlot {
  element: HTMLElement;
  dot: HTMLElement;
  text: Text;
  /** The colours set last, as the style reads them back in another form. */
  paints: string;
}

// Each cell keeps its row elements and only updates them: switching months then touches
// what changed instead of building every row again.
function rowSlot(): RowSlot {
  const dot = h('span', { class: 'cal-dot' });
  const text = document.createTextNode('');
  return {
    element: h('div', { class: 'cal-row', hidden: true }, dot, h('span', { class: 'cal-row-text' }, text)),
    dot,
    text,
    paints: '  ',
  };
}

function setClass(element: HTMLElement, className: string): void {
  if (element.className !== className) element.className = className;
}

// Text nodes are kept and their data replaced, which spares the layout new text objects.
function setText(node: Text, text: string): void {
  if (node.data !== text) node.data = text;
}

function paint(slot: RowSlot, background: string, colour: string, dot: string): void {
  const paints = `${background} ${colour} ${dot}`;
  if (slot.paints === paints) return;
  slot.paints = paints;
  slot.element.style.background = background;
  slot.element.style.color = colour;
  slot.dot.style.background = dot;
}

function fillRows(slots: RowSlot[], layout: CellLayout, colours: ReadonlyMap<string, string>): void {
  slots.forEach((slot, index) => {
    const row = layout.rows[index];
    if (row === undefined) {
      const more = index === layout.rows.length && layout.more !== null;
      slot.element.hidden = !more;
      setClass(slot.element, more ? 'cal-row cal-more' : 'cal-row');
      setText(slot.text, more ? `+${layout.more}개 더보기` : '');
      paint(slot, '', '', '');
      return;
    }
    slot.element.hidden = false;
    if (row.kind === 'spacer') {
      setClass(slot.element, 'cal-row cal-spacer');
      setText(slot.text, NBSP);
      paint(slot, '', '', '');
      return;
    }
    const colour = itemColour(row.item, colours);
    setText(slot.text, row.text);
    if (row.kind === 'timed') {
      setClass(slot.element, 'cal-row cal-timed');
      paint(slot, '', '', colour);
      return;
    }
    setClass(slot.element, `cal-row cal-pill-row${row.start ? ' start' : ''}${row.end ? ' end' : ''}`);
    paint(slot, colour, pillTextColour(colour), '');
  });
}
