import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { TITLES, appSession, pageProcesses, showFromDock, sleep, waitFor, waitVisible } from './harness.mjs';

// Shorter than the autosave's delay: what was typed last is written only by the flush before giving up.
const DISCARD_AFTER_MS = 100;

const SEEDED = {
  tabs: [
    { color: '#5b8def', content: '첫 줄', id: 'tab-a', pinned: false, title: '할 일' },
    { color: '#e5484d', content: '고정된 메모', id: 'tab-b', pinned: true, title: '고정' },
  ],
};

/** Labels of the pages that run now; a page given up runs no script and is not among them. */
async function liveLabels(app) {
  const labels = [];
  for (const page of await app.browser.pages()) {
    const label = await page.evaluate(() => window.daystack?.label ?? null).catch(() => null);
    if (label) labels.push(label);
  }
  return labels;
}

const discarded = (app, label) =>
  waitFor(async () => !(await liveLabels(app)).includes(label), `the ${label} page given up`);

const place = ({ x, y, width, height }) => ({ x, y, width, height });

describe('hidden tool windows give their page up', () => {
  let app;
  const memoFile = () => join(app.appDir, 'data', 'memo.json');
  appSession(
    { seed: { store: { memo: SEEDED } }, env: { DAYSTACK_DISCARD_AFTER_MS: String(DISCARD_AFTER_MS) } },
    (started) => {
      app = started;
    },
  );

  it('writes what was typed just before hiding, keeps the window, and shows the text again', async () => {
    await showFromDock(app, 'memo');
    const memo = await app.page('memo');
    const shownAt = place(await app.window('memo'));
    await app.click('memo', '.memo-text');
    await memo.keyboard.press('End');
    await memo.keyboard.type(' 숨기기 직전', { delay: 20 });
    // Hidden at once, well inside the autosave's delay: only the flush before giving up writes it.
    await app.click('memo', '.frame-close');
    await waitVisible(app, 'memo', false);
    await discarded(app, 'memo');

    assert.ok(await app.findWindowId(TITLES.memo), 'the window itself stays');
    assert.ok((await liveLabels(app)).includes('main'), 'the dock is never given up');
    const written = await readFile(memoFile(), 'utf8');
    assert.equal(JSON.parse(written).tabs[0].content, '첫 줄 숨기기 직전');

    await showFromDock(app, 'memo');
    const rebuilt = await app.page('memo');
    assert.equal(await rebuilt.evaluate(() => document.querySelector('.memo-text').value), '첫 줄 숨기기 직전');
    assert.deepEqual(place(await app.window('memo')), shownAt);

    // The live window, saving the same text, writes the very same bytes.
    const before = await stat(memoFile());
    await app.click('memo', '.memo-text');
    await rebuilt.keyboard.press('End');
    await rebuilt.keyboard.type('!');
    await rebuilt.keyboard.press('Backspace');
    await waitFor(async () => (await stat(memoFile())).ino !== before.ino, 'the live window saving');
    await sleep(700);
    assert.equal(await readFile(memoFile(), 'utf8'), written);
  });

  it('builds a page given up again for a dock pin and shows the pinned tab', async () => {
    await app.click('memo', '.frame-close');
    await waitVisible(app, 'memo', false);
    await discarded(app, 'memo');
    await app.click('main', '.pin[data-key="tab-b"]');
    await waitVisible(app, 'memo', true);
    const memo = await app.page('memo');
    await waitFor(
      () => memo.evaluate(() => document.querySelector('.memo-tab.active')?.dataset.id === 'tab-b'),
      'the pinned tab shown',
    );
  });

  it("ends the tool windows' page process once all their pages are given up, and keeps the dock's", async () => {
    await waitVisible(app, 'memo', true);
    await app.page('memo');
    assert.equal((await pageProcesses(app)).length, 2, "the dock's process and the tool windows' process");

    await app.click('memo', '.frame-close');
    await waitVisible(app, 'memo', false);
    for (const label of ['memo', 'calendar', 'project', 'search']) await discarded(app, label);
    await waitFor(async () => (await pageProcesses(app)).length === 1, "the tool windows' page process ended");
    assert.deepEqual(await liveLabels(app), ['main']);
    // The dock, alone in its process, still answers.
    assert.equal(await (await app.page('main')).evaluate(() => document.documentElement.dataset.view), 'main');
  });
});
