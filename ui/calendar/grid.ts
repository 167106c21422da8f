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
    const number = h('div', { class: 'cal-day-number' });
    const rows = h('div', { class: 'cal-rows' });
    const element = h('div', { class: 'cal-cell', role: 'gridcell' }, number, rows);
    element.addEventListener('click', () => actions.select(cells[index].date));
    element.addEventListener('dblclick', () => actions.create(cells[index].date));
    return { element, number, rows };
  });
  const grid = h('div', { class: 'cal-grid', role: 'grid' }, ...cellElements.map((cell) => cell.element));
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
        const { element: cellElement, number, rows } = cellElements[index];
        const weekday = cell.date.getDay();
        cellElement.className = 'cal-cell';
        cellElement.classList.toggle('sun', weekday === 0);
        cellElement.classList.toggle('sat', weekday === 6);
        cellElement.classList.toggle('outside', !cell.inMonth);
        cellElement.classList.toggle('today', sameDay(cell.date, state.today));
        cellElement.classList.toggle('selected', sameDay(cell.date, state.selected));
        cellElement.setAttribute('aria-selected', String(sameDay(cell.date, state.selected)));
        cellElement.dataset.date = `${cell.date.getFullYear()}-${cell.date.getMonth() + 1}-${cell.date.getDate()}`;
        number.textContent = String(cell.date.getDate());
        rows.replaceChildren(...rowElements(layouts[index], state.colours));
      });
    },
  };
}

function rowElements(layout: CellLayout, colours: ReadonlyMap<string, string>): HTMLElement[] {
  const elements = layout.rows.map((row) => {
    if (row.kind === 'spacer') return h('div', { class: 'cal-row cal-spacer' }, NBSP);
    const colour = itemColour(row.item, colours);
    if (row.kind === 'timed') {
      const dot = h('span', { class: 'cal-dot' });
      dot.style.background = colour;
      return h('div', { class: 'cal-row cal-timed' }, dot, h('span', { class: 'cal-row-text' }, row.text));
    }
    const pill = h(
      'div',
      { class: `cal-row cal-pill-row${row.start ? ' start' : ''}${row.end ? ' end' : ''}` },
      h('span', { class: 'cal-row-text' }, row.text),
    );
    pill.style.background = colour;
    pill.style.color = pillTextColour(colour);
    return pill;
  });
  if (layout.more !== null) elements.push(h('div', { class: 'cal-row cal-more' }, `+${layout.more}개 더보기`));
  return elements;
}
