// The live preview: a document's Markdown as sanitised DOM, redrawn at most once per
// display frame however fast the user types.
import DOMPurify from 'dompurify';
import { Marked, type Token, type TokensList } from 'marked';
import { h } from '../shell/dom';

const markdown = new Marked({ gfm: true, breaks: false, pedantic: false });

/**
 * One top-level block of Markdown as DOM with nothing active left in it: no script,
 * event attribute or `javascript:` URL of a document ever runs in the window. Forms go
 * too, since submitting one would take the window away from the app's page.
 */
function renderBlock(token: Token, links: TokensList['links']): Node[] {
  const html = markdown.parser(Object.assign([token], { links }));
  const fragment =
    DOMPurify.sanitize(html, { RETURN_DOM_FRAGMENT: true, FORBID_TAGS: ['form'] }) ?? document.createDocumentFragment();
  // Task items drop their bullet; the page's CSS cannot ask for a list item by its child.
  for (const box of fragment.querySelectorAll('li > input[type="checkbox"]:first-child')) {
    box.parentElement?.classList.add('task-item');
  }
  return [...fragment.childNodes];
}

interface Block {
  raw: string;
  nodes: Node[];
}

const EXTERNAL_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);

export class PreviewPane {
  readonly element = h('div', { class: 'doc-preview', 'aria-label': '미리보기' });
  /** What the pane shows, block by block in text order. */
  private blocks: Block[] = [];
  private linksKey = '';
  private pending: string | null = null;
  private frame = 0;

  constructor() {
    this.element.addEventListener('click', (event) => {
      const link = (event.target as Element | null)?.closest?.('a[href]');
      if (!(link instanceof HTMLAnchorElement)) return;
      // Web and mail links go on to the host, which opens them in the default browser and
      // keeps the window where it is. Any other link (a relative path, a fragment) would
      // lead the window away from its own page.
      if (!EXTERNAL_PROTOCOLS.has(link.protocol)) event.preventDefault();
    });
  }

  /** Draws the text now, dropping any draw still waiting for a frame. */
  show(text: string): void {
    this.cancel();
    this.draw(text);
  }

  /** Draws the text at the next display frame; asks made before it only count as the last one. */
  request(text: string): void {
    this.pending = text;
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const latest = this.pending;
      this.pending = null;
      if (latest !== null) this.draw(latest);
    });
  }

  cancel(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.pending = null;
  }

  /**
   * Renders only the blocks whose text changed and touches only the part of the pane
   * between the unchanged blocks before and after them: a keystroke in a long document
   * costs about one block, not the whole document.
   */
  private draw(text: string): void {
    const tokens = markdown.lexer(text);
    // Reference links resolve across blocks: when their definitions change, every block is rendered again.
    const linksKey = JSON.stringify(tokens.links);
    if (linksKey !== this.linksKey) {
      this.linksKey = linksKey;
      this.blocks = [];
      this.element.replaceChildren();
    }
    const unused = new Map<string, Block[]>();
    for (const block of this.blocks) {
      const same = unused.get(block.raw);
      if (same) same.push(block);
      else unused.set(block.raw, [block]);
    }
    const next = tokens
      .filter((token) => token.type !== 'space' && token.type !== 'def')
      .map((token) => unused.get(token.raw)?.shift() ?? { raw: token.raw, nodes: renderBlock(token, tokens.links) });

    const old = this.blocks;
    let start = 0;
    while (start < old.length && start < next.length && old[start] === next[start]) start++;
    let oldEnd = old.length;
    let nextEnd = next.length;
    while (oldEnd > start && nextEnd > start && old[oldEnd - 1] === next[nextEnd - 1]) {
      oldEnd--;
      nextEnd--;
    }
    for (const block of old.slice(start, oldEnd)) for (const node of block.nodes) node.parentNode?.removeChild(node);
    const anchor = old.slice(oldEnd).find((block) => block.nodes.length > 0)?.nodes[0] ?? null;
    const inserted = document.createDocumentFragment();
    for (const block of next.slice(start, nextEnd)) inserted.append(...block.nodes);
    this.element.insertBefore(inserted, anchor);
    this.blocks = next;
  }
}
