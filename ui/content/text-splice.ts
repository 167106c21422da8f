// A save of a large document that changed in one of its texts only (the usual save while
// typing) need not hand the whole document to the host: what changed is found here, by
// comparing the working copy with the copy of the last version read or written, and the
// host changes that one string of the bytes it wrote.

/** What changed in a text: UTF-16 units [from, to) of the old text replaced by `insert`. */
export interface Splice {
  from: number;
  to: number;
  insert: string;
}

/** The one text that differs between two versions of a document, named by a JSON Pointer. */
export interface TextChange {
  pointer: string;
  before: string;
  after: string;
  /** The length of all the earlier version's texts together, a measure of its size. */
  textLength: number;
}

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;

/** The length of the longest run both texts share, compared in halves by the engine's own comparison. */
function sharedRun(length: number, same: (from: number, to: number) => boolean): number {
  let known = 0;
  for (let step = length; step > 0;) {
    if (known + step <= length && same(known, known + step)) known += step;
    else step >>= 1;
  }
  return known;
}

/** The one splice that turns `before` into `after`; its ends never split a surrogate pair. */
export function spliceOf(before: string, after: string): Splice {
  const shorter = Math.min(before.length, after.length);
  let from = sharedRun(shorter, (a, b) => before.slice(a, b) === after.slice(a, b));
  if (from > 0 && isHigh(before.charCodeAt(from - 1))) from--;
  let tail = sharedRun(
    shorter - from,
    (a, b) => before.slice(before.length - b, before.length - a) === after.slice(after.length - b, after.length - a),
  );
  if (tail > 0 && isLow(before.charCodeAt(before.length - tail))) tail--;
  return { from, to: before.length - tail, insert: after.slice(from, after.length - tail) };
}

type Json = Record<string, unknown>;
const isRecord = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Member names the host's pointer takes as they are. */
const PLAIN_NAME = /^[A-Za-z0-9_-]+$/;

/**
 * The one text in which `after` differs from `before`, when it differs in nothing else: the
 * same members and lengths throughout, every other value the same. Null for any other
 * difference (more than one text, a number, a member added), or for none.
 */
export function oneTextChanged(before: unknown, after: unknown): TextChange | null {
  let change: Omit<TextChange, 'textLength'> | null = null;
  let textLength = 0;
  const walk = (b: unknown, a: unknown, pointer: string): boolean => {
    if (typeof b === 'string') textLength += b.length;
    if (b === a) return true;
    if (typeof b === 'string' && typeof a === 'string') {
      if (change) return false;
      change = { pointer, before: b, after: a };
      return true;
    }
    if (Array.isArray(b)) {
      if (!Array.isArray(a) || a.length !== b.length) return false;
      return b.every((item, i) => walk(item, a[i], `${pointer}/${i}`));
    }
    if (isRecord(b) && isRecord(a)) {
      const names = Object.keys(b);
      if (names.length !== Object.keys(a).length) return false;
      return names.every((name) => PLAIN_NAME.test(name) && name in a && walk(b[name], a[name], `${pointer}/${name}`));
    }
    return false;
  };
  const found = walk(before, after, '') ? (change as Omit<TextChange, 'textLength'> | null) : null;
  return found && { ...found, textLength };
}

/** A copy of a JSON value that a working copy changed in place cannot reach; texts are shared. */
export function plainCopy<T>(value: T): T {
  if (Array.isArray(value)) return value.map(plainCopy) as T;
  if (isRecord(value)) {
    const copy: Json = {};
    for (const [name, member] of Object.entries(value)) if (member !== undefined) copy[name] = plainCopy(member);
    return copy as T;
  }
  return value;
}
