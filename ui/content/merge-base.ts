// Which version a merge starts from. The file-sync engines people use check the local file
// before they replace it: unchanged since they last looked, they put the new version in
// place; changed, they keep both, one in place and one beside it as a conflict copy. So:
// - a plain replacement descends from what this computer had in the file, and the window's
//   typing not yet saved is this side of the merge; its base is what the window last read
//   or wrote (with nothing unsaved the window takes the new version exactly as it is);
// - a conflict copy and the version in place both descend from what this computer had
//   before its own write that raced with the other computer: the entry before that write
//   in this computer's history, and before the writes ahead of it the engine never sent
//   (those the other side's version shows nothing of); when that write merged in the other
//   computer's conflict copy, that copy. When neither is this computer's write, the version
//   it had before the one in place came.
// The host keeps the history (the versions this computer read or wrote there, oldest
// first); these rules only read it.
import { sameJson } from './merge';

/** A version this computer had in a store document's file. */
export interface HadVersion {
  version: string;
  /** Written by this computer (not read). */
  own: boolean;
  /** Another computer's conflict copy this version merged in: where that computer went on from. */
  merged?: string;
}

/** The version this computer had in the file just before `version` came (null: none known). */
export function replacedFrom(history: readonly HadVersion[], version: string): string | null {
  for (let i = history.length - 1; i >= 0; i--) {
    if (history[i].version === version) return i > 0 ? history[i - 1].version : null;
  }
  // Not come yet: it replaces the newest.
  return history.length > 0 ? history[history.length - 1].version : null;
}

/** What a merge of a version read from the file takes as its base. */
export type MergeStart =
  | { take: 'theirs' } // nothing unsaved: the version as it is
  | { base: 'held' } // what the window last read or wrote
  | { base: 'conflict' }; // see `conflictBase`: a conflict copy sits beside the file

/**
 * How a window merges the version `incoming` it read: `held` is the version it last read or
 * wrote (undefined: none yet), `unsaved` whether its working copy differs from that.
 */
export function mergeStart(
  incoming: string | null,
  held: string | null | undefined,
  unsaved: boolean,
  besideCopies: number,
): MergeStart {
  if (incoming === held) return { base: 'held' };
  if (!unsaved && held !== undefined) return { take: 'theirs' };
  return besideCopies > 0 ? { base: 'conflict' } : { base: 'held' };
}

/** A version with its value. */
export interface Held {
  version: string | null;
  value: unknown;
}

/**
 * The base of the conflict copy `copy` beside the version `inPlace`: null when none is known.
 * `valueOf` gives a version's value from the history (undefined: no longer at hand).
 */
export async function conflictBase(
  history: readonly HadVersion[],
  inPlace: Held,
  copy: Held,
  valueOf: (version: string) => Promise<unknown>,
): Promise<Held> {
  const none = { version: null, value: null };
  const newest = (version: string | null, own: boolean) => {
    for (let i = history.length - 1; i >= 0; i--) {
      if (history[i].version === version && (!own || history[i].own)) return i;
    }
    return -1;
  };
  // A copy of a write of this computer that it has written over since holds nothing new:
  // this computer's writes go on from its earlier ones.
  const copyAt = newest(copy.version, true);
  if (copyAt >= 0 && newest(inPlace.version, true) > copyAt) return copy;
  const racing = Math.max(copyAt, newest(inPlace.version, true));
  if (racing < 0) {
    const before = inPlace.version === null ? null : replacedFrom(history, inPlace.version);
    if (before === null) return none;
    const value = await valueOf(before);
    return value === undefined ? none : { version: before, value };
  }
  // The other computer's side of the two.
  const theirs = history[racing].version === copy.version ? inPlace.value : copy.value;
  let at = racing - 1;
  if (at < 0) return none;
  const value = await valueOf(history[at].version);
  if (value === undefined) return (await runStart(history, at, valueOf)) ?? none;
  // A write that merged another computer's conflict copy: a version that goes on from that
  // copy (shows something of it) started there.
  const merged = history[racing].merged;
  if (merged !== undefined) {
    const copied = await valueOf(merged);
    if (copied !== undefined && showsChange(value, copied, theirs)) return { version: merged, value: copied };
  }
  // A write of this computer of which the other side shows nothing may never have reached
  // it, or it may have changed the very same places again: the files do not tell. The two
  // are taken to start before it: a text changed on both sides is then kept twice (a
  // conflict copy where none may have been needed) and a record added stays, where the
  // other guess would drop this computer's words. (A pin the other side set back after
  // such a write is the one change this can undo.)
  let raw = value;
  while (history[at].own && history[at].merged === undefined && at > 0) {
    const before = await valueOf(history[at - 1].version);
    if (before === undefined)
      return (await runStart(history, at - 1, valueOf)) ?? { version: history[at].version, value: raw };
    if (showsChange(before, raw, theirs)) break;
    at -= 1;
    raw = before;
  }
  return { version: history[at].version, value: raw };
}

/**
 * The version read before the run of this computer's writes that `from` is in, when its
 * value is at hand (the host keeps those): where a walk goes on to when the writes between
 * are no longer at hand.
 */
async function runStart(
  history: readonly HadVersion[],
  from: number,
  valueOf: (version: string) => Promise<unknown>,
): Promise<Held | undefined> {
  let start = from;
  while (start > 0 && history[start].own) start -= 1;
  const value = await valueOf(history[start].version);
  return value === undefined ? undefined : { version: history[start].version, value };
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const byId = (list: unknown[]) =>
  new Map(list.filter((r): r is Json => isObject(r) && typeof r.id === 'string').map((r) => [r.id as string, r]));

/**
 * Whether `other` holds at least one of the changes from `before` to `after`: a record
 * (matched by `id`) or a line of a text that `after` has and `before` had not. A pin or a
 * number the same on both sides tells nothing: both may have set it alone.
 */
export function showsChange(before: unknown, after: unknown, other: unknown): boolean {
  if (sameJson(before, after)) return false;
  if (Array.isArray(before) && Array.isArray(after) && Array.isArray(other)) {
    const was = byId(before);
    const then = byId(other);
    for (const [id, record] of byId(after)) {
      const theirs = then.get(id);
      if (!theirs) continue;
      const old = was.get(id);
      if (!old || showsChange(old, record, theirs)) return true;
    }
    return false;
  }
  if (isObject(before) && isObject(after) && isObject(other)) {
    return Object.keys(after).some((key) => key in other && showsChange(before[key], after[key], other[key]));
  }
  if (typeof before === 'string' && typeof after === 'string' && typeof other === 'string') {
    const had = new Set(before.split('\n'));
    const has = new Set(other.split('\n'));
    return after.split('\n').some((line) => !had.has(line) && has.has(line));
  }
  return false;
}
