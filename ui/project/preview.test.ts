import { describe, expect, it, vi } from 'vitest';
import { renderBlocks } from './markdown';
import { PreviewPane, type ParserPort } from './preview';
import type { ParseRequest, ParseResult } from './preview.worker';

// DOMPurify under happy-dom drops a fragment's first element; the real page's sanitising
// is checked end to end against a hostile document.
vi.mock('dompurify', () => ({
  default: {
    sanitize: (html: string) => {
      const template = document.createElement('template');
      template.innerHTML = html;
      return template.content;
    },
  },
}));

/** A worker that answers only when told to, in any order, by rendering as the real one does. */
class HeldWorker implements ParserPort {
  onmessage: ((event: MessageEvent<ParseResult>) => void) | null = null;
  readonly requests: ParseRequest[] = [];
  private readonly cache = new Map<string, string>();
  private linksKey = '';

  postMessage(request: ParseRequest): void {
    this.requests.push(request);
  }

  /** Answers the oldest request still waiting. */
  answer(): void {
    const { version, text } = this.requests.shift()!;
    const rendering = renderBlocks(text, this.cache, this.linksKey);
    this.linksKey = rendering.linksKey;
    this.onmessage?.({ data: { version, ...rendering } } as MessageEvent<ParseResult>);
  }
}

function paneOver(initial: string) {
  let text = initial;
  const worker = new HeldWorker();
  const pane = new PreviewPane(() => text, worker);
  return {
    pane,
    worker,
    type: (next: string) => {
      text = next;
      pane.changed();
    },
  };
}

describe('preview pane', () => {
  it('drops a parse of older text than the editor holds and parses the newest text instead', () => {
    const { pane, worker, type } = paneOver('one');
    pane.changed();
    type('one two');
    type('one two three');
    // One parse in flight at a time: the keystrokes made during it wait as one newest version.
    expect(worker.requests.map((r) => r.text)).toEqual(['one']);
    worker.answer();
    expect(pane.element.innerHTML).toBe('');
    expect(worker.requests.map((r) => r.text)).toEqual(['one two three']);
    worker.answer();
    expect(pane.element.innerHTML).toBe('<p>one two three</p>\n');
    expect(worker.requests).toEqual([]);
  });

  it('replaces only the blocks that changed and ends as a fresh drawing of the whole text', () => {
    const { pane, worker, type } = paneOver('A\n\nB\n\n- one\n- two');
    pane.changed();
    worker.answer();
    const [first, , list] = pane.element.children;
    expect(list?.tagName).toBe('UL');
    type('A\n\nB changed\n\n- one\n- two');
    worker.answer();
    expect(pane.element.children[0]).toBe(first);
    expect(pane.element.children[2]).toBe(list);

    const fresh = paneOver('A\n\nB changed\n\n- one\n- two');
    fresh.pane.changed();
    fresh.worker.answer();
    expect(pane.element.innerHTML).toBe(fresh.pane.element.innerHTML);
  });
});

describe('rendered blocks', () => {
  it('colours fenced code of a known language and leaves other code as it is', () => {
    const { blocks } = renderBlocks(
      '```js\nconst a = 1;\n```\n\n```nolang\n<b>\n```\n\n```\nplain\n```',
      new Map(),
      '',
    );
    expect(blocks[0]!.html).toContain('<code class="hljs language-js">');
    expect(blocks[0]!.html).toMatch(/<span class="hljs-keyword">const<\/span>/);
    expect(blocks[1]!.html).not.toContain('hljs');
    expect(blocks[1]!.html).toContain('&lt;b&gt;');
    expect(blocks[2]!.html).toBe('<pre><code>plain\n</code></pre>\n');
  });

  it('knows the line where each block starts', () => {
    const { blocks } = renderBlocks('# T\n\npara\ngraph\n\n\n- a\n- b\n\n> q', new Map(), '');
    expect(blocks.map((b) => [b.line, b.raw.trim().split('\n')[0]])).toEqual([
      [1, '# T'],
      [3, 'para'],
      [7, '- a'],
      [10, '> q'],
    ]);
  });
});
