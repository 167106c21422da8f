import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appSession, waitFor, waitVisible } from './harness.mjs';

// A README as people paste it from a project page: a centred block with a heading, a
// details block with Markdown inside, coloured code, and a link to a heading far below.
const filler = (from) =>
  Array.from({ length: 40 }, (_, i) => `### 구역 ${from + i}\n\n문단 ${from + i}: 오늘 할 일을 정리합니다.`);
const readme = [
  '<div align="center">',
  '# 데이스택',
  '**가볍게** 쓰는 도구',
  '</div>',
  '설치는 [보기](#설치-방법)를 따릅니다.',
  '<details>\n<summary>자세히</summary>',
  '- 안쪽 *항목*\n- 둘째 항목',
  '</details>',
  '```cpp\nint main() { return 0; }\n```',
  ...filler(0),
  '## 설치 방법',
  ...filler(40),
].join('\n\n');

const seed = {
  store: {
    project: { projects: [{ id: 'p-1', name: '읽기', docs: [{ id: 'd-1', name: 'README', content: readme }] }] },
  },
};

describe('project preview of a README from a project page', () => {
  let app;
  let page;
  appSession({ seed }, async (started) => {
    app = started;
    page = await app.page('project');
    await app.click('main', '[data-label="project"]');
    await waitVisible(app, 'project', true);
    await waitFor(
      () => page.evaluate(() => document.querySelector('.doc-preview')?.getAttribute('aria-busy') === 'false'),
      'the preview drawn',
    );
  });

  it('shows the centred heading and the details block whole, with the Markdown inside them', async () => {
    const shown = await page.evaluate(() => {
      const centred = document.querySelector('.doc-preview div[align="center"]');
      const heading = centred?.querySelector('h1');
      const text = document.createRange();
      text.selectNodeContents(heading);
      const box = heading.getBoundingClientRect();
      const words = text.getBoundingClientRect();
      const details = document.querySelector('.doc-preview details');
      return {
        centred: [...centred.children].map((element) => element.localName),
        // Centred: as much room on the left of the heading's text as on its right.
        margins: Math.abs(words.left - box.left - (box.right - words.right)) < 2,
        details: [...details.children].map((element) => element.localName),
        items: [...details.querySelectorAll('li')].map((item) => item.innerHTML),
        after: details.nextElementSibling?.localName,
      };
    });
    assert.deepEqual(shown, {
      centred: ['h1', 'p'],
      margins: true,
      details: ['summary', 'ul'],
      items: ['안쪽 <em>항목</em>', '둘째 항목'],
      after: 'pre',
    });
  });

  it("draws a code keyword in its colour, not in the code block's grey, in the project window only", async () => {
    const colours = await page.evaluate(() => {
      const code = document.querySelector('.doc-preview pre code.language-cpp');
      const keyword = code.querySelector('.hljs-keyword');
      return { keyword: getComputedStyle(keyword).color, code: getComputedStyle(code).color };
    });
    assert.deepEqual(colours, { keyword: 'rgb(255, 123, 114)', code: 'rgb(227, 230, 236)' });
    const dock = await app.page('main');
    assert.equal(await dock.evaluate(() => document.getElementById('code-colours')), null);
  });

  it('scrolls the preview to a heading when its link is clicked, and stays on the page', async () => {
    const offset = () =>
      page.evaluate(() => {
        const heading = document.getElementById('user-content-설치-방법');
        const pane = document.querySelector('.doc-preview');
        return heading.getBoundingClientRect().top - pane.getBoundingClientRect().top;
      });
    const where = () => page.evaluate(() => ({ view: document.documentElement.dataset.view, url: location.href }));
    const before = await where();
    assert.ok((await offset()) > 500, 'the heading starts out of view');
    // The link's fragment comes out percent-encoded, as CommonMark writes it.
    await app.click('project', '.doc-preview a[href="#%EC%84%A4%EC%B9%98-%EB%B0%A9%EB%B2%95"]');
    await waitFor(async () => Math.abs(await offset()) < 2, 'the heading at the top of the preview');
    assert.deepEqual(await where(), before);
  });
});
