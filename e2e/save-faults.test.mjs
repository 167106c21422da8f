// A disk that refuses saves: the content folder on a small tmpfs of its own (the tests run
// as root), filled up, then made read-only. What was typed stays in the window and is
// said to be unsaved; it reaches the disk by itself once the disk takes it again, and a
// quit meanwhile keeps it for the next start.
import assert from 'node:assert/strict';
import { readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  addCalendarItem,
  run,
  showFromDock,
  sleep,
  startDisplay,
  temporaryFolder,
  waitFor,
  waitVisible,
  x11,
} from './harness.mjs';
import { launchComputer, readDocument, tab, typeAt } from './two-computers.mjs';

const SEED = { tabs: [tab('tab-1', '할 일', 'first line')] };
// Past the longest wait between tries of a failed save (30 s).
const RETRIED_MS = 45000;

/** What the memo window's footer says, and in which colour. */
const footer = (page) =>
  page.evaluate(() => {
    const element = document.querySelector('.memo-footer');
    return { text: element.textContent, color: getComputedStyle(element).color };
  });

describe('saves a disk refuses', () => {
  let screen;
  let folder;
  let dataHome;
  let app;
  let memo;
  /** Starts the app; the memo window is opened from the dock, or comes up by itself. */
  const launch = async ({ opened = true } = {}) => {
    app = await launchComputer(screen.display, folder, 'left', { XDG_DATA_HOME: dataHome });
    if (opened) await showFromDock(app, 'memo');
    else await waitVisible(app, 'memo', true);
    memo = await app.page('memo');
  };
  const remount = (mode) => run('mount', ['-o', `remount,${mode}`, folder]);
  const saved = async () => (await readDocument(folder, 'memo'))?.tabs[0].content;

  before(async () => {
    screen = await startDisplay();
    folder = await temporaryFolder('daystack-small-disk-');
    dataHome = await temporaryFolder('daystack-data-');
    await run('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tmpfs', folder]);
    await writeFile(join(folder, 'memo.json'), JSON.stringify(SEED, null, 2));
    await launch();
  });
  after(async () => {
    await app?.stop();
    await run('umount', [folder]).catch(() => {});
    await screen?.stop();
  });

  for (const [what, fault, reason, mend] of [
    [
      'full',
      () => run('sh', ['-c', `head -c 1M /dev/zero > '${join(folder, 'filler')}' || true`]),
      '디스크 공간이 부족합니다',
      () => rm(join(folder, 'filler')),
    ],
    ['read-only', () => remount('ro'), '폴더에 쓸 수 없습니다', () => remount('rw')],
  ]) {
    it(`${what}: says so under the text, keeps the file whole, and saves the typing by itself once the disk takes it`, async () => {
      const before = await readFile(join(folder, 'memo.json'), 'utf8');
      const kept = await saved();
      await fault();
      await typeAt(memo, 0, `${what} `);
      const said = await waitFor(async () => {
        const now = await footer(memo);
        return now.text.includes(reason) ? now : null;
      }, 'the words under the text');
      assert.match(said.text, /메모를 저장하지 못했습니다/);
      assert.equal(said.color, 'rgb(185, 28, 28)', 'said in the warning colour');
      assert.equal(await readFile(join(folder, 'memo.json'), 'utf8'), before, 'the file as it was');
      assert.equal(await memo.evaluate(() => document.querySelector('.memo-text').value), `${what} ${kept}`);

      await mend();
      await waitFor(async () => (await saved()) === `${what} ${kept}`, 'the typing saved by itself', RETRIED_MS);
      await waitFor(async () => (await footer(memo)).text === '✓입력하면 자동 저장', 'the words gone');
    });
  }

  it('read-only: the project documents and the calendar say so in their own places, and save once writable', async () => {
    for (const label of ['project', 'calendar']) await showFromDock(app, label);
    const project = await app.page('project');
    const calendar = await app.page('calendar');
    await remount('ro');
    await project.evaluate(() => {
      document.querySelector('.doc-text .cm-content').focus();
      document.execCommand('insertText', false, '읽기 전용 디스크에서 쓴 줄');
    });
    await addCalendarItem(app, '읽기 전용 일정');
    const said = (page, selector) =>
      page.evaluate((s) => {
        const element = document.querySelector(s);
        return element.hidden ? null : { text: element.textContent, color: getComputedStyle(element).color };
      }, selector);
    for (const [page, selector, what, colour] of [
      [project, '.save-status', '프로젝트 문서', 'rgb(185, 28, 28)'],
      [calendar, '.cal-save-trouble', '캘린더', 'rgb(153, 27, 27)'],
    ]) {
      const words = await waitFor(async () => {
        const now = await said(page, selector);
        return now?.text.includes('폴더에 쓸 수 없습니다') ? now : null;
      }, `the words in the ${what} window`);
      assert.match(words.text, new RegExp(`${what}를 저장하지 못했습니다`));
      assert.equal(words.color, colour, 'said in the warning colour');
    }
    await remount('rw');
    const stored = async (name) => JSON.stringify(await readDocument(folder, name));
    await waitFor(
      async () => (await stored('project')).includes('읽기 전용 디스크에서 쓴 줄'),
      'the document saved',
      RETRIED_MS,
    );
    await waitFor(async () => (await stored('calendar')).includes('읽기 전용 일정'), 'the item saved', RETRIED_MS);
    await waitFor(async () => (await said(calendar, '.cal-save-trouble')) === null, 'the calendar words gone');
    await waitFor(
      async () => !(await said(project, '.save-status')).text.includes('저장하지 못했습니다'),
      'the project words gone',
    );
    for (const label of ['project', 'calendar']) await app.click(label, '.frame-close');
  });

  it('a quit while saves fail keeps the typing, and the next start offers it back', async () => {
    await remount('ro');
    const kept = await saved();
    await typeAt(memo, 0, '닫기 전에 ');
    await waitFor(async () => (await footer(memo)).text.includes('폴더에 쓸 수 없습니다'), 'the words under the text');
    await app.openTrayMenu();
    // "종료" is the menu's last item.
    await x11(app.display, 'xdotool', 'key', '--delay', '30', 'Up', 'Return');
    assert.equal(await Promise.race([app.exited, sleep(10000).then(() => 'still running')]), 0);
    const recovery = join(dataHome, 'daystack', 'recovery', 'memo.json');
    assert.equal(JSON.parse(await readFile(recovery, 'utf8')).value.tabs[0].content, `닫기 전에 ${kept}`);
    await app.stop();

    await remount('rw');
    // The window whose document was kept comes up by itself, asking.
    await launch({ opened: false });
    const bar = await waitFor(
      () => memo.evaluate(() => document.querySelector('.recovery-bar')?.textContent ?? null),
      'the offer',
    );
    assert.match(bar, /저장하지 못한 내용을 되살릴까요\?/);
    await memo.evaluate(() => document.querySelector('.recovery-restore').click());
    await waitFor(async () => (await saved()) === `닫기 전에 ${kept}`, 'the typing back on disk');
    await waitFor(async () => !(await readFile(recovery).catch(() => null)), 'the kept copy gone');
    assert.equal(await memo.evaluate(() => document.querySelector('.memo-text').value), `닫기 전에 ${kept}`);
  });
});
