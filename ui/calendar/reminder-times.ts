// The rules of reminders: which reminders an item has, the moment each is due, which are
// due at a check, and the words of a notification. Everything here is pure; the reminder
// clock (ui/reminders/clock.ts) runs it against the wall clock.
//
// - A reminder is identified by (item id, start, minutes before), the start written in
//   the item's own local date and time. Moving the item or changing its reminder makes a
//   new one; a pull that rewrites an item unchanged keeps the same.
// - Moments are absolute times computed from the item's local date and time in the time
//   zone of the moment, so a daylight-saving change or a new time zone moves them the way
//   the wall clock moved. Whole days before ("1일 전") are counted on the calendar (the
//   same time of day on an earlier day), the rest in minutes.
// - A reminder is due while its moment has passed and its item has not ended. One found
//   more than LATE_MS after its moment was missed (the app was closed, the machine
//   asleep); several missed at one check come as a single notification.
import {
  addDays,
  isReminderList,
  itemCalendarKey,
  parseDayKey,
  parseIsoDate,
  sameDay,
  type DayItem,
  type DayMap,
} from './model';

/** The choices of the editor's "알림" field: null is the default, [] none. */
export const REMINDER_CHOICES: ReadonlyArray<{ label: string; minutes: number[] | null }> = [
  { label: '기본값', minutes: null },
  { label: '없음', minutes: [] },
  { label: '정시', minutes: [0] },
  { label: '5분 전', minutes: [5] },
  { label: '10분 전', minutes: [10] },
  { label: '15분 전', minutes: [15] },
  { label: '30분 전', minutes: [30] },
  { label: '1시간 전', minutes: [60] },
  { label: '1일 전', minutes: [1440] },
];

/** "10분 전", "1시간 전", "2일 전", "정시": one reminder in words. */
export function minutesLabel(minutes: number): string {
  if (minutes === 0) return '정시';
  if (minutes % 1440 === 0) return `${minutes / 1440}일 전`;
  if (minutes % 60 === 0) return `${minutes / 60}시간 전`;
  return `${minutes}분 전`;
}

/** A list of reminders in words, soonest to the start last: "1일 전, 10분 전". */
export function remindersLabel(minutes: readonly number[]): string {
  if (minutes.length === 0) return '없음';
  return [...minutes]
    .sort((a, b) => b - a)
    .map(minutesLabel)
    .join(', ');
}

const MINUTE = 60_000;
const DAY_MINUTES = 1440;
/** A reminder found later than this after its moment counts as missed. */
export const LATE_MS = 60_000;

export interface ReminderSettings {
  /** "알림 켜기". */
  enabled: boolean;
  /** "기본 알림": minutes before the start of a local item without its own reminders. */
  defaultMinutes: number[];
  /** "종일 일정 알림 시각": HH:MM on the start day. */
  allDayTime: string;
  /** Google calendar key → whether its reminders show here (absent: they do). */
  calendarsShown: Record<string, boolean>;
  /** Google calendar key → its default popup reminders, as last listed. */
  calendarDefaults: Record<string, number[]>;
}

export const REMINDER_SETTINGS_DOCUMENT = 'reminder_settings';
export const REMINDER_STATE_DOCUMENT = 'reminder_state';

export function defaultReminderSettings(): ReminderSettings {
  return { enabled: true, defaultMinutes: [10], allDayTime: '09:00', calendarsShown: {}, calendarDefaults: {} };
}

const TIME = /^([01]\d|2[0-3]):([0-5]\d)$/;

/** The settings of a stored `reminder_settings` document; what is missing or malformed takes its default. */
export function reminderSettingsFromDocument(stored: unknown): ReminderSettings {
  const settings = defaultReminderSettings();
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return settings;
  const record = stored as Record<string, unknown>;
  if (typeof record.enabled === 'boolean') settings.enabled = record.enabled;
  if (isReminderList(record.defaultMinutes)) settings.defaultMinutes = record.defaultMinutes;
  if (typeof record.allDayTime === 'string' && TIME.test(record.allDayTime)) settings.allDayTime = record.allDayTime;
  for (const [field, valid] of [
    ['calendarsShown', (value: unknown) => typeof value === 'boolean'],
    ['calendarDefaults', isReminderList],
  ] as const) {
    const map = record[field];
    if (map === null || typeof map !== 'object' || Array.isArray(map)) continue;
    for (const [key, value] of Object.entries(map)) {
      if (valid(value)) (settings[field] as Record<string, unknown>)[key] = value;
    }
  }
  return settings;
}

/** The minutes before its start at which an item is reminded, after its defaults. */
export function reminderMinutes(item: DayItem, settings: ReminderSettings): number[] {
  const onGoogle = Boolean(item.googleEventId);
  if (onGoogle && settings.calendarsShown[itemCalendarKey(item)] === false) return [];
  if (item.reminders !== undefined) return item.reminders;
  // An all-day item on the defaults is reminded at the time of day of its setting: Google's
  // calendar defaults are for timed events.
  if (item.allDay) return [0];
  // A timed event with Google's default uses its calendar's; until the calendars were listed, ours.
  const calendarDefaults = onGoogle ? settings.calendarDefaults[itemCalendarKey(item)] : undefined;
  return calendarDefaults ?? settings.defaultMinutes;
}

/** One reminder of one item. */
export interface Reminder {
  /** (item id, start, minutes before): never shown twice. */
  key: string;
  itemId: string;
  /** The start as written: "2024-05-13 14:30", or "2024-05-13" for an all-day item. */
  start: string;
  minutes: number;
  /** When it is due, and when its item ends (ms since the epoch). */
  at: number;
  endsAt: number;
}

const pad2 = (n: number) => String(n).padStart(2, '0');
const isoOf = (day: Date) => `${day.getFullYear()}-${pad2(day.getMonth() + 1)}-${pad2(day.getDate())}`;

function timeOf(text: string | undefined): { hours: number; minutes: number } | null {
  const match = text === undefined ? null : TIME.exec(text);
  return match ? { hours: Number(match[1]), minutes: Number(match[2]) } : null;
}

const at = (day: Date, time: { hours: number; minutes: number }) =>
  new Date(day.getFullYear(), day.getMonth(), day.getDate(), time.hours, time.minutes);

/** When the item stored under day key `key` ends (ms). */
function endOf(item: DayItem, start: Date, startTime: { hours: number; minutes: number } | null): number {
  const endDay = item.endDate ? parseIsoDate(item.endDate) : start;
  const lastDay = Number.isNaN(endDay.getTime()) ? start : endDay;
  const endTime = item.allDay ? null : timeOf(item.endTime);
  if (endTime) return at(lastDay, endTime).getTime();
  if (startTime && sameDay(lastDay, start)) return at(start, startTime).getTime();
  // All day, or no end time: the last day ends at midnight.
  return addDays(lastDay, 1).getTime();
}

/** The reminders of the item stored under day key `key`. */
export function remindersOf(item: DayItem, key: string, settings: ReminderSettings): Reminder[] {
  if (!settings.enabled) return [];
  const day = parseDayKey(key);
  if (Number.isNaN(day.getTime())) return [];
  const startTime = item.allDay ? null : timeOf(item.startTime);
  // A timed item without a readable start time is reminded like an all-day one.
  const base = startTime ?? timeOf(settings.allDayTime) ?? { hours: 9, minutes: 0 };
  const start = startTime ? `${isoOf(day)} ${item.startTime}` : isoOf(day);
  const endsAt = endOf(item, day, startTime);
  return [...new Set(reminderMinutes(item, settings))].map((minutes) => {
    const days = Math.floor(minutes / DAY_MINUTES);
    const moment = at(addDays(day, -days), base).getTime() - (minutes % DAY_MINUTES) * MINUTE;
    return { key: `${item.id}|${start}|${minutes}`, itemId: item.id, start, minutes, at: moment, endsAt };
  });
}

/** Every reminder of the day map whose item has not ended at `now`, soonest first. */
export function scheduleOf(map: DayMap, settings: ReminderSettings, now: number): Reminder[] {
  const schedule: Reminder[] = [];
  if (!settings.enabled) return schedule;
  for (const [key, items] of map) {
    for (const item of items) {
      for (const reminder of remindersOf(item, key, settings)) {
        if (stillLive(reminder, now)) schedule.push(reminder);
      }
    }
  }
  return schedule.sort((a, b) => a.at - b.at);
}

/** Whether a reminder may still be shown: its item has not ended (a reminder at the start keeps a little grace). */
function stillLive(reminder: Reminder, now: number): boolean {
  return now < Math.max(reminder.endsAt, reminder.at + LATE_MS);
}

// ---- What is shown, once ----

/** A snoozed reminder: shown again at `at` (ms), unless its item ended by then. */
export interface Snooze {
  key: string;
  itemId: string;
  at: number;
  endsAt: number;
}

export interface ReminderState {
  /** Key → when its item ends (ms): shown, never to be shown again; pruned once ended. */
  shown: Record<string, number>;
  snoozed: Snooze[];
}

export function emptyReminderState(): ReminderState {
  return { shown: {}, snoozed: [] };
}

export function reminderStateFromDocument(stored: unknown): ReminderState {
  const state = emptyReminderState();
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return state;
  const record = stored as Record<string, unknown>;
  if (record.shown !== null && typeof record.shown === 'object' && !Array.isArray(record.shown)) {
    for (const [key, endsAt] of Object.entries(record.shown)) {
      if (typeof endsAt === 'number' && Number.isFinite(endsAt)) state.shown[key] = endsAt;
    }
  }
  if (Array.isArray(record.snoozed)) {
    for (const entry of record.snoozed as unknown[]) {
      const snooze = entry as Partial<Snooze> | null;
      if (
        typeof snooze?.key === 'string' &&
        typeof snooze.itemId === 'string' &&
        Number.isFinite(snooze.at) &&
        Number.isFinite(snooze.endsAt)
      ) {
        state.snoozed.push({ key: snooze.key, itemId: snooze.itemId, at: snooze.at!, endsAt: snooze.endsAt! });
      }
    }
  }
  return state;
}

/** Forgets what belongs to items that have ended by `now`. Gives whether anything went. */
export function pruneState(state: ReminderState, now: number): boolean {
  let changed = false;
  for (const [key, endsAt] of Object.entries(state.shown)) {
    if (endsAt + LATE_MS <= now) {
      delete state.shown[key];
      changed = true;
    }
  }
  const kept = state.snoozed.filter((snooze) => now < Math.max(snooze.endsAt, snooze.at + LATE_MS));
  changed ||= kept.length !== state.snoozed.length;
  state.snoozed = kept;
  return changed;
}

/** What a check shows: reminders on time, one by one, and those missed, together. */
export interface DueReminders {
  onTime: Array<{ key: string; itemId: string }>;
  missed: Array<{ key: string; itemId: string }>;
}

/**
 * The reminders due at `now` that were not shown yet, and snoozes that ended: each is
 * marked shown in `state` (snoozes leave it), so no later check gives it again.
 */
export function takeDue(schedule: readonly Reminder[], state: ReminderState, now: number): DueReminders {
  const due: DueReminders = { onTime: [], missed: [] };
  for (const reminder of schedule) {
    if (reminder.at > now) break;
    if (reminder.key in state.shown || !stillLive(reminder, now)) continue;
    state.shown[reminder.key] = reminder.endsAt;
    (now - reminder.at > LATE_MS ? due.missed : due.onTime).push({ key: reminder.key, itemId: reminder.itemId });
  }
  const waiting: Snooze[] = [];
  for (const snooze of state.snoozed) {
    if (snooze.at > now) waiting.push(snooze);
    else if (now < Math.max(snooze.endsAt, snooze.at + LATE_MS)) {
      (now - snooze.at > LATE_MS ? due.missed : due.onTime).push({ key: snooze.key, itemId: snooze.itemId });
    }
  }
  state.snoozed = waiting;
  return due;
}

/** The next moment a check has something to do: a reminder not shown yet, or a snooze. */
export function nextDue(schedule: readonly Reminder[], state: ReminderState): number | null {
  let next: number | null = null;
  for (const reminder of schedule) {
    if (reminder.key in state.shown) continue;
    next = reminder.at;
    break;
  }
  for (const snooze of state.snoozed) if (next === null || snooze.at < next) next = snooze.at;
  return next;
}

// ---- Words ----

export const UNTITLED = '(제목 없음)';

export function reminderTitle(item: DayItem): string {
  return item.text.trim() === '' ? UNTITLED : item.text;
}

function dayWords(day: Date, today: Date): string {
  if (sameDay(day, today)) return '오늘';
  if (sameDay(day, addDays(today, 1))) return '내일';
  const monthDay = `${day.getMonth() + 1}월 ${day.getDate()}일`;
  return day.getFullYear() === today.getFullYear() ? monthDay : `${day.getFullYear()}년 ${monthDay}`;
}

/** When the item stored under `key` is, in words, as seen on `now`: "오늘 14:30 – 15:00", "12월 24일 (종일)". */
export function whenText(item: DayItem, key: string, now: Date): string {
  const start = parseDayKey(key);
  const endDay = item.endDate ? parseIsoDate(item.endDate) : start;
  const last = Number.isNaN(endDay.getTime()) ? start : endDay;
  const startDay = dayWords(start, now);
  if (item.allDay || !timeOf(item.startTime)) {
    return sameDay(last, start) ? `${startDay} (종일)` : `${startDay} – ${dayWords(last, now)} (종일)`;
  }
  const end = timeOf(item.endTime) ? item.endTime : null;
  if (end === null) return `${startDay} ${item.startTime}`;
  if (sameDay(last, start)) return `${startDay} ${item.startTime} – ${end}`;
  return `${startDay} ${item.startTime} – ${dayWords(last, now)} ${end}`;
}

/** The notification of several missed reminders: "놓친 알림 {n}건", with the titles one a line. */
export function missedTexts(titles: readonly string[]): { summary: string; body: string } {
  return { summary: `놓친 알림 ${titles.length}건`, body: titles.join('\n') };
}
