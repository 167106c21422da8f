// The changes made here while connected that Google has not confirmed yet. Each is kept
// (in the config document `google_outbox`) before any request leaves, and leaves only
// when Google answered it, so a change survives a failed request, a quit and a crash.
//
// Rules:
// - One entry per item: a later change coalesces into it. What an entry sends is read
//   from the item when it is sent, so it always carries the item's whole latest state.
// - A deletion replaces pending edits; a deletion of an item whose creation may already
//   have reached Google deletes the event that creation made (its id was chosen here).
// - An answer settles the entry only if nothing changed it while the request was out
//   (its revision is the one sent); otherwise the entry stays for the newer state.
// - A change Google refuses for good leaves the entry and is remembered as refused, so it
//   is not sent again until the user changes the item again.
import { itemCalendarKey, type DayItem } from '../model';
import { errorText, googleError, isRateLimited } from './sync-status';

export type OutboxKind = 'create' | 'update' | 'delete';

export interface OutboxEntry {
  kind: OutboxKind;
  itemId: string;
  calendarKey: string;
  /** The event: for a creation, the id chosen here before the first request. */
  eventId: string;
  /** When the user last changed what this entry sends (ISO). */
  changedAt: string;
  /** Counts the changes coalesced into the entry. */
  rev: number;
}

export interface Refusal {
  kind: OutboxKind;
  itemId: string;
  eventId: string;
  calendarKey: string;
  reason: string;
  at: string;
}

export interface Outbox {
  /** Oldest first. */
  entries: OutboxEntry[];
  refused: Refusal[];
}

export const OUTBOX_DOCUMENT = 'google_outbox';

/** How a request for an entry ended. */
export type SendOutcome =
  /** Google confirmed it; for a creation, with the event it made. */
  | { kind: 'done' }
  /** Google refused it and would refuse it again. */
  | { kind: 'refused'; reason: string }
  /** Not now (no network, Google busy); to be sent again later. */
  | { kind: 'later' }
  /** A creation's id was taken by an event since deleted on Google: to be sent under a new id. */
  | { kind: 'renew' };

export function emptyOutbox(): Outbox {
  return { entries: [], refused: [] };
}

/**
 * An event id for a creation, as Google asks clients to make them: the hex digits of a
 * random UUID (characters 0-9 and a-f, within Google's a-v and 0-9).
 */
export function newEventId(): string {
  return crypto.randomUUID().replace(/-/g, '');
}

const BASE32HEX = '0123456789abcdefghijklmnopqrstuv';
const MAX_EVENT_ID = 1024;

/**
 * The event id of an item's creation, the same on every computer that holds the item (the
 * content folder carries it to them): its id's UTF-8 bytes in base32hex (characters 0-9 and
 * a-v, as Google asks). So a second computer creating the item finds the event the first
 * made (Google answers 409, and the host links to it) instead of making another. An id
 * too long to fit gets a random event id.
 */
export function eventIdForItem(itemId: string): string {
  const bytes = new TextEncoder().encode(itemId);
  let id = '';
  let bits = 0;
  let value = 0;
  for (const byte of bytes) {
    value = (value << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      id += BASE32HEX[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
    value &= (1 << bits) - 1;
  }
  if (bits > 0) id += BASE32HEX[(value << (5 - bits)) & 31];
  return id.length >= 5 && id.length <= MAX_EVENT_ID ? id : newEventId();
}

const KINDS: readonly string[] = ['create', 'update', 'delete'];

const isText = (value: unknown): value is string => typeof value === 'string';

function entryFromDocument(stored: unknown): OutboxEntry | null {
  if (stored === null || typeof stored !== 'object') return null;
  const entry = stored as Record<string, unknown>;
  if (!isText(entry.kind) || !KINDS.includes(entry.kind)) return null;
  if (!isText(entry.itemId) || !isText(entry.calendarKey) || !isText(entry.eventId)) return null;
  return {
    kind: entry.kind as OutboxKind,
    itemId: entry.itemId,
    calendarKey: entry.calendarKey,
    eventId: entry.eventId,
    changedAt: isText(entry.changedAt) ? entry.changedAt : '',
    rev: typeof entry.rev === 'number' && Number.isFinite(entry.rev) ? entry.rev : 0,
  };
}

/** The stored outbox; entries that cannot be read are left out, never the readable ones. */
export function outboxFromDocument(stored: unknown): Outbox {
  const outbox = emptyOutbox();
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return outbox;
  const document = stored as Record<string, unknown>;
  if (Array.isArray(document.entries)) {
    for (const candidate of document.entries) {
      const entry = entryFromDocument(candidate);
      // One entry per item: of two, the later one holds the latest change.
      if (entry) outbox.entries = [...outbox.entries.filter((e) => e.itemId !== entry.itemId), entry];
    }
  }
  if (Array.isArray(document.refused)) {
    for (const candidate of document.refused) {
      const entry = entryFromDocument(candidate);
      if (!entry) continue;
      const refusal = candidate as Record<string, unknown>;
      outbox.refused.push({
        kind: entry.kind,
        itemId: entry.itemId,
        eventId: entry.eventId,
        calendarKey: entry.calendarKey,
        reason: isText(refusal.reason) ? refusal.reason : '',
        at: isText(refusal.at) ? refusal.at : '',
      });
    }
  }
  return outbox;
}

export function entryOf(outbox: Outbox, itemId: string): OutboxEntry | undefined {
  return outbox.entries.find((entry) => entry.itemId === itemId);
}

/** Forgets that Google refused the item's change. */
export function forgetRefusal(outbox: Outbox, itemId: string): void {
  outbox.refused = outbox.refused.filter((refusal) => refusal.itemId !== itemId);
}

/**
 * The item was changed by the user (added, edited, moved, renamed) at `changedAt`. An item
 * not on Google yet gets a creation in `calendarKey()` under the event id derived from its id.
 */
export function recordChange(
  outbox: Outbox,
  item: DayItem,
  changedAt: string,
  calendarKey: () => string,
  eventId: () => string = () => eventIdForItem(item.id),
): void {
  forgetRefusal(outbox, item.id);
  const entry = entryOf(outbox, item.id);
  if (entry) {
    if (entry.kind === 'delete') return;
    entry.changedAt = changedAt;
    entry.rev++;
    return;
  }
  outbox.entries.push(
    item.googleEventId
      ? {
          kind: 'update',
          itemId: item.id,
          calendarKey: itemCalendarKey(item),
          eventId: item.googleEventId,
          changedAt,
          rev: 0,
        }
      : { kind: 'create', itemId: item.id, calendarKey: calendarKey(), eventId: eventId(), changedAt, rev: 0 },
  );
}

/** The item was deleted by the user at `changedAt`. */
export function recordDeletion(outbox: Outbox, item: DayItem, changedAt: string): void {
  forgetRefusal(outbox, item.id);
  const entry = entryOf(outbox, item.id);
  if (entry) {
    // A creation may have reached Google with its answer lost: its event goes too (a
    // deletion of an event that was never made is answered as done).
    entry.kind = 'delete';
    entry.changedAt = changedAt;
    entry.rev++;
    return;
  }
  if (!item.googleEventId) return;
  outbox.entries.push({
    kind: 'delete',
    itemId: item.id,
    calendarKey: itemCalendarKey(item),
    eventId: item.googleEventId,
    changedAt,
    rev: 0,
  });
}

/**
 * Settles `entry` with the outcome of the request sent for it as `sent` (a copy taken
 * when it left). Gives whether the outbox changed.
 */
export function settle(
  outbox: Outbox,
  entry: OutboxEntry,
  sent: OutboxEntry,
  outcome: SendOutcome,
  at: string,
): boolean {
  const index = outbox.entries.indexOf(entry);
  if (index < 0 || outcome.kind === 'later') return false;
  if (outcome.kind === 'renew') {
    if (entry.kind === 'create') entry.eventId = newEventId();
    return entry.kind === 'create';
  }
  const unchanged = entry.rev === sent.rev && entry.kind === sent.kind;
  if (outcome.kind === 'refused') {
    if (!unchanged) return false;
    outbox.entries.splice(index, 1);
    const { kind, itemId, eventId, calendarKey } = entry;
    outbox.refused.push({ kind, itemId, eventId, calendarKey, reason: outcome.reason, at });
    return true;
  }
  if (unchanged) {
    outbox.entries.splice(index, 1);
  } else if (entry.kind === 'create') {
    // Edited while its creation was out: the event exists now, the edit goes as a patch.
    entry.kind = 'update';
  }
  return true;
}

/** Drops the item's entry (Google's newer version replaced the change, or the item is gone). */
export function drop(outbox: Outbox, itemId: string): boolean {
  const entry = entryOf(outbox, itemId);
  if (!entry) return false;
  outbox.entries.splice(outbox.entries.indexOf(entry), 1);
  return true;
}

/** The item's creation was refused for good and the user has not changed it since. */
export function creationRefused(outbox: Outbox, itemId: string): boolean {
  return outbox.refused.some((refusal) => refusal.itemId === itemId && refusal.kind === 'create');
}

/** Pending entries by event id, for the fold of a pull. */
export function pendingByEvent(outbox: Outbox): Map<string, OutboxEntry> {
  return new Map(outbox.entries.map((entry) => [entry.eventId, entry]));
}

/** What a host failure means for the change that was sent. */
export function outcomeOfFailure(error: unknown): SendOutcome {
  const message = errorText(error);
  // The host's refusals of the input itself, which no retry changes.
  if (/^(잘못된 |invalid args|시작 시간이|종료 시간이|시간대가|잘못된 날짜)/.test(message)) {
    return { kind: 'refused', reason: message };
  }
  if (message.startsWith('일정 생성 실패(삭제된 일정의 ID)')) return { kind: 'renew' };
  if (!/^일정 (생성|수정|삭제) 실패: /.test(message)) return { kind: 'later' };
  const { code, reasons } = googleError(message);
  // The host already retried what may pass (429, 5xx, rate limits): only other 4xx are final.
  if (code !== null && code >= 400 && code < 500 && code !== 429 && !isRateLimited(reasons)) {
    return { kind: 'refused', reason: message };
  }
  return { kind: 'later' };
}

/**
 * The waits of the retry schedule while entries remain after a failure: 30 s, 1, 2, 5
 * minutes, then every 10 minutes (for a first wait of 30 s).
 */
export function retryDelay(firstDelayMs: number, failures: number): number {
  const steps = [1, 2, 4, 10, 20];
  return firstDelayMs * steps[Math.min(Math.max(failures, 1), steps.length) - 1];
}
