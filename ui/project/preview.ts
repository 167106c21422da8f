// The live preview: a document's Markdown as sanitised DOM, redrawn at most once per
// display frame however fast the user types.
import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import { h } from '../shell/dom';

const markdown = new Marked({ gfm: true, breaks: false, pedantic: false });

/**
 * A document's Markdown as DOM with nothing active left in it: no script, event
 * attribute or `javascript:` URL of a document ever runs in the window. Forms go too,
 * since submitting one would take the window away from the app's page.
 */
export function renderMarkdown(text: string): DocumentFragment {
  const html = markdown.parse(text, { async: false });
  // A fragment straight from the sanitiser spares parsing the same HTML a second time.
  const fragment =
    DOMPurify.sanitize(html, { RETURN_DOM_FRAGMENT: true, FORBID_TAGS: ['form'] }) ?? document.createDocumentFragment();
  // Task items drop their bullet; the page's CSS cannot ask for a list item by its child.
  for (const box of fragment.querySelectorAll('li > input[type="checkbox"]:first-child')) {
    box.parentElement?.classList.add('task-item');
  }
  return fragment;
}

const EXTERNAL_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);

export class PreviewPane {
  readonly element = h('div', { class: 'doc-preview', 'aria-label': '미리보기' });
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
    this.element.replaceChildren(renderMarkdown(text));
  }

  /** Draws the text at the next display frame; asks made before it only count as the last one. */
  request(text: string): void {
    this.pending = text;
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const latest = this.pending;
      this.pending = null;
      if (latest !== null) this.element.replaceChildren(renderMarkdown(latest));
    });
  }

  cancel(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.pending = null;
  }
}
