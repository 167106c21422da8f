// The content folder's costs in the real app, each a ratio against a baseline measured in
// alternated runs of the same session:
// - an outside change to a 1 MB project document, picked up by the project window and
//   merged into what it shows (from the change's notice in the page to the merge adopted),
//   against reading and parsing the same document through the same channel;
// - a save as the page pays for it: `write_store` of the 1 MB document with its version,
//   awaited in the page, against write + fsync + rename of the same bytes from outside;
// - the save the page pays for after typing: a small edit to the 1 MB project document and
//   its save (from the save's start in the page to its answer), against write + fsync +
//   rename of the document's bytes; and the same for a small document beside it. Whether
//   the host wrote the file's version history meanwhile is said too (it should not).
import { closeSync, fsyncSync, openSync, renameSync, writeSync } from 'node:fs';
import { readFile, rename, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { largeMarkdown, launchApp, startDisplay, temporaryFolder, waitFor } from '../e2e/harness.mjs';
import { median, reportRatios, repeats } from './common.mjs';

const ROUNDS = repeats(9, 2);

const content = largeMarkdown(1024 * 1024);
const project = (line) => ({
  projects: [
    {
      id: 'p-1',
      name: '벤치',
      docs: [
        { id: 'd-1', name: '큰 문서', content },
        { id: 'd-2', name: '작은 문서', content: `바뀌는 줄 ${line}` },
      ],
    },
  ],
});

/** How many of the page's measures of that name there are so far. */
const measured = (page, name) => page.evaluate((n) => performance.getEntriesByName(n).length, name);

/** The duration of the page's next measure of that name after the first `count`. */
const nextMeasure = (page, name, count, what) =>
  waitFor(
    () =>
      page.evaluate(
        ([n, c]) => {
          const entries = performance.getEntriesByName(n);
          return entries.length > c ? entries[entries.length - 1].duration : null;
        },
        [name, count],
      ),
    what,
  );

const screen = await startDisplay();
const folder = await temporaryFolder('daystack-bench-content-');
await writeFile(join(folder, 'project.json'), JSON.stringify(project(0), null, 2));
const app = await launchApp(screen.display, {
  seed: { config: { content_folder: { path: folder } } },
  env: { XDG_DATA_HOME: await temporaryFolder('daystack-bench-data-') },
});
try {
  const page = await app.page('project');
  await waitFor(() => page.evaluate(() => document.querySelector('.doc-text') !== null), 'the editor');

  // 1. An outside change merged, against a read of the same document.
  const merged = [];
  const reads = [];
  for (let round = 1; round <= ROUNDS + 1; round++) {
    const before = await measured(page, 'store-merge:project');
    // The way a sync engine puts a new version in place.
    const temporary = join(folder, '.syncthing.project.json.tmp');
    await writeFile(temporary, JSON.stringify(project(round), null, 2));
    await rename(temporary, join(folder, 'project.json'));
    const took = await nextMeasure(page, 'store-merge:project', before, 'the change merged');
    const read = await page.evaluate(async () => {
      const start = performance.now();
      await window.daystack.invoke('read_store', { name: 'project' });
      return performance.now() - start;
    });
    // The first change is the window's first merge of the session; the rounds after it are the usual.
    if (round > 1) {
      merged.push(took);
      reads.push(read);
    }
  }
  reportRatios(
    'outside change merged',
    merged,
    reads,
    `a 1 MB project document changed outside, from the notice to the merge shown, vs read_store of it`,
  );

  // 2. A save awaited in the page, against write + fsync + rename of the same bytes.
  const value = project('save');
  const bytes = await (async () => {
    await page.evaluate(
      (v) => window.daystack.invoke('write_store', { name: 'benchsave', value: v }).then(() => undefined),
      value,
    );
    return readFile(join(folder, 'benchsave.json'));
  })();
  const plainFile = join(folder, 'plain.json');
  const plain = (written = bytes) => {
    const start = performance.now();
    const temporary = `${plainFile}.tmp`;
    const fd = openSync(temporary, 'w');
    writeSync(fd, written);
    fsyncSync(fd);
    closeSync(fd);
    renameSync(temporary, plainFile);
    return performance.now() - start;
  };
  const saves = [];
  const plains = [];
  const texts = [];
  for (let round = 0; round < ROUNDS; round++) {
    const [save, text] = await page.evaluate(async (v) => {
      const { version } = await window.daystack.invoke('read_store', { name: 'benchsave', versioned: true });
      const start = performance.now();
      await window.daystack.invoke('write_store', { name: 'benchsave', version, value: v });
      const took = performance.now() - start;
      // The part no way of handing it over can spare: the page writing out its arguments.
      const textStart = performance.now();
      JSON.stringify({ name: 'benchsave', version, value: v });
      return [took, performance.now() - textStart];
    }, value);
    saves.push(save);
    texts.push(text);
    plains.push(plain());
  }
  reportRatios(
    'save awaited in the page',
    saves,
    plains,
    `write_store of ${(bytes.length / 1e6).toFixed(2)} MB with its version vs write + fsync + rename of the same bytes`,
  );
  console.log(`  of which the page's JSON.stringify of the arguments: ${median(texts).toFixed(2)} ms (median)`);

  // 3. A keystroke in the large document and the save that follows it.
  /** Rounds of a one-letter edit in the open document: each save, and the plain write of its bytes. */
  const editsSaved = async (rounds) => {
    const saves = [];
    const plains = [];
    for (let round = 0; round < rounds; round++) {
      const before = await measured(page, 'store-save:project');
      await page.evaluate(() => {
        document.querySelector('.doc-text .cm-content').focus();
        document.execCommand('insertText', false, '가');
      });
      saves.push(await nextMeasure(page, 'store-save:project', before, 'the edit saved'));
      plains.push(plain(await readFile(join(folder, 'project.json'))));
    }
    return [saves, plains];
  };
  // The first save sends the document whole: the version the window read was written by
  // another program, in another form than this one's.
  await editsSaved(1);
  // The versions this computer had in the file are written out when one comes in and when a
  // run of this computer's saves begins, never on every save.
  const history = join(app.configHome, 'com.tidewell.app', 'file_history_project.json');
  const historyBefore = (await stat(history)).mtimeMs;
  reportRatios(
    'save after an edit',
    ...(await editsSaved(ROUNDS)),
    `a one-letter edit to the 1 MB project document saved, in the page, vs write + fsync + rename of its bytes`,
  );
  const historyWritten = (await stat(history)).mtimeMs !== historyBefore;
  console.log(`  the file's version history written during those ${ROUNDS} saves: ${historyWritten ? 'yes' : 'no'}`);

  // 4. The same for a small document beside the large one, in the same stored document.
  await page.evaluate(() => document.querySelector('.doc-row:not(.current) .row-name').click());
  await waitFor(
    () => page.evaluate(() => document.querySelector('.doc-text .cm-content')?.textContent.startsWith('바뀌는 줄')),
    'the small document open',
  );
  reportRatios(
    'save after an edit beside',
    ...(await editsSaved(ROUNDS)),
    `a one-letter edit to a small document saved, the 1 MB one beside it in the same stored document, vs write + fsync + rename of its bytes`,
  );
} finally {
  await app.stop();
  await screen.stop();
}
