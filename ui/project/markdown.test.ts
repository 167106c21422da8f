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

/** A pane over texts given in turn; `show` draws the next and gives what the pane's parts hold, in one element. */
function paneOver() {
  let text = '';
  const pane = new PreviewPane(() => text, new InstantWorker());
  return async (next: string): Promise<HTMLElement> => {
    text = next;
    pane.changed();
    await new Promise<void>((resolve) => {
      const check = () => (pane.element.getAttribute('aria-busy') === 'false' ? resolve() : setTimeout(check, 1));
      check();
    });
    const shown = document.createElement('div');
    for (const part of pane.element.children) shown.append(...[...part.childNodes].map((node) => node.cloneNode(true)));
    return shown;
  };
}

/** The drawn preview of a text. */
const preview = (text: string) => paneOver()(text);

const BLOCK_TAGS = new Set(
  'address article aside blockquote body details dd dialog div dl dt fieldset figcaption figure footer form h1 h2 h3 h4 h5 h6 header hr li main nav ol p pre section summary table tbody td tfoot th thead tr ul'.split(
    ' ',
  ),
);
const VOID_TAGS = new Set(['area', 'br', 'col', 'embed', 'hr', 'img', 'input', 'source', 'wbr']);
const isBlock = (node: Node | null) => node instanceof Element && BLOCK_TAGS.has(node.localName);

/**
 * HTML in a form where two renderings that a reader cannot tell apart are equal, as the
 * CommonMark examples' own checker normalises them: whitespace outside `pre` collapsed, and none
 * beside a block's edges; attributes in order. What the preview adds on purpose goes:
 * the ids of headings, the colours of code and the Tab stop of a code block.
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
      .filter(
        ({ name, value }) =>
          !(name === 'id' && value.startsWith('user-content-') && /^h\d$/.test(node.localName)) &&
          !(name === 'tabindex' && node.localName === 'pre'),
      )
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

/** An example's expected HTML as the preview would show it: through the same sanitiser. */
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

/** A rendering as the CommonMark examples' checker would write it, sanitised as the preview is. */
const html = (text: string) => expected(text);

describe("GitHub's extensions in the preview", () => {
  it.each([
    [
      'a table with its columns aligned',
      '| 왼쪽 | 가운데 | 오른쪽 | 없음 |\n| :-- | :-: | --: | --- |\n| a | b | c | d |',
      '<table><thead><tr><th style="text-align:left">왼쪽</th><th style="text-align:center">가운데</th>' +
        '<th style="text-align:right">오른쪽</th><th>없음</th></tr></thead><tbody><tr><td style="text-align:left">a</td>' +
        '<td style="text-align:center">b</td><td style="text-align:right">c</td><td>d</td></tr></tbody></table>',
    ],
    [
      'task items as check boxes that cannot be changed',
      '- [ ] 할 일\n- [x] 끝난 일\n- 그냥 항목',
      '<ul class="contains-task-list"><li class="task-list-item"><label><input class="task-list-item-checkbox" disabled="" type="checkbox"> 할 일</label></li>' +
        '<li class="task-list-item"><label><input checked="" class="task-list-item-checkbox" disabled="" type="checkbox"> 끝난 일</label></li>' +
        '<li>그냥 항목</li></ul>',
    ],
    ['strikethrough', '~~지운 말~~ 남은 말', '<p><s>지운 말</s> 남은 말</p>'],
    [
      'extended autolinks: www., a bare https:// address and an e-mail address, trailing punctuation left out',
      '보기: www.example.com/a, (https://example.org/b?c=1). 메일 me@example.com 그리고 example.com',
      '<p>보기: <a href="http://www.example.com/a">www.example.com/a</a>, (<a href="https://example.org/b?c=1">https://example.org/b?c=1</a>).' +
        ' 메일 <a href="mailto:me@example.com">me@example.com</a> 그리고 example.com</p>',
    ],
    [
      'footnotes: numbered marks linking to the notes at the end, which link back',
      '본문[^a]과 또[^b], 다시[^a].\n\n[^b]: 둘째\n\n[^a]: 첫째\n\n끝 문단',
      '<p>본문<sup class="footnote-ref"><a href="#fn1" id="fnref1">1</a></sup>과 또' +
        '<sup class="footnote-ref"><a href="#fn2" id="fnref2">2</a></sup>, 다시' +
        '<sup class="footnote-ref"><a href="#fn1" id="fnref1:1">1</a></sup>.</p><p>끝 문단</p>' +
        '<hr class="footnotes-sep"><section class="footnotes"><ol class="footnotes-list">' +
        '<li class="footnote-item" id="fn1"><p>첫째 <a class="footnote-backref" href="#fnref1">↩︎</a> <a class="footnote-backref" href="#fnref1:1">↩︎</a></p></li>' +
        '<li class="footnote-item" id="fn2"><p>둘째 <a class="footnote-backref" href="#fnref2">↩︎</a></p></li></ol></section>',
    ],
  ])('%s', async (_case, text, rendering) => {
    expect(normalised(await preview(text))).toBe(html(rendering));
  });

  it.each([
    ['Hangul kept, spaces to hyphens', '# 설치 방법', ['설치-방법']],
    ['lower case, punctuation dropped', '## Hello, World! `API` (v2)', ['hello-world-api-v2']],
    ['repeats numbered', '# 설치\n\n## 설치\n\n설치\n---\n\n### 설치-1', ['설치', '설치-1', '설치-2', '설치-1-1']],
    ['in blocks and elements too', '> # 인용 제목\n\n<div>\n\n## 안쪽 제목\n\n</div>', ['인용-제목', '안쪽-제목']],
  ])('heading ids as GitHub forms them: %s', async (_case, text, ids) => {
    const headings = [...(await preview(text)).querySelectorAll('h1, h2, h3')];
    expect(headings.map((heading) => heading.id)).toEqual(ids.map((id) => `user-content-${id}`));
  });

  it('renumbers headings whose ids change when an earlier heading goes', async () => {
    const show = paneOver();
    const ids = async (text: string) => [...(await show(text)).querySelectorAll('h1')].map((heading) => heading.id);
    expect(await ids('# 가\n\n# 나\n\n# 가')).toEqual(['user-content-가', 'user-content-나', 'user-content-가-1']);
    expect(await ids('# 나\n\n# 가')).toEqual(['user-content-나', 'user-content-가']);
  });
});

describe('HTML elements over blank lines', () => {
  const readme = [
    '<div align="center">',
    '# 데이스택',
    '<img src="logo.png" alt="로고">',
    '**가볍게** 쓰는 도구',
    '</div>',
    '<details>\n<summary>설치 방법</summary>',
    '1. 받기\n2. 풀기',
    '```sh\nmake\n```',
    '</details>',
    '끝 문단',
  ].join('\n\n');
  const whole =
    '<div align="center"><h1>데이스택</h1><img alt="로고" src="logo.png"><p><strong>가볍게</strong> 쓰는 도구</p></div>' +
    '<details><summary>설치 방법</summary><ol><li>받기</li><li>풀기</li></ol><pre><code class="language-sh">make\n</code></pre></details>' +
    '<p>끝 문단</p>';

  it('keeps an element opened in one block and closed in a later one whole, with the Markdown between inside', async () => {
    expect(normalised(await preview(readme))).toBe(html(whole));
  });

  it('stays whole through edits inside, before and after the element, as a fresh drawing', async () => {
    const show = paneOver();
    await show(readme);
    for (const edit of [
      readme.replace('1. 받기', '1. 받아서'),
      readme.replace('끝 문단', '끝 문단\n\n<div>\n\n새 글'),
      readme.replace('</details>', ''),
      readme.replace('# 데이스택', '# 데이스택\n\n</div>'),
      readme,
    ]) {
      expect(normalised(await show(edit))).toBe(normalised(await preview(edit)));
    }
    expect(normalised(await show(readme))).toBe(html(whole));
  });

  it.each([
    [
      'an element never closed ends with its block',
      '<details>\n<summary>s</summary>\n\n# 밖\n\n문단',
      '<details><summary>s</summary></details><h1>밖</h1><p>문단</p>',
    ],
    ['a closing tag with nothing open is left alone', '</div>\n\n문단', '<p>문단</p>'],
    [
      'one closing tag closes what it closes',
      '<div>\n\n<section>\n\n안\n\n</div>\n\n밖',
      '<div><section><p>안</p></section></div><p>밖</p>',
    ],
    [
      'nested elements are one',
      '<div>\n\n<details>\n\n안\n\n</details>\n\n</div>\n\n밖',
      '<div><details><p>안</p></details></div><p>밖</p>',
    ],
  ])('%s', async (_case, text, rendering) => {
    expect(normalised(await preview(text))).toBe(html(rendering));
  });
});

describe('hostile documents whose elements span blocks', () => {
  const active =
    'script, iframe, style, form, object, embed, [onerror], [onload], [onclick], [onmouseover], [onfocus], [srcdoc]';
  it.each([
    ['a script inside an element opened earlier', '<div>\n\n<script>window.pwned = 1</script>\n\n</div>'],
    ['an event attribute inside', '<details open>\n\n<img src="x" onerror="window.pwned = 1">\n\n</details>'],
    [
      'javascript: links inside',
      '<div>\n\n[a](javascript:window.pwned=1)\n\n<a href="javascript:window.pwned=1">b</a>\n\n</div>',
    ],
    ['an iframe inside', '<div>\n\n<iframe srcdoc="<script>parent.pwned = 1</script>"></iframe>\n\n</div>'],
    ['a style sheet inside', '<div>\n\n<style>body { display: none }</style>\n\n</div>'],
    ['a form inside', '<section>\n\n<form action="https://example.com/"><button>b</button></form>\n\n</section>'],
    ['an svg over blocks', '<svg>\n\n<script>window.pwned = 1</script>\n\n<a href="javascript:1">x</a>\n\n</svg>'],
    [
      'an element opened in one block and a script in a later block it never reaches',
      '<div>\n\n문단\n\n<script>window.pwned = 1</script>',
    ],
    ['a comment hiding a closing tag', '<div>\n\n<!-- </div> -->\n\n<img src=x onerror="window.pwned=1">\n\n</div>'],
  ])('%s: nothing active is drawn', async (_case, text) => {
    const shown = await preview(text);
    expect(shown.querySelectorAll(active)).toHaveLength(0);
    for (const link of shown.querySelectorAll('[href]'))
      expect(link.getAttribute('href')).not.toMatch(/^\s*javascript:/i);
    expect((globalThis as { pwned?: number }).pwned).toBeUndefined();
  });

  it('keeps an unclosed details from taking the rest of the document into it', async () => {
    const shown = await preview('<details>\n\n# 제목\n\n문단\n\n<details>\n<summary>x</summary>');
    expect([...shown.children].map((element) => element.localName)).toEqual(['details', 'h1', 'p', 'details']);
  });
});
