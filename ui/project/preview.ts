// The live preview: a document's Markdown as sanitised DOM. The rules that keep typing
// quick whatever the document's size:
// - the text is parsed in a worker, never on the page's thread; the worker keeps its own
//   copy of the text, so a keystroke posts only its edit, and the worker answers with the
//   blocks that changed, not the thousands of a long document;
// - one parse is in flight at a time; the edits made meanwhile are posted as one when it
//   ends. Every answer keeps the page's copy of the worker's blocks up to date, but one for
//   an older version than the newest is not drawn: the newest is parsed instead, so the
//   preview catches up after the last keystroke and never shows older text than it shows;
// - drawing waits for the page to be idle (a keystroke's frame never carries it), and only
//   the blocks whose source changed are sanitised and put in, between the unchanged blocks
//   before and after them;
// - sanitising runs in slices of a few milliseconds, so a keystroke waits for a slice at
//   most (a whole 200 KB document is thousands of blocks); a newer text arriving meanwhile
//   takes over, keeping what was already sanitised.
import type { ChangeSet } from '@codemirror/state';
import DOMPurify from 'dompurify';
// As text, not in the pages' shared style sheet: only the project window draws code.
import codeColours from 'highlight.js/styles/github-dark.css?inline';
import { h } from '../shell/dom';
import {
  applyBlockChange,
  differingSpan,
  type Edit,
  type ParseRequest,
  type ParseResult,
  type RenderedBlock,
} from './blocks';

/** What the pane needs of its worker; tests give it a fake one. */
export interface ParserPort {
  postMessage(request: ParseRequest): void;
  onmessage: ((event: MessageEvent<ParseResult>) => void) | null;
}

/** A slice of sanitising work never runs longer than this before letting input in. */
const SLICE_MS = 8;
/** Drawing waits for an idle moment, but never longer than this after the parse. */
const IDLE_WAIT_MS = 50;
/** Blocks sanitised in one pass: each pass has a cost of its own, whatever its size. */
const BATCH = 32;

const purifier = DOMPurify(window);
// Set once: the configuration is then not read again for each of thousands of blocks.
purifier.setConfig({ RETURN_DOM_FRAGMENT: true, FORBID_TAGS: ['form', 'style'] });

const startWorker = (): ParserPort =>
  new Worker(new URL('./preview.worker.ts', import.meta.url), { type: 'module', name: 'preview' });

/** Runs `work` with a time budget when the page is idle (or after a short wait at most). */
function whenIdle(work: (budget: number) => void): void {
  if (typeof requestIdleCallback !== 'function') {
    setTimeout(() => work(SLICE_MS));
    return;
  }
  requestIdleCallback(
    (deadline) => work(deadline.didTimeout ? SLICE_MS : Math.min(SLICE_MS, deadline.timeRemaining())),
    { timeout: IDLE_WAIT_MS },
  );
}

/**
 * Markdown's HTML as DOM with nothing active left in it: no script, event attribute or
 * `javascript:` URL of a document ever runs in the window. Forms go too, since submitting
 * one would take the window away from the app's page, and so do style sheets, which would
 * restyle the whole window, not only the document.
 */
export function clean(html: string): DocumentFragment {
  return (purifier.sanitize(html) as unknown as DocumentFragment | null) ?? document.createDocumentFragment();
}

/**
 * Blocks of HTML as DOM, each sanitised as `clean` does. They go through the sanitiser
 * together, each in a wrapper marked with a mark no document can know; when a block's HTML
 * breaks out of its wrapper (an unclosed or stray tag), each is sanitised on its own.
 */
function sanitised(htmls: string[]): Node[][] {
  return sanitisedBlocks(htmls).map((nodes, i) => (htmls[i].includes('<pre') ? reachableCode(nodes) : nodes));
}

/** Code blocks scroll sideways: each is a Tab stop, so the keyboard can scroll it too. */
function reachableCode(nodes: Node[]): Node[] {
  for (const node of nodes) {
    if (!(node instanceof Element)) continue;
    for (const pre of node.matches('pre') ? [node] : node.querySelectorAll('pre')) pre.setAttribute('tabindex', '0');
  }
  return nodes;
}

function sanitisedBlocks(htmls: string[]): Node[][] {
  if (htmls.length > 1) {
    const mark = `${Math.random().toString(36).slice(2)}-`;
    const fragment = clean(htmls.map((html, i) => `<div data-preview-block="${mark}${i}">${html}</div>`).join(''));
    const wrappers = [...fragment.childNodes];
    const intact = (node: Node, i: number) =>
      node instanceof Element && node.tagName === 'DIV' && node.getAttribute('data-preview-block') === `${mark}${i}`;
    if (wrappers.length === htmls.length && wrappers.every(intact)) {
      return wrappers.map((wrapper) => [...wrapper.childNodes]);
    }
  }
  return htmls.map((html) => [...clean(html).childNodes]);
}

const editsOf = (changes: ChangeSet | null): Edit[] => {
  const edits: Edit[] = [];
  changes?.iterChanges((from, to, _fromB, _toB, inserted) => edits.push([from, to, inserted.toString()]));
  return edits;
};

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
  // A Tab stop, so that the keyboard can scroll a long document's preview.
  readonly element = h('div', { class: 'doc-preview', role: 'region', 'aria-label': '미리보기', tabindex: 0 });
  /** What the pane shows, block by block in text order, and under which link definitions. */
  private blocks: Block[] = [];
  private linksKey = '';
  /** The worker's blocks as of its last answer, and the version of the text they are of. */
  private readonly model: RenderedBlock[] = [];
  private modelLinksKey = '';
  private modelVersion = -1;
  /** The newest version of the text, the one posted last, and whether the worker is busy with it. */
  private version = 0;
  private posted = 0;
  private busy = false;
  /** What the next post carries: the whole text, or the edits made since the last post. */
  private whole = true;
  private pending: ChangeSet | null = null;
  /** Whether the last post carried the whole text (a failure then is not retried until the next edit). */
  private postedWhole = false;
  private readonly worker: ParserPort;
  /** Sanitised blocks not yet in the pane, by source; kept while their link definitions hold. */
  private prepared = new Map<string, Node[][]>();
  private preparedLinksKey = '';
  private drawWaiting = false;
  /** A link's target being placed at the top, and for how many frames more (see `scrollToFragment`). */
  private placing: { target: Element; frames: number; still: number } | null = null;

  /** `source` gives the newest text; it is read only when the whole text is posted. */
  constructor(
    private readonly source: () => string,
    worker: ParserPort = startWorker(),
  ) {
    if (!document.getElementById('code-colours')) document.head.append(h('style', { id: 'code-colours' }, codeColours));
    this.worker = worker;
    this.worker.onmessage = (event) => this.received(event.data);
    this.element.addEventListener('click', (event) => {
      const link = (event.target as Element | null)?.closest?.('a[href]');
      if (!(link instanceof HTMLAnchorElement)) return;
      // Web and mail links go on to the host, which opens them in the default browser and
      // keeps the window where it is. Any other link (a relative path, a fragment) would
      // lead the window away from its own page; a fragment scrolls the preview instead.
      if (EXTERNAL_PROTOCOLS.has(link.protocol)) return;
      event.preventDefault();
      const fragment = link.getAttribute('href')!;
      if (fragment.startsWith('#')) this.scrollToFragment(fragment.slice(1));
    });
    for (const type of ['wheel', 'pointerdown', 'keydown']) {
      this.element.addEventListener(type, () => (this.placing = null), { capture: true, passive: true });
    }
  }

  /**
   * Scrolls so that the element a fragment names is at the top of the pane. Headings carry
   * their ids with a prefix, as on GitHub, so that a heading's id never stands for one of
   * the page's own names (and the sanitiser keeps it); `#설치-방법` finds `user-content-설치-방법`.
   */
  private scrollToFragment(fragment: string): void {
    let name = fragment;
    try {
      name = decodeURIComponent(fragment);
    } catch {
      // A stray % is taken as written.
    }
    const wanted = [`user-content-${name}`, name, `user-content-${name.toLowerCase()}`, name.toLowerCase()];
    const named = [...this.element.querySelectorAll('[id]')];
    const target = wanted.map((id) => named.find((element) => element.id === id)).find(Boolean);
    if (!target) return;
    // Parts out of view have an estimated height until the frames after the scroll draw them,
    // which moves the target or leaves the pane too short to scroll to it: it is placed again
    // each frame until it stayed in place for a few, for a second at most, and not after the
    // user scrolled.
    const placing = { target, frames: 60, still: 0 };
    this.placing = placing;
    const place = () => {
      if (this.placing !== placing) return;
      const off = target.getBoundingClientRect().top - this.element.getBoundingClientRect().top;
      if (Math.abs(off) >= 1) {
        this.element.scrollTop += off;
        placing.still = 0;
      } else {
        placing.still++;
      }
      if (placing.still === 4 || --placing.frames === 0) this.placing = null;
      else requestAnimationFrame(place);
    };
    place();
  }

  /**
   * The text changed, by `changes` when given (then every change since the last `reset`
   * must come here), else in a way the pane does not know: the whole text is posted again.
   */
  changed(changes?: ChangeSet): void {
    this.version++;
    if (changes && !this.whole) {
      this.pending = this.pending ? this.pending.compose(changes) : changes;
    } else {
      this.whole = true;
      this.pending = null;
    }
    // Busy until the newest text is drawn: assistive technology waits, and so do the end-to-end tests.
    this.setBusy(true);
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

  /** Only a change of the attribute is written: each write is a mutation of the page. */
  private setBusy(busy: boolean): void {
    if (this.element.getAttribute('aria-busy') !== String(busy)) this.element.setAttribute('aria-busy', String(busy));
  }

  private post(): void {
    if (this.busy || this.posted === this.version) return;
    this.busy = true;
    this.posted = this.version;
    this.postedWhole = this.whole;
    this.worker.postMessage(
      this.whole
        ? { version: this.version, text: this.source() }
        : { version: this.version, edits: editsOf(this.pending) },
    );
    this.whole = false;
    this.pending = null;
  }

  private received(result: ParseResult): void {
    this.busy = false;
    if ('failed' in result) {
      // The worker dropped its text: it gets the whole text again, once per edit at most.
      this.whole = true;
      this.pending = null;
      if (this.postedWhole) return;
      this.posted = 0;
      this.post();
      return;
    }
    applyBlockChange(this.model, result);
    this.modelLinksKey = result.linksKey;
    this.modelVersion = result.version;
    if (result.version !== this.version) {
      this.post();
      return;
    }
    this.drawSoon();
  }

  private drawSoon(): void {
    if (this.drawWaiting) return;
    this.drawWaiting = true;
    whenIdle((budget) => {
      this.drawWaiting = false;
      this.prepare(budget);
    });
  }

  /** Sanitises the blocks the pane lacks for the newest text, a slice at a time, then puts them in. */
  private prepare(budget: number): void {
    // A newer text is on its way; drawing waits for it.
    if (this.modelVersion !== this.version) return;
    const sliceEnd = performance.now() + budget;
    if (this.modelLinksKey !== this.preparedLinksKey) {
      this.prepared.clear();
      this.preparedLinksKey = this.modelLinksKey;
    }
    const old = this.modelLinksKey === this.linksKey ? this.blocks : [];
    const span = differingSpan(old, this.model, (a, b) => a.raw === b.raw);
    const inPane = new Map<string, number>();
    for (let i = span.start; i < span.beforeEnd; i++) inPane.set(old[i]!.raw, (inPane.get(old[i]!.raw) ?? 0) + 1);
    const ready = new Map<string, number>();
    const missing: RenderedBlock[] = [];
    for (let i = span.start; i < span.afterEnd; i++) {
      const block = this.model[i]!;
      const shown = inPane.get(block.raw) ?? 0;
      if (shown > 0) {
        inPane.set(block.raw, shown - 1);
        continue;
      }
      const left = ready.get(block.raw) ?? this.prepared.get(block.raw)?.length ?? 0;
      ready.set(block.raw, Math.max(left - 1, 0));
      if (left === 0) missing.push(block);
    }
    for (let at = 0; at < missing.length; at += BATCH) {
      if (at > 0 && performance.now() > sliceEnd) {
        this.drawSoon();
        return;
      }
      const batch = missing.slice(at, at + BATCH);
      sanitised(batch.map((block) => block.html)).forEach((nodes, i) => {
        const { raw } = batch[i]!;
        const same = this.prepared.get(raw);
        if (same) same.push(nodes);
        else this.prepared.set(raw, [nodes]);
      });
    }
    this.draw(span);
    this.setBusy(false);
    // The pane's style and layout are worked out now, while the page is idle, not in the next
    // frame, which may be a keystroke's.
    this.element.getBoundingClientRect();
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
   * Puts the newest blocks in the pane: the blocks that match at both ends stay as they
   * are, those between are taken from the pane where their source is unchanged, else from
   * the prepared ones.
   */
  private draw({ start, beforeEnd: oldEnd, afterEnd: nextEnd }: ReturnType<typeof differingSpan>): void {
    if (this.modelLinksKey !== this.linksKey) {
      this.linksKey = this.modelLinksKey;
      this.blocks = [];
      this.element.replaceChildren();
    }
    const old = this.blocks;
    const unused = new Map<string, Block[]>();
    for (const block of old.slice(start, oldEnd)) {
      for (const node of block.nodes) node.parentNode?.removeChild(node);
      const same = unused.get(block.raw);
      if (same) same.push(block);
      else unused.set(block.raw, [block]);
    }
    const middle = this.model.slice(start, nextEnd).map(({ raw, line }): Block => {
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
    this.blocks.forEach((block, i) => (block.line = this.model[i]!.line));
    this.prepared.clear();
  }
}
