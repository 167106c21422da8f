// What the page and the preview's worker say to each other. Both hold the document's text
// and its rendered blocks; what crosses between them is only what changed, so a keystroke
// in a long document posts a few characters and gets a few blocks back, not the whole text
// and thousands of blocks.

export interface RenderedBlock {
  /** The block's Markdown source, which identifies it between two renderings. */
  raw: string;
  /** The line (1-based) of the document where the block starts. */
  line: number;
  /** Not yet sanitised. */
  html: string;
}

/** A replacement of the text from `from` to `to` (positions in the text before any of the edits). */
export type Edit = [from: number, to: number, insert: string];

/** The whole text (a document shown afresh), or the edits made to the text posted before. */
export type ParseRequest = { version: number; text: string } | { version: number; edits: Edit[] };

/** How the worker's blocks changed since its last answer. */
export interface BlockChange {
  /** The blocks from `start`, `removed` of them, give way to `blocks`. */
  start: number;
  removed: number;
  blocks: RenderedBlock[];
  /** Lines the blocks after the replaced ones moved by. */
  shift: number;
}

export type ParseResult =
  | ({ version: number; linksKey: string } & BlockChange)
  /** The worker could not parse the request: it holds no text until it is sent the whole text. */
  | { version: number; failed: true };

/** Applies edits, given in ascending order, to a text. */
export function applyEdits(text: string, edits: readonly Edit[]): string {
  let result = '';
  let at = 0;
  for (const [from, to, insert] of edits) {
    if (from < at || to < from || to > text.length) throw new RangeError(`edit ${from}–${to} outside the text`);
    result += text.slice(at, from) + insert;
    at = to;
  }
  return result + text.slice(at);
}

/**
 * Where two lists differ: items before `start` are the same at the same place (`sameStart`),
 * and so are the items from `beforeEnd` and `afterEnd` on, matched from the two ends (`sameEnd`).
 */
export function differingSpan<A, B>(
  before: readonly A[],
  after: readonly B[],
  sameStart: (a: A, b: B) => boolean,
  sameEnd: (a: A, b: B) => boolean = sameStart,
): { start: number; beforeEnd: number; afterEnd: number } {
  let start = 0;
  const shorter = Math.min(before.length, after.length);
  while (start < shorter && sameStart(before[start]!, after[start]!)) start++;
  let beforeEnd = before.length;
  let afterEnd = after.length;
  while (beforeEnd > start && afterEnd > start && sameEnd(before[beforeEnd - 1]!, after[afterEnd - 1]!)) {
    beforeEnd--;
    afterEnd--;
  }
  return { start, beforeEnd, afterEnd };
}

/**
 * The change from one rendering's blocks to the next: the blocks at both ends that are
 * the same (the same source at the same line, or at the same line moved by the change's
 * lines at the end) stay, the ones between are replaced.
 */
export function blockChange(before: readonly RenderedBlock[], after: readonly RenderedBlock[]): BlockChange {
  const shift = before.length && after.length ? after[after.length - 1]!.line - before[before.length - 1]!.line : 0;
  const { start, beforeEnd, afterEnd } = differingSpan(
    before,
    after,
    (a, b) => a.raw === b.raw && a.line === b.line,
    (a, b) => a.raw === b.raw && a.line + shift === b.line,
  );
  return { start, removed: beforeEnd - start, blocks: after.slice(start, afterEnd), shift };
}

/** Brings a copy of the worker's blocks up to date with a change (in place). */
export function applyBlockChange(blocks: RenderedBlock[], { start, removed, blocks: added, shift }: BlockChange): void {
  if (shift) for (let i = start + removed; i < blocks.length; i++) blocks[i]!.line += shift;
  blocks.splice(start, removed, ...added);
}
