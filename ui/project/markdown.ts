// A document's Markdown as HTML, one top-level block at a time. Runs in the preview's
// worker, off the page's thread; the page sanitises what it receives.
import hljs from 'highlight.js/lib/common';
import { Marked, type Tokens } from 'marked';

export interface RenderedBlock {
  /** The block's Markdown source, which identifies it between two renderings. */
  raw: string;
  /** The line (1-based) of the document where the block starts. */
  line: number;
  /** Not yet sanitised. */
  html: string;
}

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

const lineBreaks = (text: string) => {
  let count = 0;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) count++;
  return count;
};

/**
 * Renders the blocks of a text. `cache` maps a block's source to its HTML from the last
 * rendering under the same link definitions, so only the blocks that changed are rendered;
 * it is refilled with this rendering's blocks.
 */
export function renderBlocks(text: string, cache: Map<string, string>, lastLinksKey: string): Rendering {
  const tokens = markdown.lexer(text);
  const linksKey = JSON.stringify(tokens.links);
  const previous = linksKey === lastLinksKey ? new Map(cache) : new Map<string, string>();
  cache.clear();
  const blocks: RenderedBlock[] = [];
  let line = 1;
  for (const token of tokens) {
    if (token.type !== 'space' && token.type !== 'def') {
      let html = previous.get(token.raw) ?? cache.get(token.raw);
      if (html === undefined) html = markdown.parser(Object.assign([token], { links: tokens.links }));
      cache.set(token.raw, html);
      blocks.push({ raw: token.raw, line, html });
    }
    line += lineBreaks(token.raw);
  }
  return { linksKey, blocks };
}
