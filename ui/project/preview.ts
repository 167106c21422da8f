// The live preview: a document's Markdown as sanitised DOM. The rules that keep typing
// quick whatever the document's size:
// - the text is parsed in a worker, never on the page's thread; a keystroke only counts a
//   new version, and the text is read and posted when the worker is free;
// - one parse is in flight at a time; a result for an older version than the newest is
//   dropped and the newest text parsed instead, so the preview catches up after the last
//   keystroke and never shows text older than what it already shows;
// - only the blocks whose source changed are sanitised and put in, between the unchanged
//   blocks before and after them.
import DOMPurify from 'dompurify';
import { h } from '../shell/dom';
import type { ParseRequest, ParseResult } from './preview.worker';

/** What the pane needs of its worker; tests give it a fake one. */
export interface ParserPort {
  postMessage(request: ParseRequest): void;
  onmessage: ((event: MessageEvent<ParseResult>) => void) | null;
}

const startWorker = (): ParserPort =>
  new Worker(new URL('./preview.worker.ts', import.meta.url), { type: 'module', name: 'preview' });

/**
 * One block of Markdown as DOM with nothing active left in it: no script, event attribute
 * or `javascript:` URL of a document ever runs in the window. Forms go too, since
 * submitting one would take the window away from the app's page.
 */
function sanitised(html: string): Node[] {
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
  /** The document line (1-based) where the block starts. */
  line: number;
  nodes: Node[];
}

const EXTERNAL_PROTOCOLS = new Set(['http:', 'https:', 'mailto:']);

const firstElement = (block: Block) => block.nodes.find((node): node is Element => node instanceof Element);

export class PreviewPane {
  readonly element = h('div', { class: 'doc-preview', 'aria-label': '미리보기' });
  /** What the pane shows, block by block in text order. */
  private blocks: Block[] = [];
  private linksKey = '';
  /** The newest version of the text, the one posted last, and whether the worker is busy with it. */
  private version = 0;
  private posted = 0;
  private busy = false;
  private readonly worker: ParserPort;

  /** `source` gives the newest text; it is read only when the worker is free to take it. */
  constructor(
    private readonly source: () => string,
    worker: ParserPort = startWorker(),
  ) {
    this.worker = worker;
    this.worker.onmessage = (event) => this.received(event.data);
    this.element.addEventListener('click', (event) => {
      const link = (event.target as Element | null)?.closest?.('a[href]');
      if (!(link instanceof HTMLAnchorElement)) return;
      // Web and mail links go on to the host, which opens them in the default browser and
      // keeps the window where it is. Any other link (a relative path, a fragment) would
      // lead the window away from its own page.
      if (!EXTERNAL_PROTOCOLS.has(link.protocol)) event.preventDefault();
    });
  }

  /** The text changed: it is parsed as soon as the worker is free. */
  changed(): void {
    this.version++;
    // Busy until the newest text is drawn: assistive technology waits, and so do the end-to-end tests.
    this.element.setAttribute('aria-busy', 'true');
    this.post();
  }

  /** Another document: the pane empties and draws it from scratch. */
  reset(): void {
    this.blocks = [];
    this.linksKey = '';
    this.element.replaceChildren();
    this.changed();
  }

  /** The document line (1-based) of the block at the top of the pane. */
  topLine(): number {
    const top = this.element.getBoundingClientRect().top;
    for (const block of this.blocks) {
      const element = firstElement(block);
      if (element && element.getBoundingClientRect().bottom > top + 1) return block.line;
    }
    return this.blocks[this.blocks.length - 1]?.line ?? 1;
  }

  /** Scrolls so that the block holding the line (1-based) is at the top of the pane. */
  scrollToLine(line: number): void {
    let target: Element | undefined;
    for (const block of this.blocks) {
      if (block.line > line && target) break;
      target = firstElement(block) ?? target;
    }
    if (!target) return;
    this.element.scrollTop += target.getBoundingClientRect().top - this.element.getBoundingClientRect().top;
  }

  private post(): void {
    if (this.busy || this.posted === this.version) return;
    this.busy = true;
    this.posted = this.version;
    this.worker.postMessage({ version: this.version, text: this.source() });
  }

  private received(result: ParseResult): void {
    this.busy = false;
    if (result.version !== this.version) {
      this.post();
      return;
    }
    this.draw(result);
    this.element.setAttribute('aria-busy', 'false');
  }

  private draw({ linksKey, blocks: rendered }: ParseResult): void {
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
    const next = rendered.map(({ raw, line, html }) => {
      const kept = unused.get(raw)?.shift();
      if (!kept) return { raw, line, nodes: sanitised(html) };
      kept.line = line;
      return kept;
    });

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
