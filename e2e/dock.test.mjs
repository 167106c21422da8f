import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appSession, movePointer, sleep, waitFor, waitVisible, x11 } from './harness.mjs';

const visible = (app, label) => app.window(label).then((w) => w.viewable);
const place = (facts) => [facts.x, facts.y, facts.width, facts.height];

describe('dock and tool windows', () => {
  let app;
  appSession({}, async (started) => {
    app = started;
    await waitFor(async () => (await app.window('main')).height === 520, 'the dock to take its place');
    for (const label of ['calendar', 'memo', 'project']) await app.page(label);
  });

  it('sits vertically centred at the left edge', async () => {
    assert.deepEqual(place(await app.window('main')), [0, 280, 64, 520]);
  });

  it('toggles the memo window beside the dock with its button', async () => {
    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'memo', true);
    const memo = await app.window('memo');
    assert.deepEqual([memo.x, memo.y], [76, 260]);
    assert.equal(
      await (await app.page('memo')).evaluate(() => document.querySelector('.frame-title')?.textContent),
      '메모',
    );

    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'memo', false);
  });

  it('raises a window without leaving it on top, unless its pill keeps it there', async () => {
    const dock = await app.page('main');
    const onTop = () => dock.evaluate(() => window.daystack.platform('window_is_always_on_top', { label: 'memo' }));
    const memo = await app.page('memo');
    const pressed = () => memo.evaluate(() => document.querySelector('.frame-pin').getAttribute('aria-pressed'));

    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'memo', true);
    assert.equal(await onTop(), false);

    // While the dock lifts it above the others, the window still says what the person chose,
    // so a page built meanwhile (the frame asks as it is built) does not light its pill.
    const lift = (on) =>
      dock.evaluate(
        (on) => window.daystack.platform('window_set_always_on_top', { label: 'memo', onTop: on, forAMoment: true }),
        on,
      );
    await lift(true);
    assert.equal(await onTop(), false);
    await lift(false);
    assert.equal(await onTop(), false);

    await app.click('memo', '.frame-pin');
    await waitFor(onTop, 'the pill to keep the memo window on top');
    assert.equal(await pressed(), 'true');
    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'memo', false);
    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'memo', true);
    assert.equal(await onTop(), true);

    await app.click('memo', '.frame-pin');
    await waitFor(async () => !(await onTop()), 'the pill to release the memo window');
    assert.equal(await pressed(), 'false');
    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'memo', false);
  });

  it('absorbs a quick second click: the window toggles once', async () => {
    // A click is absorbed while the toggle it would repeat still runs. However slow the
    // machine, the two clicks must both reach the dock before the first toggle can end:
    // the app is held while they are made, so they arrive together.
    const dock = await app.page('main');
    await dock.evaluate(() => {
      window.seenClicks = 0;
      document.querySelector('[data-label="project"]').addEventListener('click', () => window.seenClicks++);
    });
    const button = await dock.evaluate(() => {
      const r = document.querySelector('[data-label="project"]').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    const facts = await app.window('main');
    await movePointer(app.display, Math.round(facts.x + button.x), Math.round(facts.y + button.y));
    process.kill(app.child.pid, 'SIGSTOP');
    try {
      await x11(app.display, 'xdotool', 'click', '--repeat', '2', '--delay', '40', '1');
    } finally {
      process.kill(app.child.pid, 'SIGCONT');
    }
    await waitFor(() => dock.evaluate(() => window.seenClicks === 2), 'both clicks to reach the dock');
    await waitVisible(app, 'project', true);
    assert.equal(await visible(app, 'project'), true);
    const projectPages = [];
    for (const page of await app.browser.pages()) {
      if ((await page.evaluate(() => window.daystack?.label)) === 'project') projectPages.push(page);
    }
    assert.equal(projectPages.length, 1);
  });

  it('moves a tool window by its header', async () => {
    const before = await app.window('project');
    const x = before.x + 200;
    const y = before.y + 20;
    await movePointer(app.display, x, y);
    await x11(app.display, 'xdotool', 'mousedown', '1');
    for (let step = 1; step <= 5; step++) {
      await x11(app.display, 'xdotool', 'mousemove', String(x + step * 20), String(y + step * 10));
      await sleep(50);
    }
    await x11(app.display, 'xdotool', 'mouseup', '1');
    await waitFor(async () => (await app.window('project')).x > before.x + 50, 'the window to follow the pointer');
    const after = await app.window('project');
    assert.ok(after.y > before.y + 20, `moved down: ${before.y} → ${after.y}`);
  });

  it('hides a tool window with its close button and leaves it loaded', async () => {
    await app.click('project', '.frame-close');
    await waitVisible(app, 'project', false);
    assert.equal(await (await app.page('project')).evaluate(() => document.documentElement.dataset.view), 'project');
  });

  it('collapses to a grip that hides the tool windows, and expands without showing them', async () => {
    await app.click('main', '[data-label="calendar"]');
    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'calendar', true);
    await waitVisible(app, 'memo', true);

    await app.click('main', '.dock-collapse');
    await waitFor(async () => (await app.window('main')).width === 22, 'the grip');
    assert.deepEqual(place(await app.window('main')), [0, 512, 22, 56]);
    await waitVisible(app, 'calendar', false);
    await waitVisible(app, 'memo', false);

    await app.click('main', '.dock-grip');
    await waitFor(async () => (await app.window('main')).width === 64, 'the expanded dock');
    assert.deepEqual(place(await app.window('main')), [0, 280, 64, 520]);
    await sleep(300);
    for (const label of ['calendar', 'memo', 'project']) assert.equal(await visible(app, label), false, label);
  });

  it('switches sides from its menu, storing the side and taking hidden windows along', async () => {
    await app.click('main', '.dock-divider', { button: 3 });
    await app.chooseMenuItem(1);
    await waitFor(async () => (await app.window('main')).x === 1856, 'the dock on the right');
    assert.deepEqual(place(await app.window('main')), [1856, 280, 64, 520]);
    assert.deepEqual(await app.configDocument('dock'), { docPinOrder: [], memoPinOrder: [], side: 'right' });

    await app.click('main', '[data-label="memo"]');
    await waitVisible(app, 'memo', true);
    const memo = await app.window('memo');
    assert.deepEqual([memo.x, memo.y], [1404, 260]);
  });

  it('opens no menu on the collapse button', async () => {
    await app.click('main', '.dock-collapse', { button: 3 });
    await sleep(400);
    assert.deepEqual(await app.popupWindows(), []);
    assert.equal((await app.window('main')).width, 64);
  });
});

describe('pins', () => {
  let app;
  const tab = (id, title, pinned) => ({ id, title, color: '#4caf7d', content: `${title} 내용`, pinned });
  appSession(
    {
      seed: {
        store: {
          memo: {
            tabs: [
              tab('a', '장보기 목록', true),
              tab('b', '회의', true),
              tab('tab-default', '새 탭', false),
              tab('c', 'Todo', true),
            ],
          },
          project: {
            projects: [
              {
                id: 'p-1',
                name: '출시',
                docs: [
                  { id: 'd-1', name: '릴리스노트', content: '# 노트', pinned: true },
                  { id: 'd-2', name: '초안', content: '' },
                ],
              },
            ],
          },
        },
        config: { dock: { side: 'left', memoPinOrder: ['b', 'a'], docPinOrder: [] } },
      },
    },
    async (started) => {
      app = started;
      // The memo window announces its pinned tabs once it has loaded; a drag must not race that redraw.
      await app.page('memo');
    },
  );

  const pills = (column) =>
    app
      .page('main')
      .then((page) =>
        page.evaluate(
          (c) =>
            [...document.querySelectorAll(`[data-column="${c}"] .pin`)].map((p) => [
              p.dataset.key,
              p.textContent,
              p.title,
            ]),
          column,
        ),
      );

  it('shows pinned items in the saved order with short labels', async () => {
    await waitFor(async () => (await pills('memo')).length === 3, 'three memo pins');
    assert.deepEqual(await pills('memo'), [
      ['b', '회의', '회의'],
      ['a', '장보기..', '장보기 목록'],
      ['c', 'Tod..', 'Todo'],
    ]);
    assert.deepEqual(await pills('doc'), [['p-1::d-1', '릴리스..', '출시 / 릴리스노트.md']]);
  });

  it('reorders pins by dragging and stores the order of the column', async () => {
    await app.drag('main', '[data-key="c"]', '[data-key="b"]');
    await waitFor(async () => (await pills('memo'))[0][0] === 'c', 'the dragged pin to move');
    assert.deepEqual(
      (await pills('memo')).map(([key]) => key),
      ['c', 'b', 'a'],
    );
    await waitFor(async () => (await app.configDocument('dock')).memoPinOrder.length === 3, 'the stored order');
    assert.deepEqual(await app.configDocument('dock'), {
      docPinOrder: [],
      memoPinOrder: ['c', 'b', 'a'],
      side: 'left',
    });
  });

  it('unpins from the pill menu and rewrites the store, keeping the memo text', async () => {
    await app.click('main', '[data-key="a"]', { button: 3 });
    await app.chooseMenuItem(1);
    await waitFor(async () => (await pills('memo')).length === 2, 'the pin to go');
    const memo = await app.storeDocument('memo');
    assert.deepEqual(
      memo.tabs.map((t) => [t.id, t.pinned, t.content]),
      [
        ['a', false, '장보기 목록 내용'],
        ['b', true, '회의 내용'],
        ['tab-default', false, '새 탭 내용'],
        ['c', true, 'Todo 내용'],
      ],
    );

    await app.click('main', '[data-key="p-1::d-1"]', { button: 3 });
    await app.chooseMenuItem(1);
    await waitFor(async () => (await pills('doc')).length === 0, 'the document pin to go');
    const project = await app.storeDocument('project');
    assert.equal(project.projects[0].docs[0].pinned, false);
    assert.equal(project.projects[0].docs[0].content, '# 노트');
  });

  it('adds, updates in place and removes pins from pin events', async () => {
    const page = await app.page('main');
    await page.evaluate(async () => {
      const emit = (payload) => window.daystack.platform('event_emit', { event: 'app://memo-pin-changed', payload });
      await emit({ tabId: 'n', title: '새 메모', color: '#e5484d', pinned: true });
      await emit({ tabId: 'b', title: '주간 회의', color: '#8b5cf6', pinned: true });
      await emit({ tabId: 'c', title: 'Todo', color: '#4caf7d', pinned: false });
    });
    await waitFor(async () => (await pills('memo')).length === 2 && (await pills('memo'))[1][0] === 'n', 'pin events');
    assert.deepEqual(await pills('memo'), [
      ['b', '주간 ..', '주간 회의'],
      ['n', '새 메..', '새 메모'],
    ]);
  });
});

describe('tray', () => {
  let app;
  appSession({}, (started) => (app = started));

  it('raises the calendar on a left click', async () => {
    const icon = await app.trayIcon();
    await movePointer(app.display, icon.x + 5, icon.y + 5);
    await x11(app.display, 'xdotool', 'click', '1');
    await waitFor(async () => (await app.window('calendar')).y === 160, 'the calendar beside the dock');
    const calendar = await app.window('calendar');
    assert.deepEqual([calendar.viewable, calendar.x, calendar.y], [true, 76, 160]);
  });

  it('quits from its menu with exit status 0', async () => {
    const icon = await app.trayIcon();
    await movePointer(app.display, icon.x + 5, icon.y + 5);
    await x11(app.display, 'xdotool', 'click', '3');
    await app.chooseMenuItem(-1);
    assert.equal(await Promise.race([app.exited, sleep(10000).then(() => 'still running')]), 0);
  });
});
