// @vitest-environment jsdom
// The preview's rendering as a person sees it: text through the worker's parser, the
// page's sanitiser and the pane's drawing. jsdom, because the sanitiser does not work
// under happy-dom.
import spec from 'commonmark-spec';
import { describe, expect, it } from 'vitest';
import type { ParseRequest, ParseResult } from './blocks';
import { PreviewParser } from './markdown';
import { clean, PreviewPane, type ParserPort } from './preview';

/** The worker's parser, answering at once. */
class InstantWorker implements ParserPort {
  onmessage: ((event: MessageEvent<ParseResult>) => void) | null = null;
  private readonly parser = new PreviewParser();

  postMessage(request: ParseRequest): void {
    queueMicrotask(() => this.onmessage?.({ data: this.parser.handle(request) } as MessageEvent<ParseResult>));
  }
}

/** The drawn preview of a text: what the pane's parts hold, in one element. */
async function preview(text: string): Promise<HTMLElement> {
  const pane = new PreviewPane(() => text, new InstantWorker());
  pane.changed();
  await new Promise<void>((resolve) => {
    const check = () => (pane.element.getAttribute('aria-busy') === 'false' ? resolve() : setTimeout(check, 1));
    check();
  });
  const shown = document.createElement('div');
  for (const part of pane.element.children) shown.append(...part.childNodes);
  return shown;
}

const BLOCK_TAGS = new Set(
  'address article aside blockquote body details dd dialog div dl dt fieldset figcaption figure footer form h1 h2 h3 h4 h5 h6 header hr li main nav ol p pre section summary table tbody td tfoot th thead tr ul'.split(
    ' ',
  ),
);
const VOID_TAGS = new Set(['area', 'br', 'col', 'embed', 'hr', 'img', 'input', 'source', 'wbr']);
const isBlock = (node: Node | null) => node instanceof Element && BLOCK_TAGS.has(node.localName);

/**
 * HTML in a form where two renderings that a reader cannot tell apart are equal, as the
 * specification's own test normalises them: whitespace outside `pre` collapsed, and none
 * beside a block's edges; attributes in order. What the preview adds on purpose goes:
 * the ids of headings and the colours of code.
 */
function normalised(root: Node): string {
  const text = (node: Node): string => {
    if (node instanceof Text) {
      if (node.parentElement?.closest('pre')) return escape(node.data);
      let data = node.data.replace(/\s+/g, ' ');
      if (isBlock(node.previousSibling) || (!node.previousSibling && isBlock(node.parentNode))) {
        data = data.trimStart();
      }
      if (isBlock(node.nextSibling) || (!node.nextSibling && isBlock(node.parentNode))) data = data.trimEnd();
      return escape(data);
    }
    if (node instanceof Comment) return `<!--${node.data}-->`;
    if (!(node instanceof Element)) return [...node.childNodes].map(text).join('');
    const inner = [...node.childNodes].map(text).join('');
    if (node.localName === 'span' && node.className.startsWith('hljs-')) return inner;
    const attributes = [...node.attributes]
      .filter(({ name, value }) => !(name === 'id' && value.startsWith('user-content-') && /^h\d$/.test(node.localName)))
      .map(({ name, value }) => {
        const kept = name === 'class' ? value.replace(/\bhljs\b ?/, '') : value;
        return ` ${name}="${escape(kept).replace(/"/g, '&quot;')}"`;
      })
      .sort()
      .join('');
    const tag = node.localName;
    return VOID_TAGS.has(tag) ? `<${tag}${attributes}>` : `<${tag}${attributes}>${inner}</${tag}>`;
  };
  const escape = (value: string) => value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return text(root).trim();
}

const tabs = (text: string) => text.replace(/→/g, '\t');

/** The specification's HTML as the preview would show it: through the same sanitiser. */
function expected(html: string): string {
  // After an element, as the pane sanitises its blocks in wrappers: a leading `<style>` is not taken for the head's.
  const holder = document.createElement('div');
  holder.append(clean(`<wbr>${tabs(html)}`));
  holder.firstChild!.remove();
  return normalised(holder);
}

/** Examples that render differently on purpose; one that starts to match fails here until it is taken off. */
const DIFFERING = new Set<number>([
  // An element never closed ends with its own block, so that it cannot take the rest of the
  // document into it (an unclosed `<details>` would hide it all).
  155, 184,
  // GitHub's extended autolinks: a bare address after white space, and an e-mail address, are links.
  608, 611, 612,
]);

describe('CommonMark 0.31.2 examples in the preview', () => {
  it.each(spec.tests.map((example) => [example.number, example.section, example] as const))(
    'example %i (%s)',
    async (number, _section, example) => {
      const shown = normalised(await preview(tabs(example.markdown)));
      if (DIFFERING.has(number)) expect(shown).not.toBe(expected(example.html));
      else expect(shown).toBe(expected(example.html));
    },
  );
});
