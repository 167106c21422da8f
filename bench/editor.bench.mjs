// Typing in the project window of the real app, with real key events (through the page's
// input pipeline) in the middle of a document; each figure is a ratio against a baseline
// measured in alternated runs of the same session:
// - keystroke cost by size: key event to the end of the frame after it, in split mode,
//   a 200 KB document against a 14 KB one;
// - split against edit mode, the same on the 200 KB document;
// - preview catch-up: last keystroke to the preview drawn, on the 200 KB document, against
//   the Markdown renderer (markdown-it, as the preview sets it up) alone on the same text in
//   the same page;
// - the window's first build: page load to the editor and the drawn preview, the 200 KB
//   document against the 14 KB one. With DAYSTACK_BASELINE_EXECUTABLE (another build of
//   the app), also the 200 KB document in this build against that one.
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { largeMarkdown, launchApp, startDisplay, waitFor } from '../e2e/harness.mjs';
import { median, reportRatios, repeats } from './common.mjs';

const ROUNDS = repeats(7);
const KEYS = repeats(12, 3);
const LOADS = repeats(5);

const large = largeMarkdown(200 * 1024);
const small = largeMarkdown(14 * 1024);
const seed = {
  store: {
    project: {
      projects: [
        {
          id: 'p-1',
          name: '벤치',
          docs: [
            { id: 'd-large', name: '큰 문서', content: large },
            { id: 'd-small', name: '작은 문서', content: small },
          ],
        },
      ],
    },
  },
};
const rendererSource = await readFile(
  new URL('../ui/node_modules/markdown-it/dist/browser/markdown-it.umd.min.js', import.meta.url),
  'utf8',
);

async function openWindow(app) {
  const page = await app.page('project');
  await page.evaluate(() => window.daystack.platform('window_show'));
  await waitFor(async () => (await app.window('project')).viewable, 'the project window');
  return page;
}

/** Picks a document by its name in the sidebar and puts the caret on a line in its middle. */
async function openDoc(page, name) {
  await page.evaluate((n) => {
    const row = [...document.querySelectorAll('.doc-row')].find((r) => r.textContent.includes(n));
    if (!row.classList.contains('current')) row.querySelector('.row-name').click();
  }, name);
  // Typing is timed once the preview has drawn the document it just opened, as after a mode change.
  await waitForPreview(page);
  // A long line in view: a click outside the editor's visible part would take the focus
  // away, and the keys typed after it would go nowhere.
  await page.evaluate(async () => {
    // Frames, or a moment when none come (a hidden window draws none).
    const frames = async () => {
      for (let i = 0; i < 3; i++) {
        await new Promise((resolve) => (requestAnimationFrame(resolve), setTimeout(resolve, 100)));
      }
    };
    const scroller = document.querySelector('.doc-text .cm-scroller');
    scroller.scrollTop = scroller.scrollHeight / 2;
    await frames();
    const box = scroller.getBoundingClientRect();
    const line = [...document.querySelectorAll('.doc-text .cm-line')].find(
      (l) => l.getBoundingClientRect().top > box.top + box.height / 3 && l.textContent.length > 20,
    );
    line.scrollIntoView({ block: 'center' });
    await frames();
  });
  const point = await page.evaluate(() => {
    const scroller = document.querySelector('.doc-text .cm-scroller').getBoundingClientRect();
    const line = [...document.querySelectorAll('.doc-text .cm-line')].find((l) => {
      const r = l.getBoundingClientRect();
      return r.top > scroller.top && r.bottom < scroller.bottom && l.textContent.length > 20;
    });
    const r = line.getBoundingClientRect();
    return { x: r.left + 40, y: r.top + Math.min(r.height, 20) / 2 };
  });
  await page.mouse.click(point.x, point.y);
  const focused = await page.evaluate(() => document.activeElement?.matches('.doc-text .cm-content'));
  if (!focused) throw new Error(`the click at ${point.x},${point.y} left the editor without focus`);
}

/** The editor's character count as the window shows it. */
const typed = (page) => page.evaluate(() => Number(document.querySelector('.char-count').textContent.match(/\d+/)[0]));

async function setMode(page, mode) {
  await page.click(`[data-mode="${mode}"]`);
  await waitForPreview(page);
}

const waitForPreview = (page) =>
  waitFor(
    () =>
      page.evaluate(() => {
        const pane = document.querySelector('.doc-preview');
        return !pane || (pane.getAttribute('aria-busy') !== 'true' && pane.childElementCount > 0);
      }),
    'the preview',
    60000,
  );

/** Median milliseconds from a key event to the end of the frame after it. */
async function keystrokes(page) {
  await page.evaluate(() => {
    window.__frames = [];
    window.__onKey ??= (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.__frames.push(performance.now() - start)));
    };
    window.removeEventListener('keydown', window.__onKey, true);
    window.addEventListener('keydown', window.__onKey, true);
  });
  const before = await typed(page);
  for (let i = 0; i < KEYS; i++) {
    await page.keyboard.type('x');
    await page.evaluate(
      () => new Promise((resolve) => (requestAnimationFrame(() => setTimeout(resolve, 20)), setTimeout(resolve, 200))),
    );
  }
  // Keys that went nowhere would time an idle page.
  if ((await typed(page)) !== before + KEYS) throw new Error('the keys did not all reach the editor');
  const frames = await page.evaluate(() => window.__frames);
  return median(frames);
}

/** Milliseconds from the last key event of a short burst to the preview drawn for it. */
async function catchUp(page) {
  await page.evaluate(() => {
    const pane = document.querySelector('.doc-preview');
    window.__caughtUp = new Promise((resolve) => {
      let last = 0;
      window.__onCatchUpKey && window.removeEventListener('keydown', window.__onCatchUpKey, true);
      window.__onCatchUpKey = (event) => (last = event.timeStamp);
      window.addEventListener('keydown', window.__onCatchUpKey, true);
      // A preview that never catches up shows as a missing figure, not as a stuck run.
      setTimeout(() => resolve(NaN), 30000);
      const observer = new MutationObserver(() => {
        if (pane.getAttribute('aria-busy') === 'false' && last) {
          observer.disconnect();
          resolve(performance.now() - last);
        }
      });
      observer.observe(pane, { attributes: true, attributeFilter: ['aria-busy'] });
    });
  });
  await page.keyboard.type('yz');
  return page.evaluate(() => window.__caughtUp);
}

/** Milliseconds from a reload of the window's page to its editor and drawn preview. */
async function firstBuild(page) {
  await page.reload();
  return waitFor(() => page.evaluate(() => window.__built), 'the window built', 60000);
}

/** Times LOADS reloads of the window with each of `which` documents first in the set. */
async function loads(app, page, which) {
  const [project] = seed.store.project.projects;
  const order = (first) => ({
    projects: [{ ...project, docs: first === 'large' ? project.docs : [...project.docs].reverse() }],
  });
  // Each load notes the moment the window holds its editor and its drawn preview.
  await page.evaluateOnNewDocument(() => {
    const built = () =>
      document.documentElement.dataset.view === 'project' &&
      document.querySelector('.doc-preview')?.childElementCount > 0 &&
      document.querySelector('.doc-preview').getAttribute('aria-busy') !== 'true';
    const observer = new MutationObserver(() => {
      if (!built()) return;
      window.__built = performance.now();
      observer.disconnect();
    });
    observer.observe(document, { subtree: true, childList: true, attributes: true });
  });
  const times = Object.fromEntries(which.map((name) => [name, []]));
  for (let run = 0; run < LOADS; run++) {
    for (const name of run % 2 ? [...which].reverse() : which) {
      await writeFile(join(app.appDir, 'data', 'project.json'), JSON.stringify(order(name)));
      times[name].push(await firstBuild(page));
    }
  }
  return times;
}

const screen = await startDisplay();
const apps = [];
try {
  const app = await launchApp(screen.display, { seed });
  apps.push(app);
  const page = await openWindow(app);
  await page.addScriptTag({ content: rendererSource });

  const largeSplit = [];
  const smallSplit = [];
  const largeEdit = [];
  const caught = [];
  const parsed = [];
  for (let round = 0; round < ROUNDS; round++) {
    await setMode(page, 'split');
    await openDoc(page, '작은 문서');
    smallSplit.push(await keystrokes(page));
    await openDoc(page, '큰 문서');
    largeSplit.push(await keystrokes(page));
    caught.push(await catchUp(page));
    parsed.push(
      await page.evaluate((text) => {
        const start = performance.now();
        window.markdownit({ html: true, linkify: true }).render(text);
        return performance.now() - start;
      }, large),
    );
    await setMode(page, 'edit');
    await openDoc(page, '큰 문서');
    largeEdit.push(await keystrokes(page));
  }
  reportRatios(
    'keystroke by size, split mode',
    largeSplit,
    smallSplit,
    'key event to end of next frame, 200 KB vs 14 KB',
  );
  reportRatios(
    'keystroke split vs edit',
    largeSplit,
    largeEdit,
    'key event to end of next frame on 200 KB, split vs edit',
  );
  reportRatios(
    'preview catch-up',
    caught,
    parsed,
    'last keystroke to drawn preview on 200 KB vs markdown-it render alone',
  );

  // First build: the window's page reloaded with each document first in the set.
  await setMode(page, 'split');
  const builds = await loads(app, page, ['large', 'small']);
  reportRatios('first build', builds.large, builds.small, 'page load to editor and drawn preview, 200 KB vs 14 KB');

  const baseline = process.env.DAYSTACK_BASELINE_EXECUTABLE;
  if (baseline) {
    // One instance of the app runs at a time: the other build's loads follow this build's.
    await app.stop();
    apps.length = 0;
    const other = await launchApp(screen.display, { seed, program: baseline });
    apps.push(other);
    const before = await loads(other, await openWindow(other), ['large']);
    reportRatios(
      'first build against the baseline build',
      builds.large,
      before.large,
      'page load to editor and drawn preview, 200 KB, this build vs DAYSTACK_BASELINE_EXECUTABLE (runs in turn)',
    );
  }
} finally {
  for (const app of apps) await app.stop();
  await screen.stop();
}
