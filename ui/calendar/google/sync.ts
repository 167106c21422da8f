// The calendar's half of synchronising with Google, free of host calls: the window of
// dates a pass pulls, the event sent for an item, and folding pulled changes into the
// day map. The calls these decide on are made by the Google link.
import { dayKeyToIso, isoDateOf, isoToDayKey, itemCalendarKey, type DayItem, type DayMap } from '../model';
import { eventIdForItem } from './outbox';

/** An event as the host hands it over after a pull. */
export interface SyncedEvent {
  id: string;
  text: string;
  /** ISO start date. */
  date: string;
  /** ISO date: the last day of an all-day event, the end date of a timed one. */
  endDate: string;
  allDay: boolean;
  /** HH:MM; null for all-day events. */
  startTime?: string | null;
  endTime?: string | null;
  /** Google's last-modified timestamp. */
  updated: string;
  /** The event's own popup reminders; null when it uses its calendar's; absent when not told. */
  reminders?: number[] | null;
}

/** One calendar's pull. */
export interface SyncResult {
  events: SyncedEvent[];
  deletedEventIds: string[];
  nextSyncToken: string | null;
  tokenInvalid: boolean;
}

/** What the host needs to create or update an event. */
export interface EventInput {
  text: string;
  allDay: boolean;
  startDate: string;
  endDate: string;
  startTime?: string;
  endTime?: string;
  timeZone?: string;
  /** The item's own reminders; without them the event's stay as Google has them. */
  reminders?: number[];
}

export interface SyncWindow {
  /** ISO date of the window's first day. */
  first: string;
  /** ISO date of the first day after the window. */
  end: string;
  /** Both ends as UTC timestamps, the form Google is sent. */
  timeMin: string;
  timeMax: string;
}

/**
 * From local midnight on the first of the month three months before `today`'s, up to
 * (not including) local midnight on the first of the month twelve months after it.
 */
export function syncWindow(today: Date): SyncWindow {
  const first = new Date(today.getFullYear(), today.getMonth() - 3, 1);
  const end = new Date(today.getFullYear(), today.getMonth() + 12, 1);
  return { first: isoDateOf(first), end: isoDateOf(end), timeMin: first.toISOString(), timeMax: end.toISOString() };
}

/** The machine's time zone, as an IANA name such as Asia/Seoul. */
export function machineTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** The event for an item stored under day key `key`. */
export function toEventInput(item: DayItem, key: string, timeZone = machineTimeZone()): EventInput {
  const startDate = dayKeyToIso(key);
  const input: EventInput = { text: item.text, allDay: item.allDay, startDate, endDate: item.endDate ?? startDate };
  if (item.reminders) input.reminders = [...item.reminders];
  if (item.allDay) return input;
  if (item.startTime !== undefined) input.startTime = item.startTime;
  if (item.endTime !== undefined) input.endTime = item.endTime;
  input.timeZone = timeZone;
  return input;
}

/** A calendar's pull as the fold uses it. */
export interface PulledCalendar {
  /** Calendar key. */
  key: string;
  events: SyncedEvent[];
  deletedEventIds: string[];
}

/** A local title that is as new as Google's or newer, to be sent back over the event. */
export interface SendBack {
  calendarKey: string;
  eventId: string;
  itemId: string;
  input: EventInput;
}

export interface FoldResult {
  /** Whether the day map changed. */
  changed: boolean;
  sendBack: SendBack[];
  /** Items whose pending creation the pull shows done: now linked to its event. */
  linked: string[];
  /** Items whose pending change Google's later version replaced, with the version replaced. */
  overridden: { itemId: string; replaced: DayItem }[];
  /** Items kept unlinked although Google deleted their event: they have a pending edit. */
  unlinked: string[];
}

/** A change made here that Google has not confirmed, as the fold needs to know it. */
export interface PendingChange {
  kind: 'create' | 'update' | 'delete';
  itemId: string;
  /** When the user made it (ISO). */
  changedAt: string;
}

interface Linked {
  key: string;
  item: DayItem;
}

function append(map: DayMap, key: string, item: DayItem): void {
  const list = map.get(key);
  if (list) list.push(item);
  else map.set(key, [item]);
}

function detach(map: DayMap, key: string, item: DayItem): void {
  const list = map.get(key);
  const index = list?.indexOf(item) ?? -1;
  if (list && index >= 0) list.splice(index, 1);
}

/**
 * Linked items by event id. The ids are spread over 64 maps: V8 moves the table of a Map
 * past a few thousand entries among its large objects, where each entry costs several
 * times more, so one Map would make a pass over 10,000 items slower per item than one
 * over 1,000.
 */
class LinkIndex {
  private readonly shards = Array.from({ length: 64 }, () => new Map<string, Linked>());

  private shard(id: string): Map<string, Linked> {
    return this.shards[(id.charCodeAt(id.length - 1) * 31 + id.charCodeAt(id.length >> 1)) & 63];
  }

  get(id: string): Linked | undefined {
    return this.shard(id).get(id);
  }

  set(id: string, linked: Linked): void {
    this.shard(id).set(id, linked);
  }

  delete(id: string): void {
    this.shard(id).delete(id);
  }
}

/** Every linked item by its event id; of two items with one id the later one counts. */
function linkIndex(map: DayMap): LinkIndex {
  const index = new LinkIndex();
  for (const [key, list] of map) {
    for (const item of list) if (item.googleEventId) index.set(item.googleEventId, { key, item });
  }
  return index;
}

/** Sets an optional field to the event's value, or removes it when the event has none. */
function takeOver(item: DayItem, field: 'startTime' | 'endTime', value: string | null | undefined): boolean {
  const wanted = value ?? undefined;
  if (item[field] === wanted) return false;
  if (wanted === undefined) delete item[field];
  else item[field] = wanted;
  return true;
}

/** Takes the event's reminders over, when Google told them; gives whether the item changed. */
function takeReminders(item: DayItem, reminders: number[] | null | undefined): boolean {
  if (reminders === undefined) return false;
  if (reminders === null) {
    if (item.reminders === undefined) return false;
    delete item.reminders;
    return true;
  }
  if (item.reminders && item.reminders.join(',') === reminders.join(',')) return false;
  item.reminders = [...reminders];
  return true;
}

/** True when `updated` is strictly later than `updatedAt`; false when either is unreadable. */
function googleIsNewer(updated: string, updatedAt: string): boolean {
  const google = Date.parse(updated);
  const local = Date.parse(updatedAt);
  return Number.isFinite(google) && Number.isFinite(local) && google > local;
}

/** Where an item with this id is, or null. */
function locateItem(map: DayMap, id: string): Linked | null {
  for (const [key, list] of map) {
    const item = list.find((candidate) => candidate.id === id);
    if (item) return { key, item };
  }
  return null;
}

/** Moves a linked item to the end of day `key`'s list; gives whether it moved. */
function moveTo(map: DayMap, linked: Linked, key: string): boolean {
  if (key === linked.key) return false;
  detach(map, linked.key, linked.item);
  append(map, key, linked.item);
  linked.key = key;
  return true;
}

/** Takes every field of Google's event over into the item, title included. */
function takeEvent(map: DayMap, linked: Linked, event: SyncedEvent): void {
  const { item } = linked;
  moveTo(map, linked, isoToDayKey(event.date));
  item.text = event.text;
  item.updatedAt = event.updated;
  item.allDay = event.allDay;
  item.endDate = event.endDate;
  takeOver(item, 'startTime', event.startTime);
  takeOver(item, 'endTime', event.endTime);
  takeReminders(item, event.reminders);
}

/**
 * Folds the pulls of one pass into the day map, in place: deletions first, then new and
 * changed events, calendar by calendar in pull order. Gives whether the map changed and
 * the local titles to send back to Google.
 *
 * A change made here and not yet confirmed (`pending`, by event id) is not undone by a
 * pull: the pulled event changes nothing of its item unless Google's version is later
 * than the change (then it replaces the item and the change is dropped); an event whose
 * deletion is pending is not added back; an event Google deleted while its item has a
 * pending edit leaves the item, unlinked, to be created again.
 */
export function foldPulls(
  map: DayMap,
  pulls: readonly PulledCalendar[],
  window: Pick<SyncWindow, 'first' | 'end'>,
  newId: () => string,
  timeZone = machineTimeZone(),
  pending: ReadonlyMap<string, PendingChange> = new Map(),
): FoldResult {
  const index = linkIndex(map);
  // Items not linked here whose creation another computer may have made (under the event
  // id derived from the item's id): a pull links them instead of adding the event again.
  const unlinked = new Map<string, { key: string; item: DayItem }>();
  for (const [key, list] of map) {
    for (const item of list) if (!item.googleEventId) unlinked.set(eventIdForItem(item.id), { key, item });
  }
  const result: FoldResult = { changed: false, sendBack: [], linked: [], overridden: [], unlinked: [] };
  const sendBack = result.sendBack;
  let changed = false;

  for (const pull of pulls) {
    for (const eventId of pull.deletedEventIds) {
      const linked = index.get(eventId);
      // An id is only ever deleted within the calendar that reported it.
      if (!linked || itemCalendarKey(linked.item) !== pull.key) continue;
      index.delete(eventId);
      changed = true;
      if (pending.get(eventId)?.kind === 'update') {
        delete linked.item.googleEventId;
        result.unlinked.push(linked.item.id);
        continue;
      }
      detach(map, linked.key, linked.item);
    }
  }

  for (const pull of pulls) {
    for (const event of pull.events) {
      const change = pending.get(event.id);
      if (change?.kind === 'delete') continue;
      let linked = index.get(event.id);
      if (!linked && change?.kind === 'create') {
        // The creation reached Google though its answer did not come back.
        const found = locateItem(map, change.itemId);
        if (found && !found.item.googleEventId) {
          found.item.googleEventId = event.id;
          found.item.googleCalendarId = pull.key;
          index.set(event.id, found);
          result.linked.push(found.item.id);
          linked = found;
          changed = true;
        }
      }
      if (!linked) {
        const made = unlinked.get(event.id);
        if (made && !made.item.googleEventId && change?.kind !== 'create') {
          made.item.googleEventId = event.id;
          made.item.googleCalendarId = pull.key;
          unlinked.delete(event.id);
          index.set(event.id, made);
          result.linked.push(made.item.id);
          linked = made;
          changed = true;
        }
      }
      if (linked && change) {
        if (googleIsNewer(event.updated, change.changedAt)) {
          result.overridden.push({ itemId: linked.item.id, replaced: { ...linked.item } });
          takeEvent(map, linked, event);
          changed = true;
        }
        continue;
      }
      if (!linked) {
        if (event.date < window.first || event.date >= window.end) continue;
        const item: DayItem = {
          id: newId(),
          text: event.text,
          updatedAt: event.updated,
          googleEventId: event.id,
          googleCalendarId: pull.key,
          allDay: event.allDay,
          endDate: event.endDate,
        };
        if (event.startTime) item.startTime = event.startTime;
        if (event.endTime) item.endTime = event.endTime;
        takeReminders(item, event.reminders);
        append(map, isoToDayKey(event.date), item);
        changed = true;
        continue;
      }

      const { item } = linked;
      const key = isoToDayKey(event.date);
      if (moveTo(map, linked, key)) changed = true;
      if (item.allDay !== event.allDay) {
        item.allDay = event.allDay;
        changed = true;
      }
      if ((item.endDate ?? dayKeyToIso(key)) !== event.endDate) {
        item.endDate = event.endDate;
        changed = true;
      }
      if (takeOver(item, 'startTime', event.startTime)) changed = true;
      if (takeOver(item, 'endTime', event.endTime)) changed = true;
      if (takeReminders(item, event.reminders)) changed = true;
      if (item.text === event.text) continue;
      if (googleIsNewer(event.updated, item.updatedAt)) {
        item.text = event.text;
        item.updatedAt = event.updated;
        changed = true;
      } else {
        sendBack.push({
          calendarKey: pull.key,
          eventId: event.id,
          itemId: item.id,
          input: toEventInput(item, key, timeZone),
        });
      }
    }
  }
  result.changed = changed;
  return result;
}

/** Items not yet on Google, day by day in map order. */
export function unsyncedItems(map: DayMap): { key: string; item: DayItem }[] {
  const found: { key: string; item: DayItem }[] = [];
  for (const [key, list] of map) for (const item of list) if (!item.googleEventId) found.push({ key, item });
  return found;
}
