import { ChangeSet } from '@codemirror/state';
import { describe, expect, it, vi } from 'vitest';
import { applyBlockChange, type ParseRequest, type ParseResult, type RenderedBlock } from './blocks';
import { lexWhole, PreviewParser, relex, renderBlocks, type Lexed } from './markdown';
import { PreviewPane, type ParserPort } from './preview';

// DOMPurify under happy-dom drops a fragment's first element; the real page's sanitising
// is checked end to end against a hostile document.
vi.mock('dompurify', () => ({
  default: () => ({
    setConfig: () => {},
    sanitize: (html: string) => {
      const template = document.createElement('template');
      template.innerHTML = html;
      return template.content;
    },
  }),
}));

/** A worker that answers only when told to, with the real worker's parser. */
class HeldWorker implements ParserPort {
  onmessage: ((event: MessageEvent<ParseResult>) => void) | null = null;
  readonly requests: ParseRequest[] = [];
  private readonly parser = new PreviewParser();

  postMessage(request: ParseRequest): void {
    this.requests.push(request);
  }

  /** Answers the oldest request still waiting, or fails it as a worker that lost its text would. */
  answer(failing = false): void {
    const request = this.requests.shift()!;
    const result: ParseResult = failing ? { version: request.version, failed: true } : this.parser.handle(request);
    this.onmessage?.({ data: result } as MessageEvent<ParseResult>);
  }
}

/** The pane's blocks as elements, whatever parts hold them. */
const blocksOf = (pane: PreviewPane) => [...pane.element.querySelectorAll('.preview-part > *')];
const htmlOf = (pane: PreviewPane) => blocksOf(pane).map((element) => element.outerHTML);

/** Drawing waits for an idle moment and goes in slices between tasks. */
const drawn = (pane: PreviewPane) => vi.waitFor(() => expect(pane.element.getAttribute('aria-busy')).toBe('false'));
const settled = () => new Promise((resolve) => setTimeout(resolve, 100));

/** The edit from one text to another, as the editor reports it. */
function changeBetween(before: string, after: string): ChangeSet {
  let start = 0;
  while (start < before.length && start < after.length && before[start] === after[start]) start++;
  let end = 0;
  while (
    end < before.length - start &&
    end < after.length - start &&
    before[before.length - 1 - end] === after[after.length - 1 - end]
  )
    end++;
  return ChangeSet.of(
    { from: start, to: before.length - end, insert: after.slice(start, after.length - end) },
    before.length,
  );
}

function paneOver(initial: string) {
  let text = initial;
  const worker = new HeldWorker();
  const pane = new PreviewPane(() => text, worker);
  return {
    pane,
    worker,
    type: (next: string) => {
      const changes = changeBetween(text, next);
      text = next;
      pane.changed(changes);
    },
    /** The whole text parsed and drawn. */
    async start() {
      pane.changed();
      worker.answer();
      await drawn(pane);
    },
    /** An edit typed, parsed and drawn. */
    async edit(next: string) {
      this.type(next);
      worker.answer();
      await drawn(pane);
    },
  };
}

async function freshDrawing(text: string) {
  const fresh = paneOver(text);
  await fresh.start();
  return htmlOf(fresh.pane);
}

describe('preview pane', () => {
  it('posts edits, drops a parse of older text than the editor holds and parses the newest text instead', async () => {
    const { pane, worker, type } = paneOver('one');
    pane.changed();
    type('one two');
    type('one two three');
    // One parse in flight at a time: the keystrokes made during it are posted together after it.
    expect(worker.requests).toEqual([{ version: 1, text: 'one' }]);
    worker.answer();
    expect(worker.requests).toEqual([{ version: 3, edits: [[3, 3, ' two three']] }]);
    await settled();
    expect(htmlOf(pane)).toEqual([]);
    expect(pane.element.getAttribute('aria-busy')).toBe('true');
    worker.answer();
    await drawn(pane);
    expect(htmlOf(pane)).toEqual(['<p>one two three</p>']);
    expect(worker.requests).toEqual([]);
  });

  it('sends the whole text again when the worker lost it', async () => {
    const { pane, worker, type } = paneOver('first\n\nsecond');
    pane.changed();
    worker.answer();
    type('first\n\nsecond!');
    worker.answer(true);
    expect(worker.requests).toEqual([{ version: 2, text: 'first\n\nsecond!' }]);
    worker.answer();
    await drawn(pane);
    expect(htmlOf(pane)).toEqual(await freshDrawing('first\n\nsecond!'));
  });

  it('replaces only the blocks that changed and ends as a fresh drawing of the whole text', async () => {
    const preview = paneOver('A\n\nB\n\n- one\n- two');
    const { pane } = preview;
    await preview.start();
    const [first, , list] = blocksOf(pane);
    expect(list?.tagName).toBe('UL');
    await preview.edit('A\n\nB changed\n\n- one\n- two');
    expect(blocksOf(pane)[0]).toBe(first);
    expect(blocksOf(pane)[2]).toBe(list);
    expect(htmlOf(pane)).toEqual(await freshDrawing('A\n\nB changed\n\n- one\n- two'));
  });

  it('draws each of several identical new blocks', async () => {
    const preview = paneOver('A');
    await preview.start();
    await preview.edit('A\n\nnew\n\nnew\n\nnew');
    expect(htmlOf(preview.pane)).toEqual(['<p>A</p>', '<p>new</p>', '<p>new</p>', '<p>new</p>']);
  });

  it('keeps every other block in place when a block whose source repeats is edited', async () => {
    const text = (first: string) => [first, 'same', 'x', 'same', 'y', 'same'].join('\n\n');
    const preview = paneOver(text('same'));
    await preview.start();
    const before = blocksOf(preview.pane);
    await preview.edit(text('edited'));
    const after = blocksOf(preview.pane);
    expect(after[0]?.textContent).toBe('edited');
    expect(after.slice(1).every((element, i) => element === before[i + 1])).toBe(true);
  });

  it('draws blocks sanitised together as each on its own, also when one breaks out of its place', async () => {
    const blocks = ['a', '<div>\nopen', 'b', '</div>', 'c', '<table><tr><td>cell', 'd', ...'efghij'];
    const preview = paneOver(blocks.join('\n\n'));
    await preview.start();
    const alone = renderBlocks(lexWhole(blocks.join('\n\n')), new Map(), '').blocks.map(({ html }) => {
      const template = document.createElement('template');
      template.innerHTML = html;
      return [...template.content.children].map((element) => element.outerHTML);
    });
    expect(htmlOf(preview.pane)).toEqual(alone.flat());
  });
});

describe('preview parts', () => {
  it('keeps a long document in parts of a few dozen blocks, and an edit in the part it lands in', async () => {
    const paragraphs = Array.from({ length: 100 }, (_, i) => `p${i}`);
    const preview = paneOver(paragraphs.join('\n\n'));
    const { pane } = preview;
    await preview.start();
    const parts = [...pane.element.children];
    expect(parts.map((part) => part.childElementCount)).toEqual([32, 32, 32, 4]);
    paragraphs.splice(40, 1, 'new', 'blocks');
    await preview.edit(paragraphs.join('\n\n'));
    expect([...pane.element.children]).toEqual(parts);
    expect(parts.map((part) => part.childElementCount)).toEqual([32, 33, 32, 4]);
    expect(blocksOf(pane).map((element) => element.textContent)).toEqual(paragraphs);
    paragraphs.splice(97, 4);
    await preview.edit(paragraphs.join('\n\n'));
    expect(pane.element.children).toHaveLength(3);
  });
});

describe('rendered blocks', () => {
  it('colours fenced code of a known language and leaves other code as it is', () => {
    const { blocks } = renderBlocks(
      lexWhole('```js\nconst a = 1;\n```\n\n```nolang\n<b>\n```\n\n```\nplain\n```'),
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
    const { blocks } = renderBlocks(lexWhole('# T\n\npara\ngraph\n\n\n- a\n- b\n\n> q'), new Map(), '');
    expect(blocks.map((b) => [b.line, b.raw.trim().split('\n')[0]])).toEqual([
      [1, '# T'],
      [3, 'para'],
      [7, '- a'],
      [10, '> q'],
    ]);
  });
});

describe('lexing again around a change', () => {
  const base = [
    '# 제목',
    '첫 문단\n둘째 줄',
    '- 하나\n- 둘',
    '```js\nconst a = 1;\n```',
    '> 인용',
    '[참조]: https://example.com/',
    '[참조] 링크 문단',
    '| a | b |\n| - | - |\n| 1 | 2 |',
    '<details>',
    '안쪽 문단',
    '</details>',
    '각주 단 문단[^1]',
    '[^1]: 각주',
    '끝 문단',
  ].join('\n\n');
  const at = (needle: string) => base.indexOf(needle);
  it.each<[string, number, number, string]>([
    ['typing inside a paragraph', at('둘째'), 0, '셋'],
    ['typing at the very end', base.length, 0, ' 더'],
    ['typing at the very start', 0, 0, '#'],
    ['removing the blank line that parts two blocks', at('- 하나') - 2, 1, ''],
    ['opening a fence that runs to the end', at('> 인용'), 0, '```\n'],
    ['closing a list with a paragraph line', at('- 둘') + 3, 0, '\n\n바깥'],
    ['underlining a paragraph into a heading', at('첫 문단') + 8, 0, '\n==='],
    ['changing a link definition', at('example'), 7, 'other'],
    ['typing a definition into a paragraph', at('끝 문단'), 0, '[새]: https://x.org/\n\n'],
    ['deleting across three blocks', at('둘째'), at('> 인용') - at('둘째'), ''],
    ['turning a table row into a paragraph', at('| 1 |'), 0, '\n'],
    ['writing line breaks as CRLF', at('끝'), 0, '한 줄\r\n두 줄\r\n\r\n'],
    ['typing inside an element over blocks', at('안쪽'), 0, '더 '],
    ['closing an element over blocks early', at('안쪽'), 0, '</details>\n\n'],
    ['typing a footnote mark', at('끝 문단'), 0, '[^1] '],
    ['typing after the footnotes', base.length, 0, '\n\n더'],
  ])('%s: the same tokens as lexing the whole text', (_case, from, removed, inserted) => {
    const after = base.slice(0, from) + inserted + base.slice(from + removed);
    const whole = lexWhole(after);
    const again = relex(lexWhole(base), after);
    const shape = (lexed: Lexed) => lexed.units.map((unit) => [unit.kind, unit.raw, unit.tokens.map((t) => t.type)]);
    expect(shape(again)).toEqual(shape(whole));
    expect(again.starts).toEqual(whole.starts);
    expect(again.lines).toEqual(whole.lines);
    expect(again.linksKey).toEqual(whole.linksKey);
    expect(renderBlocks(again, new Map(), '')).toEqual(renderBlocks(whole, new Map(), ''));

    // The worker told of the edit and of its undoing: the page's copy of its blocks is a whole rendering each time.
    const parser = new PreviewParser();
    const copy: RenderedBlock[] = [];
    const told = (request: ParseRequest) => {
      const result = parser.handle(request);
      if ('failed' in result) throw new Error('the parser failed');
      applyBlockChange(copy, result);
      return copy.map(({ raw, line, html }) => ({ raw, line, html }));
    };
    const rendered = (text: string) => renderBlocks(lexWhole(text), new Map(), '').blocks;
    expect(told({ version: 1, text: base })).toEqual(rendered(base));
    const normalisedInsert = inserted.replace(/\r\n?/g, '\n');
    expect(told({ version: 2, edits: [[from, from + removed, normalisedInsert]] })).toEqual(rendered(after));
    const undo = base.slice(from, from + removed);
    expect(told({ version: 3, edits: [[from, from + normalisedInsert.length, undo]] })).toEqual(rendered(base));
  });
});
