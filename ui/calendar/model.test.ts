import { describe, expect, it } from 'vitest';
import {
  dayKeyOf,
  dayName,
  dayKeyToIso,
  dayMapFromDocument,
  dayNumber,
  everyItemVisible,
  isMultiDay,
  isoDateOf,
  isoToDayKey,
  itemColour,
  itemsOfDay,
  lastCoveredDay,
  migrateDayItems,
  monthCellRows,
  monthGrid,
  movedDay,
  NBSP,
  newItemId,
  parseDayKey,
  PALETTE,
  parseIsoDate,
  pillTextColour,
  spansInRange,
  stringHash,
  tabStopIndex,
  weekSegments,
  type DayItem,
  type DayMap,
} from './model';
import { contrastRatio } from '../shell/contrast';

const item = (id: string, fields: Partial<DayItem> = {}): DayItem => ({
  id,
  text: id,
  updatedAt: '2025-01-01T00:00:00.000Z',
  allDay: true,
  ...fields,
});
const mapOf = (entries: Record<string, DayItem[]>): DayMap => new Map(Object.entries(entries));
const date = (iso: string) => parseIsoDate(iso);
const spanOf = (subject: DayItem, start: Date, last: Date) => ({
  item: subject,
  start,
  last,
  startDay: dayNumber(start),
  lastDay: dayNumber(last),
});

describe('date forms', () => {
  it.each([
    ['2025-0-9', '2025-01-09'],
    ['2024-4-13', '2024-05-13'],
    ['2024-11-31', '2024-12-31'],
    ['999-0-1', '999-01-01'],
  ])('day key %s is the ISO date %s, both ways', (key, iso) => {
    expect(dayKeyToIso(key)).toBe(iso);
    expect(isoToDayKey(iso)).toBe(key);
    expect(dayKeyOf(parseDayKey(key))).toBe(key);
    expect(isoDateOf(parseIsoDate(iso))).toBe(iso);
    expect(parseDayKey(key).getTime()).toBe(parseIsoDate(iso).getTime());
  });

  it('reads a date with a time of day as its calendar day', () => {
    expect(dayKeyOf(new Date(2025, 0, 9, 23, 59))).toBe('2025-0-9');
    expect(parseDayKey('2025-0-9').getHours()).toBe(0);
  });

  it('makes ids from the clock and six base-36 characters', () => {
    expect(newItemId(1736380800000, 0.123456789)).toMatch(/^ev-1736380800000-[0-9a-z]{6}$/);
    expect(newItemId()).not.toBe(newItemId());
  });
});

describe('monthGrid', () => {
  const consecutiveMidnights = (year: number, month: number) => {
    const cells = monthGrid(year, month);
    expect(cells).toHaveLength(42);
    cells.forEach((cell, i) => {
      expect(cell.date.getHours()).toBe(0);
      if (i > 0) expect(dayNumber(cell.date) - dayNumber(cells[i - 1].date)).toBe(1);
    });
    return cells;
  };

  it('starts on the first when the month starts on a Sunday (February 2026)', () => {
    const cells = consecutiveMidnights(2026, 1);
    expect(isoDateOf(cells[0].date)).toBe('2026-02-01');
    expect(isoDateOf(cells[41].date)).toBe('2026-03-14');
    expect(cells.filter((cell) => cell.inMonth)).toHaveLength(28);
  });

  it('runs from December into January, marking January outside the month', () => {
    const cells = consecutiveMidnights(2025, 11);
    expect(isoDateOf(cells[0].date)).toBe('2025-11-30');
    expect(cells[0].inMonth).toBe(false);
    const january = cells.filter((cell) => cell.date.getFullYear() === 2026);
    expect(january.length).toBeGreaterThan(0);
    expect(january.every((cell) => !cell.inMonth)).toBe(true);
  });

  it.each([
    [2025, 2],
    [2025, 10],
    [2024, 9],
  ])('keeps whole days across daylight-saving changes (%i-%i)', (year, month) => {
    const cells = consecutiveMidnights(year, month);
    expect(cells.every((cell) => cell.date.getDay() === cells.indexOf(cell) % 7)).toBe(true);
  });
});

/** A stored item with every optional field set. */
const EVERY_FIELD = {
  id: 'a',
  text: 't',
  updatedAt: 'u',
  allDay: false,
  googleEventId: 'g',
  googleCalendarId: 'c',
  endDate: '2025-01-02',
  startTime: '10:00',
  endTime: '11:00',
};

const BASE = { id: 'a', text: 't', updatedAt: 'u', allDay: false };
const SERIES = {
  ...BASE,
  startTime: '10:00',
  timeZone: 'Asia/Seoul',
  recurrence: ['RRULE:FREQ=WEEKLY;BYDAY=TU', 'EXDATE;TZID=Asia/Seoul:20270112T100000', 'not a line'],
  exceptions: [
    { originalStart: '2027-01-19T10:00', cancelled: true, googleEventId: 'g_20270119T010000Z' },
    {
      originalStart: '2027-01-26T10:00',
      updatedAt: 'u2',
      text: 'moved',
      date: '2027-02-02',
      allDay: false,
      startTime: '11:00',
      endTime: '12:00',
      endDate: '2027-02-03',
      reminders: [5],
    },
  ],
};

describe('migrateDayItems', () => {
  it('turns the old plain-string shape into an all-day item', () => {
    const [migrated] = migrateDayItems(['장보기']);
    expect(migrated).toMatchObject({ text: '장보기', allDay: true });
    expect(migrated.id).toMatch(/^ev-\d+-[0-9a-z]+$/);
    expect(Date.now() - Date.parse(migrated.updatedAt)).toBeLessThan(60_000);
  });

  it.each([
    ['nulls take the defaults', { id: null, text: null, updatedAt: null, allDay: null }, { text: '', allDay: true }],
    [
      'empty optional fields are dropped',
      { id: 'a', text: 't', updatedAt: 'u', allDay: true, endDate: '', startTime: '', googleEventId: '' },
      { id: 'a', text: 't', updatedAt: 'u', allDay: true },
    ],
    [
      'unknown members are dropped',
      { id: 'a', text: 't', updatedAt: 'u', allDay: true, colour: 'red', done: true },
      { id: 'a', text: 't', updatedAt: 'u', allDay: true },
    ],
    [
      'a timed item without times stays timed',
      { id: 'a', text: 't', updatedAt: 'u', allDay: false },
      { id: 'a', text: 't', updatedAt: 'u', allDay: false },
    ],
    ['link and time fields are kept', EVERY_FIELD, EVERY_FIELD],
    ['reminders are kept, an empty list too', { ...BASE, reminders: [0, 40320] }, { ...BASE, reminders: [0, 40320] }],
    ['no reminders is kept as none', { ...BASE, reminders: [] }, { ...BASE, reminders: [] }],
    ['reminders past four weeks are repaired to the default', { ...BASE, reminders: [40321] }, BASE],
    ['more than five reminders are repaired to the default', { ...BASE, reminders: [1, 2, 3, 4, 5, 6] }, BASE],
    ['reminders that are not whole minutes are repaired', { ...BASE, reminders: [1.5, -1] }, BASE],
    ['a reminders value that is no list is repaired', { ...BASE, reminders: '10' }, BASE],
    ['a repeating series is kept', SERIES, SERIES],
    [
      'a recurrence with anything but lines in it is dropped whole',
      { ...BASE, recurrence: ['RRULE:FREQ=DAILY', 3] },
      BASE,
    ],
    [
      'exceptions without an original start, and unknown or ill-typed members, are dropped',
      {
        ...BASE,
        exceptions: [null, { text: 'x' }, { originalStart: '2027-01-05', cancelled: 'yes', allDay: 1, colour: 'red' }],
      },
      { ...BASE, exceptions: [{ originalStart: '2027-01-05' }] },
    ],
    ['an exceptions value that is no list is dropped', { ...BASE, exceptions: { originalStart: '2027-01-05' } }, BASE],
  ])('%s', (_, stored, expected) => {
    const [migrated] = migrateDayItems([stored]);
    expect(migrated).toMatchObject(expected);
    expect(Object.keys(migrated).sort()).toEqual(
      [...new Set([...Object.keys(expected), 'id', 'text', 'updatedAt', 'allDay'])].sort(),
    );
  });

  it('keeps the order and drops elements that are no item', () => {
    const migrated = migrateDayItems([item('a'), null, 'b', 7, [], item('c')]);
    expect(migrated.map((entry) => entry.text)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['missing', null, 0],
    ['an object', { '2025-0-1': ['a'], '2025-0-2': [] }, 2],
  ])('reads a %s document as a day map', (_, stored, days) => {
    expect(dayMapFromDocument(stored)?.size).toBe(days);
  });

  it.each([
    ['an array', []],
    ['a string', 'x'],
    ['a number', 3],
  ])('refuses %s as a document', (_, stored) => {
    expect(dayMapFromDocument(stored)).toBeNull();
  });
});

describe('days an item covers', () => {
  it.each([
    ['no end date', item('a'), '2025-01-10', '2025-01-10', false],
    ['end date on the start day', item('a', { endDate: '2025-01-10' }), '2025-01-10', '2025-01-10', false],
    ['all-day over three days', item('a', { endDate: '2025-01-12' }), '2025-01-10', '2025-01-12', true],
    [
      'timed, ending at midnight of the next day',
      item('a', { allDay: false, startTime: '22:00', endTime: '00:00', endDate: '2025-01-11' }),
      '2025-01-10',
      '2025-01-10',
      false,
    ],
    [
      'timed, ending just after midnight',
      item('a', { allDay: false, startTime: '22:00', endTime: '00:15', endDate: '2025-01-11' }),
      '2025-01-10',
      '2025-01-11',
      true,
    ],
    [
      'all-day ending "00:00" is not shortened',
      item('a', { endTime: '00:00', endDate: '2025-01-11' }),
      '2025-01-10',
      '2025-01-11',
      true,
    ],
    ['end date before the start', item('a', { endDate: '2025-01-08' }), '2025-01-10', '2025-01-08', true],
  ])('%s', (_, subject, start, last, multi) => {
    expect(isoDateOf(lastCoveredDay(subject, date(start)))).toBe(last);
    expect(isMultiDay(subject, date(start))).toBe(multi);
  });
});

describe('itemsOfDay', () => {
  const map = mapOf({
    '2025-0-8': [item('long', { endDate: '2025-01-12' }), item('single')],
    '2025-0-10': [item('own'), item('hidden', { googleCalendarId: 'off' })],
    '2025-0-11': [item('later', { endDate: '2025-01-13' })],
    '2025-0-12': [item('backwards', { endDate: '2025-01-01' })],
  });
  const visible = (entry: DayItem) => entry.googleCalendarId !== 'off';

  it.each([
    ['2025-01-10', ['own', 'long']],
    ['2025-01-12', ['backwards', 'long', 'later']],
    ['2025-01-13', ['later']],
    ['2025-01-09', ['long']],
  ])('lists on %s its own items, then the items covering it', (day, ids) => {
    expect(itemsOfDay(map, date(day), visible).map((entry) => entry.id)).toEqual(ids);
  });
});

describe('week segments and lanes', () => {
  // June 2025: the 1st is a Sunday.
  const june = (day: number) => new Date(2025, 5, day);
  const span = (id: string, from: number, to: number) => spanOf(item(id), june(from), june(to));

  // The second and third weeks hold a daylight-saving change in America and Europe.
  it.each([
    [2025, 5, 1],
    [2025, 2, 2],
    [2025, 2, 23],
    [2025, 9, 26],
  ])('splits a span from a Wednesday into the next week (%i-%i, week of the %i)', (year, month, sunday) => {
    const day = (offset: number) => new Date(year, month, sunday + offset);
    const spans = [spanOf(item('trip'), day(3), day(9))];
    expect(weekSegments(spans, day(0))).toMatchObject([
      { startCol: 3, endCol: 6, startsTruly: true, endsTruly: false, lane: 0 },
    ]);
    expect(weekSegments(spans, day(7))).toMatchObject([
      { startCol: 0, endCol: 2, startsTruly: false, endsTruly: true, lane: 0 },
    ]);
  });

  it('stacks overlapping spans first-fit and reuses a freed lane', () => {
    const segments = weekSegments([span('a', 1, 3), span('b', 2, 4), span('c', 3, 5), span('d', 5, 6)], june(1));
    expect(segments.map((segment) => [segment.item.id, segment.lane])).toEqual([
      ['a', 0],
      ['b', 1],
      ['c', 2],
      ['d', 0],
    ]);
  });

  it('puts the longer of two spans starting together first, and keeps input order between equals', () => {
    const segments = weekSegments([span('short', 2, 3), span('x', 2, 5), span('y', 2, 5)], june(1));
    expect(segments.map((segment) => segment.item.id)).toEqual(['x', 'y', 'short']);
  });

  it('gives no segment to a span that ends before it starts', () => {
    expect(weekSegments([span('backwards', 4, 2)], june(1))).toEqual([]);
  });
});

describe('monthCellRows', () => {
  const cells = monthGrid(2025, 5); // June 2025, starting on Sunday the 1st
  const rowsOf = (map: DayMap, day: number) => monthCellRows(map, cells, everyItemVisible)[day - 1];
  const describeRows = (map: DayMap, day: number) => {
    const layout = rowsOf(map, day);
    return [
      ...layout.rows.map((row) => (row.kind === 'spacer' ? 'spacer' : `${row.kind}:${row.text}`)),
      ...(layout.more === null ? [] : [`more:${layout.more}`]),
    ];
  };

  it('shows a long item once as text, on its true start, with its ends on the right days', () => {
    const map = mapOf({ '2025-5-4': [item('여행', { endDate: '2025-06-10' })] });
    const pills = [4, 5, 7, 8, 10].map((day) => rowsOf(map, day).rows[0]);
    expect(pills.map((row) => (row.kind === 'pill' ? [row.text, row.start, row.end] : row.kind))).toEqual([
      ['여행', true, false],
      [NBSP, false, false],
      [NBSP, false, false],
      [NBSP, false, false],
      [NBSP, false, true],
    ]);
  });

  it('orders lane rows, all-day pills and timed rows; a timed row without a start time is its text', () => {
    const map = mapOf({
      '2025-5-2': [
        item('memo', { allDay: false }),
        item('meeting', { allDay: false, startTime: '10:00', endTime: '11:00' }),
        item('holiday'),
      ],
      '2025-5-1': [item('span', { endDate: '2025-06-03' })],
    });
    expect(describeRows(map, 2)).toEqual(['pill:' + NBSP, 'pill:holiday', 'more:2']);
    expect(describeRows(mapOf({ '2025-5-2': map.get('2025-5-2')! }), 2)).toEqual([
      'pill:holiday',
      'timed:memo',
      'timed:10:00 meeting',
    ]);
  });

  it('keeps two spacer rows and folds two timed items into "+2"', () => {
    const map = mapOf({
      '2025-5-1': [item('a', { endDate: '2025-06-02' }), item('b', { endDate: '2025-06-03' })],
      '2025-5-5': [
        item('t1', { allDay: false, startTime: '09:00' }),
        item('t2', { allDay: false, startTime: '10:00' }),
      ],
    });
    expect(describeRows(map, 5)).toEqual(['spacer', 'spacer', 'more:2']);
  });

  it('counts hidden items in the more-row, and shows no more-row when only empty lanes are hidden', () => {
    const until = (id: string, last: number) => item(id, { endDate: `2025-06-0${last}` });
    // All start on the 1st; the longest takes lane 0: e 0, d 1, c 2, b 3.
    const map = mapOf({ '2025-5-1': [until('b', 2), until('c', 3), until('d', 4), until('e', 5)] });
    expect(describeRows(map, 2)).toEqual(['pill:' + NBSP, 'pill:' + NBSP, 'more:2']);
    expect(describeRows(map, 3)).toEqual(['pill:' + NBSP, 'pill:' + NBSP, 'more:1']);
    expect(describeRows(map, 6)).toEqual(['spacer', 'spacer']);
  });

  it('draws an item whose end date lies before its start in no cell', () => {
    const map = mapOf({ '2025-5-10': [item('backwards', { endDate: '2025-06-08' })] });
    expect(cells.map((_, index) => monthCellRows(map, cells, everyItemVisible)[index].rows.length)).toEqual(
      Array(42).fill(0),
    );
    expect(spansInRange(map, cells[0].date, cells[41].date, everyItemVisible)).toHaveLength(1);
  });

  it('leaves out items the visibility test hides', () => {
    const map = mapOf({ '2025-5-2': [item('off', { googleCalendarId: 'off' }), item('on')] });
    const layouts = monthCellRows(map, cells, (entry) => entry.googleCalendarId !== 'off');
    expect(layouts[1].rows.map((row) => (row.kind === 'spacer' ? '' : row.item.id))).toEqual(['on']);
  });
});

describe('colours', () => {
  it.each([
    ['primary', 314765822],
    ['abc', 96354],
    ['', 0],
    ['tnetpw쬙힉', 2147483648],
  ])('stringHash(%j) is %i', (text, hash) => {
    expect(stringHash(text)).toBe(hash);
  });

  it.each([
    [{}, new Map(), '#e5484d'],
    [{ googleCalendarId: 'abc' }, new Map(), '#e0708a'],
    [{ googleCalendarId: 'tnetpw쬙힉' }, new Map(), '#2a63ff'],
    [{ googleCalendarId: 'abc' }, new Map([['abc', '#123456']]), '#123456'],
    [{}, new Map([['primary', '#abcdef']]), '#abcdef'],
  ])('itemColour of %j', (fields, colours, colour) => {
    expect(itemColour(item('x', fields), colours)).toBe(colour);
  });

  // The colours Google gives calendars, beside the calendar's own palette.
  const GOOGLE_COLOURS = [
    '#ac725e',
    '#d06b64',
    '#f83a22',
    '#fa573c',
    '#ff7537',
    '#ffad46',
    '#42d692',
    '#16a765',
    '#7bd148',
    '#b3dc6c',
    '#fbe983',
    '#fad165',
    '#92e1c0',
    '#9fe1e7',
    '#9fc6e7',
    '#4986e7',
    '#9a9cff',
    '#b99aff',
    '#c2c2c2',
    '#cabdbf',
    '#cca6ac',
    '#f691b2',
    '#cd74e6',
    '#a47ae2',
    '#039be5',
    '#7986cb',
    '#33b679',
    '#8e24aa',
    '#e67c73',
    '#f6bf26',
    '#f4511e',
    '#616161',
  ];

  it.each([...PALETTE, ...GOOGLE_COLOURS])('an item on %s gets ink that reads at 4.5:1 or more', (colour) => {
    expect(contrastRatio(pillTextColour(colour), colour)).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    ['#0f0f0f', '#ffffff'],
    ['#ffffff', '#0f0f0f'],
    ['#fff', '#0f0f0f'],
    // Neither dark nor white ink reaches 4.5:1 on this grey; black does.
    ['#797979', '#000000'],
    ['#ffgfff', '#ffffff'],
    ['', '#ffffff'],
  ])('pillTextColour(%s) is %s', (colour, text) => {
    expect(pillTextColour(colour)).toBe(text);
  });
});

describe('moving through the month by keyboard', () => {
  const day = (y: number, m: number, d: number) => new Date(y, m - 1, d);
  const iso = (date: Date | null) => (date ? isoDateOf(date) : null);

  it.each([
    ['ArrowRight', day(2027, 1, 15), '2027-01-16'],
    ['ArrowLeft', day(2027, 1, 15), '2027-01-14'],
    ['ArrowDown', day(2027, 1, 15), '2027-01-22'],
    ['ArrowUp', day(2027, 1, 15), '2027-01-08'],
    // Across months and years.
    ['ArrowRight', day(2027, 1, 31), '2027-02-01'],
    ['ArrowLeft', day(2027, 1, 1), '2026-12-31'],
    ['ArrowDown', day(2027, 2, 25), '2027-03-04'],
    ['ArrowUp', day(2027, 3, 3), '2027-02-24'],
    // A week runs Sunday to Saturday: 2027-01-13 is a Wednesday.
    ['Home', day(2027, 1, 13), '2027-01-10'],
    ['End', day(2027, 1, 13), '2027-01-16'],
    ['Home', day(2027, 1, 10), '2027-01-10'],
    ['End', day(2027, 1, 1), '2027-01-02'],
    // The same date a month on, or the month's last day where there is none.
    ['PageDown', day(2027, 1, 15), '2027-02-15'],
    ['PageDown', day(2027, 1, 31), '2027-02-28'],
    ['PageUp', day(2027, 3, 31), '2027-02-28'],
    ['PageUp', day(2027, 1, 10), '2026-12-10'],
    ['PageDown', day(2028, 1, 30), '2028-02-29'],
    ['Enter', day(2027, 1, 15), null],
    ['a', day(2027, 1, 15), null],
  ])('%s from %s goes to %s', (key, from, to) => {
    expect(iso(movedDay(from, key))).toBe(to);
  });

  it('keeps local midnight across a daylight-saving change', () => {
    const moved = movedDay(day(2027, 3, 13), 'ArrowDown')!;
    expect([moved.getHours(), moved.getMinutes(), isoDateOf(moved)]).toEqual([0, 0, '2027-03-20']);
  });

  // January 2027 starts on a Friday: the grid opens with 2026-12-27.
  const january = monthGrid(2027, 0);
  it.each([
    ['the selected day', day(2027, 1, 20), day(2027, 1, 5), '2027-01-20'],
    ['a selected day of the next month still in the grid', day(2027, 2, 3), day(2027, 1, 5), '2027-02-03'],
    ['today when the selected day is in another month', day(2027, 3, 9), day(2027, 1, 5), '2027-01-05'],
    ['the first of the month when neither shows', day(2027, 3, 9), day(2026, 12, 28), '2027-01-01'],
  ])("the grid's Tab stop is %s", (_, selected, today, expected) => {
    expect(isoDateOf(january[tabStopIndex(january, selected, today)].date)).toBe(expected);
  });

  it.each([
    [day(2027, 1, 1), '2027년 1월 1일 금요일'],
    [day(2026, 12, 27), '2026년 12월 27일 일요일'],
  ])('a cell is named by its date: %s', (date, name) => {
    expect(dayName(date)).toBe(name);
  });
});
