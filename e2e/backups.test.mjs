import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { appSession, sleep, waitFor, x11 } from './harness.mjs';

const SEEDED = {
  tabs: [{ color: '#5b8def', content: '지우면 안 되는 메모', id: 'tab-default', pinned: false, title: '할 일' }],
};

/** The kept versions of a store document, newest first, parsed. */
async function backups(app, name) {
  const folder = join(app.appDir, 'data', 'backups', name);
  const files = (await readdir(folder).catch(() => []))
    .filter((file) => file.endsWith('.json'))
    .sort()
    .reverse();
  return Promise.all(files.map(async (file) => JSON.parse(await readFile(join(folder, file), 'utf8'))));
}

const memoText = (page) => page.evaluate(() => document.querySelector('.memo-text').value);

describe('backups of the memo document', () => {
  let app;
  let memo;
  appSession({ seed: { store: { memo: SEEDED } } }, async (started) => {
    app = started;
    memo = await app.page('memo');
  });

  it('keeps one version for a burst of typing: the one before the first change', async () => {
    await app.click('main', '[data-label="memo"]');
    await waitFor(async () => (await app.window('memo')).viewable, 'the memo window shown');
    await app.click('memo', '.memo-text');
    await memo.keyboard.press('End');
    for (const typed of [' 첫째', ' 둘째']) {
      await memo.keyboard.type(typed, { delay: 30 });
      await waitFor(
        async () => (await app.storeDocument('memo'))?.tabs[0].content.endsWith(typed),
        `"${typed}" stored`,
      );
      await sleep(1000);
    }
    assert.equal((await app.storeDocument('memo')).tabs[0].content, '지우면 안 되는 메모 첫째 둘째');
    assert.deepEqual(await backups(app, 'memo'), [SEEDED]);
  });

  it('brings a version back from the tray only after the confirmation, keeping the replaced one', async () => {
    const icon = await app.trayIcon();
    await x11(app.display, 'xdotool', 'mousemove', '--sync', String(icon.x + 5), String(icon.y + 5));
    await x11(app.display, 'xdotool', 'click', '3');
    await app.chooseMenuItem(2);
    const restore = await app.page('restore');
    assert.equal((await app.window('restore')).viewable, true);

    const rows = await restore.evaluate(() =>
      [...document.querySelectorAll('[data-document="memo"] .restore-row')].map((row) =>
        [...row.children].map((part) => part.textContent),
      ),
    );
    assert.equal(rows.length, 1);
    assert.match(rows[0][0], /^\d{4}년 \d{1,2}월 \d{1,2}일$/);
    assert.match(rows[0][1], /^\d{2}:\d{2}:\d{2}$/);
    assert.equal(rows[0][2], '탭 1개');

    await app.click('restore', '[data-document="memo"] .restore-row');
    const question = await waitFor(
      () =>
        restore.evaluate(
          () =>
            !document.querySelector('.restore-confirm-bar').hidden &&
            document.querySelector('.restore-question').textContent,
        ),
      'the confirmation',
    );
    assert.equal(question, '이 시점으로 되돌릴까요? 지금 내용도 백업으로 남습니다.');
    // Cancelling puts nothing back.
    await app.click('restore', '.restore-cancel');
    await sleep(300);
    assert.equal((await app.storeDocument('memo')).tabs[0].content, '지우면 안 되는 메모 첫째 둘째');

    await app.click('restore', '[data-document="memo"] .restore-row');
    await app.click('restore', '.restore-confirm');
    await waitFor(
      async () => (await app.storeDocument('memo')).tabs[0].content === SEEDED.tabs[0].content,
      'memo.json restored',
    );
    assert.deepEqual(await app.storeDocument('memo'), SEEDED);
    await waitFor(async () => (await memoText(memo)) === SEEDED.tabs[0].content, 'the memo window showing it');
    const kept = await backups(app, 'memo');
    assert.equal(kept.length, 2);
    assert.equal(kept[0].tabs[0].content, '지우면 안 되는 메모 첫째 둘째');
    assert.deepEqual(kept[1], SEEDED);
    await waitFor(
      () => restore.evaluate(() => document.querySelectorAll('[data-document="memo"] .restore-row').length === 2),
      'the list read again',
    );
  });
});
