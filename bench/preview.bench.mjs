// Typing in split mode on a 200 KB document, in the real project window: the time from
// the input event to the redrawn preview, against the Markdown renderer alone on the same
// text in the same page. Also counts the preview draws made for a burst of keystrokes
// that arrive within one display frame.
import { readFile } from 'node:fs/promises';
import { launchApp, startDisplay, waitFor } from '../e2e/harness.mjs';

const ROUNDS = 7;
const SAMPLES_PER_ROUND = 5;

/** About 200 KB of everyday Markdown: headings, paragraphs, lists, tasks, quotes, code and tables. */
function largeDocument(targetBytes = 200 * 1024) {
  const block = (i) =>
    [
      `## 구역 ${i}`,
      `문단 ${i}: 오늘 할 일을 정리합니다. *강조*와 **굵게**, \`inline code\`, [링크](https://example.com/${i}).`,
      '- 첫째 항목\n- 둘째 항목\n  - 안쪽 항목',
      '- [ ] 할 일\n- [x] 끝난 일',
      '> 인용문 한 줄과\n> 또 한 줄',
      '```js\nfunction add(a, b) {\n  return a + b;\n}\n```',
      '| 이름 | 값 |\n| --- | --- |\n| a | 1 |\n| b | 2 |',
      '',
    ].join('\n\n');
  let text = '# 큰 문서\n\n';
  for (let i = 0; Buffer.byteLength(text) < targetBytes; i++) text += block(i);
  return text;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const markedSource = await readFile(new URL('../ui/node_modules/marked/lib/marked.umd.js', import.meta.url), 'utf8');

const screen = await startDisplay();
const content = largeDocument();
const app = await launchApp(screen.display, {
  seed: {
    store: { project: { projects: [{ id: 'p-1', name: '벤치', docs: [{ id: 'd-1', name: '큰 문서', content }] }] } },
  },
});
try {
  const page = await app.page('project');
  // Frames run only while the window is on screen.
  await page.evaluate(() => window.daystack.platform('window_show'));
  await waitFor(async () => (await app.window('project')).viewable, 'the project window');
  // The renderer on its own, loaded into the same page for the baseline.
  await page.addScriptTag({ content: markedSource });

  /** Milliseconds from an input event to the end of the preview draw it causes. */
  const typing = () =>
    page.evaluate(async () => {
      const area = document.querySelector('.doc-text');
      const pane = document.querySelector('.doc-preview');
      const drawn = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          observer.disconnect();
          resolve(performance.now());
        });
        observer.observe(pane, { childList: true });
      });
      area.value += 'x';
      const start = performance.now();
      area.dispatchEvent(new Event('input', { bubbles: true }));
      return (await drawn) - start;
    });
  const rendererAlone = () =>
    page.evaluate(() => {
      const text = document.querySelector('.doc-text').value + 'x';
      const start = performance.now();
      window.marked.parse(text, { gfm: true, breaks: false, pedantic: false });
      return performance.now() - start;
    });

  const subject = [];
  const baseline = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < SAMPLES_PER_ROUND; i++) {
      subject.push(await typing());
      baseline.push(await rendererAlone());
    }
  }
  const ratios = subject.map((value, i) => value / baseline[i]);
  const fmt = (value) => value.toFixed(2);
  console.log(
    `typing to preview: ${fmt(median(ratios))}x (median), min ${fmt(Math.min(...ratios))}x, max ${fmt(Math.max(...ratios))}x` +
      ` over ${ratios.length} alternated runs — input event to drawn preview vs marked.parse alone, ${Math.round(content.length / 1024)} K characters`,
  );
  console.log(
    `  medians: typing to preview ${fmt(median(subject))} ms, marked.parse alone ${fmt(median(baseline))} ms`,
  );

  // Ten keystrokes within one frame make one draw.
  const draws = await page.evaluate(async () => {
    const area = document.querySelector('.doc-text');
    const pane = document.querySelector('.doc-preview');
    let count = 0;
    const observer = new MutationObserver(() => count++);
    observer.observe(pane, { childList: true });
    for (let i = 0; i < 10; i++) {
      area.value += 'y';
      area.dispatchEvent(new Event('input', { bubbles: true }));
    }
    for (let frame = 0; frame < 3; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
    observer.disconnect();
    return count;
  });
  console.log(`  preview draws for 10 keystrokes within one frame: ${draws}`);
} finally {
  await app.stop();
  await screen.stop();
}
