// Two computers sharing their content through a file-sync engine, played by two apps on one
// display, each with its own configuration and its own content folder. The engine is
// played by `carry`, which replaces a file the way Syncthing does (a temporary file beside
// it, renamed over it, or a conflict copy beside it when the file changed since it last
// looked), by conflict copies under Syncthing's names, and by a file written over in place.
import assert from 'node:assert/strict';
import { cp, mkdir, readFile, readdir, rename, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { countHostCalls, launchApp, showFromDock, startDisplay, temporaryFolder, waitFor } from './harness.mjs';
import { launchComputer, memoShown, readDocument, savedText, selectTab, tab, typeAt } from './two-computers.mjs';

const SEED = { tabs: [tab('tab-1', '할 일', 'one\ntwo\nthree\nfour\nfive'), tab('tab-2', '장보기', 'milk')] };

/** What the engine last looked at in each folder's file, as Syncthing keeps its index. */
const looked = new Map();

/**
 * The sync engine bringing `name` from one folder to the other: written beside, renamed
 * over. A file changed since the engine last looked is not replaced: it is kept beside as a
 * conflict copy, as Syncthing does.
 */
async function carry(from, to, name) {
  const bytes = await readFile(join(from, `${name}.json`));
  looked.set(join(from, name), bytes.toString());
  const target = join(to, `${name}.json`);
  const there = await readFile(target, 'utf8').catch(() => undefined);
  const last = looked.get(join(to, name));
  if (there !== undefined && last !== undefined && there !== last) {
    await rename(target, join(to, `${name}.sync-conflict-20270105-101010-BBBBBBB.json`));
  }
  const temporary = join(to, `.syncthing.${name}.json.tmp`);
  await writeFile(temporary, bytes);
  await rename(temporary, target);
  looked.set(join(to, name), bytes.toString());
}

describe('content folder carried between two computers', () => {
  let screen;
  let a;
  let b;
  let folderA;
  let folderB;

  before(async () => {
    screen = await startDisplay();
    folderA = await temporaryFolder('daystack-content-a-');
    folderB = await temporaryFolder('daystack-content-b-');
    for (const folder of [folderA, folderB]) await writeFile(join(folder, 'memo.json'), JSON.stringify(SEED, null, 2));
    a = await launchComputer(screen.display, folderA, 'left');
    b = await launchComputer(screen.display, folderB, 'right');
    for (const app of [a, b]) await showFromDock(app, 'memo');
  });
  after(async () => {
    await a?.stop();
    await b?.stop();
    await screen?.stop();
  });

  it('keeps the content in the chosen folder and nothing else of ours there', async () => {
    assert.deepEqual((await memoShown(await a.page('memo'))).tabs, ['할 일', '장보기']);
    await waitFor(async () => (await readdir(folderA)).length === 3, 'the other documents made');
    assert.deepEqual((await readdir(folderA)).sort(), ['calendar.json', 'memo.json', 'project.json']);
  });

  it("shows a memo typed on A on B, with B's caret where it was", async () => {
    const pageA = await a.page('memo');
    const pageB = await b.page('memo');
    await pageB.focus('.memo-text');
    await pageB.evaluate(() => document.querySelector('.memo-text').setSelectionRange(4, 7));

    await typeAt(pageA, 0, 'zero\n');
    await waitFor(async () => (await savedText(folderA, 'tab-1'))?.startsWith('zero\n'), 'A saving its text');
    await carry(folderA, folderB, 'memo');
    await waitFor(async () => (await memoShown(pageB)).text.startsWith('zero\none'), 'the text on B');
    const selection = await pageB.evaluate(() => {
      const area = document.querySelector('.memo-text');
      return [area.selectionStart, area.selectionEnd];
    });
    assert.deepEqual(selection, [9, 12], 'the selection moved with the text it was on');
  });

  it('keeps edits of different lines made on both, on both', async () => {
    const pageA = await a.page('memo');
    const pageB = await b.page('memo');
    const start = await savedText(folderA, 'tab-1');
    await typeAt(pageA, 0, 'A: ');
    await typeAt(pageB, start.length, '\nB was here');
    await waitFor(async () => (await savedText(folderA, 'tab-1'))?.startsWith('A: '), 'A saving');
    await waitFor(async () => (await savedText(folderB, 'tab-1'))?.endsWith('B was here'), 'B saving');
    // A's version reaches B (B merges and writes), then B's merge reaches A.
    await carry(folderA, folderB, 'memo');
    await waitFor(async () => {
      const text = await savedText(folderB, 'tab-1');
      return text?.startsWith('A: ') && text.endsWith('B was here');
    }, 'the merge written on B');
    await carry(folderB, folderA, 'memo');
    for (const page of [pageA, pageB]) {
      await waitFor(async () => {
        const { text } = await memoShown(page);
        return text.startsWith('A: zero') && text.endsWith('B was here');
      }, 'both edits shown');
    }
  });

  it('keeps a same-line edit of the other computer as a conflict copy tab, on both', async () => {
    const pageA = await a.page('memo');
    const pageB = await b.page('memo');
    for (const page of [pageA, pageB]) await selectTab(page, 'tab-2');
    await typeAt(pageA, 4, ' from A');
    await typeAt(pageB, 4, ' from B');
    await waitFor(async () => (await savedText(folderA, 'tab-2')) === 'milk from A', 'A saving');
    await waitFor(async () => (await savedText(folderB, 'tab-2')) === 'milk from B', 'B saving');
    await carry(folderA, folderB, 'memo');
    await waitFor(async () => (await readDocument(folderB, 'memo'))?.tabs.length === 3, 'the copy on B');
    await carry(folderB, folderA, 'memo');
    // The engine kept A's version in place and B's beside it: B merged the two, the text in
    // place stays in the tab and B's own is the copy right after it.
    for (const page of [pageA, pageB]) {
      await waitFor(async () => (await memoShown(page)).tabs.length === 3, 'three tabs shown');
      assert.deepEqual(await memoShown(page), {
        tabs: ['할 일', '장보기', '장보기 (충돌 사본)'],
        text: 'milk from A',
      });
    }
    const stored = (await readDocument(folderA, 'memo')).tabs.map((t) => t.content);
    assert.deepEqual(stored.slice(1), ['milk from A', 'milk from B']);
    assert.deepEqual(await readDocument(folderA, 'memo'), await readDocument(folderB, 'memo'));
  });

  it("merges an engine's conflict copy into the document and moves it out of the folder", async () => {
    const current = await readDocument(folderA, 'memo');
    const copy = { tabs: [...current.tabs, tab('tab-9', '다른 컴퓨터', 'from the conflict copy')] };
    const name = 'memo.sync-conflict-20261215-101010-ABCDEFG.json';
    await writeFile(join(folderA, name), JSON.stringify(copy, null, 2));
    await waitFor(
      async () => (await readDocument(folderA, 'memo'))?.tabs.some((t) => t.id === 'tab-9'),
      'the copy merged',
    );
    await waitFor(async () => !(await readdir(folderA)).includes(name), 'the copy moved away');
    const pageA = await a.page('memo');
    await waitFor(async () => (await memoShown(pageA)).tabs.includes('다른 컴퓨터'), 'the merged tab shown');
  });

  it('sees a document rewritten in place, as some engines and copying tools write it', async () => {
    const pageA = await a.page('memo');
    const pageB = await b.page('memo');
    await selectTab(pageA, 'tab-1');
    await selectTab(pageB, 'tab-1');
    const start = await savedText(folderA, 'tab-1');
    await typeAt(pageA, start.length, '\nwritten in place');
    await waitFor(async () => (await savedText(folderA, 'tab-1'))?.endsWith('in place'), 'A saving');
    // The same file written over, not replaced: the folder itself tells nothing of it.
    await writeFile(join(folderB, 'memo.json'), await readFile(join(folderA, 'memo.json')));
    await waitFor(async () => (await memoShown(pageB)).text.endsWith('\nwritten in place'), 'the text on B');
  });

  it('keeps watching a folder moved away and made again', async () => {
    const pageA = await a.page('memo');
    const pageB = await b.page('memo');
    await selectTab(pageA, 'tab-1');
    await selectTab(pageB, 'tab-1');
    // As a restored copy or a disk mounted again: the watch on the old folder ends with it.
    const away = `${folderB}-away`;
    await rename(folderB, away);
    await cp(away, folderB, { recursive: true });
    const start = await savedText(folderA, 'tab-1');
    await typeAt(pageA, start.length, '\nafter the move');
    await waitFor(async () => (await savedText(folderA, 'tab-1'))?.endsWith('after the move'), 'A saving');
    await carry(folderA, folderB, 'memo');
    await waitFor(async () => (await memoShown(pageB)).text.endsWith('\nafter the move'), 'the text on B');
    await rm(away, { recursive: true, force: true });
  });
});

describe('a document the engine replaces by deleting it first', () => {
  let screen;
  let app;
  let folder;

  before(async () => {
    screen = await startDisplay();
    folder = await temporaryFolder('daystack-content-');
    await writeFile(join(folder, 'memo.json'), JSON.stringify(SEED, null, 2));
    app = await launchComputer(screen.display, folder, 'left');
    await showFromDock(app, 'memo');
    await waitFor(async () => (await readdir(folder)).length === 3, 'the other documents made');
  });
  after(async () => {
    await app?.stop();
    await screen?.stop();
  });

  it('is neither read as empty nor written over while it is gone, and merged when it is back', async () => {
    const page = await app.page('memo');
    // The page's calls to the host, counted by command, so that the test can wait for the
    // save to have been tried while the file is gone.
    const calls = await countHostCalls(page);

    await rm(join(folder, 'memo.json'));
    await typeAt(page, 'one\ntwo\nthree\nfour\nfive'.length, '\ntyped meanwhile');
    const reads = await calls('read_store');
    await waitFor(async () => (await calls('write_store')) > 0, 'the save tried');
    await waitFor(async () => (await calls('read_store')) >= reads + 3, 'the document read again, and again');
    assert.ok(!(await readdir(folder)).includes('memo.json'), 'nothing written in its place');
    const shown = await memoShown(page);
    assert.deepEqual(shown.tabs, ['할 일', '장보기'], 'not read as empty');
    assert.ok(shown.text.endsWith('typed meanwhile'));

    const incoming = structuredClone(SEED);
    incoming.tabs[1].content = 'milk\neggs';
    const temporary = join(folder, '.syncthing.memo.json.tmp');
    await writeFile(temporary, JSON.stringify(incoming, null, 2));
    await rename(temporary, join(folder, 'memo.json'));
    await waitFor(async () => (await savedText(folder, 'tab-1'))?.endsWith('typed meanwhile'), 'the merge written');
    assert.equal(await savedText(folder, 'tab-2'), 'milk\neggs');
    await selectTab(page, 'tab-2');
    await waitFor(async () => (await memoShown(page)).text === 'milk\neggs', 'the other side shown');
  });
});

describe('a content folder that is away at start-up', () => {
  let screen;
  let app;
  let chosen;

  before(async () => {
    screen = await startDisplay();
    chosen = join(await temporaryFolder('daystack-sync-'), 'daystack');
    app = await launchApp(screen.display, {
      seed: { store: { memo: SEED }, config: { content_folder: { path: chosen } } },
    });
  });
  after(async () => {
    await app?.stop();
    await screen?.stop();
  });

  it('says so, runs on the default folder, and merges what it wrote there once the folder is back', async () => {
    // Qt's balloon beside the tray: a window of its own, bigger than the icon.
    await waitFor(async () => (await app.popupWindows()).length > 0, 'the tray message');
    const dock = await app.page('main');
    const status = await dock.evaluate(() => window.daystack.invoke('content_folder_status'));
    assert.deepEqual(status.problem, { path: chosen, reason: '폴더가 없습니다' });

    await showFromDock(app, 'memo');
    await typeAt(await app.page('memo'), 0, 'meanwhile ');
    const defaultFolder = join(app.appDir, 'data');
    await waitFor(async () => (await savedText(defaultFolder, 'tab-1'))?.startsWith('meanwhile '), 'saved by default');

    // The folder comes back holding what the other computer wrote in the meantime.
    await mkdir(chosen);
    const elsewhere = structuredClone(SEED);
    elsewhere.tabs[1].content = 'milk\neggs';
    elsewhere.tabs.push(tab('tab-3', '다른 컴퓨터', 'written elsewhere'));
    await writeFile(join(chosen, 'memo.json'), JSON.stringify(elsewhere, null, 2));
    const ownDefault = await readFile(join(defaultFolder, 'memo.json'), 'utf8');
    app.browser.disconnect();
    app.child.kill('SIGKILL');
    await app.exited;
    app = await launchApp(screen.display, { appDir: app.appDir, configHome: app.configHome });

    await waitFor(async () => (await savedText(chosen, 'tab-1'))?.startsWith('meanwhile '), 'the merge written');
    const merged = await readDocument(chosen, 'memo');
    assert.deepEqual(
      merged.tabs.map((t) => [t.id, t.content]),
      [
        ['tab-1', 'meanwhile one\ntwo\nthree\nfour\nfive'],
        ['tab-2', 'milk\neggs'],
        ['tab-3', 'written elsewhere'],
      ],
      "both computers' writes, and no conflict copy",
    );
    assert.equal(await readFile(join(defaultFolder, 'memo.json'), 'utf8'), ownDefault, 'the default folder as it was');
    // The record of what was merged goes once every document is in the folder.
    await waitFor(
      async () => (await app.configDocument('content_folder_away')) === null,
      'merged once, not at every start',
    );
    await showFromDock(app, 'memo');
    await waitFor(async () => (await memoShown(await app.page('memo'))).tabs.length === 3, 'the merged memo shown');
  });
});

describe('choosing the content folder from the tray', () => {
  let screen;
  let app;

  before(async () => {
    screen = await startDisplay();
    app = await launchApp(screen.display, { seed: { store: { memo: SEED } } });
  });
  after(async () => {
    await app?.stop();
    await screen?.stop();
  });

  /** "콘텐츠 폴더…" is the third item from the end, before "로그인할 때 시작" and "종료". */
  async function chooseFolder(folder) {
    await app.openTrayMenu();
    await app.chooseMenuItem(-3);
    await app.answerFileDialog('콘텐츠 폴더', folder);
  }

  it("copies this computer's content into an empty folder, then merges it into one that holds content", async () => {
    const defaultFolder = join(app.appDir, 'data');
    await waitFor(async () => (await readdir(defaultFolder)).includes('calendar.json'), 'the documents made');
    const own = await readDocument(defaultFolder, 'memo');

    const empty = await temporaryFolder('daystack-empty-');
    await chooseFolder(empty);
    await waitFor(async () => (await app.configDocument('content_folder'))?.path === empty, 'the choice kept');
    assert.deepEqual(await readDocument(empty, 'memo'), own, 'a copy of the memo');
    assert.deepEqual((await readdir(empty)).sort(), ['calendar.json', 'memo.json', 'project.json']);
    const left = await readFile(join(empty, 'memo.json'), 'utf8');

    const full = await temporaryFolder('daystack-full-');
    const theirs = { tabs: [tab('tab-1', '할 일', 'one\ntwo\nthree\nfour\nfive'), tab('tab-7', '여행', 'passport')] };
    await writeFile(join(full, 'memo.json'), JSON.stringify(theirs, null, 2));
    await chooseFolder(full);
    await waitFor(async () => (await readDocument(full, 'memo'))?.tabs.length === 3, 'the memos united');
    assert.deepEqual(
      (await readDocument(full, 'memo')).tabs.map((t) => t.id),
      ['tab-1', 'tab-2', 'tab-7'],
      "this computer's tab where it stood",
    );
    assert.equal(await readFile(join(empty, 'memo.json'), 'utf8'), left, 'the previous folder as it was');
    assert.deepEqual(await readDocument(defaultFolder, 'memo'), own);
    await showFromDock(app, 'memo');
    await waitFor(async () => (await memoShown(await app.page('memo'))).tabs.length === 3, 'shown from the new folder');
  });
});

describe('a name being typed while a change comes in', () => {
  let screen;
  let app;
  let folder;
  const project = (docs) => ({ projects: [{ id: 'p-1', name: '계획', docs }] });
  const doc = (id, name) => ({ id, name, content: `${name}의 내용` });

  before(async () => {
    screen = await startDisplay();
    folder = await temporaryFolder('daystack-content-');
    await writeFile(join(folder, 'project.json'), JSON.stringify(project([doc('d-1', '회의')]), null, 2));
    app = await launchComputer(screen.display, folder, 'left');
    await showFromDock(app, 'project');
  });
  after(async () => {
    await app?.stop();
    await screen?.stop();
  });

  it('keeps the rename field and its text in the project window, and the change too', async () => {
    const page = await app.page('project');
    // The row's menu shows its button only under the pointer.
    await page.evaluate(() => document.querySelector('.doc-row .row-more').click());
    await page.evaluate(() =>
      [...document.querySelectorAll('.row-menu [role="menuitem"]')].find((e) => e.textContent === '이름 변경').click(),
    );
    await waitFor(() => page.evaluate(() => document.activeElement?.matches('.rename-input')), 'the rename field');
    await page.keyboard.type('주간 회의');
    const merges = await page.evaluate(() => performance.getEntriesByName('store-merge:project').length);

    const temporary = join(folder, '.syncthing.project.json.tmp');
    await writeFile(temporary, JSON.stringify(project([doc('d-1', '회의'), doc('d-2', '예산')]), null, 2));
    await rename(temporary, join(folder, 'project.json'));
    await waitFor(
      () => page.evaluate((n) => performance.getEntriesByName('store-merge:project').length > n, merges),
      'the change merged',
    );
    const field = await page.evaluate(() => ({
      value: document.querySelector('.rename-input')?.value,
      focused: document.activeElement?.matches('.rename-input'),
    }));
    assert.deepEqual(field, { value: '주간 회의', focused: true });

    await page.keyboard.type(' 2');
    await page.keyboard.press('Enter');
    await waitFor(async () => {
      const docs = (await readDocument(folder, 'project'))?.projects[0].docs.map((d) => d.name);
      return docs?.join() === '주간 회의 2,예산';
    }, "the new name and the other computer's document stored");
    const rows = await page.evaluate(() =>
      [...document.querySelectorAll('.doc-row .row-name')].map((e) => e.firstChild.textContent),
    );
    assert.deepEqual(rows, ['주간 회의 2', '예산']);
  });
});
