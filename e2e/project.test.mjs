import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appSession, countHostCalls, largeMarkdown, sleep, waitFor, waitVisible, x11 } from './harness.mjs';

const DEFAULT_SET = {
  projects: [{ id: 'p-default', name: '새 프로젝트', docs: [{ id: 'd-default', name: '새 문서', content: '' }] }],
};

const visible = (app, label) => app.window(label).then((w) => w.viewable);

/** Replaces the editor's whole text as a paste over "select all" would. */
const setText = (page, text) =>
  page.evaluate((t) => {
    document.querySelector('.doc-text .cm-content').focus();
    document.execCommand('selectAll');
    document.execCommand(t ? 'insertText' : 'delete', false, t);
  }, text);

/** The preview's blocks as HTML, whatever parts hold them (runs in the page). */
const previewBlocks = () =>
  [...document.querySelectorAll('.doc-preview .preview-part > *')].map((element) => element.outerHTML).join('\n');

/** Waits until the preview shows the editor's newest text. */
const previewDrawn = (page) =>
  waitFor(
    () => page.evaluate(() => document.querySelector('.doc-preview')?.getAttribute('aria-busy') === 'false'),
    'the preview to catch up',
  );

/** The editor's text, for documents short enough to be drawn whole. */
const editorText = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.doc-text .cm-line')].map((line) => line.textContent).join('\n'));

describe('project documents window', () => {
  let app;
  let page;
  let files;
  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  const key = (...keys) => x11(app.display, 'xdotool', 'key', '--delay', '40', ...keys);
  const type = (typed) => x11(app.display, 'xdotool', 'type', '--delay', '30', typed);
  const currentDoc = async () => (await app.storeDocument('project'))?.projects[0].docs.find((d) => d.name === 'X');
  const previewHtml = () => page.evaluate(previewBlocks);

  const answerDialog = (title, path) => app.answerFileDialog(title, path);

  appSession({}, async (started) => {
    app = started;
    page = await app.page('project');
  });
  before(async () => {
    files = await mkdtemp(join(tmpdir(), 'daystack-md-'));
  });
  after(async () => {
    await rm(files, { recursive: true, force: true });
  });

  it('writes the default set at first start and shows it in split mode', async () => {
    assert.deepEqual(await waitFor(() => app.storeDocument('project'), 'the project document'), DEFAULT_SET);
    assert.equal(await text('.doc-row.current .row-name'), '새 문서.md');
    assert.equal(await text('[data-mode].active'), '나란히');
    assert.equal(await text('.save-status'), '저장 완료 ✓');
  });

  it('renders what is typed in the preview at once and stores it after the pause', async () => {
    await app.click('main', '[data-label="project"]');
    await waitVisible(app, 'project', true);
    await app.click('project', '.doc-text');
    await type('# Hi *there*');
    await waitFor(
      () => page.evaluate(() => document.querySelector('.doc-preview h1 em')?.textContent === 'there'),
      'the preview',
    );
    assert.equal(await text('.char-count'), '글자 수: 12');
    const stored = await waitFor(async () => {
      const doc = (await app.storeDocument('project')).projects[0].docs[0];
      return doc.content === '# Hi *there*' ? doc : null;
    }, 'the typed text on disk');
    assert.equal(stored.name, '새 문서');
    assert.equal(await text('.save-status'), '저장 완료 ✓');
  });

  it('draws edits block by block exactly as a fresh drawing of the whole text', async () => {
    const edits = [
      'A\n\nB\n\nA\n\n- one\n- two',
      'A\n\nB changed\n\nA\n\n- one\n- two',
      'A\n\nnew\n\nB changed\n\nA\n\n- one\n- two\n- [ ] three',
      'A\n\nA\n\n- one\n- two\n- [ ] three\n\n[ref]\n\n[ref]: https://example.com/',
      '[ref]\n\n[ref]: https://example.org/',
    ];
    const drawn = [];
    for (const text of edits) {
      await setText(page, text);
      await previewDrawn(page);
      drawn.push(await previewHtml());
    }
    // A mode change from the editor alone draws the pane anew, whole.
    const fresh = [];
    for (const text of edits) {
      await setText(page, text);
      await app.click('project', '[data-mode="edit"]');
      await app.click('project', '[data-mode="split"]');
      await previewDrawn(page);
      fresh.push(await previewHtml());
    }
    assert.deepEqual(drawn, fresh);
    assert.match(drawn.at(-1), /href="https:\/\/example.org\/"/);
  });

  it('imports a capitalised .MD file with a byte-order mark through the dialog, and exports it without', async () => {
    const body = '# 가져옴 😀\r\n\r\n- [ ] 할 일\n';
    const source = join(files, 'X.MD');
    await writeFile(source, Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(body, 'utf8')]));

    await app.click('project', '.import-button');
    await answerDialog('md 가져오기', source);
    await waitFor(async () => (await text('.doc-title-name')) === 'X', 'the imported document');
    // The editor shows line breaks as plain LF; the document keeps them as stored.
    assert.equal(await editorText(page), body.replaceAll('\r\n', '\n'));
    assert.equal(await text('.char-count'), `글자 수: ${body.length}`);
    assert.equal(await page.evaluate(() => document.querySelector('.doc-preview li input').disabled), true);
    assert.equal((await waitFor(currentDoc, 'the imported document on disk')).content, body);

    const target = join(files, 'out.md');
    await app.click('project', '.export-button');
    const dialog = await app.windowId('md 내보내기');
    assert.ok(dialog);
    await answerDialog('md 내보내기', target);
    await waitFor(() => readFile(target).catch(() => null), 'the exported file');
    assert.deepEqual(await readFile(target), Buffer.from(body, 'utf8'));
  });

  it('changes nothing when a dialog is cancelled, and refuses paths it did not pick', async () => {
    const before = await app.storeDocument('project');
    await app.click('project', '.import-button');
    const id = await app.windowId('md 가져오기');
    await x11(app.display, 'xdotool', 'windowactivate', '--sync', id);
    await key('Escape');
    await waitFor(async () => !(await app.findWindowId('md 가져오기')), 'the dialog to close');
    await sleep(300);
    assert.deepEqual(await app.storeDocument('project'), before);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.doc-row').length), 2);

    const refused = (operation, args) =>
      page.evaluate(
        (o, a) =>
          window.daystack.platform(o, a).then(
            () => 'allowed',
            (message) => message,
          ),
        operation,
        args,
      );
    assert.match(await refused('file_read_picked', { path: '/etc/hostname' }), /선택하지 않은 파일/);
    assert.match(await refused('file_write_picked', { path: join(files, 'X.MD'), data: '' }), /선택하지 않은 파일/);
  });

  it('pins a document to the dock, which brings it up and hides the window again', async () => {
    await app.click('project', '.pin-button');
    assert.equal(await text('.pin-button'), '독에서 빼기');
    const dock = await app.page('main');
    await waitFor(() => dock.evaluate(() => document.querySelector('.pin-doc')?.title), 'the document pin');
    assert.equal(await dock.evaluate(() => document.querySelector('.pin-doc').title), '새 프로젝트 / X.md');
    assert.equal(
      (await waitFor(async () => ((await currentDoc())?.pinned ? currentDoc() : null), 'the pin on disk')).pinned,
      true,
    );

    // Another document is current: the pill brings the pinned one up.
    await app.click('project', '.doc-row:not(.current)');
    await waitFor(async () => (await text('.doc-title-name')) === '새 문서', 'the first document');
    await app.click('main', '.pin-doc');
    await waitFor(async () => (await text('.doc-title-name')) === 'X', 'the pinned document');
    assert.equal(await visible(app, 'project'), true);

    await app.click('main', '.pin-doc');
    await waitVisible(app, 'project', false);

    // Shown again, the window reloads (which starts at the first document) and still shows the pinned one.
    await app.click('main', '.pin-doc');
    await waitVisible(app, 'project', true);
    await waitFor(async () => (await text('.doc-title-name')) === 'X', 'the pinned document after the reload');
    await sleep(300);
    assert.equal(await text('.doc-title-name'), 'X');
  });

  it('keeps a document unpinned on the dock unpinned when the window saves next', async () => {
    await app.click('main', '.pin-doc', { button: 3 });
    await app.chooseMenuItem(1);
    await waitFor(async () => (await text('.pin-button')) === '독에 올리기', 'the window to learn of the unpin');
    await app.click('project', '.doc-text');
    await type('z');
    await waitFor(async () => (await currentDoc())?.content.endsWith('z'), 'the edit on disk');
    assert.equal((await currentDoc()).pinned, false);
    const dock = await app.page('main');
    assert.equal(await dock.evaluate(() => document.querySelectorAll('.pin-doc').length), 0);
  });

  it('runs nothing from a hostile document and never leaves its page', async () => {
    const hostile = [
      '# Safe',
      '<script>window.__pwned = 1; window.daystack.invoke("write_store", { name: "pwned", value: 1 })</script>',
      '<img src="x" onerror="window.__pwned = 2; window.daystack.invoke(\'write_store\', { name: \'pwned\', value: 2 })">',
      '<a id="js" href="javascript:window.__pwned = 3; window.daystack.invoke(\'write_store\', { name: \'pwned\', value: 3 })">js</a>',
      "<iframe srcdoc=\"<script>parent.__pwned = 4; parent.daystack.invoke('write_store', { name: 'pwned', value: 4 })</script>\"></iframe>",
      "<svg onload=\"window.__pwned = 5; window.daystack.invoke('write_store', { name: 'pwned', value: 5 })\"></svg>",
      '[relative](other.md) <a id="frag" href="#Safe">frag</a>',
    ].join('\n\n');
    await setText(page, hostile);
    await waitFor(
      () => page.evaluate(() => document.querySelector('.doc-preview h1')?.textContent === 'Safe'),
      'the preview',
    );
    for (const selector of ['#js', '.doc-preview a[href="other.md"]', '#frag']) await app.click('project', selector);
    await sleep(800);

    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await app.storeDocument('pwned'), null);
    assert.deepEqual(
      await page.evaluate(() => ({
        view: document.documentElement.dataset.view,
        path: location.pathname,
        active: document.querySelectorAll(
          '.doc-preview script, .doc-preview iframe, .doc-preview [onerror], .doc-preview [onload]',
        ).length,
      })),
      { view: 'project', path: '/index.html', active: 0 },
    );
  });

  it('finds and replaces Korean phrases through its Korean panel, as one step to undo', async () => {
    await setText(page, '사과 배 사과\n포도 사과');
    await app.click('project', '.doc-text');
    await key('ctrl+h');
    await waitFor(() => page.evaluate(() => !!document.querySelector('.cm-search')), 'the find panel');
    assert.deepEqual(
      await page.evaluate(() => ({
        find: document.querySelector('.cm-search [name=search]').placeholder,
        replace: document.querySelector('.cm-search [name=replace]').placeholder,
        buttons: [...document.querySelectorAll('.cm-search button')].map((b) => b.textContent),
        options: [...document.querySelectorAll('.cm-search label')].map((l) => l.textContent),
        focused: document.activeElement?.name,
      })),
      {
        find: '찾기',
        replace: '바꾸기',
        buttons: ['다음', '이전', '모두 선택', '바꾸기', '모두 바꾸기', '×'],
        options: ['대소문자 구분', '정규식', '단어 단위'],
        focused: 'replace',
      },
    );
    await page.evaluate(() => {
      for (const [name, value] of [
        ['search', '사과'],
        ['replace', '감'],
      ]) {
        const field = document.querySelector(`.cm-search [name=${name}]`);
        field.value = value;
        field.dispatchEvent(new Event('change'));
      }
    });
    await app.click('project', '.cm-search [name=replaceAll]');
    assert.equal(await editorText(page), '감 배 감\n포도 감');
    await waitFor(async () => (await currentDoc())?.content === '감 배 감\n포도 감', 'the replaced text on disk');

    await key('Escape');
    await waitFor(() => page.evaluate(() => !document.querySelector('.cm-search')), 'the find panel to close');
    await key('ctrl+z');
    assert.equal(await editorText(page), '사과 배 사과\n포도 사과');
  });

  it('scrolls the preview with the editor and the editor with the preview, without driving each other round', async () => {
    const sections = Array.from({ length: 150 }, (_, i) => `## 구역 ${i}\n\n문단 ${i}\n\n- 항목 ${i}`);
    await setText(page, sections.join('\n\n'));
    await previewDrawn(page);
    await app.click('project', '.doc-text');
    await key('ctrl+Home');
    /** The section at the top of each pane, and where each is scrolled to. */
    const tops = () =>
      page.evaluate(() => {
        const atTop = (pane, items) => {
          const top = pane.getBoundingClientRect().top;
          const item = items.find((e) => e.getBoundingClientRect().bottom > top + 1 && /\d/.test(e.textContent));
          return Number(item?.textContent.match(/\d+/)[0]);
        };
        const editor = document.querySelector('.doc-text .cm-scroller');
        const preview = document.querySelector('.doc-preview');
        return {
          editor: atTop(editor, [...editor.querySelectorAll('.cm-line')]),
          preview: atTop(preview, [...preview.querySelectorAll('.preview-part > *')]),
          scrolled: [editor.scrollTop, preview.scrollTop],
        };
      });
    const settled = async (leader, beyond) => {
      const agreed = await waitFor(async () => {
        const now = await tops();
        return now[leader] > beyond && Math.abs(now.editor - now.preview) <= 1 ? now : null;
      }, `the panes to agree after scrolling the ${leader}`);
      await sleep(400);
      assert.deepEqual((await tops()).scrolled, (await sleep(200).then(tops)).scrolled, 'the panes came to rest');
      return agreed;
    };

    await app.click('project', '.doc-text', { button: 5, repeat: 12 });
    const afterEditor = await settled('editor', 5);
    await app.click('project', '.doc-preview', { button: 5, repeat: 12 });
    const afterPreview = await settled('preview', afterEditor.preview + 5);
    await app.click('project', '.doc-preview', { button: 4, repeat: 6 });
    await settled('preview', 0);
    assert.ok(afterPreview.editor > afterEditor.editor);
  });

  // Last: it ends the app.
  it('writes an edit still waiting for the pause when the app quits', async () => {
    await app.click('project', '.doc-text');
    await key('ctrl+End');
    await type('Q');
    // Quits as the tray's item does, but at once, well inside the pause.
    await page.evaluate(() => void window.daystack.platform('app_exit', { code: 0 }));
    assert.equal(await app.exited, 0);
    assert.equal((await currentDoc()).content.endsWith('Q'), true);
  });
});

describe('project documents window over a stored document it cannot read', () => {
  const broken = '{ "projects": [ { "id": "p-1", "name": "잃으면 안 됨"';
  const appDir = mkdtempSync(join(tmpdir(), 'daystack-app-'));
  mkdirSync(join(appDir, 'data'));
  writeFileSync(join(appDir, 'data', 'project.json'), broken);
  let app;
  appSession({ appDir }, async (started) => {
    app = started;
  });

  it('keeps editing in the window but never saves over the stored document', async () => {
    const page = await app.page('project');
    await app.click('main', '[data-label="project"]');
    await waitVisible(app, 'project', true);
    await app.click('project', '.doc-text');
    await x11(app.display, 'xdotool', 'type', 'abc');
    await waitFor(
      () => page.evaluate(() => document.querySelector('.doc-preview p')?.textContent === 'abc'),
      'the preview',
    );
    await sleep(1500);
    assert.equal(await readFile(join(appDir, 'data', 'project.json'), 'utf8'), broken);
    assert.equal(await page.evaluate(() => document.querySelector('.save-status').textContent), '저장 중…');
  });
});

describe('project documents window with a 200 KB document', () => {
  const content = largeMarkdown(200 * 1024);
  const seed = {
    store: { project: { projects: [{ id: 'p-1', name: '큰', docs: [{ id: 'd-1', name: '큰 문서', content }] }] } },
  };
  let app;
  appSession({ seed }, async (started) => {
    app = started;
  });

  it('takes a burst of typing in split mode: the stored text and the preview end as what was typed', async () => {
    const page = await app.page('project');
    await app.click('main', '[data-label="project"]');
    await waitVisible(app, 'project', true);
    await previewDrawn(page);
    await app.click('project', '.doc-text');
    await x11(app.display, 'xdotool', 'key', 'ctrl+End');
    const burst = 'A burst of typing, 123.';
    await x11(app.display, 'xdotool', 'type', '--delay', '8', burst);
    const stored = await waitFor(async () => {
      const text = (await app.storeDocument('project')).projects[0].docs[0].content;
      return text.length >= content.length + burst.length ? text : null;
    }, 'the burst on disk');
    assert.equal(stored, content + burst);

    await previewDrawn(page);
    const live = await page.evaluate(previewBlocks);
    assert.match(live, /<p>A burst of typing, 123.<\/p>$/);
    await app.click('project', '[data-mode="edit"]');
    await app.click('project', '[data-mode="split"]');
    await previewDrawn(page);
    assert.equal(await page.evaluate(previewBlocks), live);
  });

  it('saves an edit after the first save as only what changed, whatever its characters, exactly', async () => {
    const page = await app.page('project');
    const insert = (text) =>
      page.evaluate((t) => {
        document.querySelector('.doc-text .cm-content').focus();
        document.execCommand('insertText', false, t);
      }, text);
    const calls = await countHostCalls(page);
    const splices = () => calls('write_store_splice');
    const onDisk = async (length) => {
      const text = (await app.storeDocument('project')).projects[0].docs[0].content;
      return text.length >= length ? text : null;
    };
    const start = (await app.storeDocument('project')).projects[0].docs[0].content;
    await app.click('project', '.doc-text');
    await x11(app.display, 'xdotool', 'key', 'ctrl+Home');
    await insert('가');
    await waitFor(() => onDisk(start.length + 1), 'the first edit on disk');
    const before = await splices();
    // Emoji, quotes, a backslash, a line separator and a control character, next to the Korean just typed.
    const odd = '🎉 "인용" \\ \u2028 \u0001😀';
    await insert(odd);
    const stored = await waitFor(() => onDisk(start.length + 1 + odd.length), 'the second edit on disk');
    assert.equal(stored, `가${odd}${start}`);
    assert.ok((await splices()) > before, 'the second save went as only what changed');

    // A name is short, but the document around it is not: a rename goes as its change too.
    const beforeRename = await splices();
    await page.evaluate(() => document.querySelector('.doc-row.current .row-more').click());
    await page.evaluate(() =>
      [...document.querySelectorAll('.row-menu [role="menuitem"]')].find((e) => e.textContent === '이름 변경').click(),
    );
    await waitFor(() => page.evaluate(() => document.activeElement?.matches('.rename-input')), 'the rename field');
    await page.evaluate(() => document.activeElement.select());
    await page.keyboard.type('새 이름 😀');
    await page.keyboard.press('Enter');
    const doc = await waitFor(async () => {
      const first = (await app.storeDocument('project')).projects[0].docs[0];
      return first.name === '새 이름 😀' ? first : null;
    }, 'the new name on disk');
    assert.equal(doc.content, stored);
    assert.ok((await splices()) > beforeRename, 'the rename went as only what changed');
  });

  it('stores a large save exactly as the page sent it, whatever its characters, and refuses a stale one', async () => {
    const page = await app.page('project');
    // Large arguments are handed over apart from the channel's messages: every kind of
    // character must come through unchanged, and the version check must still hold.
    const odd = `${content}\n이모지 🎉, 따옴표 " \\, 탭\t, 줄 구분 \u2028, 제어 \u0001 끝`;
    const outcome = await page.evaluate(async (text) => {
      const value = { projects: [{ id: 'p-1', name: '큰', docs: [{ id: 'd-1', name: '큰 문서', content: text }] }] };
      const { version } = await window.daystack.invoke('read_store', { name: 'project', versioned: true });
      const written = await window.daystack.invoke('write_store', { name: 'project', version, value });
      const stale = await window.daystack.invoke('write_store', { name: 'project', version, value }).then(
        () => 'written',
        (message) => message,
      );
      const back = await window.daystack.invoke('read_store', { name: 'project', versioned: true });
      return { same: back.value.projects[0].docs[0].content === text, fresh: back.version === written, stale };
    }, odd);
    assert.deepEqual(outcome, { same: true, fresh: true, stale: '저장소 문서가 그사이 바뀌었습니다: project' });
    const stored = (await app.storeDocument('project')).projects[0].docs[0].content;
    assert.equal(stored, odd);
  });
});
