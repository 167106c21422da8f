// The calendar's data: day items kept in a map from day key to the items that start on
// that day, the two textual date forms, the month grid and the layout of each grid cell.
// Everything works on local calendar days and is free of DOM and host calls.
import { readableInk } from '../shell/contrast';

// A repeating item is stored once, under the day key of its first occurrence, with the
// timing (allDay, startTime, endTime, endDate) of that first occurrence:
//   recurrence  RFC 5545 lines as Google's event resource holds them: "RRULE:FREQ=WEEKLY;BYDAY=MO",
//               "EXDATE;VALUE=DATE:20270112", "EXDATE;TZID=Asia/Seoul:20270112T100000", "RDATE…".
//               Lines that do not parse are kept as they are and the item is drawn once.
//   timeZone    IANA zone of a timed series (Google's start.timeZone); absent: this computer's.
//               Occurrences keep their wall-clock time in it across daylight-saving changes.
//   exceptions  occurrences changed or cancelled, each named by its original start (see
//               ItemException). ui/calendar/recurrence.ts expands and changes these.

/**
 * One occurrence of a series that differs from the series. Fields other than `originalStart`
 * are present only where the occurrence differs. `date` moves the occurrence and brings its
 * whole timing: with it, `allDay`, `startTime`, `endTime` and `endDate` are the occurrence's
 * own, an absent one meaning none; without it, they are not read.
 */
export interface ItemException {
  /** The start the series gives it: 'YYYY-MM-DD' (all-day) or 'YYYY-MM-DDTHH:MM', wall time in the series' zone. */
  originalStart: string;
  cancelled?: true;
  /** The Google instance's id, once the occurrence is one there. */
  googleEventId?: string;
  updatedAt?: string;
  text?: string;
  reminders?: number[];
  /** ISO date of its new start day, in this computer's days as the item's own fields are. */
  date?: string;
  allDay?: boolean;
  startTime?: string;
  endTime?: string;
  endDate?: string;
}

export interface DayItem {
  id: string;
  text: string;
  updatedAt: string;
  allDay: boolean;
  googleEventId?: string;
  googleCalendarId?: string;
  /** ISO date (YYYY-MM-DD) of the last day; absent when the item ends on its start day. */
  endDate?: string;
  /** HH:MM */
  startTime?: string;
  endTime?: string;
  /** Minutes before the start at which to remind; absent: the default, empty: none. */
  reminders?: number[];
  recurrence?: string[];
  timeZone?: string;
  exceptions?: ItemException[];
}

/** Day key (year-month0-day) → the items starting that day, in the order they were added. */
export type DayMap = Map<string, DayItem[]>;

export type VisibilityTest = (item: DayItem) => boolean;

export const everyItemVisible: VisibilityTest = () => true;

export const PALETTE = ['#2a63ff', '#8a63d2', '#e0708a', '#4caf7d', '#e2a73b', '#5b8def', '#e5484d', '#2bb3a3'];

export const WEEKDAY_NAMES = ['일', '월', '화', '수', '목', '금', '토'];

const OPTIONAL_FIELDS = ['googleEventId', 'googleCalendarId', 'endDate', 'startTime', 'endTime', 'timeZone'] as const;

/** The most minutes before a start a reminder may be (four weeks), and how many an item may have. */
export const MAX_REMINDER_MINUTES = 40320;
export const MAX_REMINDERS = 5;

/** Whether a value is a well-formed `reminders` list (whole minutes 0–40320, at most 5). */
export function isReminderList(value: unknown): value is number[] {
  return (
    Array.isArray(value) &&
    value.length <= MAX_REMINDERS &&
    value.every((minutes) => Number.isInteger(minutes) && minutes >= 0 && minutes <= MAX_REMINDER_MINUTES)
  );
}

// ---- Ids and clock ----

export function newItemId(now = Date.now(), random = Math.random()): string {
  return `ev-${now}-${random.toString(36).slice(2, 8)}`;
}

export function nowStamp(): string {
  return new Date().toISOString();
}

// ---- Date forms ----

const pad2 = (n: number) => String(n).padStart(2, '0');

export function dayKeyOf(date: Date): string {
  return `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
}

export function parseDayKey(key: string): Date {
  const [year, month, day] = key.split('-').map(Number);
  return new Date(year, month, day);
}

export function dayKeyToIso(key: string): string {
  const [year, month, day] = key.split('-').map(Number);
  return `${year}-${pad2(month + 1)}-${pad2(day)}`;
}

export function isoToDayKey(iso: string): string {
  const [year, month, day] = iso.split('-').map(Number);
  return `${year}-${month - 1}-${day}`;
}

export function parseIsoDate(iso: string): Date {
  const [year, month, day] = iso.split('-').map(Number);
  return new Date(year, month - 1, day);
}

export function isoDateOf(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/**
 * A whole-day count for a date's calendar day. Counting in UTC days keeps differences
 * whole across daylight-saving changes, where local midnights are 23 or 25 hours apart.
 */
export function dayNumber(date: Date): number {
  return Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000;
}

export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

// ---- Stored shapes ----

/** Turns one stored day array (old shapes included) into well-formed items, in order. */
export function migrateDayItems(stored: unknown): DayItem[] {
  if (!Array.isArray(stored)) return [];
  const items: DayItem[] = [];
  for (const element of stored) {
    if (typeof element === 'string') {
      items.push({ id: newItemId(), text: element, updatedAt: nowStamp(), allDay: true });
    } else if (element !== null && typeof element === 'object' && !Array.isArray(element)) {
      items.push(migrateObject(element as Record<string, unknown>));
    }
  }
  return items;
}

function migrateObject(stored: Record<string, unknown>): DayItem {
  const given = (value: unknown) => value !== undefined && value !== null;
  const item: DayItem = {
    id: given(stored.id) ? String(stored.id) : newItemId(),
    text: given(stored.text) ? String(stored.text) : '',
    updatedAt: given(stored.updatedAt) ? String(stored.updatedAt) : nowStamp(),
    allDay: typeof stored.allDay === 'boolean' ? stored.allDay : true,
  };
  // Only text values are kept: the date and time rules read them as text.
  for (const field of OPTIONAL_FIELDS) {
    const value = stored[field];
    if (typeof value === 'string' && value !== '') item[field] = value;
  }
  // A malformed list is repaired to absent: the item falls back to the default.
  if (isReminderList(stored.reminders)) item.reminders = [...stored.reminders];
  // A list with anything but text in it is dropped whole: keeping only some of its lines
  // could bring back occurrences its EXDATEs took away.
  if (Array.isArray(stored.recurrence) && stored.recurrence.every((line) => typeof line === 'string')) {
    item.recurrence = [...stored.recurrence];
  }
  if (Array.isArray(stored.exceptions)) {
    const exceptions = stored.exceptions.flatMap(migrateException);
    if (exceptions.length > 0) item.exceptions = exceptions;
  }
  return item;
}

const EXCEPTION_TEXT_FIELDS = [
  'googleEventId',
  'updatedAt',
  'text',
  'date',
  'startTime',
  'endTime',
  'endDate',
] as const;

/** An exception as stored, or none when it names no original start to hang on. */
function migrateException(stored: unknown): ItemException[] {
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return [];
  const fields = stored as Record<string, unknown>;
  if (typeof fields.originalStart !== 'string' || fields.originalStart === '') return [];
  const exception: ItemException = { originalStart: fields.originalStart };
  if (fields.cancelled === true) exception.cancelled = true;
  for (const field of EXCEPTION_TEXT_FIELDS) {
    const value = fields[field];
    if (typeof value === 'string' && (value !== '' || field === 'text')) exception[field] = value;
  }
  if (typeof fields.allDay === 'boolean') exception.allDay = fields.allDay;
  if (isReminderList(fields.reminders)) exception.reminders = [...fields.reminders];
  return [exception];
}

/**
 * The day map of a stored `calendar` document, or null when the value is not an object
 * (such a document is not ours to overwrite). A missing document is an empty map.
 */
export function dayMapFromDocument(stored: unknown): DayMap | null {
  if (stored === null || stored === undefined) return new Map();
  if (typeof stored !== 'object' || Array.isArray(stored)) return null;
  const map: DayMap = new Map();
  for (const [key, value] of Object.entries(stored as Record<string, unknown>)) {
    map.set(key, migrateDayItems(value));
  }
  return map;
}

export function dayMapToDocument(map: DayMap): Record<string, DayItem[]> {
  return Object.fromEntries(map);
}

// ---- Month grid ----

export interface GridCell {
  date: Date;
  inMonth: boolean;
}

export function monthGrid(year: number, month: number): GridCell[] {
  const first = new Date(year, month, 1);
  const start = 1 - first.getDay();
  return Array.from({ length: 42 }, (_, i) => {
    const date = new Date(year, month, start + i);
    return { date, inMonth: date.getMonth() === ((month % 12) + 12) % 12 };
  });
}

/** The month after (+1) or before (−1), wrapping the year. */
export function shiftMonth(year: number, month: number, by: number): { year: number; month: number } {
  const date = new Date(year, month + by, 1);
  return { year: date.getFullYear(), month: date.getMonth() };
}

// ---- Days an item covers ----

export function lastCoveredDay(item: DayItem, start: Date): Date {
  if (!item.endDate) return start;
  const end = parseIsoDate(item.endDate);
  // An unreadable end date is treated as absent rather than spreading NaN through the layout.
  if (Number.isNaN(end.getTime()) || sameDay(end, start)) return start;
  if (!item.allDay && item.endTime === '00:00') return addDays(end, -1);
  return end;
}

export function isMultiDay(item: DayItem, start: Date): boolean {
  return !sameDay(lastCoveredDay(item, start), start);
}

export function itemCalendarKey(item: DayItem): string {
  return item.googleCalendarId || 'primary';
}

/** The items listed for one day: its own, then multi-day items from other days covering it. */
export function itemsOfDay(map: DayMap, day: Date, isVisible: VisibilityTest): DayItem[] {
  const ownKey = dayKeyOf(day);
  const target = dayNumber(day);
  const listed = new Set<string>();
  const result: DayItem[] = [];
  for (const item of map.get(ownKey) ?? []) {
    if (!isVisible(item)) continue;
    result.push(item);
    listed.add(item.id);
  }
  for (const [key, items] of map) {
    if (key === ownKey) continue;
    const start = parseDayKey(key);
    const startNumber = dayNumber(start);
    if (!(startNumber <= target)) continue;
    for (const item of items) {
      if (listed.has(item.id) || !isVisible(item)) continue;
      const last = lastCoveredDay(item, start);
      if (sameDay(last, start) || dayNumber(last) < target) continue;
      result.push(item);
      listed.add(item.id);
    }
  }
  return result;
}

// ---- Spans, week segments and lanes ----

export interface Span {
  item: DayItem;
  start: Date;
  last: Date;
  /** `dayNumber` of start and last, kept because every month drawn compares them. */
  startDay: number;
  lastDay: number;
}

/** Every visible multi-day item of the map as a span, in map and list order. */
export function allSpans(map: DayMap, isVisible: VisibilityTest): Span[] {
  const spans: Span[] = [];
  for (const [key, items] of map) {
    const start = parseDayKey(key);
    for (const item of items) {
      if (!isVisible(item)) continue;
      const last = lastCoveredDay(item, start);
      if (!sameDay(last, start))
        spans.push({ item, start, last, startDay: dayNumber(start), lastDay: dayNumber(last) });
    }
  }
  return spans;
}

/** The spans that touch first..last, from spans already gathered by `allSpans`. */
export function spansTouching(spans: Span[], first: Date, last: Date): Span[] {
  const from = dayNumber(first);
  const to = dayNumber(last);
  return spans.filter((span) => !(span.lastDay < from) && !(span.startDay > to));
}

export function spansInRange(map: DayMap, first: Date, last: Date, isVisible: VisibilityTest): Span[] {
  return spansTouching(allSpans(map, isVisible), first, last);
}

export interface Segment {
  item: DayItem;
  startCol: number;
  endCol: number;
  startsTruly: boolean;
  endsTruly: boolean;
  lane: number;
}

export function weekSegments(spans: Span[], sunday: Date): Segment[] {
  const weekStart = dayNumber(sunday);
  const segments: Omit<Segment, 'lane'>[] = [];
  for (const span of spans) {
    const start = span.startDay;
    const last = span.lastDay;
    const startCol = Math.max(start, weekStart) - weekStart;
    const endCol = Math.min(last, weekStart + 6) - weekStart;
    if (!(startCol <= endCol && startCol >= 0 && endCol <= 6)) continue;
    segments.push({
      item: span.item,
      startCol,
      endCol,
      startsTruly: start >= weekStart,
      endsTruly: last <= weekStart + 6,
    });
  }
  // Array.prototype.sort is stable, so equal segments keep their input order.
  segments.sort((a, b) => a.startCol - b.startCol || b.endCol - b.startCol - (a.endCol - a.startCol));
  const laneEnds: number[] = [];
  return segments.map((segment) => {
    let lane = laneEnds.findIndex((end) => end < segment.startCol);
    if (lane < 0) lane = laneEnds.length;
    laneEnds[lane] = segment.endCol;
    return { ...segment, lane };
  });
}

// ---- Rows of the grid cells ----

export const NBSP = '\u00a0';

export type CellRow =
  | { kind: 'pill'; item: DayItem; text: string; start: boolean; end: boolean }
  | { kind: 'spacer' }
  | { kind: 'timed'; item: DayItem; text: string };

export interface CellLayout {
  /** The rows to draw, already cut for overflow. */
  rows: CellRow[];
  /** Items hidden behind the more-row, or null when every row is shown. */
  more: number | null;
}

const MAX_ROWS = 3;

/**
 * The rows of the 42 cells of a month. `spans` may be given when the caller keeps the
 * map's spans between calls (they depend only on the map and the visibility test).
 */
export function monthCellRows(
  map: DayMap,
  cells: GridCell[],
  isVisible: VisibilityTest,
  spans: Span[] = allSpans(map, isVisible),
): CellLayout[] {
  const inRange = spansTouching(spans, cells[0].date, cells[cells.length - 1].date);
  const spanning = new Set(inRange.map((span) => span.item.id));
  const rows: CellRow[][] = cells.map(() => []);

  for (let week = 0; week * 7 < cells.length; week++) {
    const segments = weekSegments(inRange, cells[week * 7].date);
    const laneCount = segments.reduce((count, segment) => Math.max(count, segment.lane + 1), 0);
    for (let col = 0; col < 7; col++) {
      const lanes: CellRow[] = Array.from({ length: laneCount }, () => ({ kind: 'spacer' }));
      for (const segment of segments) {
        if (segment.startCol > col || segment.endCol < col) continue;
        const showsStart = segment.startsTruly && col === segment.startCol;
        lanes[segment.lane] = {
          kind: 'pill',
          item: segment.item,
          text: showsStart ? segment.item.text : NBSP,
          start: showsStart,
          end: segment.endsTruly && col === segment.endCol,
        };
      }
      rows[week * 7 + col].push(...lanes);
    }
  }

  cells.forEach((cell, index) => {
    const items = map.get(dayKeyOf(cell.date)) ?? [];
    const ownRows = rows[index];
    const singles = items.filter((item) => isVisible(item) && !spanning.has(item.id) && !isMultiDay(item, cell.date));
    for (const item of singles) {
      if (item.allDay) ownRows.push({ kind: 'pill', item, text: item.text, start: true, end: true });
    }
    for (const item of singles) {
      if (!item.allDay) {
        ownRows.push({ kind: 'timed', item, text: item.startTime ? `${item.startTime} ${item.text}` : item.text });
      }
    }
  });

  return rows.map(cutForOverflow);
}

function cutForOverflow(rows: CellRow[]): CellLayout {
  if (rows.length <= MAX_ROWS) return { rows, more: null };
  const hidden = new Set<string>();
  for (const row of rows.slice(MAX_ROWS - 1)) if (row.kind !== 'spacer') hidden.add(row.item.id);
  // Only empty lane rows past the second: nothing is hidden, so no more-row.
  if (hidden.size === 0) return { rows: rows.slice(0, MAX_ROWS - 1), more: null };
  return { rows: rows.slice(0, MAX_ROWS - 1), more: hidden.size };
}

// ---- Colours ----

export function stringHash(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(h);
}

export function itemColour(item: DayItem, colours: ReadonlyMap<string, string>): string {
  const key = itemCalendarKey(item);
  return colours.get(key) ?? PALETTE[stringHash(key) % PALETTE.length];
}

/**
 * The ink of an item's text on its colour: the one of dark and light that reads better, and
 * black where even that falls short of the contrast text needs (mid-tones such as a
 * calendar's orange).
 */
export const pillTextColour = readableInk;

// ---- Moving through the month by keyboard ----

/** The keys that move the focused day of the month grid. */
export type GridKey = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown' | 'Home' | 'End' | 'PageUp' | 'PageDown';

/**
 * The day a key moves to from `day`: a day left or right, a week up or down, the start or
 * end of its week (weeks start on Sunday), the same date a month before or after (the
 * month's last day where it has no such date); null for any other key.
 */
export function movedDay(day: Date, key: string): Date | null {
  const [year, month, date] = [day.getFullYear(), day.getMonth(), day.getDate()];
  const byDays = (days: number) => new Date(year, month, date + days);
  const byMonths = (months: number) => {
    const last = new Date(year, month + months + 1, 0).getDate();
    return new Date(year, month + months, Math.min(date, last));
  };
  switch (key) {
    case 'ArrowLeft':
      return byDays(-1);
    case 'ArrowRight':
      return byDays(1);
    case 'ArrowUp':
      return byDays(-7);
    case 'ArrowDown':
      return byDays(7);
    case 'Home':
      return byDays(-day.getDay());
    case 'End':
      return byDays(6 - day.getDay());
    case 'PageUp':
      return byMonths(-1);
    case 'PageDown':
      return byMonths(1);
    default:
      return null;
  }
}

/**
 * The cell that holds the grid's one Tab stop: the selected day where it is shown, else
 * today where it is in the month, else the month's first day.
 */
export function tabStopIndex(cells: readonly GridCell[], selected: Date, today: Date): number {
  const at = (day: Date, inMonthOnly: boolean) =>
    cells.findIndex((cell) => sameDay(cell.date, day) && (!inMonthOnly || cell.inMonth));
  for (const index of [at(selected, false), at(today, true)]) if (index >= 0) return index;
  return Math.max(
    0,
    cells.findIndex((cell) => cell.inMonth),
  );
}

/** A day as the grid names its cell: "2027년 1월 1일 금요일". */
export function dayName(day: Date): string {
  return `${day.getFullYear()}년 ${day.getMonth() + 1}월 ${day.getDate()}일 ${WEEKDAY_NAMES[day.getDay()]}요일`;
}
