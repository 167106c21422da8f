import { describe, expect, it } from 'vitest';
import { type DayItem, type DayMap } from './model';
import {
  defaultReminderSettings,
  emptyReminderState,
  LATE_MS,
  missedTexts,
  nextDue,
  pruneState,
  reminderMinutes,
  reminderSettingsFromDocument,
  remindersOf,
  reminderStateFromDocument,
  scheduleOf,
  takeDue,
  whenText,
  type ReminderSettings,
} from './reminder-times';

const item = (fields: Partial<DayItem> = {}): DayItem => ({
  id: 'a',
  text: '회의',
  updatedAt: '2024-01-01T00:00:00.000Z',
  allDay: false,
  startTime: '14:30',
  endTime: '15:00',
  ...fields,
});

const settings = (fields: Partial<ReminderSettings> = {}): ReminderSettings => ({
  ...defaultReminderSettings(),
  ...fields,
});

/** A local wall-clock time, written as the tests read it, in the time zone of the run. */
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

const isNewYork = Intl.DateTimeFormat().resolvedOptions().timeZone === 'America/New_York';

describe('reminder moments', () => {
  it.each([
    ['a timed item, 10 minutes before by default', item(), '2024-4-13', [local(2024, 5, 13, 14, 20)]],
    ['"정시"', item({ reminders: [0] }), '2024-4-13', [local(2024, 5, 13, 14, 30)]],
    [
      '"1시간 전" across midnight',
      item({ startTime: '00:30', reminders: [60] }),
      '2024-4-13',
      [local(2024, 5, 12, 23, 30)],
    ],
    ['"1일 전": the same time the day before', item({ reminders: [1440] }), '2024-4-13', [local(2024, 5, 12, 14, 30)]],
    ['"1일 전" at the start of a month', item({ reminders: [1440] }), '2024-5-1', [local(2024, 5, 31, 14, 30)]],
    [
      'a day and a half: whole days on the calendar, then minutes',
      item({ reminders: [2160] }),
      '2024-4-13',
      [local(2024, 5, 12, 2, 30)],
    ],
    [
      'several, duplicates once',
      item({ reminders: [10, 0, 10] }),
      '2024-4-13',
      [local(2024, 5, 13, 14, 20), local(2024, 5, 13, 14, 30)],
    ],
    ["an all-day item at the setting's time", item({ allDay: true }), '2024-4-13', [local(2024, 5, 13, 9, 0)]],
    ['an all-day item, "1일 전"', item({ allDay: true, reminders: [1440] }), '2024-4-13', [local(2024, 5, 12, 9, 0)]],
    [
      'an all-day item, minutes below a day count from that time',
      item({ allDay: true, reminders: [30] }),
      '2024-4-13',
      [local(2024, 5, 13, 8, 30)],
    ],
    [
      'a multi-day item, from its first day',
      item({ allDay: true, endDate: '2024-05-16' }),
      '2024-4-13',
      [local(2024, 5, 13, 9, 0)],
    ],
    ['"없음"', item({ reminders: [] }), '2024-4-13', []],
  ])('%s', (_, given, key, moments) => {
    expect(remindersOf(given, key, settings()).map((reminder) => reminder.at)).toEqual(moments);
  });

  it('follows the settings: the all-day time, the default, and off', () => {
    const allDay = item({ allDay: true });
    expect(remindersOf(allDay, '2024-4-13', settings({ allDayTime: '07:15' }))[0].at).toBe(local(2024, 5, 13, 7, 15));
    expect(remindersOf(item(), '2024-4-13', settings({ defaultMinutes: [5, 60] })).map((r) => r.minutes)).toEqual([
      5, 60,
    ]);
    expect(remindersOf(item(), '2024-4-13', settings({ enabled: false }))).toEqual([]);
  });

  it.runIf(isNewYork)('keeps the wall-clock time across the daylight-saving changes of America/New_York', () => {
    // Clocks went forward on 10 March 2024 at 02:00 and back on 3 November 2024.
    const spring = remindersOf(item({ startTime: '09:00', reminders: [1440, 60] }), '2024-2-10', settings());
    expect(spring.map((r) => new Date(r.at).toISOString())).toEqual([
      '2024-03-09T14:00:00.000Z', // 09:00 EST the day before
      '2024-03-10T12:00:00.000Z', // 08:00 EDT
    ]);
    // 01:30 to 03:30 across the change is one hour on the clock: an hour before 03:30 EDT is 01:30 EST.
    const night = remindersOf(item({ startTime: '03:30', reminders: [60] }), '2024-2-10', settings());
    expect(new Date(night[0].at).toISOString()).toBe('2024-03-10T06:30:00.000Z');
    // An all-day item on 4 November, "1일 전": 09:00 on the 3rd, after the change, is EST.
    const autumn = remindersOf(item({ allDay: true, reminders: [1440] }), '2024-10-4', settings());
    expect(new Date(autumn[0].at).toISOString()).toBe('2024-11-03T14:00:00.000Z');
  });

  describe('defaults', () => {
    const google = (fields: Partial<DayItem> = {}) =>
      item({ googleEventId: 'g1', googleCalendarId: 'work@example.com', ...fields });
    it.each([
      ['a local item: "기본 알림"', item(), settings({ defaultMinutes: [15] }), [15]],
      ['a local all-day item: at the all-day time', item({ allDay: true }), settings(), [0]],
      ['its own, over any default', item({ reminders: [60] }), settings({ defaultMinutes: [15] }), [60]],
      [
        'a Google event with overrides',
        google({ reminders: [30] }),
        settings({ calendarDefaults: { 'work@example.com': [10] } }),
        [30],
      ],
      [
        "a Google event on its calendar's defaults",
        google(),
        settings({ calendarDefaults: { 'work@example.com': [10, 1440] } }),
        [10, 1440],
      ],
      [
        'a calendar with no default reminders',
        google(),
        settings({ calendarDefaults: { 'work@example.com': [] } }),
        [],
      ],
      ['calendar defaults not listed yet: ours', google(), settings({ defaultMinutes: [5] }), [5]],
      [
        'an all-day event on the defaults: at the all-day time',
        google({ allDay: true }),
        settings({ calendarDefaults: { 'work@example.com': [10] } }),
        [0],
      ],
      [
        'a calendar whose reminders are off here',
        google({ reminders: [30] }),
        settings({ calendarsShown: { 'work@example.com': false } }),
        [],
      ],
      ['another calendar turned off does not matter', google(), settings({ calendarsShown: { primary: false } }), [10]],
    ])('%s', (_, given, chosen, minutes) => {
      expect(reminderMinutes(given, chosen)).toEqual(minutes);
    });
  });

  it('reads stored settings, each malformed field taking its default', () => {
    expect(reminderSettingsFromDocument(null)).toEqual(defaultReminderSettings());
    expect(
      reminderSettingsFromDocument({
        enabled: false,
        defaultMinutes: [5, -1],
        allDayTime: '25:00',
        calendarsShown: { a: false, b: 'no' },
        calendarDefaults: { a: [10], b: [1.5] },
      }),
    ).toEqual({
      ...defaultReminderSettings(),
      enabled: false,
      calendarsShown: { a: false },
      calendarDefaults: { a: [10] },
    });
  });
});

describe('once, and only while it matters', () => {
  const map: DayMap = new Map([
    ['2024-4-13', [item({ id: 'a' }), item({ id: 'b', startTime: '16:00', endTime: '17:00' })]],
    ['2024-4-14', [item({ id: 'c', allDay: true })]],
  ]);
  const schedule = (now: number) => scheduleOf(map, settings(), now);

  it('gives a reminder at its moment once, across checks and a state stored and read back', () => {
    const state = emptyReminderState();
    const before = local(2024, 5, 13, 14, 19);
    expect(takeDue(schedule(before), state, before)).toEqual({ onTime: [], missed: [] });
    expect(nextDue(schedule(before), state)).toBe(local(2024, 5, 13, 14, 20));
    const due = local(2024, 5, 13, 14, 20) + 10_000;
    expect(takeDue(schedule(due), state, due).onTime.map((r) => r.itemId)).toEqual(['a']);
    const reread = reminderStateFromDocument(JSON.parse(JSON.stringify(state)));
    expect(takeDue(schedule(due + 15_000), reread, due + 15_000)).toEqual({ onTime: [], missed: [] });
    expect(nextDue(schedule(due), reread)).toBe(local(2024, 5, 13, 15, 50));
  });

  it('makes a new reminder when the item moves or its reminder changes, and keeps it when rewritten unchanged', () => {
    const key = (given: DayItem, day = '2024-4-13') => remindersOf(given, day, settings())[0].key;
    const first = key(item());
    expect(key(item({ text: '바뀐 제목', updatedAt: '2025-01-01T00:00:00.000Z' }))).toBe(first);
    expect(key(item({ startTime: '14:45' }))).not.toBe(first);
    expect(key(item(), '2024-4-14')).not.toBe(first);
    expect(key(item({ reminders: [5] }))).not.toBe(first);
  });

  it('collapses what was missed, and gives nothing whose item has ended', () => {
    const state = emptyReminderState();
    // Started again at 16:30: a's meeting is over, b's is under way, c is tomorrow.
    const now = local(2024, 5, 13, 16, 30);
    const due = takeDue(schedule(now), state, now);
    expect(due).toEqual({ onTime: [], missed: [{ key: 'b|2024-05-13 16:00|10', itemId: 'b' }] });
    expect(Object.keys(state.shown)).toEqual(['b|2024-05-13 16:00|10']);
  });

  it('gives a reminder at the start of an item without an end time for a minute, then never', () => {
    const point = new Map([['2024-4-13', [item({ endTime: undefined, reminders: [0] })]]]);
    const start = local(2024, 5, 13, 14, 30);
    expect(
      takeDue(scheduleOf(point, settings(), start + 14_000), emptyReminderState(), start + 14_000).onTime,
    ).toHaveLength(1);
    const late = start + LATE_MS + 1;
    expect(scheduleOf(point, settings(), late)).toEqual([]);
  });

  it('shows a snooze once when it ends, also when that was while the app was closed, and prunes ended items', () => {
    const endsAt = local(2024, 5, 13, 15, 0);
    const state = reminderStateFromDocument({
      shown: { 'a|2024-05-13 14:30|10': endsAt, 'old|2024-05-01|0': local(2024, 5, 2) },
      snoozed: [{ key: 'a|2024-05-13 14:30|10', itemId: 'a', at: local(2024, 5, 13, 14, 25), endsAt }],
    });
    expect(nextDue([], state)).toBe(local(2024, 5, 13, 14, 25));
    const now = local(2024, 5, 13, 14, 40);
    expect(pruneState(state, now)).toBe(true);
    expect(Object.keys(state.shown)).toEqual(['a|2024-05-13 14:30|10']);
    expect(takeDue([], state, now)).toEqual({ onTime: [], missed: [{ key: 'a|2024-05-13 14:30|10', itemId: 'a' }] });
    expect(takeDue([], state, now)).toEqual({ onTime: [], missed: [] });
  });
});

describe('words', () => {
  const now = new Date(2024, 4, 13, 14, 20);
  it.each([
    ['today, with its end', item(), '2024-4-13', '오늘 14:30 – 15:00'],
    ['tomorrow, without an end', item({ startTime: '09:00', endTime: undefined }), '2024-4-14', '내일 09:00'],
    ['an all-day item on a later day', item({ allDay: true }), '2024-11-24', '12월 24일 (종일)'],
    ['an all-day item today', item({ allDay: true }), '2024-4-13', '오늘 (종일)'],
    ['several days', item({ allDay: true, endDate: '2024-05-15' }), '2024-4-13', '오늘 – 5월 15일 (종일)'],
    [
      'a timed item into another day',
      item({ endDate: '2024-05-14', endTime: '10:00' }),
      '2024-4-13',
      '오늘 14:30 – 내일 10:00',
    ],
    ['another year', item({ allDay: true }), '2025-0-2', '2025년 1월 2일 (종일)'],
  ])('%s', (_, given, key, text) => {
    expect(whenText(given, key, now)).toBe(text);
  });

  it('counts what was missed and lists its titles', () => {
    expect(missedTexts(['회의', '(제목 없음)'])).toEqual({ summary: '놓친 알림 2건', body: '회의\n(제목 없음)' });
  });
});
