// A document's Markdown as HTML, one top-level block at a time. Runs in the preview's
// worker, off the page's thread; the page sanitises what it receives.
import hljs from 'highlight.js/lib/common';
import { Lexer, Marked, type Token, type Tokens, type TokensList } from 'marked';
import { applyEdits, blockChange, type ParseRequest, type ParseResult, type RenderedBlock } from './blocks';

export type { RenderedBlock };

export interface Rendering {
  /** The reference link definitions; when they change, every block renders differently. */
  linksKey: string;
  blocks: RenderedBlock[];
}

const escapeHtml = (text: string) =>
  text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);

const markdown = new Marked(
  { gfm: true, breaks: false, pedantic: false },
  {
    renderer: {
      // Fenced code that names a known language gets colours; any other code is drawn as marked draws it.
      code({ text, lang }: Tokens.Code): string | false {
        const language = lang?.match(/^\S*/)?.[0] ?? '';
        if (!language || !hljs.getLanguage(language)) return false;
        const coloured = hljs.highlight(text, { language, ignoreIllegals: true }).value;
        return `<pre><code class="hljs language-${escapeHtml(language)}">${coloured}\n</code></pre>\n`;
      },
    },
  },
);

/** A lexed text: its top-level tokens (blank space and link definitions included) and where each starts. */
export interface Lexed {
  text: string;
  tokens: Token[];
  starts: number[];
  links: TokensList['links'];
  /** Whether the tokens' sources add up to the text, which lexing a part again relies on. */
  exact: boolean;
}

const normalised = (text: string) => (text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text);

function startsOf(tokens: Token[], from = 0): number[] {
  const starts: number[] = [];
  let at = from;
  for (const token of tokens) {
    starts.push(at);
    at += token.raw.length;
  }
  return starts;
}

export function lexWhole(source: string): Lexed {
  const text = normalised(source);
  const tokens = markdown.lexer(text);
  const starts = startsOf(tokens);
  const end = tokens.length ? starts[tokens.length - 1]! + tokens[tokens.length - 1]!.raw.length : 0;
  return { text, tokens: [...tokens], starts, links: tokens.links, exact: end === text.length };
}

/** The index of the first start after `at` (starts ascend). */
function firstAfter(starts: number[], at: number): number {
  let low = 0;
  let high = starts.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (starts[middle]! <= at) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * Lexes a changed text again around the change only: from the block before the one the
 * change begins in, to the second block wholly after it. The part is lexed on its own,
 * which gives what a lexing of the whole text gives as long as its last block comes out
 * as before (an opened fence or a joined list runs on, and then the whole text is lexed)
 * and no link definition is involved (they count for the whole text).
 */
export function relex(previous: Lexed | null, source: string): Lexed {
  if (!previous?.exact) return lexWhole(source);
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

  const { tokens, starts } = previous;
  const first = Math.max(0, firstAfter(starts, prefix) - 2);
  let last = Math.min(tokens.length, firstAfter(starts, old.length - suffix) + 1);
  while (last < tokens.length && tokens[last - 1]!.type === 'space') last++;
  const from = starts[first] ?? 0;
  const oldTo = last < tokens.length ? starts[last]! : old.length;
  const replaced = tokens.slice(first, last);
  if (replaced.some((token) => token.type === 'def')) return lexWhole(text);

  const lexer = new Lexer(markdown.defaults);
  Object.assign(lexer.tokens.links, previous.links);
  const fresh = [...lexer.lex(text.slice(from, oldTo + text.length - old.length))];
  if (fresh.some((token) => token.type === 'def')) return lexWhole(text);
  if (last < tokens.length) {
    const before = tokens[last - 1]!;
    const after = fresh[fresh.length - 1];
    if (!after || after.type !== before.type || after.raw !== before.raw) return lexWhole(text);
  }
  const joined = [...tokens.slice(0, first), ...fresh, ...tokens.slice(last)];
  return {
    text,
    tokens: joined,
    starts: [...starts.slice(0, first), ...startsOf(joined.slice(first), from)],
    links: previous.links,
    exact: true,
  };
}

const lineBreaks = (text: string) => {
  let count = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count++;
  return count;
};

/**
 * Renders the blocks of a lexed text. `cache` maps a block's source to its HTML from the
 * last rendering under the same link definitions, so only the blocks that changed are
 * rendered; it is refilled with this rendering's blocks.
 */
export function renderBlocks(lexed: Lexed, cache: Map<string, string>, lastLinksKey: string): Rendering {
  const linksKey = JSON.stringify(lexed.links);
  const previous = linksKey === lastLinksKey ? new Map(cache) : new Map<string, string>();
  cache.clear();
  const blocks: RenderedBlock[] = [];
  let line = 1;
  for (const token of lexed.tokens) {
    if (token.type !== 'space' && token.type !== 'def') {
      let html = previous.get(token.raw) ?? cache.get(token.raw);
      if (html === undefined) html = markdown.parser(Object.assign([token], { links: lexed.links }));
      cache.set(token.raw, html);
      blocks.push({ raw: token.raw, line, html });
    }
    line += lineBreaks(token.raw);
  }
  return { linksKey, blocks };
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
