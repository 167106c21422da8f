// How a search query meets a text, made for the ways Koreans type a search:
// - plain text, ignoring letter case and Unicode normalisation form (NFC and NFD alike);
// - Hangul letter by letter: a query's letters (자모) must start at a character of the
//   text, so the syllable still being composed matches every syllable it can become
//   ("회ㅇ" finds "회의", "회이" and "횡"), and initial consonants alone ("ㅎㅇㅅ") match
//   the initials of consecutive syllables ("회의실");
// - the keyboard in the wrong mode: Latin letters typed for Hangul on the 2-set layout
//   ("ghldml") match as the Hangul they form ("회의"), and Hangul typed for Latin letters
//   ("ㅗ디ㅣㅐ") as those letters ("hello");
// - several words: each must match somewhere, in any order.
// The Korean rules (disassembly, initials, the keyboard layout) come from es-hangul. A
// text is prepared once (its folded form, letters and initials); a query word is then a
// few string searches over those. Ranges are UTF-16 offsets into the original text.
import {
  canBeChoseong,
  convertHangulToQwerty,
  convertQwertyToHangul,
  disassembleCompleteCharacter,
  disassembleToGroups,
} from 'es-hangul';

export interface Range {
  from: number;
  to: number;
}

/**
 * A text made ready for matching. Every prepared text has the same fields (absent forms
 * are null), so the search loop over thousands of them reads them all the same way.
 */
export class PreparedText {
  constructor(
    readonly text: string,
    /** NFC, lower case. */
    readonly folded: string,
    /** Folded offset → original offset (length folded.length + 1); null when they are the same. */
    readonly origin: Uint32Array | null,
    /** The folded text letter by letter; null when that is the folded text itself. */
    readonly letters: string | null = null,
    /** Folded offset → where its letters start (length folded.length + 1); set with `letters`. */
    readonly letterStart: Uint32Array | null = null,
    /** Each folded character's initial consonant, or the character itself (same length as folded). */
    readonly initials: string | null = null,
    /**
     * For a long text: which pairs and runs of three neighbouring units occur in any of its
     * forms, as bits by their hashes. A needle with a pair or run not there is not in the
     * text, without reading it: most long texts are ruled out that way for a word they lack.
     */
    readonly grams: Grams | null = null,
  ) {}
}

/** Bits by the hashes of a text's grams: the hash's top bits pick the bit (`hash >>> shift`). */
export interface Grams {
  bits: Uint32Array;
  shift: number;
}

/** One way a query word can be found: a needle in one form of the text. */
export interface Probe {
  form: 'folded' | 'letters' | 'initials';
  needle: string;
  /** The hashes of the needle's grams, as `PreparedText.grams` holds them. */
  grams: number[];
}

export interface QueryWord {
  readonly word: string;
  readonly probes: readonly Probe[];
}

// ---- Characters ----

const lettersCache = new Map<number, string>();
const initialCache = new Map<number, string>();

/** The letters of one UTF-16 unit: a syllable or a compound letter disassembled, anything else itself. */
function lettersOf(unit: string): string {
  const code = unit.charCodeAt(0);
  if (code < 0x1100) return unit;
  let letters = lettersCache.get(code);
  if (letters === undefined) {
    // Never empty: the searches from letters to characters count on a letter or more each.
    letters = disassembleToGroups(unit)[0]?.join('') || unit;
    lettersCache.set(code, letters);
  }
  return letters;
}

function initialOf(unit: string): string {
  const code = unit.charCodeAt(0);
  if (code < 0xac00 || code > 0xd7a3) return unit;
  let initial = initialCache.get(code);
  if (initial === undefined) {
    initial = disassembleCompleteCharacter(unit)?.choseong ?? unit;
    initialCache.set(code, initial);
  }
  return initial;
}

const HANGUL = /[\u1100-\u11ff\u3131-\u318e\uac00-\ud7a3]/;

/** Whether a unit joins the character before it (a combining mark, a conjoining vowel or final). */
function joins(code: number): boolean {
  return (
    (code >= 0x0300 && code <= 0x036f) ||
    (code >= 0x1160 && code <= 0x11ff) ||
    (code >= 0x20d0 && code <= 0x20ff) ||
    (code >= 0xd7b0 && code <= 0xd7ff) ||
    (code >= 0xfe20 && code <= 0xfe2f)
  );
}

export function fold(text: string): string {
  return text.normalize('NFC').toLowerCase();
}

/**
 * Folds a text keeping where each folded character came from. The text is folded in
 * pieces that end where a character stands on its own, so every folded character maps
 * to the start of its piece.
 */
function foldMapped(text: string): { folded: string; origin: Uint32Array | null } {
  const folded = fold(text);
  if (folded.length === text.length) return { folded, origin: null };
  const parts: string[] = [];
  const starts: number[] = [];
  let pieceStart = 0;
  for (let i = 1; i <= text.length; i++) {
    if (i < text.length && joins(text.charCodeAt(i))) continue;
    const piece = fold(text.slice(pieceStart, i));
    parts.push(piece);
    for (let k = 0; k < piece.length; k++) starts.push(pieceStart);
    pieceStart = i;
  }
  starts.push(text.length);
  return { folded: parts.join(''), origin: Uint32Array.from(starts) };
}

/** Texts at least this long get gram bits; shorter ones are read whole as fast. */
const GRAMS_FROM = 256;
/** Bits per folded unit of a text, and the bounds of a text's gram bits. */
const GRAM_BITS_PER_UNIT = 8;
const GRAM_BITS_MIN = 4096;
const GRAM_BITS_MAX = 65536;

/** Spreads every bit of a 32-bit value over all of them (MurmurHash3's finaliser). */
function mix(h: number): number {
  h = Math.imul(h ^ (h >>> 16), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  return h ^ (h >>> 16);
}

// Two UTF-16 units fill 32 bits exactly, so no two pairs share a hash before it is cut to a bit number.
const pairHash = (a: number, b: number) => mix((a << 16) | b);
const tripleHash = (a: number, b: number, c: number) => mix(Math.imul(pairHash(a, b), 0x9e3779b1) ^ (c + 1));

/** Runs of three checked at most per needle: enough to rule a text out, few to read when it holds the needle. */
const GRAMS_CHECKED = 4;

/**
 * The hashes a needle is checked by: its runs of three units (a few, spread over it),
 * or its one pair when it is two units long.
 */
function gramsOf(needle: string): number[] {
  const code = (i: number) => needle.charCodeAt(i);
  if (needle.length < 3) return needle.length === 2 ? [pairHash(code(0), code(1))] : [];
  const runs = needle.length - 2;
  const step = Math.max(1, runs / GRAMS_CHECKED);
  const hashes: number[] = [];
  for (let at = 0; at < runs && hashes.length < GRAMS_CHECKED; at += step) {
    const i = Math.floor(at);
    hashes.push(tripleHash(code(i), code(i + 1), code(i + 2)));
  }
  // The last run too, so the whole needle is covered.
  const last = tripleHash(code(runs - 1), code(runs), code(runs + 1));
  if (hashes[hashes.length - 1] !== last) hashes[hashes.length - 1] = last;
  return hashes;
}

function addGrams(bits: Uint32Array, shift: number, form: string): void {
  let a = 0;
  let b = form.charCodeAt(0);
  for (let i = 1; i < form.length; i++) {
    const c = form.charCodeAt(i);
    let bit = pairHash(b, c) >>> shift;
    bits[bit >>> 5] |= 1 << (bit & 31);
    if (i > 1) {
      bit = tripleHash(a, b, c) >>> shift;
      bits[bit >>> 5] |= 1 << (bit & 31);
    }
    a = b;
    b = c;
  }
}

function gramBits(folded: string, letters: string | null, initials: string | null): Grams | null {
  if (folded.length < GRAMS_FROM) return null;
  let size = GRAM_BITS_MIN;
  while (size < GRAM_BITS_MAX && size < folded.length * GRAM_BITS_PER_UNIT) size *= 2;
  const shift = 32 - Math.log2(size);
  const bits = new Uint32Array(size / 32);
  addGrams(bits, shift, folded);
  if (letters) addGrams(bits, shift, letters);
  if (initials) addGrams(bits, shift, initials);
  return { bits, shift };
}

function mayHold(text: PreparedText, probe: Probe): boolean {
  const { grams } = text;
  if (!grams) return true;
  const { bits, shift } = grams;
  for (const hash of probe.grams) {
    const bit = hash >>> shift;
    if ((bits[bit >>> 5] & (1 << (bit & 31))) === 0) return false;
  }
  return true;
}

export function prepare(text: string): PreparedText {
  const { folded, origin } = foldMapped(text);
  if (!HANGUL.test(folded))
    return new PreparedText(text, folded, origin, null, null, null, gramBits(folded, null, null));
  const letters: string[] = [];
  const initials: string[] = [];
  const letterStart = new Uint32Array(folded.length + 1);
  let at = 0;
  for (let i = 0; i < folded.length; i++) {
    const unit = folded[i];
    const own = lettersOf(unit);
    letterStart[i] = at;
    letters.push(own);
    initials.push(initialOf(unit));
    at += own.length;
  }
  letterStart[folded.length] = at;
  const joinedLetters = letters.join('');
  const joinedInitials = initials.join('');
  return new PreparedText(
    text,
    folded,
    origin,
    joinedLetters,
    letterStart,
    joinedInitials,
    gramBits(folded, joinedLetters, joinedInitials),
  );
}

// ---- Queries ----

function lettersOfText(text: string): string {
  let letters = '';
  for (const unit of text) letters += unit.length === 1 ? lettersOf(unit) : unit;
  return letters;
}

const LATIN_WORD = /^[a-z]{2,}$/i;

const probe = (form: Probe['form'], needle: string): Probe => ({ form, needle, grams: gramsOf(needle) });

/** The probes of one Hangul word: its letters, and its initials when it is initials alone. */
function hangulProbes(folded: string): Probe[] {
  const probes: Probe[] = [probe('letters', lettersOfText(folded))];
  if ([...folded].every((c) => canBeChoseong(c))) probes.push(probe('initials', folded));
  return probes;
}

function compileWord(word: string): QueryWord {
  const folded = fold(word);
  const probes: Probe[] = [];
  if (HANGUL.test(folded)) {
    probes.push(...hangulProbes(folded));
    // Hangul typed while Latin letters were meant.
    const latin = convertHangulToQwerty(folded).toLowerCase();
    if (latin !== folded && LATIN_WORD.test(latin)) probes.push(probe('folded', latin));
  } else {
    probes.push(probe('folded', folded));
    // Latin letters typed while Hangul was meant; letter case matters there (Shift gives ㅃ, ㅒ…).
    if (LATIN_WORD.test(word)) {
      const hangul = fold(convertQwertyToHangul(word));
      if (HANGUL.test(hangul)) probes.push(...hangulProbes(hangul));
    }
  }
  return { word, probes };
}

/** The words of a query, each with the ways it can be found; none for a blank query. */
export function parseQuery(query: string): QueryWord[] {
  return query
    .split(/\s+/)
    .filter((word) => word !== '')
    .map(compileWord);
}

// ---- Finding ----

function toRange(text: PreparedText, [from, to]: [number, number]): Range {
  return text.origin ? { from: text.origin[from], to: text.origin[to] } : { from, to };
}

// Every character has at least one letter, so the character of a letter lies no further
// on than the letters between them: the searches below look only that far.

/** The character (folded offset) at or after `low` whose letters start at `letter`, or -1 when it lies inside one. */
function characterAt(starts: Uint32Array, letter: number, low: number, count: number): number {
  let high = Math.min(count, low + letter - starts[low]);
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (starts[mid] < letter) low = mid + 1;
    else high = mid;
  }
  return starts[low] === letter ? low : -1;
}

/** The character (folded offset) at or after `low` holding the letter at `letter`. */
function characterHolding(starts: Uint32Array, letter: number, low: number, count: number): number {
  let high = Math.min(count, low + letter - starts[low] + 1);
  while (high - low > 1) {
    const mid = (low + high) >>> 1;
    if (starts[mid] <= letter) low = mid;
    else high = mid;
  }
  return low;
}

/** The first place, in folded offsets, at or after folded offset `start` where a probe finds its needle. */
export function findProbe(text: PreparedText, probe: Probe, start: number): [number, number] | null {
  const { needle } = probe;
  if (needle === '' || !mayHold(text, probe)) return null;
  if (probe.form === 'initials') {
    if (!text.initials) return null;
    const at = text.initials.indexOf(needle, start);
    return at < 0 ? null : [at, at + needle.length];
  }
  if (probe.form === 'folded' || !text.letters || !text.letterStart) {
    const at = text.folded.indexOf(needle, start);
    return at < 0 ? null : [at, at + needle.length];
  }
  // Letters: the match must begin where a character begins; it may end inside a
  // character (the syllable being composed), which then counts whole.
  const { letters, letterStart } = text;
  const count = text.folded.length;
  let from = letterStart[start];
  for (;;) {
    const at = letters.indexOf(needle, from);
    if (at < 0) return null;
    const first = characterAt(letterStart, at, start, count);
    if (first >= 0) return [first, characterHolding(letterStart, at + needle.length - 1, first, count) + 1];
    from = at + 1;
  }
}

/**
 * Many short texts searched as one: each text's fields joined by FIELD_BREAK, the texts
 * by TEXT_BREAK (neither can be typed into a query, nor stands in a stored document), so
 * a word is looked for with a few scans instead of a call per text.
 */
export class Column {
  readonly prepared: PreparedText;
  /** Folded offset where each text starts, and the end of the last one. */
  private readonly starts: number[] = [0];

  constructor(texts: readonly (readonly string[])[]) {
    this.prepared = prepare(texts.map((fields) => fields.join(FIELD_BREAK)).join(TEXT_BREAK));
    const { folded } = this.prepared;
    for (let at = folded.indexOf(TEXT_BREAK); at >= 0; at = folded.indexOf(TEXT_BREAK, at + 1))
      this.starts.push(at + 1);
    this.starts.push(folded.length + 1);
  }

  /** Marks in `found` (one flag per text) the texts that hold the word. */
  mark(word: QueryWord, found: Uint8Array): void {
    const { prepared, starts } = this;
    for (const probe of word.probes) {
      let start = 0;
      let place: [number, number] | null;
      while (start < prepared.folded.length && (place = findProbe(prepared, probe, start))) {
        let low = 0;
        let high = starts.length - 1;
        while (high - low > 1) {
          const mid = (low + high) >>> 1;
          if (starts[mid] <= place[0]) low = mid;
          else high = mid;
        }
        found[low] = 1;
        start = starts[low + 1];
      }
    }
  }
}

export const FIELD_BREAK = '\u0001';
const TEXT_BREAK = '\u0000';

/**
 * Whether every text holding `word` also holds `other`: each way `word` can be found
 * finds one of `other`'s needles in the same form (letters only from the start of the
 * needle, since a match of letters begins where a character begins). Its results are
 * then among `other`'s, so a query typed further can be searched among the last results.
 */
export function implies(word: QueryWord, other: QueryWord): boolean {
  return word.probes.every(({ form, needle }) =>
    other.probes.some(
      (probe) =>
        probe.form === form &&
        probe.needle !== '' &&
        (form === 'letters' ? needle.startsWith(probe.needle) : needle.includes(probe.needle)),
    ),
  );
}

/** Whether a word is found in the text. */
export function hasWord(text: PreparedText, word: QueryWord): boolean {
  const { probes } = word;
  for (let i = 0; i < probes.length; i++) if (findProbe(text, probes[i], 0) !== null) return true;
  return false;
}

/** Where a probe's search begins when it is known to find nothing. */
const NOWHERE = -1;
/** Where a probe's search begins when nothing is known: at the start. */
export const UNKNOWN = -2;

/**
 * Whether a probe is found wherever `probe` is, at the same place: one with the same
 * form whose needle `probe`'s needle begins with. `probe` is then first found no earlier.
 */
export function follows(probe: Probe, earlier: Probe): boolean {
  return probe.form === earlier.form && earlier.needle !== '' && probe.needle.startsWith(earlier.needle);
}

/** Whether a probe's needle starts at a character (folded offset) of the text. */
function startsAt(text: PreparedText, probe: Probe, at: number): boolean {
  if (probe.form === 'initials') return text.initials !== null && text.initials.startsWith(probe.needle, at);
  if (probe.form === 'folded' || !text.letters || !text.letterStart) return text.folded.startsWith(probe.needle, at);
  return text.letters.startsWith(probe.needle, text.letterStart[at]);
}

/**
 * Whether a word is found in the text, noting in `starts` (from `at`, one per probe) where
 * each probe is first found, as a folded offset or NOWHERE. `from` holds, per probe, where
 * its search may begin (a folded offset; UNKNOWN: at the start; NOWHERE: it finds nothing).
 * A probe is first tried right where its search begins: when it was found there before,
 * it most often still is, and the text is read only there.
 */
export function findWord(
  text: PreparedText,
  word: QueryWord,
  from: readonly number[] | null,
  starts: Int32Array,
  at: number,
): boolean {
  let found = false;
  for (let i = 0; i < word.probes.length; i++) {
    const probe = word.probes[i];
    const begin = from ? from[i] : UNKNOWN;
    let start: number = NOWHERE;
    if (begin >= 0 && probe.needle !== '' && startsAt(text, probe, begin)) start = begin;
    else if (begin !== NOWHERE) start = findProbe(text, probe, begin < 0 ? 0 : begin + 1)?.[0] ?? NOWHERE;
    starts[at + i] = start;
    found ||= start !== NOWHERE;
  }
  return found;
}

/** The first place a word is found in the text (the earliest of its probes). */
export function firstMatch(text: PreparedText, word: QueryWord): Range | null {
  let best: [number, number] | null = null;
  for (const probe of word.probes) {
    const found = findProbe(text, probe, 0);
    if (found && (!best || found[0] < best[0])) best = found;
  }
  return best && toRange(text, best);
}

/** The earliest place any of the words is found. */
export function firstOfWords(text: PreparedText, words: readonly QueryWord[]): Range | null {
  let best: Range | null = null;
  for (const word of words) {
    const found = firstMatch(text, word);
    if (found && (!best || found.from < best.from)) best = found;
  }
  return best;
}

/** Every place any of the words is found, in order, overlapping places merged. */
export function allMatches(text: PreparedText, words: readonly QueryWord[]): Range[] {
  const found: Range[] = [];
  for (const word of words) {
    for (const probe of word.probes) {
      let start = 0;
      let place: [number, number] | null;
      while (start < text.folded.length && (place = findProbe(text, probe, start))) {
        found.push(toRange(text, place));
        start = Math.max(place[1], place[0] + 1);
      }
    }
  }
  return mergeRanges(found);
}

export function mergeRanges(ranges: Range[]): Range[] {
  const sorted = [...ranges].sort((a, b) => a.from - b.from || a.to - b.to);
  const merged: Range[] = [];
  for (const range of sorted) {
    const last = merged[merged.length - 1];
    if (last && range.from <= last.to) last.to = Math.max(last.to, range.to);
    else merged.push({ ...range });
  }
  return merged;
}

// ---- Snippets ----

/** A line of text with the parts to mark. */
export interface Marked {
  text: string;
  marks: Range[];
}

export const SNIPPET_LENGTH = 80;
/** How much of the line before the match a cut snippet keeps. */
const SNIPPET_LEAD = 20;
const ELLIPSIS = '…';

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/**
 * The one line of `text` around `at` (or its first non-blank line), cut to about
 * SNIPPET_LENGTH characters with the place kept in view, and the words marked in it.
 */
export function snippet(text: string, at: Range | null, words: readonly QueryWord[]): Marked {
  let anchor = at?.from ?? firstLineStart(text);
  anchor = Math.min(Math.max(anchor, 0), text.length);
  const lineStart = text.lastIndexOf('\n', anchor - 1) + 1;
  let lineEnd = text.indexOf('\n', anchor);
  if (lineEnd < 0) lineEnd = text.length;
  if (lineEnd > lineStart && text[lineEnd - 1] === '\r') lineEnd--;

  let begin = lineStart;
  let end = lineEnd;
  if (end - begin > SNIPPET_LENGTH) {
    begin = Math.max(lineStart, anchor - SNIPPET_LEAD);
    end = Math.min(lineEnd, begin + SNIPPET_LENGTH);
    begin = Math.max(lineStart, end - SNIPPET_LENGTH);
  }
  // Never split a character made of two UTF-16 units.
  if (begin > lineStart && isLowSurrogate(text.charCodeAt(begin))) begin++;
  if (end < lineEnd && isLowSurrogate(text.charCodeAt(end))) end++;

  const head = begin > lineStart ? ELLIPSIS : '';
  const tail = end < lineEnd ? ELLIPSIS : '';
  const shown = text.slice(begin, end);
  const marks = allMatches(prepare(shown), words).map((r) => ({
    from: r.from + head.length,
    to: r.to + head.length,
  }));
  return { text: head + shown + tail, marks };
}

function firstLineStart(text: string): number {
  const match = /\S/.exec(text);
  return match ? match.index : 0;
}

/** The title with the words marked in it. */
export function marked(text: PreparedText, words: readonly QueryWord[]): Marked {
  return { text: text.text, marks: allMatches(text, words) };
}
