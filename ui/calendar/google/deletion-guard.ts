// A pull that deletes many items of one calendar at once (another program emptied it, an
// account mix-up) is not applied unasked: its removals are held, kept in the config
// document `google_held_removals`, and the user is asked once whether to remove them here
// too or to keep them (unlinked, so that they are created on Google again).
import { itemCalendarKey, type DayMap } from '../model';
import { type PendingChange, type PulledCalendar } from './sync';

/** Removals held for one calendar until the user answers. */
export interface HeldRemoval {
  calendarKey: string;
  eventIds: string[];
}

export const HELD_REMOVALS_DOCUMENT = 'google_held_removals';

/** Removals of this many items of one calendar, or more, may be held. */
export const GUARD_MIN_REMOVALS = 10;

/**
 * The pulls with the removals that must be asked about taken out, and those removals: a
 * calendar's are held when they would remove at least 10 local items and at least a
 * quarter of the items linked to that calendar before the pass.
 */
export function guardPulls(
  map: DayMap,
  pulls: readonly PulledCalendar[],
  pending: ReadonlyMap<string, PendingChange> = new Map(),
): { pulls: PulledCalendar[]; held: HeldRemoval[] } {
  const linked = new Map<string, Map<string, string>>();
  for (const list of map.values()) {
    for (const item of list) {
      if (!item.googleEventId) continue;
      const key = itemCalendarKey(item);
      if (!linked.has(key)) linked.set(key, new Map());
      linked.get(key)!.set(item.googleEventId, item.id);
    }
  }
  const held: HeldRemoval[] = [];
  const guarded = pulls.map((pull) => {
    const ofCalendar = linked.get(pull.key) ?? new Map<string, string>();
    // An item with a pending edit is kept (unlinked) rather than removed: not counted.
    const removals = pull.deletedEventIds.filter((id) => ofCalendar.has(id) && pending.get(id)?.kind !== 'update');
    const unique = [...new Set(removals)];
    if (unique.length < GUARD_MIN_REMOVALS || unique.length * 4 < ofCalendar.size) return pull;
    held.push({ calendarKey: pull.key, eventIds: unique });
    const heldIds = new Set(unique);
    return { ...pull, deletedEventIds: pull.deletedEventIds.filter((id) => !heldIds.has(id)) };
  });
  return { pulls: guarded, held };
}

/** The stored held removals; what cannot be read is left out. */
export function heldFromDocument(stored: unknown): HeldRemoval[] {
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return [];
  const calendars = (stored as Record<string, unknown>).calendars;
  if (!Array.isArray(calendars)) return [];
  const held: HeldRemoval[] = [];
  for (const entry of calendars) {
    if (entry === null || typeof entry !== 'object') continue;
    const { calendarKey, eventIds } = entry as Record<string, unknown>;
    if (typeof calendarKey !== 'string' || !Array.isArray(eventIds)) continue;
    const ids = eventIds.filter((id): id is string => typeof id === 'string');
    if (ids.length > 0) held.push({ calendarKey, eventIds: ids });
  }
  return held;
}

export function heldToDocument(held: readonly HeldRemoval[]): { calendars: HeldRemoval[] } {
  return { calendars: held.map((entry) => ({ calendarKey: entry.calendarKey, eventIds: [...entry.eventIds] })) };
}

/** Adds newly held removals to those still waiting for an answer; one entry per calendar. */
export function mergeHeld(waiting: readonly HeldRemoval[], added: readonly HeldRemoval[]): HeldRemoval[] {
  const merged = waiting.map((entry) => ({ ...entry, eventIds: [...entry.eventIds] }));
  for (const entry of added) {
    const same = merged.find((candidate) => candidate.calendarKey === entry.calendarKey);
    if (same) same.eventIds = [...new Set([...same.eventIds, ...entry.eventIds])];
    else merged.push({ ...entry, eventIds: [...entry.eventIds] });
  }
  return merged;
}

/** The items the held removal is about that are still here. */
function heldItems(map: DayMap, held: HeldRemoval) {
  const ids = new Set(held.eventIds);
  const found: { key: string; index: number }[] = [];
  for (const [key, list] of map) {
    list.forEach((item, index) => {
      if (item.googleEventId && ids.has(item.googleEventId) && itemCalendarKey(item) === held.calendarKey) {
        found.push({ key, index });
      }
    });
  }
  return found;
}

/** How many items the held removal would remove now. */
export function heldCount(map: DayMap, held: HeldRemoval): number {
  return heldItems(map, held).length;
}

/** "지우기": removes the items, in place. */
export function removeHeld(map: DayMap, held: HeldRemoval): void {
  const ids = new Set(held.eventIds);
  for (const [key, list] of map) {
    const kept = list.filter(
      (item) => !(item.googleEventId && ids.has(item.googleEventId) && itemCalendarKey(item) === held.calendarKey),
    );
    if (kept.length === list.length) continue;
    if (kept.length === 0) map.delete(key);
    else map.set(key, kept);
  }
}

/**
 * "남겨 두기": keeps the items and unlinks them, in place. Their calendar stays, so the
 * next pass creates each again in the calendar it came from, under a new event id.
 */
export function keepHeld(map: DayMap, held: HeldRemoval): void {
  for (const { key, index } of heldItems(map, held)) delete map.get(key)![index].googleEventId;
}
