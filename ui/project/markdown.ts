// A document's Markdown as HTML, a top-level block at a time. Runs in the preview's worker,
// off the page's thread; the page sanitises what it receives.
//
// The Markdown is CommonMark with GitHub's extensions (tables, task lists, strikethrough,
// extended autolinks, footnotes), as GitHub renders it. What the page draws and sanitises
// as one is a "rendered block": mostly one top-level block, but an HTML element opened in
// one block and closed in a later one takes every block up to its closing into one, so that
// it stays one element with the Markdown between inside it.
import { slug } from 'github-slugger';
import hljs from 'highlight.js/lib/common';
import MarkdownIt, { type Env as ParserEnv, type Token } from 'markdown-it';
import footnote from 'markdown-it-footnote';
import taskLists from 'markdown-it-task-lists';
import { applyEdits, blockChange, type ParseRequest, type ParseResult, type RenderedBlock } from './blocks';

export type { RenderedBlock };

export interface Rendering {
  /** The reference link definitions and footnotes; when they change, every block renders differently. */
  linksKey: string;
  blocks: RenderedBlock[];
}

const escapeHtml = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

const markdown = new MarkdownIt({
  html: true,
  linkify: true,
  // Fenced code that names a known language gets colours; any other code is drawn plain.
  highlight(text, info) {
    const language = info.match(/^\S*/)?.[0] ?? '';
    if (!language || !hljs.getLanguage(language)) return '';
    const coloured = hljs.highlight(text, { language, ignoreIllegals: true }).value;
    return `<pre><code class="hljs language-${escapeHtml(language)}">${coloured}</code></pre>\n`;
  },
})
  .use(footnote)
  // Check boxes that show the state and cannot be changed, as GitHub draws them in a file;
  // the item's words are the box's label, so a screen reader says what is done.
  .use(taskLists, { enabled: false, label: true });

// GitHub's extended autolinks: `www.` needs no scheme (bare `https://…` and e-mail addresses
// are recognised already); other bare domains stay text, as there.
let wwwTail: RegExp | undefined;
markdown.linkify.add('www.', {
  validate(text, pos, self) {
    const tail = (wwwTail ??= new RegExp(self.re.get_url_host_port().source + self.re.get_path().source, 'iy'));
    tail.lastIndex = pos;
    return tail.exec(text)?.[0].length ?? 0;
  },
  normalize(match) {
    match.url = `http://${match.url}`;
  },
});

// GitHub links a bare address only at the start of a line, after white space or after one
// of `*_~(`: `<https://a.b c>` stays text, as CommonMark has it.
const linksAfter = (before: string | undefined) => before === undefined || /[\s*_~(]/.test(before);
const linkifyRule = markdown.inline.ruler.__rules__[markdown.inline.ruler.__find__('linkify')]!.fn;
markdown.inline.ruler.at('linkify', (state, silent) => {
  let scheme = state.pos;
  while (scheme > 0 && /[a-z0-9+.-]/i.test(state.src[scheme - 1]!)) scheme--;
  return linksAfter(state.src[scheme - 1]) && linkifyRule(state, silent);
});
const matchLinks = markdown.linkify.match.bind(markdown.linkify);
markdown.linkify.match = (text) =>
  matchLinks(text)?.filter((link) => link.schema === 'mailto:' || linksAfter(text[link.index - 1])) ?? null;

// A footnote's mark is its number, as GitHub shows it, not the number in brackets.
markdown.renderer.rules.footnote_caption = (tokens, idx) => String(Number(tokens[idx]!.meta?.['id']) + 1);

type Env = ParserEnv & { footnotes?: { refs?: Record<string, number> } };

/** An HTML tag an HTML block opens (true) or closes (false). */
type Tag = [name: string, opens: boolean];

export interface Unit {
  /** The unit's source, whole lines. */
  raw: string;
  /**
   * A top-level block; link or footnote definitions (which render nothing where they stand);
   * or the footnotes, which come after every block.
   */
  kind: 'block' | 'definitions' | 'notes';
  tokens: Token[];
  /** The tags of a top-level HTML block. */
  tags: Tag[];
  /** Heading tokens and the ids they get when no heading before has the same. */
  headings: [token: Token, slug: string][];
}

/** A parsed text: its units in order, where each starts and on which line (0-based). */
export interface Lexed {
  text: string;
  units: Unit[];
  starts: number[];
  lines: number[];
  env: Env;
  linksKey: string;
}

const normalised = (text: string) => (text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text);

const lineBreaks = (text: string, from = 0, to = text.length) => {
  let count = 0;
  for (let at = text.indexOf('\n', from); at !== -1 && at < to; at = text.indexOf('\n', at + 1)) count++;
  return count;
};

const VOID_ELEMENTS = new Set([
  'area',
  'base',
  'br',
  'col',
  'embed',
  'hr',
  'img',
  'input',
  'link',
  'meta',
  'param',
  'source',
  'track',
  'wbr',
]);

/** The tags of an HTML block that open or close an element, in order. */
export function tagsOf(html: string): Tag[] {
  const tags: Tag[] = [];
  // Comments and the contents of raw-text elements hold no tags.
  const bare = html.replace(/<!--[\s\S]*?(?:-->|$)|<(script|style|textarea|title)\b[\s\S]*?(?:<\/\1\s*>|$)/gi, '');
  for (const [, closing, name, selfClosing] of bare.matchAll(/<(\/?)([a-zA-Z][a-zA-Z0-9-]*)(?:\s[^>]*?)?(\/?)>/g)) {
    const lower = name!.toLowerCase();
    if (VOID_ELEMENTS.has(lower) || (selfClosing && !closing)) continue;
    tags.push([lower, !closing]);
  }
  return tags;
}

/** The text a heading's id is made of: what the heading shows. */
function headingText(inline: Token | undefined): string {
  let text = '';
  for (const child of inline?.children ?? []) {
    if (child.type === 'text' || child.type === 'code_inline') text += child.content;
    else if (child.type === 'softbreak' || child.type === 'hardbreak') text += ' ';
    else if (child.type === 'image') text += headingText(child);
  }
  return text;
}

function unitOf(raw: string, tokens: Token[]): Unit {
  const headings: Unit['headings'] = [];
  tokens.forEach((token, i) => {
    if (token.type === 'heading_open') headings.push([token, slug(headingText(tokens[i + 1]))]);
  });
  const tags = tokens[0]?.type === 'html_block' ? tagsOf(tokens[0].content) : [];
  return { raw, kind: 'block', tokens, tags, headings };
}

/**
 * Parses a text (all of it, or a part that starts at a top-level block) into units;
 * `from` and `line` place the part in the whole text.
 */
function parse(text: string, env: Env, from: number, line: number): Pick<Lexed, 'units' | 'starts' | 'lines'> {
  const tokens = markdown.parse(text, env);
  const lineStarts = [0];
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) lineStarts.push(at + 1);
  const offset = (row: number) => (row < lineStarts.length ? lineStarts[row]! : text.length);
  const result: Pick<Lexed, 'units' | 'starts' | 'lines'> = { units: [], starts: [], lines: [] };
  const push = (unit: Unit, row: number) => {
    result.units.push(unit);
    result.starts.push(from + offset(row));
    result.lines.push(line + row);
  };
  // Lines no block covers hold definitions (or nothing).
  let covered = 0;
  const gap = (to: number) => {
    let first = covered;
    while (first < to && !text.slice(offset(first), offset(first + 1)).trim()) first++;
    let last = to;
    while (last > first && !text.slice(offset(last - 1), offset(last)).trim()) last--;
    if (first < last) push({ ...unitOf(text.slice(offset(first), offset(last)), []), kind: 'definitions' }, first);
  };
  for (let i = 0; i < tokens.length;) {
    const token = tokens[i]!;
    if (!token.map) {
      gap(lineStarts.length);
      covered = lineStarts.length;
      push({ ...unitOf('', tokens.slice(i)), kind: 'notes' }, lineStarts.length);
      break;
    }
    let end = i;
    if (token.nesting === 1) while (tokens[end]!.level !== 0 || tokens[end]!.nesting !== -1) end++;
    const [first, last] = token.map;
    gap(first);
    push(unitOf(text.slice(offset(first), offset(last)), tokens.slice(i, end + 1)), first);
    covered = last;
    i = end + 1;
  }
  if (covered < lineStarts.length) gap(lineStarts.length);
  return result;
}

export function lexWhole(source: string): Lexed {
  const text = normalised(source);
  const env: Env = {};
  const parsed = parse(text, env, 0, 0);
  return { text, ...parsed, env, linksKey: JSON.stringify([env.references, env.footnotes?.refs]) };
}

/** The index of the first start after `at` (starts ascend). */
function firstAfter(starts: number[], at: number, end: number): number {
  let low = 0;
  let high = end;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (starts[middle]! <= at) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * Parses a changed text again around the change only: from the block before the one the
 * change begins in, to the second block wholly after it. The part is parsed on its own,
 * which gives what a parse of the whole text gives as long as its last block comes out as
 * before (an opened fence or a joined list runs on, and then the whole text is parsed) and
 * no definition or footnote is involved (they count for the whole text).
 */
export function relex(previous: Lexed | null, source: string): Lexed {
  if (!previous) return lexWhole(source);
  const text = normalised(source);
  const old = previous.text;
  const shorter = Math.min(old.length, text.length);
  let prefix = 0;
  while (prefix < shorter && old.charCodeAt(prefix) === text.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    old.charCodeAt(old.length - 1 - suffix) === text.charCodeAt(text.length - 1 - suffix)
  ) {
    suffix++;
  }
  if (prefix === old.length && prefix === text.length) return previous;

  const { units, starts, lines } = previous;
  // The footnotes stay last; they are only ever made by a parse of the whole text.
  const blocks = units.length && units[units.length - 1]!.kind === 'notes' ? units.length - 1 : units.length;
  const first = Math.max(0, firstAfter(starts, prefix, blocks) - 2);
  const last = Math.min(blocks, firstAfter(starts, old.length - suffix, blocks) + 1);
  if (first >= last) return lexWhole(text);
  const from = first === 0 ? 0 : starts[first]!;
  const oldTo = last < blocks ? starts[last]! : old.length;
  const delta = text.length - old.length;
  const part = text.slice(from, oldTo + delta);
  if (part.includes('[^') || old.slice(from, oldTo).includes('[^')) return lexWhole(text);
  for (let i = first; i < last; i++) if (units[i]!.kind !== 'block') return lexWhole(text);

  // A definition in the part is only noted in this copy, and then the whole text is parsed.
  const env: Env = { references: { ...previous.env.references } };
  const line = first === 0 ? 0 : lines[first]!;
  const fresh = parse(part, env, from, line);
  if (fresh.units.some((unit) => unit.kind !== 'block')) return lexWhole(text);
  if (last < blocks) {
    const before = units[last - 1]!;
    const after = fresh.units[fresh.units.length - 1];
    if (!after || after.raw !== before.raw || after.tokens[0]?.type !== before.tokens[0]?.type) return lexWhole(text);
  }
  const shift = lineBreaks(part) - lineBreaks(old, from, oldTo);
  return {
    text,
    units: [...units.slice(0, first), ...fresh.units, ...units.slice(last)],
    starts: [...starts.slice(0, first), ...fresh.starts, ...starts.slice(last).map((start) => start + delta)],
    lines: [...lines.slice(0, first), ...fresh.lines, ...lines.slice(last).map((row) => row + shift)],
    env: previous.env,
    linksKey: previous.linksKey,
  };
}

/**
 * Which units are drawn as one: an element an HTML block opens and a later one closes
 * takes the blocks between with it. An element never closed spans nothing (the page
 * closes it at the end of its own block), so an unclosed tag cannot take the rest of the
 * document with it.
 */
export function groupEnds(units: readonly Pick<Unit, 'tags'>[]): Map<number, number> {
  const open: [name: string, unit: number][] = [];
  const spans: [number, number][] = [];
  units.forEach(({ tags }, i) => {
    for (const [name, opens] of tags) {
      if (opens) {
        open.push([name, i]);
        continue;
      }
      let at = open.length - 1;
      while (at >= 0 && open[at]![0] !== name) at--;
      if (at < 0) continue;
      let start = open[at]![1];
      open.length = at;
      if (start === i) continue;
      while (spans.length && spans[spans.length - 1]![1] >= start) start = Math.min(start, spans.pop()![0]);
      spans.push([start, i]);
    }
  });
  return new Map(spans);
}

/**
 * Renders the blocks of a parsed text. `cache` maps a block's identity (its source and its
 * headings' ids) to its HTML from the last rendering under the same definitions, so only
 * the blocks that changed are rendered; it is refilled with this rendering's blocks.
 */
export function renderBlocks(lexed: Lexed, cache: Map<string, string>, lastLinksKey: string): Rendering {
  const { units, starts, lines, text, env, linksKey } = lexed;
  const previous = linksKey === lastLinksKey ? new Map(cache) : new Map<string, string>();
  cache.clear();
  const ends = groupEnds(units);
  const ids = new HeadingIds();
  const blocks: RenderedBlock[] = [];
  for (let i = 0; i < units.length; i++) {
    const end = ends.get(i) ?? i;
    const unit = units[i]!;
    let raw = end === i ? unit.raw : text.slice(starts[i], starts[end]! + units[end]!.raw.length);
    const headings: [Token, string][] = [];
    for (let j = i; j <= end; j++) {
      for (const [token, base] of units[j]!.headings) headings.push([token, ids.next(base)]);
    }
    if (headings.length) raw += `\0${headings.map(([, id]) => id).join('\0')}`;
    if (unit.kind === 'notes') {
      // The footnotes are known by what they say: their source is spread over the text.
      const html = markdown.renderer.render(unit.tokens, markdown.options, env);
      blocks.push({ raw: `\0notes\0${html}`, line: lines[i]! + 1, html });
    } else if (end > i || unit.kind === 'block') {
      let html = previous.get(raw) ?? cache.get(raw);
      if (html === undefined) {
        for (const [token, id] of headings) token.attrSet('id', `user-content-${id}`);
        const tokens = end === i ? unit.tokens : units.slice(i, end + 1).flatMap((grouped) => grouped.tokens);
        html = markdown.renderer.render(tokens, markdown.options, env);
      }
      cache.set(raw, html);
      blocks.push({ raw, line: lines[i]! + 1, html });
    }
    i = end;
  }
  return { linksKey, blocks };
}

/** Headings' ids as GitHub makes them unique: the second `a` is `a-1`, the third `a-2`. */
class HeadingIds {
  private readonly taken = new Map<string, number>();

  next(base: string): string {
    let id = base;
    while (this.taken.has(id)) {
      const count = this.taken.get(base)! + 1;
      this.taken.set(base, count);
      id = `${base}-${count}`;
    }
    this.taken.set(id, 0);
    return id;
  }
}

/**
 * The worker's side of the preview: it keeps the text the page posted last and the blocks
 * it answered with, and answers each request with how the blocks changed.
 */
export class PreviewParser {
  private text = '';
  private lexed: Lexed | null = null;
  private readonly cache = new Map<string, string>();
  private linksKey = '';
  private sent: RenderedBlock[] = [];

  handle(request: ParseRequest): ParseResult {
    try {
      this.text = 'text' in request ? normalised(request.text) : applyEdits(this.text, request.edits);
      this.lexed = relex(this.lexed, this.text);
      const rendering = renderBlocks(this.lexed, this.cache, this.linksKey);
      const change =
        rendering.linksKey === this.linksKey
          ? blockChange(this.sent, rendering.blocks)
          : { start: 0, removed: this.sent.length, blocks: rendering.blocks, shift: 0 };
      this.linksKey = rendering.linksKey;
      this.sent = rendering.blocks;
      return { version: request.version, linksKey: rendering.linksKey, ...change };
    } catch (error) {
      // Whatever went wrong, the next request must not build on it: the page sends the whole text.
      console.error('미리보기 해석 실패:', error);
      this.text = '';
      this.lexed = null;
      return { version: request.version, failed: true };
    }
  }
}
