import { afterEach, describe, expect, it } from 'vitest';
import { type DayItem, type DayMap } from '../model';
import { eventIdForItem } from './outbox';
import { foldPulls, syncWindow, toEventInput, type PulledCalendar, type SyncedEvent } from './sync';

const zoneOfRun = process.env.TZ;
afterEach(() => {
  process.env.TZ = zoneOfRun;
});

describe('the window of dates a pass pulls', () => {
  it.each([
    {
      zone: 'Asia/Seoul',
      window: {
        first: '2024-02-01',
        end: '2025-05-01',
        timeMin: '2024-01-31T15:00:00.000Z',
        timeMax: '2025-04-30T15:00:00.000Z',
      },
    },
    {
      // Winter time at the start, summer time at the end.
      zone: 'America/New_York',
      window: {
        first: '2024-02-01',
        end: '2025-05-01',
        timeMin: '2024-02-01T05:00:00.000Z',
        timeMax: '2025-05-01T04:00:00.000Z',
      },
    },
  ])('runs from three months before to twelve after 13 May 2024 in $zone', ({ zone, window }) => {
    process.env.TZ = zone;
    expect(syncWindow(new Date(2024, 4, 13, 15, 30))).toEqual(window);
  });

  it('crosses the turn of the year', () => {
    process.env.TZ = 'UTC';
    const window = syncWindow(new Date(2024, 1, 29));
    expect([window.first, window.end]).toEqual(['2023-11-01', '2025-02-01']);
  });
});

describe('the event sent for an item', () => {
  const item = (fields: Partial<DayItem>): DayItem => ({
    id: 'i',
    text: '회의',
    updatedAt: '',
    allDay: true,
    ...fields,
  });
  it.each([
    {
      case: 'an all-day item over three days, without times or zone',
      item: item({ endDate: '2024-06-05', startTime: '09:00' }),
      key: '2024-5-3',
      input: { text: '회의', allDay: true, startDate: '2024-06-03', endDate: '2024-06-05' },
    },
    {
      case: 'a timed item without end date ends on its start day, in the machine zone',
      item: item({ allDay: false, startTime: '09:00', endTime: '09:30' }),
      key: '2024-5-3',
      input: {
        text: '회의',
        allDay: false,
        startDate: '2024-06-03',
        endDate: '2024-06-03',
        startTime: '09:00',
        endTime: '09:30',
        timeZone: 'Asia/Seoul',
      },
    },
    {
      case: 'an item with its own reminders sends them; one on the defaults sends none',
      item: item({ reminders: [1440, 0] }),
      key: '2024-5-3',
      input: { text: '회의', allDay: true, startDate: '2024-06-03', endDate: '2024-06-03', reminders: [1440, 0] },
    },
    {
      case: 'a timed item without times is sent without them',
      item: item({ allDay: false }),
      key: '2024-0-31',
      input: { text: '회의', allDay: false, startDate: '2024-01-31', endDate: '2024-01-31', timeZone: 'Asia/Seoul' },
    },
  ])('$case', ({ item, key, input }) => {
    expect(toEventInput(item, key, 'Asia/Seoul')).toEqual(input);
  });
});

describe('folding pulled events into the day map', () => {
  const window = { first: '2024-02-01', end: '2025-05-01' };
  const linked = (id: string, fields: Partial<DayItem> = {}): DayItem => ({
    id,
    text: id,
    updatedAt: '2024-05-01T10:00:00.000Z',
    allDay: true,
    googleEventId: `g-${id}`,
    googleCalendarId: 'primary',
    ...fields,
  });
  const event = (id: string, fields: Partial<SyncedEvent> = {}): SyncedEvent => ({
    id: `g-${id}`,
    text: id,
    date: '2024-05-13',
    endDate: '2024-05-13',
    allDay: true,
    startTime: null,
    endTime: null,
    updated: '2024-05-01T10:00:00.000Z',
    ...fields,
  });
  const pull = (events: SyncedEvent[], deletedEventIds: string[] = [], key = 'primary'): PulledCalendar => ({
    key,
    events,
    deletedEventIds,
  });
  const fold = (map: DayMap, pulls: PulledCalendar[]) => {
    let next = 0;
    return foldPulls(map, pulls, window, () => `new-${++next}`, 'Asia/Seoul');
  };
  const summary = (map: DayMap) =>
    Object.fromEntries([...map].map(([key, list]) => [key, list.map((item) => `${item.id}:${item.text}`)]));

  it.each([
    { case: 'on the first day of the window', date: '2024-02-01', added: true },
    { case: 'on the last day of the window', date: '2025-04-30', added: true },
    { case: 'before the window', date: '2024-01-31', added: false },
    { case: 'on the day that ends the window', date: '2025-05-01', added: false },
  ])('a new event $case is added: $added', ({ date, added }) => {
    const map: DayMap = new Map();
    const result = fold(map, [pull([event('n', { date, endDate: date })], [], 'team')]);
    expect(result.changed).toBe(added);
    expect([...map.values()].flat().length).toBe(added ? 1 : 0);
  });

  it.each([
    { case: 'its own reminders are taken over', item: {}, told: [30], reminders: [30], changed: true },
    {
      case: 'the same reminders change nothing',
      item: { reminders: [30] },
      told: [30],
      reminders: [30],
      changed: false,
    },
    {
      case: "the calendar's defaults clear the item's own",
      item: { reminders: [30] },
      told: null,
      reminders: undefined,
      changed: true,
    },
    {
      case: "reminders not told leave the item's",
      item: { reminders: [30] },
      told: undefined,
      reminders: [30],
      changed: false,
    },
  ])('a pulled event: $case', ({ item, told, reminders, changed }) => {
    const map: DayMap = new Map([['2024-4-13', [linked('a', item)]]]);
    expect(fold(map, [pull([event('a', { reminders: told })])]).changed).toBe(changed);
    expect(map.get('2024-4-13')![0].reminders).toEqual(reminders);
    const added: DayMap = new Map();
    fold(added, [pull([event('new', { reminders: told })], [], 'team')]);
    expect([...added.values()].flat()[0].reminders).toEqual(told ?? undefined);
  });

  it('links an item another computer created instead of adding its event again', () => {
    // The item came through the content folder before the other computer's link did.
    const mine: DayItem = {
      id: 'ev-1700000000000-abc123',
      text: '회의',
      updatedAt: '2024-05-01T10:00:00.000Z',
      allDay: true,
    };
    const map: DayMap = new Map([['2024-4-13', [mine]]]);
    const made = event('x', { id: eventIdForItem(mine.id), text: '회의' });
    const result = fold(map, [pull([made], [], 'team')]);
    expect(result.linked).toEqual([mine.id]);
    expect(map.get('2024-4-13')).toEqual([{ ...mine, googleEventId: made.id, googleCalendarId: 'team' }]);
  });

  it('adds a new timed event with every field under its start day', () => {
    const map: DayMap = new Map([['2024-4-13', [linked('kept')]]]);
    const timed = event('n', {
      text: '점심',
      date: '2024-05-13',
      endDate: '2024-05-14',
      allDay: false,
      startTime: '12:00',
      endTime: '13:00',
      updated: '2024-05-02T00:00:00.000Z',
    });
    expect(fold(map, [pull([timed], [], 'team')])).toMatchObject({ changed: true, sendBack: [] });
    expect(map.get('2024-4-13')![1]).toEqual({
      id: 'new-1',
      text: '점심',
      updatedAt: '2024-05-02T00:00:00.000Z',
      googleEventId: 'g-n',
      googleCalendarId: 'team',
      allDay: false,
      endDate: '2024-05-14',
      startTime: '12:00',
      endTime: '13:00',
    });
  });

  it('moves an item to the new start day and takes over dates and times without touching updatedAt', () => {
    const item = linked('a', { allDay: false, startTime: '09:00', endTime: '10:00' });
    const map: DayMap = new Map([['2024-4-13', [item, linked('b')]]]);
    const moved = event('a', {
      date: '2024-05-20',
      endDate: '2024-05-20',
      allDay: false,
      startTime: '11:00',
      endTime: '12:00',
    });
    expect(fold(map, [pull([moved])]).changed).toBe(true);
    expect(summary(map)).toEqual({ '2024-4-13': ['b:b'], '2024-4-20': ['a:a'] });
    // Ending on its new start day, it still needs no end date of its own.
    expect(item).toEqual(linked('a', { allDay: false, startTime: '11:00', endTime: '12:00' }));
  });

  it('turns a timed item into an all-day one, dropping its times', () => {
    const item = linked('a', { allDay: false, startTime: '09:00', endTime: '10:00' });
    const map: DayMap = new Map([['2024-4-13', [item]]]);
    fold(map, [pull([event('a', { endDate: '2024-05-15' })])]);
    expect(item).toEqual(linked('a', { endDate: '2024-05-15' }));
  });

  it('changes nothing for an event that matches its item', () => {
    const map: DayMap = new Map([['2024-4-13', [linked('a')]]]);
    expect(fold(map, [pull([event('a')])])).toMatchObject({ changed: false, sendBack: [] });
  });

  it.each([
    {
      case: 'Google changed the title later: its title wins',
      local: '2024-05-13T10:00:00.000Z',
      google: '2024-05-13T10:05:00.000Z',
      text: 'google',
      updatedAt: '2024-05-13T10:05:00.000Z',
      sentBack: false,
    },
    {
      case: 'the local title is newer: it is sent back',
      local: '2024-05-13T10:05:00.000Z',
      google: '2024-05-13T10:00:00.000Z',
      text: 'local',
      updatedAt: '2024-05-13T10:05:00.000Z',
      sentBack: true,
    },
    {
      case: 'both at the same instant: the local title is sent back',
      local: '2024-05-13T19:00:00+09:00',
      google: '2024-05-13T10:00:00.000Z',
      text: 'local',
      updatedAt: '2024-05-13T19:00:00+09:00',
      sentBack: true,
    },
    {
      case: 'an unreadable stamp: the local title is sent back',
      local: 'yesterday',
      google: '2024-05-13T10:00:00.000Z',
      text: 'local',
      updatedAt: 'yesterday',
      sentBack: true,
    },
  ])('$case', ({ local, google, text, updatedAt, sentBack }) => {
    const item = linked('a', { text: 'local', updatedAt: local });
    const map: DayMap = new Map([['2024-4-13', [item]]]);
    const result = fold(map, [
      pull([event('a', { text: 'google', updated: google, date: '2024-05-14', endDate: '2024-05-14' })]),
    ]);
    expect(item).toMatchObject({ text, updatedAt });
    // The item sent back carries the day it was just moved to.
    expect(result.sendBack).toEqual(
      sentBack
        ? [
            {
              calendarKey: 'primary',
              eventId: 'g-a',
              itemId: 'a',
              input: { text: 'local', allDay: true, startDate: '2024-05-14', endDate: '2024-05-14' },
            },
          ]
        : [],
    );
  });

  it('deletes only within the calendar that reports the deletion', () => {
    const map: DayMap = new Map([
      [
        '2024-4-13',
        [linked('mine'), linked('team', { googleCalendarId: 'team' }), linked('bare', { googleCalendarId: undefined })],
      ],
    ]);
    const result = fold(map, [pull([], ['g-mine', 'g-team', 'g-bare', 'g-unknown']), pull([], [], 'team')]);
    expect(result.changed).toBe(true);
    expect(summary(map)).toEqual({ '2024-4-13': ['team:team'] });
  });

  it('applies deletions before events, so a deleted and re-sent event comes back as a new item', () => {
    const map: DayMap = new Map([['2024-4-13', [linked('a')]]]);
    fold(map, [pull([event('a', { text: 'again' })], ['g-a'])]);
    expect(summary(map)).toEqual({ '2024-4-13': ['new-1:again'] });
  });

  it('matches an event to the later of two items that carry its id', () => {
    const first = linked('first', { googleEventId: 'g-a' });
    const second = linked('second', { googleEventId: 'g-a' });
    const map: DayMap = new Map([
      ['2024-4-13', [first]],
      ['2024-4-14', [second]],
    ]);
    fold(map, [pull([event('a', { text: 'google', updated: '2024-06-01T00:00:00.000Z' })])]);
    expect([first.text, second.text]).toEqual(['first', 'google']);
  });
});
