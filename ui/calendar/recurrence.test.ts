import { describe, expect, it } from 'vitest';
import { dayKeyToIso, isoDateOf, isoToDayKey, parseIsoDate, type DayItem, type ItemException } from './model';
import {
  changeAll,
  changeFollowing,
  changeOne,
  customRecurrence,
  deleteFollowing,
  deleteOne,
  describeRecurrence,
  instanceId,
  occurrencesBetween,
  repeatChoices,
  type CustomRepeat,
} from './recurrence';

const STAMP = '2027-01-01T00:00:00.000Z';
const LATER = '2027-06-01T00:00:00.000Z';

const allDay = (start: string, recurrence?: string[], fields: Partial<DayItem> = {}) => ({
  key: isoToDayKey(start),
  item: { id: 's', text: '회의', updatedAt: STAMP, allDay: true, recurrence, ...fields } as DayItem,
});
const timed = (start: string, time: string, recurrence?: string[], fields: Partial<DayItem> = {}) =>
  allDay(start, recurrence, { allDay: false, startTime: time, endTime: '11:00', ...fields });

/** A timed series starting at a given instant, stored as this computer's day and time show it. */
const timedAt = (instant: number, recurrence: string[], timeZone: string) => {
  const local = new Date(instant);
  const hhmm = `${String(local.getHours()).padStart(2, '0')}:${String(local.getMinutes()).padStart(2, '0')}`;
  return allDay(isoDateOf(local), recurrence, { allDay: false, startTime: hhmm, timeZone });
};

/** The occurrences' start days (with their start times) in [from, to). */
const days = (series: { key: string; item: DayItem }, from: string, to: string) =>
  occurrencesBetween(series.item, series.key, parseIsoDate(from), parseIsoDate(to)).map((o) =>
    o.item.allDay ? dayKeyToIso(o.dayKey) : `${dayKeyToIso(o.dayKey)} ${o.item.startTime}`,
  );

const instants = (series: { key: string; item: DayItem }, from: string, to: string) =>
  occurrencesBetween(series.item, series.key, parseIsoDate(from), parseIsoDate(to)).map((o) => {
    const [h, m] = (o.item.startTime ?? '00:00').split(':').map(Number);
    const start = parseIsoDate(dayKeyToIso(o.dayKey));
    start.setHours(h, m);
    return start.toISOString();
  });

const wallIn = (zone: string, iso: string) =>
  new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(
    new Date(iso),
  );

describe('repeat choices', () => {
  it('lists the choices for a start day in order', () => {
    expect(repeatChoices(parseIsoDate('2027-01-12')).map((choice) => choice.label)).toEqual([
      '안 함',
      '매일',
      '주중 매일(월~금)',
      '매주 화요일',
      '매월 12일',
      '매월 2번째 화요일',
      '매년 1월 12일',
      '맞춤…',
    ]);
  });

  it.each([
    ['2027-01-26', '매월 마지막 화요일'],
    ['2027-02-22', '매월 마지막 월요일'],
    ['2027-01-24', '매월 4번째 일요일'],
    ['2027-03-21', '매월 3번째 일요일'],
  ])('names the weekday of the month of %s as %s', (start, label) => {
    expect(repeatChoices(parseIsoDate(start))[5].label).toBe(label);
  });

  // Each choice offered for Tuesday 12 January 2027 (the 2nd Tuesday) and for the 26th (the last).
  it.each([
    ['2027-01-12', '매일', '2027-02-01', '2027-02-04', ['2027-02-01', '2027-02-02', '2027-02-03']],
    ['2027-01-12', '주중 매일(월~금)', '2027-02-05', '2027-02-09', ['2027-02-05', '2027-02-08']],
    ['2027-01-12', '매주 화요일', '2027-02-01', '2027-03-01', ['2027-02-02', '2027-02-09', '2027-02-16', '2027-02-23']],
    ['2027-01-12', '매월 12일', '2027-01-01', '2027-04-01', ['2027-01-12', '2027-02-12', '2027-03-12']],
    ['2027-01-12', '매월 2번째 화요일', '2027-02-01', '2027-04-01', ['2027-02-09', '2027-03-09']],
    ['2027-01-12', '매년 1월 12일', '2027-01-13', '2029-01-01', ['2028-01-12']],
    ['2027-01-26', '매월 마지막 화요일', '2027-02-01', '2027-04-01', ['2027-02-23', '2027-03-30']],
  ])('%s %s gives the right days', (start, label, from, to, expected) => {
    const choice = repeatChoices(parseIsoDate(start)).find((c) => c.label === label)!;
    expect(days(allDay(start, choice.recurrence!), from, to)).toEqual(expected);
    expect(describeRecurrence(choice.recurrence!, parseIsoDate(start))).toEqual({ kind: 'choice', choice });
  });

  it.each([
    [{ freq: 'WEEKLY', interval: 2, weekdays: [1, 3], end: { kind: 'never' } }],
    [{ freq: 'DAILY', interval: 3, end: { kind: 'count', count: 10 } }],
    [{ freq: 'MONTHLY', interval: 2, end: { kind: 'until', date: '2027-12-31' } }],
    [{ freq: 'YEARLY', interval: 1, end: { kind: 'count', count: 5 } }],
  ] as [CustomRepeat][])('custom fields %j read back as themselves', (fields) => {
    expect(describeRecurrence(customRecurrence(fields), parseIsoDate('2027-01-12'))).toEqual({
      kind: 'custom',
      fields,
    });
  });

  it.each([
    ['a rule leaving out what the start gives', ['RRULE:FREQ=WEEKLY'], '매주 화요일'],
    ['an implicit yearly rule', ['RRULE:FREQ=YEARLY'], '매년 1월 12일'],
    ['a choice with cancelled days', ['RRULE:FREQ=DAILY', 'EXDATE;VALUE=DATE:20270113'], '매일'],
  ])('%s is its choice', (_, lines, label) => {
    expect(describeRecurrence(lines, parseIsoDate('2027-01-12'))).toMatchObject({ choice: { label } });
  });

  it.each([
    ['a rule the fields cannot hold', ['RRULE:FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-1'], { kind: 'other' }],
    ['a monthly rule on another day', ['RRULE:FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=20'], { kind: 'other' }],
    ['no lines', [], { kind: 'choice', choice: expect.objectContaining({ label: '안 함' }) }],
    ['a line that does not parse', ['RRULE:FREQ=WEEKLY;BYDAY=XX'], null],
  ])('%s', (_, lines, expected) => {
    expect(describeRecurrence(lines, parseIsoDate('2027-01-12'))).toEqual(expected);
  });
});

describe('occurrences', () => {
  const JAN_TO_JUL = ['2027-01-01', '2027-08-01'] as const;
  it.each([
    [
      'the 31st skips months without one',
      allDay('2027-01-31', ['RRULE:FREQ=MONTHLY;BYMONTHDAY=31']),
      JAN_TO_JUL,
      ['2027-01-31', '2027-03-31', '2027-05-31', '2027-07-31'],
    ],
    [
      'the 31st of a series begun twenty years before',
      allDay('2007-01-31', ['RRULE:FREQ=MONTHLY']),
      JAN_TO_JUL,
      ['2027-01-31', '2027-03-31', '2027-05-31', '2027-07-31'],
    ],
    [
      '29 February falls in leap years only',
      allDay('2024-02-29', ['RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29']),
      ['2024-01-01', '2033-01-01'],
      ['2024-02-29', '2028-02-29', '2032-02-29'],
    ],
    [
      'COUNT counts from the first',
      allDay('2026-12-29', ['RRULE:FREQ=WEEKLY;COUNT=3']),
      JAN_TO_JUL,
      ['2027-01-05', '2027-01-12'],
    ],
    [
      'a date UNTIL takes in its day',
      timed('2027-01-05', '10:00', ['RRULE:FREQ=WEEKLY;UNTIL=20270112']),
      JAN_TO_JUL,
      ['2027-01-05 10:00', '2027-01-12 10:00'],
    ],
    [
      'EXDATE takes days away',
      allDay('2027-01-05', ['RRULE:FREQ=WEEKLY;UNTIL=20270209', 'EXDATE;VALUE=DATE:20270112,20270126']),
      JAN_TO_JUL,
      ['2027-01-05', '2027-01-19', '2027-02-02', '2027-02-09'],
    ],
    [
      'RDATE adds one',
      allDay('2027-01-05', ['RRULE:FREQ=MONTHLY;COUNT=1', 'RDATE;VALUE=DATE:20270110']),
      JAN_TO_JUL,
      ['2027-01-05', '2027-01-10'],
    ],
    [
      'every other week of a series begun twenty years before',
      allDay('2007-01-02', ['RRULE:FREQ=WEEKLY;INTERVAL=2']),
      ['2027-01-08', '2027-03-01'],
      ['2027-01-19', '2027-02-02', '2027-02-16'],
    ],
    [
      'the last Friday of a series begun twenty years before',
      allDay('2007-01-26', ['RRULE:FREQ=MONTHLY;BYDAY=-1FR']),
      ['2027-01-01', '2027-04-01'],
      ['2027-01-29', '2027-02-26', '2027-03-26'],
    ],
    [
      'a recurrence that does not parse is drawn once',
      allDay('2027-01-05', ['RRULE:FREQ=SOMETIMES']),
      JAN_TO_JUL,
      ['2027-01-05'],
    ],
    [
      'nor one with an unknown weekday',
      allDay('2027-01-05', ['RRULE:FREQ=WEEKLY;BYDAY=XX']),
      JAN_TO_JUL,
      ['2027-01-05'],
    ],
  ])('%s', (_, series, [from, to], expected) => {
    expect(days(series, from, to)).toEqual(expected);
  });

  it('a long-ago daily series gives this month, at its time', () => {
    const series = timed('2007-03-01', '09:00', ['RRULE:FREQ=DAILY']);
    const february = days(series, '2027-02-01', '2027-03-01');
    expect(february).toHaveLength(28);
    expect(february[0]).toBe('2027-02-01 09:00');
    expect(february.every((day) => day.endsWith(' 09:00'))).toBe(true);
  });

  it('an item that does not repeat is itself, in range only', () => {
    const single = allDay('2027-01-05');
    const [only] = occurrencesBetween(single.item, single.key, parseIsoDate('2027-01-01'), parseIsoDate('2027-02-01'));
    expect(only.item).toBe(single.item);
    expect(days(single, '2027-01-06', '2027-02-01')).toEqual([]);
  });

  it('moves an occurrence to its new day, into another month too, and leaves a cancelled one out', () => {
    const exceptions: ItemException[] = [
      { originalStart: '2027-01-19', cancelled: true },
      { originalStart: '2027-01-26', date: '2027-02-03', allDay: true, text: '옮긴 회의' },
    ];
    const series = allDay('2027-01-05', ['RRULE:FREQ=WEEKLY'], { endDate: '2027-01-06', exceptions });
    expect(days(series, '2027-01-01', '2027-02-01')).toEqual(['2027-01-05', '2027-01-12']);
    const february = occurrencesBetween(
      series.item,
      series.key,
      parseIsoDate('2027-02-01'),
      parseIsoDate('2027-02-08'),
    );
    expect(february.map((o) => [dayKeyToIso(o.dayKey), o.item.text, o.item.endDate, o.changed])).toEqual([
      ['2027-02-02', '회의', '2027-02-03', false],
      ['2027-02-03', '옮긴 회의', undefined, true],
    ]);
    expect(february[1].originalStart).toBe('2027-01-26');
    expect(new Set(february.map((o) => o.item.id)).size).toBe(2);
  });

  it('keeps a weekly 10:00 at 10:00 across the March change in New York', () => {
    const localSeries = timed('2027-03-02', '10:00', ['RRULE:FREQ=WEEKLY']);
    expect(days(localSeries, '2027-03-01', '2027-03-22')).toEqual([
      '2027-03-02 10:00',
      '2027-03-09 10:00',
      '2027-03-16 10:00',
    ]);
    const newYork = timedAt(Date.UTC(2027, 2, 2, 15), ['RRULE:FREQ=WEEKLY'], 'America/New_York');
    const starts = instants(newYork, '2027-03-01', '2027-03-22');
    expect(starts).toEqual(['2027-03-02T15:00:00.000Z', '2027-03-09T15:00:00.000Z', '2027-03-16T14:00:00.000Z']);
    expect(starts.map((start) => wallIn('America/New_York', start))).toEqual(['10:00', '10:00', '10:00']);
  });

  it("follows a series' own zone, and its EXDATE in that zone", () => {
    const seoul = timedAt(
      Date.UTC(2027, 0, 4, 1),
      ['RRULE:FREQ=DAILY;COUNT=4', 'EXDATE;TZID=Asia/Seoul:20270105T100000'],
      'Asia/Seoul',
    );
    expect(instants(seoul, '2027-01-01', '2027-02-01')).toEqual([
      '2027-01-04T01:00:00.000Z',
      '2027-01-06T01:00:00.000Z',
      '2027-01-07T01:00:00.000Z',
    ]);
  });
});

describe('changes', () => {
  const weekly = () =>
    allDay('2027-01-05', ['RRULE:FREQ=WEEKLY;COUNT=6'], {
      googleEventId: 'g',
      exceptions: [
        { originalStart: '2027-01-12', cancelled: true },
        { originalStart: '2027-02-02', text: '특별 회의', googleEventId: 'g_20270202' },
      ],
    });
  const texts = (placed: { dayKey: string; item: DayItem }) =>
    occurrencesBetween(placed.item, placed.dayKey, parseIsoDate('2027-01-01'), parseIsoDate('2027-03-01')).map(
      (o) => `${dayKeyToIso(o.dayKey)} ${o.item.text}`,
    );

  it('changes one occurrence, merging with its exception, and keeps only what differs', () => {
    const series = weekly();
    const renamed = changeOne(series.item, series.key, '2027-02-02', { text: '다른 회의', reminders: [5] }, LATER);
    expect(renamed.exceptions?.find((e) => e.originalStart === '2027-02-02')).toEqual({
      originalStart: '2027-02-02',
      text: '다른 회의',
      reminders: [5],
      googleEventId: 'g_20270202',
      updatedAt: LATER,
    });
    const moved = changeOne(
      series.item,
      series.key,
      '2027-01-19',
      { timing: { date: '2027-03-03', allDay: true } },
      LATER,
    );
    expect(texts({ dayKey: series.key, item: moved })).not.toContain('2027-01-19 회의');
    expect(days({ key: series.key, item: moved }, '2027-03-01', '2027-04-01')).toEqual(['2027-03-03']);
    const unchanged = changeOne(
      moved,
      series.key,
      '2027-01-26',
      { text: '회의', timing: { date: '2027-01-26', allDay: true } },
      LATER,
    );
    expect(unchanged.exceptions).toEqual(moved.exceptions);
    expect(series.item.exceptions).toHaveLength(2);
  });

  it('deletes one occurrence and those following, and gives nothing left when that is the first', () => {
    const series = weekly();
    const one = deleteOne(series.item, series.key, '2027-01-19', LATER);
    expect(texts({ dayKey: series.key, item: one })).toEqual([
      '2027-01-05 회의',
      '2027-01-26 회의',
      '2027-02-02 특별 회의',
      '2027-02-09 회의',
    ]);
    const following = deleteFollowing(series.item, series.key, '2027-01-26', LATER)!;
    expect(following.recurrence).toEqual(['RRULE:FREQ=WEEKLY;UNTIL=20270125']);
    expect(following.exceptions).toEqual([{ originalStart: '2027-01-12', cancelled: true }]);
    expect(texts({ dayKey: series.key, item: following })).toEqual(['2027-01-05 회의', '2027-01-19 회의']);
    expect(deleteFollowing(series.item, series.key, '2027-01-05', LATER)).toBeNull();
  });

  it('splits at an occurrence: together the two series give what the one did, changed from there', () => {
    const series = weekly();
    const [ended, started] = changeFollowing(
      series.item,
      series.key,
      '2027-01-26',
      { text: '새 회의' },
      'n',
      LATER,
    ) as [{ dayKey: string; item: DayItem }, { dayKey: string; item: DayItem }];
    expect(started.item).toMatchObject({ id: 'n', recurrence: ['RRULE:FREQ=WEEKLY;COUNT=3'] });
    expect(started.item.googleEventId).toBeUndefined();
    expect(started.item.exceptions).toEqual([{ originalStart: '2027-02-02', text: '특별 회의' }]);
    expect([...texts(ended), ...texts(started)]).toEqual([
      '2027-01-05 회의',
      '2027-01-19 회의',
      '2027-01-26 새 회의',
      '2027-02-02 특별 회의',
      '2027-02-09 새 회의',
    ]);
    expect(changeFollowing(series.item, series.key, '2027-01-05', { text: '새 회의' }, 'n', LATER)).toHaveLength(1);
  });

  it('ends a timed series one second before the occurrence, in UTC', () => {
    const seoul = timedAt(Date.UTC(2027, 0, 5, 1), ['RRULE:FREQ=WEEKLY'], 'Asia/Seoul');
    const ended = deleteFollowing(seoul.item, seoul.key, '2027-01-19T10:00', LATER)!;
    expect(ended.recurrence).toEqual(['RRULE:FREQ=WEEKLY;UNTIL=20270119T005959Z']);
    expect(instants({ key: seoul.key, item: ended }, '2027-01-01', '2027-02-01')).toEqual([
      '2027-01-05T01:00:00.000Z',
      '2027-01-12T01:00:00.000Z',
    ]);
  });

  it('moves every occurrence a day later, cancelled and changed ones with them', () => {
    const series = weekly();
    const moved = changeAll(
      series.item,
      series.key,
      '2027-01-19',
      { timing: { date: '2027-01-20', allDay: true } },
      LATER,
    );
    expect(dayKeyToIso(moved.dayKey)).toBe('2027-01-06');
    expect(texts(moved)).toEqual([
      '2027-01-06 회의',
      '2027-01-20 회의',
      '2027-01-27 회의',
      '2027-02-03 특별 회의',
      '2027-02-10 회의',
    ]);
  });

  it('turns the repeat off into a plain item, and a text change keeps exceptions their own', () => {
    const series = weekly();
    const plain = changeAll(series.item, series.key, '2027-01-05', { recurrence: [] }, LATER);
    expect(plain.item.recurrence).toBeUndefined();
    expect(plain.item.exceptions).toBeUndefined();
    expect(texts(plain)).toEqual(['2027-01-05 회의']);
    const renamed = changeAll(series.item, series.key, '2027-01-19', { text: '주간 회의' }, LATER);
    expect(texts(renamed)).toContain('2027-02-02 특별 회의');
    expect(texts(renamed)).toContain('2027-01-19 주간 회의');
  });
});

describe("Google's instance ids", () => {
  it.each([
    ['an all-day occurrence', '2027-01-12', true, undefined, 'abc_20270112'],
    ['a timed one in Seoul', '2027-01-12T10:00', false, 'Asia/Seoul', 'abc_20270112T010000Z'],
    ['a timed one in New York after the change', '2027-03-16T10:00', false, 'America/New_York', 'abc_20270316T140000Z'],
  ])('for %s', (_, originalStart, isAllDay, zone, expected) => {
    expect(instanceId('abc', originalStart, isAllDay, zone)).toBe(expected);
  });
});
