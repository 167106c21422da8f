// Two computers whose content folders a real Syncthing keeps in step: the engine's own
// temporary files, renames, timing and conflict copies, with nobody telling it when to carry.
import assert from 'node:assert/strict';
import { watch } from 'node:fs';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { addCalendarItem, showFromDock, startDisplay, waitFor } from './harness.mjs';
import { PRIMARY_EVENTS, googleEnvironment, startFakeGoogle } from './fake-google.mjs';
import { startSyncthingPair } from './syncthing.mjs';
import { launchComputer, memoShown, readDocument, replaceLine, selectTab, tab, typeAt } from './two-computers.mjs';

const SEED = {
  tabs: [
    tab('tab-1', '할 일', 'one\ntwo\nthree'),
    tab('tab-2', '장보기', 'milk'),
    tab('tab-3', '여행', 'passport'),
    tab('tab-4', '책', 'novel'),
  ],
};
const PROJECT = {
  projects: [{ id: 'p-1', name: '계획', docs: [{ id: 'd-1', name: '회의', content: 'first\nsecond\nthird' }] }],
};
// The engine carries a change within a few seconds; a conflict takes a round more.
const CARRIED_MS = 30000;
const DOCUMENTS = ['calendar.json', 'memo.json', 'project.json'];

describe('two computers sharing their content through Syncthing', () => {
  let screen;
  let pair;
  let a;
  let b;
  let folders;
  let google;

  before(async () => {
    pair = await startSyncthingPair();
    folders = pair.engines.map((engine) => engine.folder);
    screen = await startDisplay();
    google = await startFakeGoogle();
    await writeFile(join(folders[0], 'memo.json'), JSON.stringify(SEED, null, 2));
    await writeFile(join(folders[0], 'project.json'), JSON.stringify(PROJECT, null, 2));
    // Both computers connected to one Google account, each with its own tokens.
    const computer = async (folder, side) =>
      launchComputer(screen.display, folder, side, googleEnvironment(google.base), {
        google_auth: await google.authDocument(),
        google_calendar_selection: { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' },
      });
    a = await computer(folders[0], 'left');
    // B starts from what the engine brought it: A's three documents, byte for byte.
    const bytes = (folder) =>
      Promise.all(DOCUMENTS.map((name) => readFile(join(folder, name), 'utf8').catch(() => null)));
    await waitFor(
      async () => {
        const [ofA, ofB] = await Promise.all(folders.map(bytes));
        return ofA.every((text, i) => text !== null && text === ofB[i]);
      },
      "A's documents on B",
      CARRIED_MS,
    );
    b = await computer(folders[1], 'right');
    for (const app of [a, b]) await showFromDock(app, 'memo');
  });
  after(async () => {
    await a?.stop();
    await b?.stop();
    await pair?.stop();
    await google?.stop();
    await screen?.stop();
  });

  const pages = async () => [await a.page('memo'), await b.page('memo')];
  /** Both computers' memo (or other) documents once they agree and no conflict copy is left. */
  const agreed = (what, probe, name = 'memo') =>
    waitFor(
      async () => {
        const [ofA, ofB] = await Promise.all(folders.map((folder) => readDocument(folder, name)));
        if (!ofA || JSON.stringify(ofA) !== JSON.stringify(ofB) || !probe(ofA)) return null;
        // The engine's own temporary files aside: the app never reads them either.
        const left = (await Promise.all(folders.map((folder) => readdir(folder))))
          .flat()
          .filter((file) => file.includes('.sync-conflict-') && !file.startsWith('.syncthing.'));
        return left.length === 0 ? ofA : null;
      },
      what,
      CARRIED_MS,
    ).catch(async (error) => {
      const state = await Promise.all(
        folders.map(async (folder) => ({ files: await readdir(folder), memo: await readDocument(folder, 'memo') })),
      );
      throw new Error(
        `${error.message}\nthe folders: ${JSON.stringify(state)}\nsyncthing's output:\n${pair.log.slice(-3000)}`,
      );
    });
  const content = (memo, id) => memo.tabs.find((t) => t.id === id)?.content;

  it("shows a memo typed on A on B, with B's caret where it was", async () => {
    const [pageA, pageB] = await pages();
    await pageB.focus('.memo-text');
    await pageB.evaluate(() => document.querySelector('.memo-text').setSelectionRange(4, 7));
    await typeAt(pageA, 0, 'zero\n');
    await waitFor(async () => (await memoShown(pageB)).text.startsWith('zero\none'), 'the text on B', CARRIED_MS);
    const selection = await pageB.evaluate(() => {
      const area = document.querySelector('.memo-text');
      return [area.selectionStart, area.selectionEnd];
    });
    assert.deepEqual(selection, [9, 12], 'the selection moved with the text it was on');
  });

  it('keeps edits of different tabs made on both within the same second, on both', async () => {
    const [pageA, pageB] = await pages();
    await selectTab(pageA, 'tab-3');
    await selectTab(pageB, 'tab-4');
    await Promise.all([typeAt(pageA, 8, ' and visa'), typeAt(pageB, 5, ' and poems')]);
    const memo = await agreed(
      'both edits on both',
      (m) => content(m, 'tab-3') === 'passport and visa' && content(m, 'tab-4') === 'novel and poems',
    );
    assert.equal(memo.tabs.length, 4, 'no conflict copy');
    for (const [page, text] of [
      [pageA, 'passport and visa'],
      [pageB, 'novel and poems'],
    ]) {
      await waitFor(async () => (await memoShown(page)).text === text, 'the open tab as typed', CARRIED_MS);
    }
  });

  it("keeps a same-line edit made on both while apart: the engine's conflict copy merged and gone, a copy tab on both", async () => {
    const [pageA, pageB] = await pages();
    for (const page of [pageA, pageB]) await selectTab(page, 'tab-2');
    // The engine's conflict copies, however briefly they are there.
    const copies = new Set();
    const watchers = folders.map((folder) =>
      watch(folder, (_, file) => file?.includes('.sync-conflict-') && copies.add(file)),
    );
    try {
      await pair.pause();
      await Promise.all([typeAt(pageA, 4, ' from A'), typeAt(pageB, 4, ' from B')]);
      for (const [folder, text] of [
        [folders[0], 'milk from A'],
        [folders[1], 'milk from B'],
      ]) {
        await waitFor(async () => content(await readDocument(folder, 'memo'), 'tab-2') === text, `${text} saved`);
      }
      // Each engine knows its own side's change before they meet: the two versions are concurrent.
      await pair.scan();
      await pair.resume();
      const memo = await agreed('the copy on both', (m) => m.tabs.some((t) => t.title === '장보기 (충돌 사본)'));
      assert.ok(copies.size > 0, 'the engine made a conflict copy');
      const kept = memo.tabs.filter((t) => t.title.startsWith('장보기'));
      assert.equal(kept[0].title, '장보기');
      assert.ok(kept.slice(1).every((t) => t.title === '장보기 (충돌 사본)'));
      // Two computers merging the engine's copies at once may each keep one more copy;
      // either way, both texts are there.
      assert.deepEqual([...new Set(kept.map((t) => t.content))].sort(), ['milk from A', 'milk from B'], 'nothing lost');
    } finally {
      for (const watcher of watchers) watcher.close();
    }
    for (const page of [pageA, pageB]) {
      await waitFor(
        async () => (await memoShown(page)).tabs.includes('장보기 (충돌 사본)'),
        'the copy shown',
        CARRIED_MS,
      );
    }
  });

  it('keeps a tab deleted on A while B edited it, with the edit', async () => {
    const [pageA, pageB] = await pages();
    await selectTab(pageB, 'tab-3');
    // Apart while they do it, so that neither sees the other's change first.
    await pair.pause();
    await pageA.evaluate(() => document.querySelector('.memo-tab[data-id="tab-3"] .memo-tab-delete').click());
    await typeAt(pageB, 0, 'new ');
    const [folderA, folderB] = folders;
    await waitFor(
      async () => !(await readDocument(folderA, 'memo')).tabs.some((t) => t.id === 'tab-3'),
      'deleted on A',
    );
    await waitFor(async () => content(await readDocument(folderB, 'memo'), 'tab-3')?.startsWith('new '), 'saved on B');
    await pair.resume();
    const memo = await agreed('the edited tab on both', (m) => content(m, 'tab-3') === 'new passport and visa');
    assert.ok(memo.tabs.some((t) => t.id === 'tab-3'));
    await waitFor(async () => (await memoShown(pageA)).tabs.includes('여행'), 'the tab back on A', CARRIED_MS);
  });

  it('makes one Google event of an item created on A, and links it on B', async () => {
    for (const app of [a, b]) await showFromDock(app, 'calendar');
    // A's creation answered late: B has the item, not yet linked, and its own pass meanwhile.
    await google.delay('POST', PRIMARY_EVENTS, 3000);
    await addCalendarItem(a, '두 컴퓨터의 일정');
    const calendars = () => Promise.all(folders.map((folder) => readDocument(folder, 'calendar')));
    const items = (document) =>
      Object.values(document ?? {})
        .flat()
        .filter((item) => item.text === '두 컴퓨터의 일정');
    await waitFor(async () => items((await calendars())[1]).length === 1, 'the item on B', CARRIED_MS);
    const calendarB = await b.page('calendar');
    await calendarB.evaluate(() =>
      window.daystack.platform('event_emit_to', { target: 'calendar', event: 'app://window-shown', payload: null }),
    );
    const linked = await waitFor(
      async () => {
        const [ofA, ofB] = (await calendars()).map(items);
        const ids = [...ofA, ...ofB].map((item) => item.googleEventId);
        return ofA.length === 1 && ofB.length === 1 && ids.every((id) => id && id === ids[0]) ? ids[0] : null;
      },
      'the item linked to one event on both',
      CARRIED_MS,
    );
    const { access_token: token } = await google.authDocument();
    const listed = await fetch(`${google.base}${PRIMARY_EVENTS}`, { headers: { Authorization: `Bearer ${token}` } });
    const events = (await listed.json()).items.filter((event) => event.summary === '두 컴퓨터의 일정');
    assert.deepEqual(
      events.map((event) => event.id),
      [linked],
      'exactly one event',
    );
  });

  it('takes turns on A, B and A again: a memo line, a pin, a tab title and a document line, with no conflict copy', async () => {
    for (const app of [a, b]) await showFromDock(app, 'project');
    const copies = (memo) => memo.tabs.filter((t) => t.title.endsWith('(충돌 사본)')).length;
    const before = copies(await readDocument(folders[0], 'memo'));
    const computers = [a, b, a];
    for (const [turn, app] of computers.entries()) {
      const who = `${app === a ? 'A' : 'B'}${turn}`;
      const memoPage = await app.page('memo');
      await selectTab(memoPage, 'tab-1');
      await replaceLine(memoPage, 1, `two ${who}`);
      await memoPage.evaluate(() => document.querySelector('.memo-pin-toggle').click());
      await memoPage.evaluate(() =>
        document
          .querySelector('.memo-tab[data-id="tab-2"] .memo-tab-title')
          .dispatchEvent(new MouseEvent('dblclick', { bubbles: true })),
      );
      await waitFor(
        () => memoPage.evaluate(() => document.activeElement?.classList.contains('memo-rename')),
        'the field',
      );
      await memoPage.keyboard.type(`장보기 ${who}`);
      await memoPage.keyboard.press('Enter');
      const projectPage = await app.page('project');
      await projectPage.evaluate((text) => {
        document.querySelector('.doc-text .cm-content').focus();
        document.execCommand('selectAll');
        document.execCommand('insertText', false, text);
      }, `first\nsecond ${who}\nthird`);
      const pinned = turn % 2 === 0;
      const memo = await agreed(`turn ${who} of the memo on both`, (m) => {
        const [one, two] = ['tab-1', 'tab-2'].map((id) => m.tabs.find((t) => t.id === id));
        return one.content.split('\n')[1] === `two ${who}` && one.pinned === pinned && two.title === `장보기 ${who}`;
      });
      assert.equal(copies(memo), before, `no conflict copy after ${who}`);
      const project = await agreed(
        `turn ${who} of the document on both`,
        (p) => p.projects[0].docs[0].content === `first\nsecond ${who}\nthird`,
        'project',
      );
      assert.equal(project.projects[0].docs.length, 1, `no conflict copy of the document after ${who}`);
      // What the other computer shows is what it holds, before its own turn starts from it.
      const other = computers[turn] === a ? b : a;
      await waitFor(
        async () => (await memoShown(await other.page('memo'))).tabs[1] === `장보기 ${who}`,
        `the title on the other computer after ${who}`,
        CARRIED_MS,
      );
      const otherProject = await other.page('project');
      await waitFor(
        () =>
          otherProject.evaluate(
            (line) => [...document.querySelectorAll('.doc-text .cm-line')].some((l) => l.textContent === line),
            `second ${who}`,
          ),
        `the document line on the other computer after ${who}`,
        CARRIED_MS,
      );
    }
  });
});
