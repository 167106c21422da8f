import { describe, expect, it } from 'vitest';
import {
  guardPulls,
  heldFromDocument,
  heldToDocument,
  keepHeld,
  mergeHeld,
  removeHeld,
  type HeldRemoval,
} from './deletion-guard';
import { type DayItem, type DayMap } from '../model';

/** `count` items linked to events e0, e1, … of `calendar`, one a day. */
function linkedItems(count: number, calendar = 'primary'): DayMap {
  const map: DayMap = new Map();
  for (let i = 0; i < count; i++) {
    const item: DayItem = {
      id: `item-${calendar}-${i}`,
      text: `${i}`,
      updatedAt: '2024-05-01T00:00:00.000Z',
      allDay: true,
      googleEventId: `${calendar}-e${i}`,
      googleCalendarId: calendar,
    };
    map.set(`2024-4-${i + 1}`, [...(map.get(`2024-4-${i + 1}`) ?? []), item]);
  }
  return map;
}

const deleted = (count: number, calendar = 'primary') => Array.from({ length: count }, (_, i) => `${calendar}-e${i}`);

describe('which removals are held', () => {
  it.each([
    { linked: 40, removed: 9, held: false, why: 'fewer than 10' },
    { linked: 40, removed: 10, held: true, why: '10, a quarter of 40' },
    { linked: 41, removed: 10, held: false, why: '10, under a quarter of 41' },
    { linked: 12, removed: 12, held: true, why: 'the whole calendar' },
  ])('$removed of $linked: held $held ($why)', ({ linked, removed, held }) => {
    const map = linkedItems(linked);
    const pull = { key: 'primary', events: [], deletedEventIds: [...deleted(removed), 'not-here'] };
    const result = guardPulls(map, [pull]);
    expect(result.held).toEqual(held ? [{ calendarKey: 'primary', eventIds: deleted(removed) }] : []);
    expect(result.pulls[0].deletedEventIds).toEqual(held ? ['not-here'] : pull.deletedEventIds);
  });

  it('counts each calendar on its own and leaves items with a pending edit out', () => {
    const map = linkedItems(20);
    for (const [key, list] of linkedItems(20, 'team')) map.set(key, [...(map.get(key) ?? []), ...list]);
    const pending = new Map(deleted(2).map((id) => [id, { kind: 'update' as const, itemId: 'x', changedAt: '' }]));
    const result = guardPulls(
      map,
      [
        { key: 'primary', events: [], deletedEventIds: deleted(11) },
        { key: 'team', events: [], deletedEventIds: [...deleted(10, 'team'), ...deleted(3)] },
      ],
      pending,
    );
    // primary: 11 removals less 2 pending edits = 9; team: 10 of its own (primary's ids do not count).
    expect(result.held).toEqual([{ calendarKey: 'team', eventIds: deleted(10, 'team') }]);
  });
});

describe('answering', () => {
  const held: HeldRemoval = { calendarKey: 'primary', eventIds: deleted(3) };

  it('removes the items, or keeps them unlinked in their calendar', () => {
    const removed = linkedItems(5);
    removeHeld(removed, held);
    expect([...removed.values()].flat().map((item) => item.text)).toEqual(['3', '4']);

    const kept = linkedItems(5);
    keepHeld(kept, held);
    const items = [...kept.values()].flat();
    expect(items.map((item) => [item.googleEventId ?? null, item.googleCalendarId])).toEqual([
      [null, 'primary'],
      [null, 'primary'],
      [null, 'primary'],
      ['primary-e3', 'primary'],
      ['primary-e4', 'primary'],
    ]);
  });

  it('keeps what waits across a reload, one entry per calendar', () => {
    const waiting = mergeHeld([held], [{ calendarKey: 'primary', eventIds: ['primary-e3'] }]);
    expect(waiting).toEqual([{ calendarKey: 'primary', eventIds: [...deleted(3), 'primary-e3'] }]);
    expect(heldFromDocument(JSON.parse(JSON.stringify(heldToDocument(waiting))))).toEqual(waiting);
    expect(heldFromDocument({ calendars: [{ calendarKey: 1 }, { calendarKey: 'x', eventIds: [] }] })).toEqual([]);
    expect(heldFromDocument(null)).toEqual([]);
  });
});
