// The live preview: a document's Markdown as sanitised DOM. The rules that keep typing
// quick whatever the document's size:
// - the text is parsed in a worker, never on the page's thread; a keystroke only counts a
//   new version, and the text is read and posted when the worker is free;
// - one parse is in flight at a time; a result for an older version than the newest is
//   dropped and the newest text parsed instead, so the preview catches up after the last
//   keystroke and never shows text older than what it already shows;
// - only the blocks whose source changed are sanitised and put in, between the unchanged
//   blocks before and after them;
// - sanitising runs in slices of a few milliseconds, so a keystroke waits for a slice at
//   most (a whole 200 KB document is thousands of blocks); a newer result arriving
//   meanwhile takes over, keeping what was already sanitised.
import DOMPurify from 'dompurify';
import { h } from '../shell/dom';
import type { ParseRequest, ParseResult } from './preview.worker';

/** What the pane needs of its worker; tests give it a fake one. */
export interface ParserPort {
  postMessage(request: ParseRequest): void;
  onmessage: ((event: MessageEvent<ParseResult>) => void) | null;
}

/** A slice of sanitising work never runs longer than this before letting input in. */
const SLICE_MS = 8;

const purifier = DOMPurify(window);
// Set once: the configuration is then not read again for each of thousands of blocks.
purifier.setConfig({ RETURN_DOM_FRAGMENT: true, FORBID_TAGS: ['form'] });

const startWorker = (): ParserPort =>
  new Worker(new URL('./preview.worker.ts', import.meta.url), { type: 'module', name: 'preview' });

/**
 * One block of Markdown as DOM with nothing active left in it: no script, event attribute
 * or `javascript:` URL of a document ever runs in the window. Forms go too, since
 * submitting one would take the window away from the app's page.
 */
function sanitised(html: string): Node[] {
  const fragment = (purifier.sanitize(html) as unknown as DocumentFragment | null) ?? document.createDocumentFragment();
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
  /** The part of the pane that holds the block's nodes. */
  part?: HTMLElement;
}

/** Blocks per part when parts are made afresh; an edit adds its few blocks to the part where they land. */
const PART_SIZE = 32;
const FEW_BLOCKS = 8;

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
  /** Sanitised blocks not yet in the pane, by source; kept while their link definitions hold. */
  private prepared = new Map<string, Node[][]>();
  private preparedLinksKey = '';
  /** The result being prepared, if any; a newer one replaces it. */
  private preparing: ParseResult | null = null;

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
    this.preparing = null;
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
    const slicing = this.preparing !== null;
    this.preparing = result;
    if (!slicing) this.prepare();
  }

  /** Sanitises the new blocks of the newest result, a slice at a time, then puts them in. */
  private prepare(): void {
    const result = this.preparing;
    if (!result) return;
    if (result.linksKey !== this.preparedLinksKey) {
      this.prepared.clear();
      this.preparedLinksKey = result.linksKey;
    }
    const shown = new Map<string, number>();
    if (result.linksKey === this.linksKey) {
      for (const block of this.blocks) shown.set(block.raw, (shown.get(block.raw) ?? 0) + 1);
    }
    const sliceEnd = performance.now() + SLICE_MS;
    for (const { raw, html } of result.blocks) {
      const inPane = shown.get(raw) ?? 0;
      if (inPane > 0) {
        shown.set(raw, inPane - 1);
        continue;
      }
      const ready = this.prepared.get(raw);
      if (ready && ready.length > 0) continue;
      if (performance.now() > sliceEnd) {
        setTimeout(() => this.prepare());
        return;
      }
      this.prepared.set(raw, [sanitised(html)]);
    }
    this.preparing = null;
    this.draw(result);
    this.element.setAttribute('aria-busy', String(result.version !== this.version));
  }

  /** Puts every block into parts made afresh. */
  private repack(): void {
    const parts: HTMLElement[] = [];
    for (let i = 0; i < this.blocks.length; i += PART_SIZE) {
      const part = h('div', { class: 'preview-part' });
      for (const block of this.blocks.slice(i, i + PART_SIZE)) {
        part.append(...block.nodes);
        block.part = part;
      }
      parts.push(part);
    }
    this.element.replaceChildren(...parts);
  }

  /**
   * Puts a result in the pane: the blocks that match at both ends stay as they are, those
   * between are taken from the pane where their source is unchanged, else from the
   * prepared ones.
   */
  private draw({ linksKey, blocks: rendered }: ParseResult): void {
    if (linksKey !== this.linksKey) {
      this.linksKey = linksKey;
      this.blocks = [];
      this.element.replaceChildren();
    }
    const old = this.blocks;
    let start = 0;
    while (start < old.length && start < rendered.length && old[start]!.raw === rendered[start]!.raw) start++;
    let oldEnd = old.length;
    let nextEnd = rendered.length;
    while (oldEnd > start && nextEnd > start && old[oldEnd - 1]!.raw === rendered[nextEnd - 1]!.raw) {
      oldEnd--;
      nextEnd--;
    }
    const unused = new Map<string, Block[]>();
    for (const block of old.slice(start, oldEnd)) {
      for (const node of block.nodes) node.parentNode?.removeChild(node);
      const same = unused.get(block.raw);
      if (same) same.push(block);
      else unused.set(block.raw, [block]);
    }
    const middle = rendered.slice(start, nextEnd).map(({ raw, line }): Block => {
      const kept = unused.get(raw)?.shift();
      if (kept) return kept;
      const nodes = this.prepared.get(raw)?.pop() ?? [];
      return { raw, line, nodes };
    });
    this.blocks = [...old.slice(0, start), ...middle, ...old.slice(oldEnd)];
    if (middle.length > FEW_BLOCKS) {
      this.repack();
    } else {
      for (const block of old.slice(start, oldEnd)) if (block.part && !block.part.hasChildNodes()) block.part.remove();
      const after = old.slice(oldEnd).find((block) => block.nodes.length > 0);
      const before = old
        .slice(0, start)
        .reverse()
        .find((block) => block.nodes.length > 0);
      let part = after?.part ?? before?.part;
      if (!part) part = this.element.appendChild(h('div', { class: 'preview-part' }));
      const inserted = document.createDocumentFragment();
      for (const block of middle) {
        inserted.append(...block.nodes);
        block.part = part;
      }
      part.insertBefore(inserted, after?.nodes[0] ?? null);
    }
    this.blocks.forEach((block, i) => (block.line = rendered[i]!.line));
    this.prepared.clear();
  }
}
