import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { axeViolations, describeViolations } from './axe.mjs';
import { appSession, showFromDock, waitFor, waitVisible, x11 } from './harness.mjs';

// Every colour a new tab gets, and a grey on which neither of the usual inks reads.
const COLOURS = ['#5b8def', '#4caf7d', '#e3934a', '#e5484d', '#8b5cf6', '#06b6d4', '#ec4899', '#eab308', '#797979'];
const TITLES = [
  '장보기 목록',
  '회의',
  '주간계획표',
  'Todo',
  '독서 기록',
  '여행 준비물',
  '아이디어',
  '운동',
  '가계부정리',
];

const seed = {
  store: {
    memo: {
      tabs: COLOURS.map((color, i) => ({
        id: `tab-${i}`,
        title: TITLES[i],
        color,
        content: `${TITLES[i]} 내용`,
        // Every colour on a pill, and one tab left off the dock.
        pinned: i !== 1,
      })),
    },
    project: {
      projects: [
        {
          id: 'p-1',
          name: '출시',
          docs: [
            { id: 'd-1', name: '릴리스노트', content: '# 노트', pinned: true },
            { id: 'd-2', name: '초안', content: '', pinned: true },
          ],
        },
      ],
    },
  },
};

/**
 * Moves the focus with the keyboard and tells, at each stop, what holds it (its role and
 * name as a screen reader gets them) and whether it looks focused: its outline and shadow
 * while focused against the same after the focus has moved on.
 */
async function walk(page, keys) {
  await page.evaluate(() => {
    // The walk starts at the top of the page: a stop put there is focused and taken away.
    const start = document.createElement('span');
    start.tabIndex = -1;
    document.body.prepend(start);
    start.focus();
    start.remove();
    window.__stops = [];
    window.__ring = (element) => {
      const style = getComputedStyle(element);
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} | ${style.boxShadow}`;
    };
  });
  const stops = [];
  for (const key of keys) {
    await page.keyboard.press(key);
    stops.push(
      await page.evaluate(() => {
        const element = document.activeElement;
        window.__stops.push([element, window.__ring(element)]);
        const role =
          element.getAttribute('role') ?? { BUTTON: 'button', TEXTAREA: 'textbox', INPUT: 'textbox' }[element.tagName];
        const name = element.getAttribute('aria-label') ?? element.textContent.trim();
        return `${role ?? element.tagName} ${name}`;
      }),
    );
  }
  // The last stop is left, so that it too is seen unfocused.
  await page.evaluate(() => document.activeElement.blur());
  const unringed = await page.evaluate(() =>
    window.__stops
      .filter(([element, ring]) => ring === window.__ring(element) && element.tagName !== 'TEXTAREA')
      .map(([element]) => element.getAttribute('aria-label') ?? element.textContent.trim()),
  );
  return { stops, unringed };
}

/** Keys and the focus go to the page as if its window had the system's focus. */
async function keyboardFocus(page) {
  const session = await page.createCDPSession();
  await session.send('Emulation.setFocusEmulationEnabled', { enabled: true });
}

const tabsOf = (count) => Array(count).fill('Tab');

/** Fails with every violation axe-core finds, of any impact. */
async function assertClean(page, what) {
  const violations = await axeViolations(page);
  assert.equal(describeViolations(violations), '', `axe-core in ${what}`);
}

describe('accessibility of the dock, memo and search windows', () => {
  let app;
  let dock;
  appSession({ seed }, async (started) => {
    app = started;
    dock = await app.page('main');
    for (const label of ['calendar', 'memo', 'project', 'search']) await app.page(label);
    await keyboardFocus(dock);
    await waitFor(() => dock.evaluate(() => document.querySelectorAll('.pin').length === 10), 'the pills');
  });

  it('dock: clean under axe with pills of every colour, each named as it reads', async () => {
    await assertClean(dock, 'the dock with pins');
    const pills = await dock.evaluate(() =>
      [...document.querySelectorAll('.pin')].map((pill) => {
        const style = getComputedStyle(pill);
        return [pill.textContent, style.color, style.backgroundColor];
      }),
    );
    // Dark ink on all the palette's colours, black on the grey; the document pills keep theirs.
    assert.deepEqual(
      pills.map(([text, ink]) => [text, ink]),
      [
        ['장보기..', 'rgb(15, 15, 15)'],
        ['주간계..', 'rgb(15, 15, 15)'],
        ['Tod..', 'rgb(15, 15, 15)'],
        ['독서 ..', 'rgb(15, 15, 15)'],
        ['여행 ..', 'rgb(15, 15, 15)'],
        ['아이디..', 'rgb(15, 15, 15)'],
        ['운동', 'rgb(15, 15, 15)'],
        ['가계부..', 'rgb(0, 0, 0)'],
        ['릴리스..', 'rgb(232, 235, 241)'],
        ['초안', 'rgb(232, 235, 241)'],
      ],
    );
  });

  it('dock: Tab reaches the buttons, the pills and the collapse button in order, each visibly focused', async () => {
    const { stops, unringed } = await walk(dock, tabsOf(15));
    assert.deepEqual(stops, [
      'button 검색',
      'button 캘린더',
      'button 메모',
      'button 프로젝트 문서',
      'button 장보기..',
      'button 주간계..',
      'button Tod..',
      'button 독서 ..',
      'button 여행 ..',
      'button 아이디..',
      'button 운동',
      'button 가계부..',
      'button 릴리스..',
      'button 초안',
      'button 독 줄이기',
    ]);
    assert.deepEqual(unringed, []);
  });

  it('dock: Alt+Down and Alt+Up move the focused pill in its column, and the order is kept', async () => {
    const shown = () =>
      dock.evaluate(() => [
        [...document.querySelectorAll('[data-column="memo"] .pin')].slice(0, 3).map((pill) => pill.dataset.key),
        document.activeElement.dataset.key,
      ]);
    const press = async (key) => {
      await dock.keyboard.down('Alt');
      await dock.keyboard.press(key);
      await dock.keyboard.up('Alt');
    };
    await dock.focus('[data-key="tab-0"]');
    await press('ArrowDown');
    assert.deepEqual(await shown(), [['tab-2', 'tab-0', 'tab-3'], 'tab-0']);
    await waitFor(
      async () => (await app.configDocument('dock'))?.memoPinOrder?.slice(0, 2).join() === 'tab-2,tab-0',
      'the order stored',
    );
    await press('ArrowDown');
    await press('ArrowUp');
    await press('ArrowUp');
    await press('ArrowUp');
    assert.deepEqual(await shown(), [['tab-0', 'tab-2', 'tab-3'], 'tab-0']);
    await waitFor(
      async () => (await app.configDocument('dock')).memoPinOrder.slice(0, 2).join() === 'tab-0,tab-2',
      'the first order stored again',
    );
  });

  it('Alt+1, Alt+2 and Alt+3 bring up the calendar, memo and project windows, shown in the tooltips', async () => {
    const tooltips = await dock.evaluate(() =>
      [...document.querySelectorAll('.dock-button')].map((button) => button.title),
    );
    assert.deepEqual(tooltips, ['검색 (Ctrl+K)', '캘린더 (Alt+1)', '메모 (Alt+2)', '프로젝트 문서 (Alt+3)']);

    // From the dock.
    await dock.focus('[data-label="memo"]');
    await dock.keyboard.down('Alt');
    await dock.keyboard.press('Digit1');
    await dock.keyboard.up('Alt');
    await waitVisible(app, 'calendar', true);
    // From another window, and one already showing is raised, not hidden.
    const calendar = await app.page('calendar');
    for (const [digit, label] of [
      ['Digit2', 'memo'],
      ['Digit3', 'project'],
      ['Digit1', 'calendar'],
    ]) {
      await calendar.keyboard.down('Alt');
      await calendar.keyboard.press(digit);
      await calendar.keyboard.up('Alt');
      await waitVisible(app, label, true);
    }
    assert.equal((await app.window('calendar')).viewable, true);
    for (const label of ['calendar', 'memo', 'project']) {
      await (await app.page(label)).evaluate(() => document.querySelector('.frame-close').click());
    }
    for (const label of ['calendar', 'memo', 'project']) await waitVisible(app, label, false);
  });

  describe('memo window', () => {
    let memo;
    const focused = () =>
      memo.evaluate(() => {
        const element = document.activeElement;
        return [element.className, element.getAttribute('aria-label') ?? element.textContent];
      });
    /** The tabs as a screen reader gets them: name, selected, in the Tab order, the panel they control. */
    const tabs = () =>
      memo.evaluate(() => {
        const list = document.querySelector('[role="tablist"]');
        const panel = document.getElementById(document.querySelector('[role="tab"]').getAttribute('aria-controls'));
        return {
          owned: list.getAttribute('aria-owns').split(' ').length,
          selected: [...document.querySelectorAll('[role="tab"]')]
            .filter((tab) => tab.getAttribute('aria-selected') === 'true')
            .map((tab) => [tab.textContent, tab.tabIndex, panel.getAttribute('aria-labelledby') === tab.id]),
          tabStops: [...document.querySelectorAll('.memo-strip [tabindex="0"]')].length,
          panel: [panel.getAttribute('role'), panel.querySelector('.memo-title').textContent],
        };
      });

    it('is clean under axe with tabs of every colour, a pinned tab active, and a rename in progress', async () => {
      await showFromDock(app, 'memo');
      memo = await app.page('memo');
      await keyboardFocus(memo);
      await assertClean(memo, 'the memo window');
      assert.deepEqual(await tabs(), {
        owned: 9,
        selected: [['장보기 목록', 0, true]],
        tabStops: 3,
        panel: ['tabpanel', '장보기 목록'],
      });

      await app.click('memo', '.memo-tab[data-id="tab-3"] .memo-tab-title', { repeat: 2 });
      await waitFor(async () => (await focused())[0] === 'memo-rename', 'the rename field');
      await assertClean(memo, 'the memo window, renaming a tab');
      await memo.keyboard.press('Escape');
      await waitFor(async () => (await focused())[0] === 'memo-tab-name', 'the focus back on the tab');
    });

    it('Tab reaches the header, the active tab and its buttons, the add button and the text, each visibly focused', async () => {
      const { stops, unringed } = await walk(memo, tabsOf(8));
      assert.deepEqual(stops, [
        'button 독에서 빼기',
        'button 항상 위 고정',
        'button 닫기',
        'button 색상 선택',
        'tab Todo',
        'button 탭 삭제',
        'button 탭 추가',
        'textbox Todo',
      ]);
      // The text area shows its caret instead.
      assert.deepEqual(unringed, []);
    });

    it('arrow keys, Home and End move the selection with the focus along the strip, one Tab stop for it', async () => {
      await memo.focus('.memo-tab.active [role="tab"]');
      const after = async (key) => {
        await memo.keyboard.press(key);
        const [className, name] = await focused();
        const { selected, tabStops } = await tabs();
        return [key, className, name, selected[0][0], tabStops];
      };
      const moves = [];
      for (const key of ['ArrowRight', 'End', 'ArrowRight', 'ArrowLeft', 'Home', 'ArrowLeft'])
        moves.push(await after(key));
      assert.deepEqual(moves, [
        ['ArrowRight', 'memo-tab-name', '독서 기록', '독서 기록', 3],
        ['End', 'memo-tab-name', '가계부정리', '가계부정리', 3],
        ['ArrowRight', 'memo-tab-name', '장보기 목록', '장보기 목록', 3],
        ['ArrowLeft', 'memo-tab-name', '가계부정리', '가계부정리', 3],
        ['Home', 'memo-tab-name', '장보기 목록', '장보기 목록', 3],
        ['ArrowLeft', 'memo-tab-name', '가계부정리', '가계부정리', 3],
      ]);
      assert.equal(await memo.evaluate(() => document.querySelector('.memo-text').value), '가계부정리 내용');
    });

    it('F2 renames the focused tab: Escape keeps the title, Enter takes the new one, the focus back on the tab', async () => {
      await memo.focus('.memo-tab.active [role="tab"]');
      await memo.keyboard.press('F2');
      await waitFor(async () => (await focused())[0] === 'memo-rename', 'the rename field');
      await memo.keyboard.type('버려질 이름');
      await memo.keyboard.press('Escape');
      assert.deepEqual(await focused(), ['memo-tab-name', '가계부정리']);

      await memo.keyboard.press('F2');
      await waitFor(async () => (await focused())[0] === 'memo-rename', 'the rename field');
      await memo.keyboard.type('가계부');
      await memo.keyboard.press('Enter');
      await waitFor(async () => (await focused())[1] === '가계부', 'the renamed tab focused');
      assert.equal((await focused())[0], 'memo-tab-name');
      await waitFor(
        async () =>
          (await app.storeDocument('memo')).tabs.map((tab) => tab.title).join() ===
          [...TITLES.slice(0, 8), '가계부'].join(),
        'the new title stored, the others as they were',
      );
    });

    it('Shift+F10 in the text opens its menu on the first item; the arrows walk it; Escape goes back to the text', async () => {
      await memo.focus('.memo-text');
      await memo.keyboard.down('Shift');
      await memo.keyboard.press('F10');
      await memo.keyboard.up('Shift');
      await waitFor(() => memo.evaluate(() => document.querySelector('.text-menu') !== null), 'the menu');
      const item = () => memo.evaluate(() => document.activeElement.textContent);
      const seen = [await item()];
      for (const key of ['ArrowDown', 'ArrowUp', 'ArrowUp']) {
        await memo.keyboard.press(key);
        seen.push(await item());
      }
      assert.deepEqual(seen, ['잘라내기', '복사', '잘라내기', '모두 선택']);
      await assertClean(memo, 'the memo window with the text menu open');
      await memo.keyboard.press('Escape');
      assert.deepEqual(await focused(), ['memo-text', '가계부']);
      assert.equal(await memo.evaluate(() => document.querySelector('.text-menu')), null);
    });

    it('Enter on the add and delete buttons adds a tab and removes it, the focus kept in the strip', async () => {
      await memo.focus('.memo-add');
      await memo.keyboard.press('Enter');
      await waitFor(async () => (await app.storeDocument('memo')).tabs.length === 10, 'the new tab stored');
      assert.deepEqual(await focused(), ['memo-text', '새 탭']);

      await memo.focus('.memo-tab.active .memo-tab-delete');
      await memo.keyboard.press('Enter');
      await waitFor(async () => (await app.storeDocument('memo')).tabs.length === 9, 'the tab removed');
      assert.deepEqual(await focused(), ['memo-tab-delete', '탭 삭제']);
      assert.equal((await tabs()).selected[0][0], '가계부');
      await app.click('memo', '.frame-close');
      await waitVisible(app, 'memo', false);
    });
  });

  describe('search window', () => {
    let search;
    const query = async (text) => {
      await search.evaluate(() => {
        const input = document.querySelector('.search-input');
        input.value = '';
        input.dispatchEvent(new Event('input'));
      });
      for (const character of text) await search.keyboard.sendCharacter(character);
      await waitFor(
        () => search.evaluate((q) => document.querySelector('.search-results').dataset.query === q, text),
        `the results of "${text}"`,
      );
    };

    it('is clean under axe empty, with results and with none', async () => {
      await dock.focus('[data-label="memo"]');
      await dock.keyboard.down('Control');
      await dock.keyboard.press('KeyK');
      await dock.keyboard.up('Control');
      await waitVisible(app, 'search', true);
      search = await app.page('search');
      await keyboardFocus(search);
      await assertClean(search, 'the search window, empty');
      await query('내용');
      assert.ok(await search.evaluate(() => document.querySelectorAll('.search-hit').length > 0));
      await assertClean(search, 'the search window with results');
      await query('없는말없는말');
      assert.equal(
        await search.evaluate(() => document.querySelector('[role="status"]').textContent),
        '검색 결과가 없습니다',
      );
      await assertClean(search, 'the search window finding nothing');
    });

    it('arrows walk the results from the field, and Escape closes the window', async () => {
      await query('내용');
      const active = () =>
        search.evaluate(() => {
          const input = document.activeElement;
          return document.getElementById(input.getAttribute('aria-activedescendant'))?.textContent;
        });
      const first = await active();
      await search.keyboard.press('ArrowDown');
      const second = await active();
      assert.notEqual(first, second);
      await search.keyboard.press('ArrowUp');
      assert.equal(await active(), first);
      await search.keyboard.press('Escape');
      await waitVisible(app, 'search', false);
    });
  });

  it('restore window: clean under axe with its lists and its question; Escape puts the focus back on the version', async () => {
    const icon = await app.trayIcon();
    await x11(app.display, 'xdotool', 'mousemove', '--sync', String(icon.x + 5), String(icon.y + 5));
    await x11(app.display, 'xdotool', 'click', '3');
    // 백업에서 복원…, fourth from the end.
    await app.chooseMenuItem(-4);
    await waitVisible(app, 'restore', true);
    const restore = await app.page('restore');
    await keyboardFocus(restore);
    await waitFor(() => restore.evaluate(() => document.querySelector('.restore-row') !== null), 'a kept version');
    await assertClean(restore, 'the restore window');

    await restore.focus('.restore-row');
    await restore.keyboard.press('Enter');
    await waitFor(() => restore.evaluate(() => !document.querySelector('.restore-confirm-bar').hidden), 'the question');
    await assertClean(restore, 'the restore window asking');
    await restore.keyboard.press('Escape');
    const after = await restore.evaluate(() => [
      document.querySelector('.restore-confirm-bar').hidden,
      document.activeElement === document.querySelector('.restore-row'),
    ]);
    assert.deepEqual(after, [true, true]);
    await restore.evaluate(() => document.querySelector('.frame-close').click());
    await waitVisible(app, 'restore', false);
  });

  it('collapsed, the dock is clean under axe and its grip is focusable', async () => {
    await app.click('main', '.dock-collapse');
    await waitFor(() => dock.evaluate(() => document.querySelector('.dock-grip') !== null), 'the grip');
    await assertClean(dock, 'the collapsed dock');
    const { stops, unringed } = await walk(dock, ['Tab']);
    assert.deepEqual([stops, unringed], [['button 독 펼치기'], []]);
  });
});
