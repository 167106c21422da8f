// The month bar, the weekday header and the 7 × 6 grid. The 42 cells are built once and
// refilled on every draw, so a double-click lands on the same cell as its first click.
// For a screen reader it is a grid of weeks whose cells are named by their date; the keyboard
// moves through it with one Tab stop, the arrows, Home/End and PageUp/PageDown.
import { h } from '../shell/dom';
import {
  dayName,
  itemColour,
  monthCellRows,
  monthGrid,
  movedDay,
  NBSP,
  pillTextColour,
  sameDay,
  tabStopIndex,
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
  /** A move by keyboard to this day: selected, its month shown. */
  move(day: Date): void;
}

export interface MonthGrid {
  element: HTMLElement;
  draw(state: GridState): void;
}

export function buildMonthGrid(actions: GridActions): MonthGrid {
  const title = h('h2', { class: 'cal-month-title', id: 'cal-month-title', 'aria-live': 'polite' });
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
    { class: 'cal-weekdays', role: 'row' },
    ...WEEKDAY_NAMES.map((name, index) =>
      h('div', { class: `cal-weekday cal-wd-${index}`, role: 'columnheader', 'aria-label': `${name}요일` }, name),
    ),
  );

  let cells: GridCell[] = [];
  const cellElements = Array.from({ length: 42 }, (_, index) => {
    const number = document.createTextNode('');
    const slots = Array.from({ length: MAX_SHOWN_ROWS }, rowSlot);
    const rows = h('div', { class: 'cal-rows' }, ...slots.map((slot) => slot.element));
    // A screen reader reads the cell's date in full, then what the day holds.
    const name = document.createTextNode('');
    const element = h(
      'div',
      { class: 'cal-cell', role: 'gridcell', tabindex: -1 },
      h('span', { class: 'visually-hidden' }, name),
      h('div', { class: 'cal-day-number', 'aria-hidden': 'true' }, number),
      rows,
    );
    element.addEventListener('click', () => actions.select(cells[index].date));
    element.addEventListener('dblclick', () => actions.create(cells[index].date));
    element.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      const day = cells[index].date;
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        actions.create(day);
        return;
      }
      const moved = movedDay(day, event.key);
      if (moved === null) return;
      event.preventDefault();
      actions.move(moved);
      // The move drew the grid again: the cell of that day now holds the Tab stop.
      cellElements.find((cell) => cell.element.tabIndex === 0)?.element.focus();
    });
    return { element, name, number, slots };
  });
  const weeks = Array.from({ length: 6 }, (_, week) =>
    h(
      'div',
      { class: 'cal-week', role: 'row' },
      ...cellElements.slice(week * 7, week * 7 + 7).map((cell) => cell.element),
    ),
  );
  const grid = h('div', { class: 'cal-grid', role: 'rowgroup' }, ...weeks);
  // The wheel turns months and never scrolls the page.
  grid.addEventListener(
    'wheel',
    (event) => {
      event.preventDefault();
      actions.wheel(event.deltaY > 0 ? 1 : -1);
    },
    { passive: false },
  );
  const table = h('div', { class: 'cal-table', role: 'grid', 'aria-labelledby': title.id }, weekdays, grid);

  const element = h('div', { class: 'cal-month' }, bar, table);

  return {
    element,
    draw(state) {
      title.textContent = `${state.year}년 ${state.month + 1}월`;
      cells = monthGrid(state.year, state.month);
      const layouts = monthCellRows(state.map, cells, state.isVisible, state.spans);
      const tabStop = tabStopIndex(cells, state.selected, state.today);
      cells.forEach((cell, index) => {
        const { element: cellElement, name, number, slots } = cellElements[index];
        const weekday = cell.date.getDay();
        const selected = sameDay(cell.date, state.selected);
        const today = sameDay(cell.date, state.today);
        setClass(
          cellElement,
          ['cal-cell', weekday === 0 && 'sun', weekday === 6 && 'sat', !cell.inMonth && 'outside']
            .concat(today && 'today', selected && 'selected')
            .filter(Boolean)
            .join(' '),
        );
        cellElement.dataset.date = `${cell.date.getFullYear()}-${cell.date.getMonth() + 1}-${cell.date.getDate()}`;
        setText(name, dayName(cell.date));
        setAttribute(cellElement, 'aria-selected', String(selected));
        setAttribute(cellElement, 'aria-current', today ? 'date' : null);
        if (cellElement.tabIndex !== (index === tabStop ? 0 : -1)) cellElement.tabIndex = index === tabStop ? 0 : -1;
        setText(number, String(cell.date.getDate()));
        fillRows(slots, layouts[index], state.colours);
      });
    },
  };
}

function setAttribute(element: HTMLElement, name: string, value: string | null): void {
  if (element.getAttribute(name) === value) return;
  if (value === null) element.removeAttribute(name);
  else element.setAttribute(name, value);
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
