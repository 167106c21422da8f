// Repeating items: their occurrences, the editor's repeat choices, and the changes made to one
// occurrence, to it and those after it, or to all of them. Pure: no DOM, no host calls.
//
// Starts are expanded as "wall times": a series zone's clock reading held in a Date read in
// UTC. The rules run on that clock, where no day is 23 or 25 hours long, so a weekly 10:00
// stays 10:00 across daylight-saving changes; only the occurrences found are turned into
// instants, and from those into this computer's days and times.
import { RRule, type Options } from 'rrule';
import {
  dayNumber,
  isoDateOf,
  isoToDayKey,
  parseDayKey,
  parseIsoDate,
  WEEKDAY_NAMES,
  type DayItem,
  type ItemException,
} from './model';

const SECOND = 1000;
const DAY = 86_400_000;
const pad2 = (n: number) => String(n).padStart(2, '0');

// ---- Zones ----

const formatters = new Map<string, Intl.DateTimeFormat | null>();

/** The zone's clock reader, or null for a zone this computer does not know (read as its own). */
function formatterOf(zone: string): Intl.DateTimeFormat | null {
  if (!formatters.has(zone)) {
    let formatter: Intl.DateTimeFormat | null = null;
    try {
      formatter = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        hourCycle: 'h23',
        year: 'numeric',
        month: 'numeric',
        day: 'numeric',
        hour: 'numeric',
        minute: 'numeric',
        second: 'numeric',
      });
    } catch {
      formatter = null;
    }
    formatters.set(zone, formatter);
  }
  return formatters.get(zone) ?? null;
}

/** The wall time an instant shows in `zone` (undefined: this computer's zone). */
function wallAt(instant: number, zone: string | undefined): number {
  const formatter = zone ? formatterOf(zone) : null;
  if (!formatter) {
    const d = new Date(instant);
    return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds());
  }
  const parts: Record<string, number> = {};
  for (const part of formatter.formatToParts(instant)) parts[part.type] = Number(part.value);
  return Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second);
}

/** The instant at which `zone`'s clock shows `wall`; a time skipped by a change moves past it. */
function instantOf(wall: number, zone: string | undefined): number {
  const formatter = zone ? formatterOf(zone) : null;
  if (!formatter) {
    const w = new Date(wall);
    return new Date(
      w.getUTCFullYear(),
      w.getUTCMonth(),
      w.getUTCDate(),
      w.getUTCHours(),
      w.getUTCMinutes(),
      w.getUTCSeconds(),
    ).getTime();
  }
  const guess = wall - (wallAt(wall, zone) - wall);
  return wall - (wallAt(guess, zone) - guess);
}

const zoneOf = (item: DayItem) => (item.timeZone && formatterOf(item.timeZone) ? item.timeZone : undefined);

// ---- Textual forms of starts ----

const wallDate = (wall: number) => new Date(wall).toISOString().slice(0, 10);
const wallKey = (wall: number, allDay: boolean) =>
  allDay ? wallDate(wall) : new Date(wall).toISOString().slice(0, 16);
const floorDay = (wall: number) => Math.floor(wall / DAY) * DAY;
const localTime = (date: Date) => `${pad2(date.getHours())}:${pad2(date.getMinutes())}`;

/** The wall time of an original start, or null when it is not one. */
function parseStartKey(key: string): number | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?$/.exec(key);
  if (!match) return null;
  const [, y, mo, d, h = '0', mi = '0'] = match;
  return Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi));
}

/** A local date and HH:MM as an instant (a missing or unreadable time is the day's start). */
function localInstant(iso: string, time: string | undefined): number {
  const day = parseIsoDate(iso);
  const match = /^(\d{1,2}):(\d{2})$/.exec(time ?? '');
  if (match) day.setHours(Number(match[1]), Number(match[2]));
  return day.getTime();
}

/** An RFC 5545 date or date-time value ("20270112", "20270112T100000", "…Z") as a wall time in `zone`. */
function valueWall(value: string, valueZone: string | undefined, zone: string | undefined): number | null {
  const match = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$/.exec(value);
  if (!match) return null;
  const [, y, mo, d, h, mi, s, utc] = match;
  const wall = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h ?? 0), Number(mi ?? 0), Number(s ?? 0));
  if (h === undefined) return wall;
  if (utc) return wallAt(wall, zone);
  if (valueZone !== undefined && valueZone !== zone) return wallAt(instantOf(wall, valueZone), zone);
  return wall;
}

const basic = (iso: string) => iso.replace(/[-:]/g, '');
const utcBasic = (instant: number) => basic(new Date(instant).toISOString().slice(0, 19)) + 'Z';

// ---- Reading a series ----

/** The timing of one occurrence, in this computer's days and times as a DayItem holds it. */
export interface Timing {
  /** ISO date of the start day. */
  date: string;
  allDay: boolean;
  startTime?: string;
  endTime?: string;
  endDate?: string;
}

/** How long an occurrence lasts: whole days for all-day ones, else milliseconds (null: no end time). */
type Length = { days: number } | { ms: number | null };

interface Rule {
  line: number;
  rule: RRule;
  options: Partial<Options>;
  /** Every start of a rule with COUNT, found once: the count bounds them, and moving its start would change them. */
  all?: number[];
  /** The rule last moved forward, kept so a redraw of the same month reuses rrule's own cache. */
  moved?: { start: number; rule: RRule };
}

interface Series {
  allDay: boolean;
  zone: string | undefined;
  first: number;
  firstKey: string;
  length: Length;
  rules: Rule[];
  rdates: number[];
  exdates: Set<string>;
  exceptions: Map<string, ItemException>;
}

const FREQUENCIES = ['YEARLY', 'MONTHLY', 'WEEKLY', 'DAILY', 'HOURLY', 'MINUTELY', 'SECONDLY'];
/** RFC 5545 weekday codes, indexed as Date.getDay() counts. */
const DAY_CODES = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];

const numberList = (min: number, max: number, signed: boolean) => (value: string) =>
  value.split(',').every((part) => {
    if (!/^[+-]?\d{1,3}$/.test(part)) return false;
    const n = Number(part);
    return Math.abs(n) >= min && Math.abs(n) <= max && (signed || n >= 0) && (n !== 0 || min === 0);
  });

// rrule reads what it does not understand as something else (an unknown weekday, a COUNT of
// "x"), so a rule is checked here first and drawn once when it fails, as Google draws it.
const RULE_PARTS: Record<string, (value: string) => boolean> = {
  FREQ: (value) => FREQUENCIES.includes(value),
  INTERVAL: (value) => /^[1-9]\d{0,3}$/.test(value),
  COUNT: (value) => /^[1-9]\d{0,5}$/.test(value),
  UNTIL: (value) => /^\d{8}(T\d{6}Z?)?$/.test(value),
  WKST: (value) => DAY_CODES.includes(value),
  BYDAY: (value) => value.split(',').every((part) => /^([+-]?[1-9]\d?)?(SU|MO|TU|WE|TH|FR|SA)$/.test(part)),
  BYMONTH: numberList(1, 12, false),
  BYMONTHDAY: numberList(1, 31, true),
  BYYEARDAY: numberList(1, 366, true),
  BYWEEKNO: numberList(1, 53, true),
  BYHOUR: numberList(0, 23, false),
  BYMINUTE: numberList(0, 59, false),
  BYSECOND: numberList(0, 60, false),
  BYSETPOS: numberList(1, 366, true),
};

/** A rule's parts by name, or null when it is not a rule this module reads. */
function ruleParts(line: string): Map<string, string> | null {
  const match = /^RRULE:(.+)$/i.exec(line.trim());
  if (!match) return null;
  const parts = new Map<string, string>();
  for (const part of match[1].toUpperCase().split(';')) {
    const [name, value, extra] = part.split('=');
    if (extra !== undefined || value === undefined || parts.has(name) || !RULE_PARTS[name]?.(value)) return null;
    parts.set(name, value);
  }
  if (!parts.has('FREQ') || (parts.has('COUNT') && parts.has('UNTIL'))) return null;
  return parts;
}

interface DateLine {
  kind: 'EXDATE' | 'RDATE';
  zone: string | undefined;
  values: string[];
}

/** An EXDATE or RDATE line, or null when it is neither or holds periods. */
function dateLine(line: string): DateLine | null {
  const match = /^(EXDATE|RDATE)((?:;[^:;]+)*):(.+)$/i.exec(line.trim());
  if (!match) return null;
  let zone: string | undefined;
  for (const param of match[2].split(';').slice(1)) {
    const [name, value] = param.split('=');
    if (name.toUpperCase() === 'TZID') zone = value;
    else if (name.toUpperCase() !== 'VALUE' || !/^DATE(-TIME)?$/i.test(value ?? '')) return null;
  }
  const values = match[3].toUpperCase().split(',');
  if (!values.every((value) => /^\d{8}(T\d{6}Z?)?$/.test(value))) return null;
  return { kind: match[1].toUpperCase() as DateLine['kind'], zone, values };
}

/**
 * A rule's options with the parts rrule would take from DTSTART written out, so that its
 * start can be moved forward without changing which days it gives.
 */
function explicitOptions(options: Partial<Options>, start: Date): Partial<Options> {
  const full = { ...options };
  const fromStart = !(
    options.byweekno ||
    options.byyearday ||
    options.bymonthday ||
    options.byweekday ||
    options.byeaster
  );
  if (fromStart && full.freq === RRule.YEARLY) {
    full.bymonth ??= start.getUTCMonth() + 1;
    full.bymonthday = start.getUTCDate();
  } else if (fromStart && full.freq === RRule.MONTHLY) full.bymonthday = start.getUTCDate();
  else if (fromStart && full.freq === RRule.WEEKLY) full.byweekday = [(start.getUTCDay() + 6) % 7];
  full.byhour ??= start.getUTCHours();
  full.byminute ??= start.getUTCMinutes();
  full.bysecond ??= start.getUTCSeconds();
  return full;
}

function lengthOf(timing: Timing): Length {
  if (timing.allDay) {
    const days = timing.endDate ? dayNumber(parseIsoDate(timing.endDate)) - dayNumber(parseIsoDate(timing.date)) : 0;
    return { days: Number.isFinite(days) && days > 0 ? days : 0 };
  }
  if (!timing.endTime) return { ms: null };
  const ms = localInstant(timing.endDate ?? timing.date, timing.endTime) - localInstant(timing.date, timing.startTime);
  return { ms: Number.isFinite(ms) ? ms : null };
}

function timingOfItem(item: DayItem, dayKey: string): Timing {
  const timing: Timing = { date: isoDateOf(parseDayKey(dayKey)), allDay: item.allDay };
  for (const field of ['startTime', 'endTime', 'endDate'] as const) if (item[field]) timing[field] = item[field];
  return timing;
}

/** The wall time, in `zone`, at which a timing starts. */
function startWall(timing: Timing, zone: string | undefined): number {
  const day = parseIsoDate(timing.date);
  if (timing.allDay) return Date.UTC(day.getFullYear(), day.getMonth(), day.getDate());
  return wallAt(localInstant(timing.date, timing.startTime), zone);
}

/** The timing of an occurrence starting at `wall`. */
function timingAt(wall: number, allDay: boolean, zone: string | undefined, length: Length): Timing {
  if ('days' in length) {
    const timing: Timing = { date: wallDate(wall), allDay: true };
    if (length.days > 0) timing.endDate = wallDate(wall + length.days * DAY);
    return timing;
  }
  const start = instantOf(wall, zone);
  const local = new Date(start);
  const timing: Timing = { date: isoDateOf(local), allDay, startTime: localTime(local) };
  if (length.ms !== null) {
    const end = new Date(start + length.ms);
    timing.endTime = localTime(end);
    if (isoDateOf(end) !== timing.date) timing.endDate = isoDateOf(end);
  }
  return timing;
}

function readSeries(item: DayItem, dayKey: string): Series | null {
  if (!item.recurrence || item.recurrence.length === 0) return null;
  const zone = zoneOf(item);
  const own = timingOfItem(item, dayKey);
  const first = startWall(own, zone);
  if (!Number.isFinite(first)) return null;
  const series: Series = {
    allDay: item.allDay,
    zone,
    first,
    firstKey: wallKey(first, item.allDay),
    length: lengthOf(own),
    rules: [],
    rdates: [],
    exdates: new Set(),
    exceptions: new Map(),
  };
  for (const [index, line] of item.recurrence.entries()) {
    const parts = ruleParts(line);
    const dates = parts ? null : dateLine(line);
    if (parts) {
      try {
        const options = RRule.parseString(line.trim().slice('RRULE:'.length).toUpperCase());
        const until = parts.get('UNTIL');
        if (until) {
          const wall = valueWall(until, undefined, zone);
          if (wall === null) return null;
          // A date-only UNTIL on a timed series still means through that day.
          options.until = new Date(until.length === 8 && !item.allDay ? wall + DAY - SECOND : wall);
        }
        const explicit = explicitOptions({ ...options, dtstart: new Date(first) }, new Date(first));
        const rule = new RRule(explicit);
        series.rules.push({ line: index, rule, options: explicit, all: options.count ? walls(rule.all()) : undefined });
      } catch {
        return null;
      }
    } else if (dates) {
      for (const value of dates.values) {
        const wall = valueWall(value, dates.zone, zone);
        if (wall === null) return null;
        if (dates.kind === 'RDATE') series.rdates.push(item.allDay ? floorDay(wall) : wall);
        // A date-only EXDATE on a timed series takes away that day's occurrences.
        else series.exdates.add(value.length === 8 ? wallDate(wall) : wallKey(wall, item.allDay));
      }
    } else return null;
  }
  for (const exception of item.exceptions ?? []) series.exceptions.set(exception.originalStart, exception);
  return series;
}

const walls = (dates: Date[]) => dates.map((date) => date.getTime());

const cache = new WeakMap<DayItem, { signature: string; series: Series | null }>();

/**
 * The item's series, read once while the fields it is read from stay the same: the grid asks
 * on every redraw, and the day map's edits change items in place.
 */
function seriesOf(item: DayItem, dayKey: string): Series | null {
  const signature = JSON.stringify([
    dayKey,
    item.allDay,
    item.startTime,
    item.endTime,
    item.endDate,
    item.timeZone,
    item.recurrence,
    item.exceptions,
  ]);
  const cached = cache.get(item);
  if (cached?.signature === signature) return cached.series;
  const series = readSeries(item, dayKey);
  cache.set(item, { signature, series });
  return series;
}

/** Whether the item repeats (its recurrence parses); an item whose recurrence does not is drawn once. */
export function isRepeating(item: DayItem, dayKey: string): boolean {
  return seriesOf(item, dayKey) !== null;
}

// ---- Occurrences ----

/**
 * The rule as it runs for starts from `after` on. Without COUNT a rule's later starts do not
 * depend on how many came before, so its start moves forward by whole periods to a period
 * before `after`: a daily series begun twenty years ago then costs what one begun this month
 * does. Periods are whole intervals of days, weeks, months (from the 1st) or years (from
 * 1 January); the parts taken from DTSTART were written out when the series was read.
 */
function ruleFrom(rule: Rule, after: number): RRule {
  const start = rule.options.dtstart as Date;
  const interval = rule.options.interval ?? 1;
  const gap = after - start.getTime();
  if (gap <= 0) return rule.rule;
  const timeOfDay = start.getTime() - floorDay(start.getTime());
  let moved: number | null = null;
  switch (rule.options.freq) {
    case RRule.DAILY:
    case RRule.WEEKLY: {
      const period = (rule.options.freq === RRule.DAILY ? 1 : 7) * interval * DAY;
      const periods = Math.floor(gap / period) - 1;
      if (periods > 0) moved = start.getTime() + periods * period;
      break;
    }
    case RRule.MONTHLY:
    case RRule.YEARLY: {
      const to = new Date(after);
      const elapsed =
        rule.options.freq === RRule.MONTHLY
          ? to.getUTCFullYear() * 12 + to.getUTCMonth() - (start.getUTCFullYear() * 12 + start.getUTCMonth())
          : to.getUTCFullYear() - start.getUTCFullYear();
      const periods = Math.floor(elapsed / interval) - 1;
      if (periods > 0 && rule.options.freq === RRule.MONTHLY) {
        moved = Date.UTC(start.getUTCFullYear(), start.getUTCMonth() + periods * interval, 1) + timeOfDay;
      } else if (periods > 0) moved = Date.UTC(start.getUTCFullYear() + periods * interval, 0, 1) + timeOfDay;
      break;
    }
  }
  if (moved === null) return rule.rule;
  if (rule.moved?.start !== moved)
    rule.moved = { start: moved, rule: new RRule({ ...rule.options, dtstart: new Date(moved) }) };
  return rule.moved.rule;
}

/** The series' starts from `after` to `before` (wall times, both included), EXDATEs left out. */
function startsBetween(series: Series, after: number, before: number): number[] {
  const found = new Set<number>();
  const take = (wall: number) => {
    if (wall >= after && wall <= before && !series.exdates.has(wallKey(wall, series.allDay))) found.add(wall);
  };
  // DTSTART is the first occurrence even where the rule would not give it (RFC 5545).
  take(series.first);
  series.rdates.forEach(take);
  for (const rule of series.rules) {
    if (rule.all) rule.all.forEach(take);
    else walls(ruleFrom(rule, after).between(new Date(after), new Date(before), true)).forEach(take);
  }
  if (!series.allDay) for (const wall of [...found]) if (series.exdates.has(wallDate(wall))) found.delete(wall);
  return [...found].sort((a, b) => a - b);
}

function isStart(series: Series, wall: number): boolean {
  return startsBetween(series, wall, wall).length > 0;
}

export interface Occurrence {
  seriesId: string;
  /** The start the series gives it, as ItemException.originalStart names it. */
  originalStart: string;
  /** The day it is drawn on: its own start day, moved or not. */
  dayKey: string;
  /**
   * The item as this occurrence shows: the series' fields with its exception applied and its
   * own timing. Its id is `seriesId@originalStart`, so lists keyed by id keep occurrences apart
   * and an edit meant for the series cannot land on it by id.
   */
  item: DayItem;
  changed: boolean;
}

function exceptionTiming(exception: ItemException, series: DayItem): Timing | null {
  if (exception.date === undefined) return null;
  const timing: Timing = { date: exception.date, allDay: exception.allDay ?? series.allDay };
  for (const field of ['startTime', 'endTime', 'endDate'] as const)
    if (exception[field]) timing[field] = exception[field];
  return timing;
}

/** The item with a timing's fields in place of its own. */
function withTiming(item: DayItem, timing: Timing): DayItem {
  const result: DayItem = { ...item, allDay: timing.allDay };
  delete result.startTime;
  delete result.endTime;
  delete result.endDate;
  if (!timing.allDay && timing.startTime) result.startTime = timing.startTime;
  if (!timing.allDay && timing.endTime) result.endTime = timing.endTime;
  if (timing.endDate && timing.endDate !== timing.date) result.endDate = timing.endDate;
  return result;
}

/** The timing an occurrence shows: its exception's, or the one the series gives it. */
function shownTiming(item: DayItem, series: Series, wall: number, exception: ItemException | undefined): Timing {
  return (exception && exceptionTiming(exception, item)) ?? timingAt(wall, series.allDay, series.zone, series.length);
}

function occurrenceAt(item: DayItem, series: Series, wall: number, exception: ItemException | undefined): Occurrence {
  const originalStart = wallKey(wall, series.allDay);
  const timing = shownTiming(item, series, wall, exception);
  const effective = withTiming({ ...item, id: `${item.id}@${originalStart}` }, timing);
  delete effective.exceptions;
  const changed =
    exception !== undefined &&
    (exception.text !== undefined || exception.reminders !== undefined || exception.date !== undefined);
  if (exception?.text !== undefined) effective.text = exception.text;
  if (exception?.reminders) effective.reminders = [...exception.reminders];
  if (exception?.googleEventId) effective.googleEventId = exception.googleEventId;
  if (exception?.updatedAt) effective.updatedAt = exception.updatedAt;
  return { seriesId: item.id, originalStart, dayKey: isoToDayKey(timing.date), item: effective, changed };
}

const byStart = (a: Occurrence, b: Occurrence) =>
  dayNumber(parseDayKey(a.dayKey)) - dayNumber(parseDayKey(b.dayKey)) ||
  Number(b.item.allDay) - Number(a.item.allDay) ||
  (a.item.startTime ?? '').localeCompare(b.item.startTime ?? '');

/**
 * The occurrences of the item stored under `dayKey` whose start day falls in [from, to)
 * (local days), in order: cancelled ones and EXDATEs left out, moved ones on their new day.
 * An item that does not repeat, or whose recurrence does not parse, is its one occurrence.
 */
export function occurrencesBetween(item: DayItem, dayKey: string, from: Date, to: Date): Occurrence[] {
  const lo = dayNumber(from);
  const hi = dayNumber(to);
  const inRange = (key: string) => {
    const n = dayNumber(parseDayKey(key));
    return n >= lo && n < hi;
  };
  const series = seriesOf(item, dayKey);
  if (!series) {
    const originalStart = wallKey(startWall(timingOfItem(item, dayKey), zoneOf(item)), item.allDay);
    return inRange(dayKey) ? [{ seriesId: item.id, originalStart, dayKey, item, changed: false }] : [];
  }
  // A day either side covers any gap between the series' zone and this computer's.
  const after = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate() - 2);
  const before = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate() + 2);
  const result: Occurrence[] = [];
  for (const wall of startsBetween(series, after, before)) {
    const exception = series.exceptions.get(wallKey(wall, series.allDay));
    if (exception?.cancelled || exception?.date !== undefined) continue;
    const occurrence = occurrenceAt(item, series, wall, exception);
    if (inRange(occurrence.dayKey)) result.push(occurrence);
  }
  // Moved occurrences are found by their new day, which may lie in another month than their own.
  for (const exception of series.exceptions.values()) {
    if (exception.cancelled || exception.date === undefined || !inRange(isoToDayKey(exception.date))) continue;
    const wall = parseStartKey(exception.originalStart);
    if (wall !== null && isStart(series, wall)) result.push(occurrenceAt(item, series, wall, exception));
  }
  return result.sort(byStart);
}

// ---- Google's instance ids ----

/** The id Google gives an occurrence: the series' id, "_", and its original start (UTC for timed ones). */
export function instanceId(seriesEventId: string, originalStart: string, allDay: boolean, timeZone?: string): string {
  const wall = parseStartKey(originalStart);
  if (wall === null) return seriesEventId;
  if (allDay) return `${seriesEventId}_${basic(wallDate(wall))}`;
  const zone = timeZone && formatterOf(timeZone) ? timeZone : undefined;
  return `${seriesEventId}_${utcBasic(instantOf(wall, zone))}`;
}

// ---- The editor's repeat choices ----

export type RepeatKind =
  'none' | 'daily' | 'weekdays' | 'weekly' | 'monthlyDay' | 'monthlyWeekday' | 'yearly' | 'custom';

export interface RepeatChoice {
  kind: RepeatKind;
  label: string;
  /** The lines it stores; empty for "안 함", null for "맞춤…" (the editor opens its own fields). */
  recurrence: string[] | null;
}

/** The repeat choices the editor offers for a start day, in the order it lists them. */
export function repeatChoices(start: Date): RepeatChoice[] {
  const day = start.getDate();
  const weekday = WEEKDAY_NAMES[start.getDay()];
  const code = DAY_CODES[start.getDay()];
  const isLastWeek = day + 7 > new Date(start.getFullYear(), start.getMonth() + 1, 0).getDate();
  const rule = (body: string) => [`RRULE:${body}`];
  return [
    { kind: 'none', label: '안 함', recurrence: [] },
    { kind: 'daily', label: '매일', recurrence: rule('FREQ=DAILY') },
    { kind: 'weekdays', label: '주중 매일(월~금)', recurrence: rule('FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR') },
    { kind: 'weekly', label: `매주 ${weekday}요일`, recurrence: rule(`FREQ=WEEKLY;BYDAY=${code}`) },
    { kind: 'monthlyDay', label: `매월 ${day}일`, recurrence: rule(`FREQ=MONTHLY;BYMONTHDAY=${day}`) },
    isLastWeek
      ? {
          kind: 'monthlyWeekday',
          label: `매월 마지막 ${weekday}요일`,
          recurrence: rule(`FREQ=MONTHLY;BYDAY=-1${code}`),
        }
      : {
          kind: 'monthlyWeekday',
          label: `매월 ${Math.ceil(day / 7)}번째 ${weekday}요일`,
          recurrence: rule(`FREQ=MONTHLY;BYDAY=${Math.ceil(day / 7)}${code}`),
        },
    {
      kind: 'yearly',
      label: `매년 ${start.getMonth() + 1}월 ${day}일`,
      recurrence: rule(`FREQ=YEARLY;BYMONTH=${start.getMonth() + 1};BYMONTHDAY=${day}`),
    },
    { kind: 'custom', label: '맞춤…', recurrence: null },
  ];
}

export type RepeatEnd = { kind: 'never' } | { kind: 'until'; date: string } | { kind: 'count'; count: number };

export interface CustomRepeat {
  freq: 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY';
  interval: number;
  /** Days of a weekly rule, 0 = Sunday; absent or empty: the start's weekday. */
  weekdays?: number[];
  end: RepeatEnd;
}

/**
 * The lines of the editor's custom fields. Monthly and yearly rules repeat on the start's
 * date; an end date is written as a date, meaning through that day.
 */
export function customRecurrence(fields: CustomRepeat): string[] {
  const parts = [`FREQ=${fields.freq}`];
  if (fields.interval > 1) parts.push(`INTERVAL=${Math.floor(fields.interval)}`);
  if (fields.freq === 'WEEKLY' && fields.weekdays?.length) {
    parts.push(
      `BYDAY=${[...new Set(fields.weekdays)]
        .sort((a, b) => a - b)
        .map((d) => DAY_CODES[d])
        .join(',')}`,
    );
  }
  if (fields.end.kind === 'until') parts.push(`UNTIL=${basic(fields.end.date)}`);
  if (fields.end.kind === 'count') parts.push(`COUNT=${Math.max(1, Math.floor(fields.end.count))}`);
  return [`RRULE:${parts.join(';')}`];
}

export type RepeatDescription =
  | { kind: 'choice'; choice: RepeatChoice }
  | { kind: 'custom'; fields: CustomRepeat }
  /** A rule that parses but that the custom fields cannot hold; the editor keeps it as it is. */
  | { kind: 'other' };

/** Parts rrule would take from the start, written out, so that equal rules compare equal. */
function canonicalRule(parts: Map<string, string>, start: Date): string {
  const full = new Map(parts);
  const freq = full.get('FREQ');
  if (full.get('INTERVAL') === '1') full.delete('INTERVAL');
  const fromStart = !['BYWEEKNO', 'BYYEARDAY', 'BYMONTHDAY', 'BYDAY'].some((name) => full.has(name));
  if (fromStart && freq === 'WEEKLY') full.set('BYDAY', DAY_CODES[start.getDay()]);
  if (fromStart && freq === 'MONTHLY') full.set('BYMONTHDAY', String(start.getDate()));
  if (fromStart && freq === 'YEARLY') {
    if (!full.has('BYMONTH')) full.set('BYMONTH', String(start.getMonth() + 1));
    full.set('BYMONTHDAY', String(start.getDate()));
  }
  // WKST only changes rules that skip weeks.
  if (freq !== 'WEEKLY' || !full.has('INTERVAL')) full.delete('WKST');
  const byday = full.get('BYDAY');
  if (byday) full.set('BYDAY', byday.split(',').sort().join(','));
  return [...full.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([name, value]) => `${name}=${value}`)
    .join(';');
}

/**
 * What the editor shows for a series' lines: one of its choices, its custom fields, or
 * "other"; null when the lines do not parse. EXDATEs only take occurrences away, so they do
 * not change the choice. `timeZone` reads a UTC end date as the series' day.
 */
export function describeRecurrence(
  lines: readonly string[] | undefined,
  start: Date,
  timeZone?: string,
): RepeatDescription | null {
  const choices = repeatChoices(start);
  if (!lines || lines.length === 0) return { kind: 'choice', choice: choices[0] };
  const dates = lines.map(dateLine);
  const rules = lines.map(ruleParts);
  if (lines.some((_, i) => !dates[i] && !rules[i])) return null;
  const parts = rules.filter((rule) => rule !== null);
  if (parts.length !== 1 || dates.some((line) => line?.kind === 'RDATE')) return { kind: 'other' };
  const rule = parts[0];
  const canonical = canonicalRule(rule, start);
  for (const choice of choices) {
    const own = choice.recurrence?.[0] && ruleParts(choice.recurrence[0]);
    if (own && canonicalRule(own, start) === canonical) return { kind: 'choice', choice };
  }
  const freq = rule.get('FREQ') as CustomRepeat['freq'];
  const fields: CustomRepeat = { freq, interval: Number(rule.get('INTERVAL') ?? 1), end: { kind: 'never' } };
  const until = rule.get('UNTIL');
  const count = rule.get('COUNT');
  if (until) {
    const zone = timeZone && formatterOf(timeZone) ? timeZone : undefined;
    const wall = valueWall(until, undefined, zone);
    if (wall !== null) fields.end = { kind: 'until', date: wallDate(wall) };
  } else if (count) fields.end = { kind: 'count', count: Number(count) };
  const byday = rule.get('BYDAY');
  if (freq === 'WEEKLY' && byday) fields.weekdays = byday.split(',').map((code) => DAY_CODES.indexOf(code));
  // The fields hold only what they would write back: anything more would be lost on saving.
  const back = ruleParts(customRecurrence(fields)[0]);
  if (!FREQUENCIES.slice(0, 4).includes(freq) || fields.weekdays?.includes(-1) || !back) return { kind: 'other' };
  const withoutEnd = (p: Map<string, string>) => {
    const copy = new Map(p);
    copy.delete('UNTIL');
    copy.delete('COUNT');
    return canonicalRule(copy, start);
  };
  if (withoutEnd(back) !== withoutEnd(rule)) return { kind: 'other' };
  return { kind: 'custom', fields };
}

// ---- Changes ----

/** An edit of one occurrence, or of a series from one occurrence on. */
export interface OccurrenceChanges {
  text?: string;
  /** A list, or null for the series' own (for an occurrence) or the default (for a series). */
  reminders?: number[] | null;
  /** The edited occurrence's new timing. */
  timing?: Timing;
}

export interface SeriesChanges extends OccurrenceChanges {
  /** New rule lines (EXDATEs and RDATEs are kept); empty for "안 함". */
  recurrence?: string[];
}

/** An item and the day key it is stored under. */
export interface Placed {
  dayKey: string;
  item: DayItem;
}

const sameList = (a: readonly number[] | undefined, b: readonly number[] | undefined) =>
  a !== undefined && b !== undefined && a.length === b.length && a.every((n, i) => n === b[i]);

const sameTiming = (a: Timing, b: Timing) =>
  a.date === b.date &&
  a.allDay === b.allDay &&
  (a.allDay || (a.startTime === b.startTime && a.endTime === b.endTime)) &&
  (a.endDate ?? a.date) === (b.endDate ?? b.date);

const TIMING_FIELDS = ['date', 'allDay', 'startTime', 'endTime', 'endDate'] as const;

/** A timing as an exception stores it: whole, with only the fields that hold something. */
function timingFields(timing: Timing): Pick<ItemException, (typeof TIMING_FIELDS)[number]> {
  const fields: Pick<ItemException, (typeof TIMING_FIELDS)[number]> = { date: timing.date, allDay: timing.allDay };
  const own = withTiming({ id: '', text: '', updatedAt: '', allDay: timing.allDay }, timing);
  for (const field of ['startTime', 'endTime', 'endDate'] as const) if (own[field]) fields[field] = own[field];
  return fields;
}

/** Whether an exception still says anything: a change, a cancellation, or a link to Google. */
const carriesSomething = (e: ItemException) =>
  e.cancelled ||
  e.googleEventId !== undefined ||
  e.text !== undefined ||
  e.reminders !== undefined ||
  e.date !== undefined;

function withExceptions(item: DayItem, exceptions: ItemException[]): DayItem {
  const result = { ...item };
  if (exceptions.length > 0) result.exceptions = exceptions;
  else delete result.exceptions;
  return result;
}

/** The series with the exception for `originalStart` replaced (null: removed). */
function putException(item: DayItem, originalStart: string, exception: ItemException | null): DayItem {
  const others = (item.exceptions ?? []).filter((e) => e.originalStart !== originalStart);
  return withExceptions(item, exception && carriesSomething(exception) ? [...others, exception] : others);
}

/**
 * One occurrence changed ("이 일정"): its exception, merged with any it had, keeps only the
 * fields that differ from what the series gives it. A non-repeating item is returned as it is.
 */
export function changeOne(
  series: DayItem,
  dayKey: string,
  originalStart: string,
  changes: OccurrenceChanges,
  updatedAt: string,
): DayItem {
  const read = seriesOf(series, dayKey);
  const wall = parseStartKey(originalStart);
  if (!read || wall === null) return series;
  const exception: ItemException = { ...read.exceptions.get(originalStart), originalStart, updatedAt };
  delete exception.cancelled;
  if (changes.text !== undefined) {
    if (changes.text === series.text) delete exception.text;
    else exception.text = changes.text;
  }
  if (changes.reminders !== undefined) {
    if (changes.reminders === null || sameList(changes.reminders, series.reminders)) delete exception.reminders;
    else exception.reminders = [...changes.reminders];
  }
  if (changes.timing) {
    for (const field of TIMING_FIELDS) delete exception[field];
    const own = timingAt(wall, read.allDay, read.zone, read.length);
    if (!sameTiming(changes.timing, own)) Object.assign(exception, timingFields(changes.timing));
  }
  return { ...putException(series, originalStart, exception), updatedAt };
}

/** One occurrence deleted: a cancelled exception, which Google's instance (if any) follows. */
export function deleteOne(series: DayItem, dayKey: string, originalStart: string, updatedAt: string): DayItem {
  if (!seriesOf(series, dayKey)) return series;
  const exception: ItemException = { originalStart, cancelled: true, updatedAt };
  const linked = series.exceptions?.find((e) => e.originalStart === originalStart)?.googleEventId;
  if (linked) exception.googleEventId = linked;
  return { ...putException(series, originalStart, exception), updatedAt };
}

/** A date line's values kept where `keep` says so (wall times in the series' zone); null when none are left. */
function filterDateLine(line: string, read: Series, keep: (wall: number) => boolean): string | null {
  const parsed = dateLine(line);
  if (!parsed) return line;
  const [head] = line.trim().split(/:(?=[^:]*$)/);
  const values = parsed.values.filter((value) => {
    const wall = valueWall(value, parsed.zone, read.zone);
    return wall === null || keep(wall);
  });
  return values.length > 0 ? `${head}:${values.join(',')}` : null;
}

/** A rule line with its end replaced (UNTIL and COUNT removed, then `end` added where given). */
function withEnd(line: string, end: string | null): string {
  const body = line
    .trim()
    .slice('RRULE:'.length)
    .split(';')
    .filter((part) => !/^(UNTIL|COUNT)=/i.test(part));
  return `RRULE:${[...body, ...(end ? [end] : [])].join(';')}`;
}

/** The series ending just before `split`: its rules end there, later dates and exceptions are dropped. */
function endedBefore(series: DayItem, read: Series, split: number, updatedAt: string): DayItem {
  const until = read.allDay
    ? `UNTIL=${basic(wallDate(split - DAY))}`
    : `UNTIL=${utcBasic(instantOf(split, read.zone) - SECOND)}`;
  const lines: string[] = [];
  for (const [index, line] of (series.recurrence ?? []).entries()) {
    const rule = read.rules.find((r) => r.line === index);
    if (rule) {
      const ownUntil = rule.options.until?.getTime();
      // A rule that already ends before the split keeps its own end.
      lines.push(ownUntil !== undefined && ownUntil < split ? line : withEnd(line, until));
    } else {
      const kept = filterDateLine(line, read, (wall) => wall < split);
      if (kept) lines.push(kept);
    }
  }
  const exceptions = (series.exceptions ?? []).filter((e) => {
    const wall = parseStartKey(e.originalStart);
    return wall === null || wall < split;
  });
  return { ...withExceptions(series, exceptions), recurrence: lines, updatedAt };
}

/** The series' occurrences from `originalStart` on deleted ("이 일정 및 이후 일정"); null when that is all of them. */
export function deleteFollowing(
  series: DayItem,
  dayKey: string,
  originalStart: string,
  updatedAt: string,
): DayItem | null {
  const read = seriesOf(series, dayKey);
  const split = parseStartKey(originalStart);
  if (!read || split === null) return series;
  if (split <= read.first) return null;
  return endedBefore(series, read, split, updatedAt);
}

/** An original start moved with its series: by `delta` of wall time, into the form of `allDay`. */
function movedKey(key: string, delta: number, allDay: boolean): string {
  const wall = parseStartKey(key);
  if (wall === null) return key;
  return wallKey(allDay ? floorDay(wall + delta) : wall + delta, allDay);
}

/** A date line written again with its values moved, in the form Google writes for the series. */
function movedDateLine(line: string, read: Series, delta: number, allDay: boolean, zone: string | undefined): string {
  const parsed = dateLine(line);
  if (!parsed) return line;
  const values = parsed.values.flatMap((value) => {
    const wall = valueWall(value, parsed.zone, read.zone);
    if (wall === null) return [];
    const moved = wall + delta;
    if (allDay) return [basic(wallDate(moved))];
    return [zone ? basic(new Date(moved).toISOString().slice(0, 19)) : utcBasic(instantOf(moved, undefined))];
  });
  if (allDay) return `${parsed.kind};VALUE=DATE:${values.join(',')}`;
  return zone ? `${parsed.kind};TZID=${zone}:${values.join(',')}` : `${parsed.kind}:${values.join(',')}`;
}

/**
 * Every occurrence changed ("모든 일정"). A new timing of the edited occurrence moves the
 * whole series by as much (and takes its new length); the original starts of exceptions and
 * EXDATEs move with it, so cancelled occurrences stay cancelled, and exceptions keep their own
 * changed fields. New rule lines replace the old ones; "안 함" makes a plain item at the
 * series' (moved) start.
 */
export function changeAll(
  series: DayItem,
  dayKey: string,
  originalStart: string,
  changes: SeriesChanges,
  updatedAt: string,
): Placed {
  let item: DayItem = { ...series, updatedAt };
  if (changes.text !== undefined) item.text = changes.text;
  if (changes.reminders === null) delete item.reminders;
  else if (changes.reminders !== undefined) item.reminders = [...changes.reminders];
  const read = seriesOf(series, dayKey);
  if (!read) {
    if (changes.recurrence?.length) item.recurrence = [...changes.recurrence];
    else if (changes.recurrence) delete item.recurrence;
    return changes.timing
      ? { dayKey: isoToDayKey(changes.timing.date), item: withTiming(item, changes.timing) }
      : { dayKey, item };
  }
  const edited = parseStartKey(originalStart) ?? read.first;
  // Measured from what the occurrence showed, so a timing the editor hands back unchanged
  // (an occurrence moved on its own included) moves nothing.
  const shown = shownTiming(series, read, edited, read.exceptions.get(originalStart));
  const timing = changes.timing && !sameTiming(changes.timing, shown) ? changes.timing : undefined;
  const allDay = timing?.allDay ?? read.allDay;
  const delta = timing ? startWall(timing, read.zone) - startWall(shown, read.zone) : 0;
  const first = allDay ? floorDay(read.first + delta) : read.first + delta;
  const firstTiming = timingAt(first, allDay, read.zone, timing ? lengthOf(timing) : read.length);
  item = withTiming(item, firstTiming);
  const placed = (result: DayItem) => ({ dayKey: isoToDayKey(firstTiming.date), item: result });
  if (changes.recurrence?.length === 0) {
    delete item.recurrence;
    delete item.exceptions;
    return placed(item);
  }
  const moves = delta !== 0 || allDay !== read.allDay;
  const oldLines = series.recurrence ?? [];
  const rules = changes.recurrence ?? oldLines.filter((line) => ruleParts(line));
  const dates = oldLines
    .filter((line) => dateLine(line))
    .map((line) => (moves ? movedDateLine(line, read, delta, allDay, read.zone) : line));
  item.recurrence = [...rules, ...dates];
  if (moves && series.exceptions) {
    item.exceptions = series.exceptions.map((e) => {
      const moved = { ...e, originalStart: movedKey(e.originalStart, delta, allDay) };
      // An occurrence moved on its own goes where the edit put it.
      if (timing && e.originalStart === originalStart && e.date !== undefined)
        Object.assign(moved, timingFields(timing));
      return moved;
    });
  }
  return placed(item);
}

/**
 * The edited occurrence and those after it changed ("이 일정 및 이후 일정"): the series ends
 * just before it (COUNT becomes UNTIL) and a new series `newId` starts at it with the changes,
 * taking the later dates and exceptions (which name instances of the old Google event, so
 * their links are dropped). At the first occurrence it is the whole series changed.
 */
export function changeFollowing(
  series: DayItem,
  dayKey: string,
  originalStart: string,
  changes: SeriesChanges,
  newId: string,
  updatedAt: string,
): [Placed] | [Placed, Placed] {
  const read = seriesOf(series, dayKey);
  const split = parseStartKey(originalStart);
  if (!read || split === null || split <= read.first)
    return [changeAll(series, dayKey, originalStart, changes, updatedAt)];
  const ended = endedBefore(series, read, split, updatedAt);
  const lines: string[] = [];
  for (const [index, line] of (series.recurrence ?? []).entries()) {
    const rule = read.rules.find((r) => r.line === index);
    if (rule?.all) {
      // What the count has left after the starts that went to the ended series.
      const left = (rule.options.count ?? 0) - rule.all.filter((wall) => wall < split).length;
      if (left > 0) lines.push(withEnd(line, `COUNT=${left}`));
    } else if (rule) lines.push(line);
    else {
      const kept = filterDateLine(line, read, (wall) => wall >= split);
      if (kept) lines.push(kept);
    }
  }
  const exceptions = (series.exceptions ?? []).flatMap((e) => {
    const wall = parseStartKey(e.originalStart);
    if (wall === null || wall < split) return [];
    const carried = { ...e };
    delete carried.googleEventId;
    // The edit sets these for the new series' first occurrence itself.
    if (e.originalStart === originalStart) {
      if (changes.text !== undefined) delete carried.text;
      if (changes.reminders !== undefined) delete carried.reminders;
      const shown = shownTiming(series, read, split, e);
      if (changes.timing && !sameTiming(changes.timing, shown))
        for (const field of TIMING_FIELDS) delete carried[field];
    }
    return carriesSomething(carried) ? [carried] : [];
  });
  let started: DayItem = { ...withExceptions(series, exceptions), id: newId, recurrence: lines, updatedAt };
  delete started.googleEventId;
  const own = timingAt(split, read.allDay, read.zone, read.length);
  started = withTiming(started, own);
  return [{ dayKey, item: ended }, changeAll(started, isoToDayKey(own.date), originalStart, changes, updatedAt)];
}
