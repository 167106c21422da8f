import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { appSession, pageProcesses, sleep, waitFor } from './harness.mjs';

const MEMO = { tabs: [{ id: 'tab-default', title: '새 탭', content: '지워지면 안 되는 메모', pinned: false }] };

/** Marks every window's page, so a page built again afterwards can be told apart. */
async function markPages(app) {
  for (const label of ['main', 'calendar', 'memo', 'project']) {
    await (await app.page(label)).evaluate(() => (window.builtBeforeCrash = true));
  }
}

async function killPageProcesses(app) {
  const pids = await pageProcesses(app);
  assert.ok(pids.length > 0, 'a page process to kill');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return pids;
}

/** Waits until every window shows a page built after the mark. */
async function waitRebuilt(app, timeoutMs) {
  for (const label of ['main', 'calendar', 'memo', 'project']) {
    await waitFor(
      async () => {
        const page = await app.page(label, timeoutMs);
        return page.evaluate(() => !window.builtBeforeCrash && document.documentElement.dataset.view);
      },
      `the ${label} page to be built again`,
      timeoutMs,
    );
  }
}

describe('a page process that dies', () => {
  let app;
  let storedMemo;
  appSession({ seed: { store: { memo: MEMO } } }, async (started) => {
    app = started;
    await waitFor(async () => (await app.window('main')).height === 520, 'the dock to take its place');
    for (const label of ['calendar', 'memo', 'project']) await app.page(label);
    storedMemo = await readFile(join(app.appDir, 'data', 'memo.json'));
  });

  it('serves the dock from a page process of its own and the three tool windows from one more', async () => {
    assert.equal((await pageProcesses(app)).length, 2);
  });

  it('is replaced within seconds: every window rebuilds its page and keeps its place and visibility', async () => {
    await app.click('main', '[data-label="memo"]');
    await waitFor(async () => (await app.window('memo')).viewable, 'the memo window to show');
    const dockBefore = await app.window('main');
    const memoBefore = await app.window('memo');

    await markPages(app);
    await killPageProcesses(app);
    await waitRebuilt(app, 5000);

    const dock = await app.window('main');
    const memo = await app.window('memo');
    assert.deepEqual([dock.viewable, dock.x, dock.y, dock.width, dock.height], [true, 0, 280, 64, 520]);
    assert.deepEqual([dockBefore.x, dockBefore.y], [dock.x, dock.y]);
    assert.deepEqual([memo.viewable, memo.x, memo.y], [true, memoBefore.x, memoBefore.y]);
    for (const label of ['calendar', 'project']) assert.equal((await app.window(label)).viewable, false, label);
    assert.deepEqual(await readFile(join(app.appDir, 'data', 'memo.json')), storedMemo);
    assert.equal(app.child.exitCode, null);
  });

  it('keeps coming back when it dies over and over, after a pause', async () => {
    // With the crash above, these make four within a minute: two reloads come at once,
    // the third waits out the back-off instead of reloading in a tight loop.
    for (let crash = 1; crash <= 3; crash++) {
      await markPages(app);
      const killed = await killPageProcesses(app);
      const replaced = async () => {
        const now = await pageProcesses(app);
        return now.length > 0 && now.every((pid) => !killed.includes(pid));
      };
      if (crash < 3) {
        await waitFor(replaced, 'a new page process', 5000);
        await waitRebuilt(app, 10000);
      } else {
        await sleep(5000);
        assert.equal(await replaced(), false, 'no page process during the back-off');
      }
    }
    await waitRebuilt(app, 40000);
    assert.equal((await app.window('main')).viewable, true);
    assert.equal((await app.window('memo')).viewable, true);
    assert.deepEqual(await readFile(join(app.appDir, 'data', 'memo.json')), storedMemo);
  });
});
