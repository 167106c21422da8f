import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { readFile, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { appSession, movePointer, showFromDock, sleep, waitFor, waitVisible, x11 } from './harness.mjs';

/** What the memo window shows: its tabs, the active one, the panel and the pin pill. */
const shown = (page) =>
  page.evaluate(() => ({
    tabs: [...document.querySelectorAll('.memo-tab')].map((tab) => tab.querySelector('.memo-tab-title').textContent),
    active: document.querySelector('.memo-tab.active')?.dataset.id,
    title: document.querySelector('.memo-title').textContent,
    text: document.querySelector('.memo-text').value,
    pin: document.querySelector('.memo-pin-toggle').textContent,
  }));

const memoPills = (app) =>
  app
    .page('main')
    .then((page) =>
      page.evaluate(() =>
        [...document.querySelectorAll('[data-column="memo"] .pin')].map((p) => [
          p.dataset.key,
          p.textContent,
          p.title,
          getComputedStyle(p).backgroundColor,
        ]),
      ),
    );

/** Records every replacement of a file (the store writes a new file and renames it over the old). */
function watchWrites(path) {
  const writes = [];
  let last = null;
  let stopped = false;
  const loop = (async () => {
    while (!stopped) {
      const facts = await stat(path).catch(() => null);
      const stamp = facts && `${facts.ino}:${facts.mtimeMs}:${facts.size}`;
      if (stamp !== last) {
        if (last !== null) writes.push(Date.now());
        last = stamp;
      }
      await sleep(5);
    }
  })();
  return {
    writes,
    async stop() {
      stopped = true;
      await loop;
      return writes;
    },
  };
}

describe('memo window', () => {
  let app;
  let memo;
  const memoFile = () => join(app.appDir, 'data', 'memo.json');
  appSession({}, async (started) => {
    app = started;
    memo = await app.page('memo');
  });

  it('writes the default tab on first start and shows it', async () => {
    await waitFor(() => app.storeDocument('memo'), 'the first memo document');
    assert.deepEqual(await app.storeDocument('memo'), {
      tabs: [{ color: '#5b8def', content: '', id: 'tab-default', pinned: false, title: '새 탭' }],
    });
    await showFromDock(app, 'memo');
    assert.deepEqual(await shown(memo), {
      tabs: ['새 탭'],
      active: 'tab-default',
      title: '새 탭',
      text: '',
      pin: '독에 올리기',
    });
    const lastTab = await memo.evaluate(() => {
      const button = document.querySelector('.memo-tab-delete');
      return [button.disabled, getComputedStyle(button).visibility];
    });
    assert.deepEqual(lastTab, [true, 'hidden']);
    assert.equal(await memo.evaluate(() => document.querySelector('.memo-footer').textContent), '✓입력하면 자동 저장');
  });

  it('writes quick typing once, half a second after the last keystroke, markup kept as text', async () => {
    await app.click('memo', '.memo-text');
    const watch = watchWrites(memoFile());
    await memo.keyboard.type('<b>굵게</b></textarea>', { delay: 40 });
    const lastKey = Date.now();
    await sleep(1500);
    const writes = await watch.stop();
    assert.equal(writes.length, 1, `writes at ${writes.map((t) => t - lastKey)} ms`);
    assert.ok(writes[0] - lastKey >= 400, `written ${writes[0] - lastKey} ms after the last key`);
    assert.equal((await app.storeDocument('memo')).tabs[0].content, '<b>굵게</b></textarea>');
    assert.equal(await memo.evaluate(() => document.querySelector('.memo-panel b')), null);
  });

  it('adds a tab in the next palette colour and renames it by double-click, trimmed', async () => {
    await app.click('memo', '.memo-add');
    await waitFor(async () => (await app.storeDocument('memo')).tabs.length === 2, 'the added tab stored');
    const added = (await app.storeDocument('memo')).tabs[1];
    assert.match(added.id, /^tab-\d{13}$/);
    assert.deepEqual([added.title, added.color, added.pinned], ['새 탭', '#4caf7d', false]);
    assert.equal((await shown(memo)).active, added.id);

    await app.click('memo', `.memo-tab[data-id="${added.id}"] .memo-tab-title`, { repeat: 2 });
    await waitFor(() => memo.evaluate(() => document.activeElement?.classList.contains('memo-rename')), 'the field');
    await memo.keyboard.type('  장보기 목록  ');
    await memo.keyboard.press('Enter');
    await waitFor(async () => (await app.storeDocument('memo')).tabs[1].title === '장보기 목록', 'the new title');
    assert.deepEqual((await shown(memo)).tabs, ['새 탭', '장보기 목록']);

    // Only spaces keep the old title; the panel title renames as well.
    await app.click('memo', '.memo-title', { repeat: 2 });
    await waitFor(() => memo.evaluate(() => document.activeElement?.classList.contains('memo-rename')), 'the field');
    await memo.keyboard.type('   ');
    await memo.keyboard.press('Enter');
    await sleep(300);
    assert.equal((await shown(memo)).title, '장보기 목록');
  });

  it('scrolls the tab strip sideways with the vertical wheel', async () => {
    for (let i = 0; i < 6; i++) await app.click('memo', '.memo-add');
    await waitFor(async () => (await app.storeDocument('memo')).tabs.length === 8, 'eight tabs');
    assert.equal((await app.storeDocument('memo')).tabs[7].color, '#eab308');
    const scroll = () =>
      memo.evaluate(() => {
        const strip = document.querySelector('.memo-strip');
        strip.scrollLeft = 0;
        return [strip.scrollWidth > strip.clientWidth, document.querySelector('.memo-text').scrollTop];
      });
    assert.deepEqual(await scroll(), [true, 0]);
    await app.click('memo', '.memo-tab', { button: 5 });
    await waitFor(() => memo.evaluate(() => document.querySelector('.memo-strip').scrollLeft > 0), 'the strip to move');
    assert.equal(await memo.evaluate(() => document.scrollingElement.scrollTop), 0);

    // Deleting an inactive tab keeps the active one; deleting the active one picks the one before it.
    const { tabs } = await app.storeDocument('memo');
    await memo.evaluate(
      (id) => document.querySelector(`.memo-tab[data-id="${id}"] .memo-tab-delete`).click(),
      tabs[3].id,
    );
    await waitFor(async () => (await app.storeDocument('memo')).tabs.length === 7, 'an inactive tab deleted');
    assert.equal((await shown(memo)).active, tabs[7].id);
    for (let i = 7; i >= 2; i--) {
      if (i === 3) continue;
      await app.click('memo', '.memo-tab.active .memo-tab-delete');
    }
    await waitFor(async () => (await app.storeDocument('memo')).tabs.length === 2, 'back to two tabs');
    assert.deepEqual(
      (await app.storeDocument('memo')).tabs.map((t) => t.title),
      ['새 탭', '장보기 목록'],
    );
    assert.equal((await shown(memo)).active, tabs[1].id);
  });

  it('pins the active tab to the dock, where its pill follows colour changes', async () => {
    const { tabs } = await app.storeDocument('memo');
    await app.click('memo', '.memo-pin-toggle');
    await waitFor(async () => (await memoPills(app)).length === 1, 'the pill');
    assert.deepEqual(await memoPills(app), [[tabs[1].id, '장보기..', '장보기 목록', 'rgb(76, 175, 125)']]);
    assert.equal((await shown(memo)).pin, '독에서 빼기');
    assert.equal((await app.storeDocument('memo')).tabs[1].pinned, true);

    // The dot opens the system colour dialog preset to the tab's colour; its colour field takes a new one.
    await app.click('memo', '.memo-tab.active .memo-dot');
    const dialog = await waitFor(
      async () => (await app.popupWindows()).find((w) => w.name === 'Select Color'),
      'the dialog',
    );
    assert.ok(dialog.states.includes('_NET_WM_STATE_MODAL'), dialog.states.join());
    await sleep(300);
    await x11(app.display, 'xdotool', 'key', 'alt+h', 'ctrl+a');
    await x11(app.display, 'xdotool', 'type', '--delay', '20', '#e5484d');
    await x11(app.display, 'xdotool', 'key', 'Return');
    await waitFor(async () => (await memoPills(app))[0]?.[3] === 'rgb(229, 72, 77)', 'the pill in the new colour');
    assert.equal((await app.storeDocument('memo')).tabs[1].color, '#e5484d');
  });

  it('shows the tab of a clicked pill, and hides on a second click', async () => {
    const { tabs } = await app.storeDocument('memo');
    await app.click('memo', `.memo-tab[data-id="tab-default"]`);
    await app.click('memo', '.frame-close');
    await waitVisible(app, 'memo', false);

    await app.click('main', `[data-key="${tabs[1].id}"]`);
    await waitVisible(app, 'memo', true);
    assert.deepEqual(await shown(memo), {
      tabs: ['새 탭', '장보기 목록'],
      active: tabs[1].id,
      title: '장보기 목록',
      text: '',
      pin: '독에서 빼기',
    });
    await app.click('main', `[data-key="${tabs[1].id}"]`);
    await waitVisible(app, 'memo', false);
  });

  it('keeps a tab unpinned from the dock unpinned when the window saves next', async () => {
    await showFromDock(app, 'memo');
    const { tabs } = await app.storeDocument('memo');
    await app.click('main', `[data-key="${tabs[1].id}"]`, { button: 3 });
    await app.chooseMenuItem(1);
    await waitFor(async () => (await memoPills(app)).length === 0, 'the pill to go');
    await waitFor(async () => (await shown(memo)).pin === '독에 올리기', 'the window to follow');

    await app.click('memo', '.memo-text');
    await memo.keyboard.type('우유');
    await waitFor(async () => (await app.storeDocument('memo')).tabs[1].content === '우유', 'the typing saved');
    assert.equal((await app.storeDocument('memo')).tabs[1].pinned, false);
    assert.deepEqual(await memoPills(app), []);
  });

  it('writes typing still pending when the app quits from the tray', async () => {
    await app.click('memo', '.memo-text');
    const icon = await app.trayIcon();
    await movePointer(app.display, icon.x + 5, icon.y + 5);
    await x11(app.display, 'xdotool', 'click', '3');
    await waitFor(async () => (await app.popupWindows()).length > 0, 'the tray menu');
    await memo.keyboard.type(' 두 개', { delay: 0 });
    // "종료" is the menu's last item.
    await x11(app.display, 'xdotool', 'key', '--delay', '30', 'Up', 'Return');
    assert.equal(await Promise.race([app.exited, sleep(10000).then(() => 'still running')]), 0);
    assert.equal((await app.storeDocument('memo')).tabs[1].content, '우유 두 개');
  });
});

describe('memo window with an unreadable document', () => {
  // A document cut short, as a crash of another program could leave it.
  const truncated = '{\n  "tabs": [\n    {\n      "color": "#e5484d",\n      "content": "지우면 안 되는 메모';
  const appDir = mkdtempSync(join(tmpdir(), 'daystack-app-'));
  mkdirSync(join(appDir, 'data'));
  writeFileSync(join(appDir, 'data', 'memo.json'), truncated);
  let app;
  let memo;
  appSession({ appDir }, async (started) => {
    app = started;
    memo = await app.page('memo');
  });

  it('does not write over it, whatever the user does, and says so', async () => {
    await showFromDock(app, 'memo');
    assert.match(await memo.evaluate(() => document.querySelector('.memo-footer').textContent), /저장하지 않고/);
    await app.click('memo', '.memo-text');
    await memo.keyboard.type('새 글');
    await app.click('memo', '.memo-add');
    await app.click('memo', '.memo-pin-toggle');
    await sleep(1200);
    assert.equal(await readFile(join(appDir, 'data', 'memo.json'), 'utf8'), truncated);
  });

  it('loads the document again at the next show and saves once it could read it', async () => {
    const repaired = {
      tabs: [{ id: 'tab-1', title: '복구', color: '#e5484d', content: '되살린 메모', pinned: false }],
    };
    await writeFile(join(appDir, 'data', 'memo.json'), JSON.stringify(repaired));
    await app.click('memo', '.frame-close');
    await waitVisible(app, 'memo', false);
    await showFromDock(app, 'memo');
    await waitFor(async () => (await shown(memo)).text === '되살린 메모', 'the repaired document shown');
    assert.equal(await memo.evaluate(() => document.querySelector('.memo-footer').textContent), '✓입력하면 자동 저장');

    await app.click('memo', '.memo-text');
    await memo.keyboard.press('End');
    await memo.keyboard.type('!');
    await waitFor(async () => (await app.storeDocument('memo')).tabs[0].content === '되살린 메모!', 'the save');
  });
});
