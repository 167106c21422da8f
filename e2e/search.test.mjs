import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { appSession, showFromDock, waitFor, waitVisible, x11 } from './harness.mjs';

// Far enough down that the memo's text area scrolls to show it.
const memoText = `${Array.from({ length: 60 }, (_, i) => `${i + 1}번째 줄`).join('\n')}\n회의실 비밀번호는 4321`;
const docText = `# 계획\n\n${'준비할 것들\n'.repeat(80)}배포는 금요일 오후\n`;

const seed = {
  store: {
    memo: {
      tabs: [
        { id: 'tab-1', title: '장보기', color: '#5b8def', content: '우유, 달걀', pinned: false },
        { id: 'tab-2', title: '사무실', color: '#4caf7d', content: memoText, pinned: false },
      ],
    },
    project: {
      projects: [{ id: 'p-1', name: '출시', docs: [{ id: 'd-1', name: '일정표', content: docText }] }],
    },
    calendar: {
      '2026-4-15': [{ id: 'ev-1', text: '치과 예약', allDay: true, updatedAt: '2026-01-01T00:00:00.000Z' }],
    },
  },
};

describe('search window', () => {
  let app;
  appSession({ seed }, async (started) => {
    app = started;
    for (const label of ['calendar', 'memo', 'project', 'search']) await app.page(label);
  });

  const search = () => app.page('search');

  /** Types a query the way an input method commits text, after clearing the field. */
  async function type(query) {
    const page = await search();
    await page.evaluate(() => {
      const input = document.querySelector('.search-input');
      input.value = '';
      input.dispatchEvent(new Event('input'));
    });
    for (const character of query) await page.keyboard.sendCharacter(character);
    await waitFor(
      () => page.evaluate((q) => document.querySelector('.search-results').dataset.query === q, query),
      `the results of "${query}"`,
    );
  }

  /** The listed results: kind, title, and the marked parts of the snippet. */
  const results = async () =>
    (await search()).evaluate(() =>
      [...document.querySelectorAll('.search-hit')].map((hit) => [
        hit.dataset.kind,
        [...hit.querySelector('.search-hit-title').childNodes]
          .filter((node) => !node.classList?.contains('search-hit-context'))
          .map((node) => node.textContent)
          .join(''),
        [...hit.querySelectorAll('.search-hit-snippet mark')].map((mark) => mark.textContent),
      ]),
    );

  const fieldFocused = async () =>
    (await search()).evaluate(() => document.hasFocus() && document.activeElement?.classList.contains('search-input'));

  it('opens from the dock’s button beside the dock, on top, its field focused', async () => {
    await app.click('main', '[data-label="search"]');
    await waitVisible(app, 'search', true);
    const facts = await app.window('search');
    assert.deepEqual([facts.x, facts.width, facts.height], [76, 520, 480]);
    const dock = await app.page('main');
    assert.equal(
      await dock.evaluate(() => window.daystack.platform('window_is_always_on_top', { label: 'search' })),
      true,
    );
    await waitFor(fieldFocused, 'the search field to have the focus');
  });

  it('lists the memo holding 회의실 for ㅎㅇㅅ, and Enter shows that tab with 회의실 selected', async () => {
    await type('ㅎㅇㅅ');
    assert.deepEqual(await results(), [['memo', '사무실', ['회의실']]]);

    await (await search()).keyboard.press('Enter');
    await waitVisible(app, 'memo', true);
    await waitVisible(app, 'search', false);
    const memo = await app.page('memo');
    const shown = await waitFor(
      () =>
        memo.evaluate(() => {
          const text = document.querySelector('.memo-text');
          const selected = text.value.slice(text.selectionStart, text.selectionEnd);
          return selected
            ? {
                tab: document.querySelector('.memo-tab.active').dataset.id,
                selected,
                focused: document.activeElement === text,
                scrolled: text.scrollTop > 0,
              }
            : null;
        }),
      'a selection in the memo',
    );
    assert.deepEqual(shown, { tab: 'tab-2', selected: '회의실', focused: true, scrolled: true });
  });

  it('opens with Ctrl+K from another window, keeping the last query', async () => {
    const memo = await app.page('memo');
    await memo.keyboard.down('Control');
    await memo.keyboard.press('KeyK');
    await memo.keyboard.up('Control');
    await waitVisible(app, 'search', true);
    await waitFor(fieldFocused, 'the search field to have the focus');
    assert.equal(await (await search()).evaluate(() => document.querySelector('.search-input').value), 'ㅎㅇㅅ');
  });

  it('finds words typed with the keyboard in English mode, and opens a document at the match', async () => {
    await type('qovh'); // 배포
    assert.deepEqual(await results(), [['doc', '일정표', ['배포']]]);
    await (await search()).keyboard.press('Enter');
    await waitVisible(app, 'project', true);
    const project = await app.page('project');
    const selected = await waitFor(
      () => project.evaluate(() => document.activeElement?.closest('.cm-editor') && String(document.getSelection())),
      'a selection in the editor',
    );
    assert.equal(selected, '배포');
    assert.equal(await project.evaluate(() => document.querySelector('.doc-title-name').textContent), '일정표');
  });

  it('opens a calendar item’s month with its day selected', async () => {
    await app.click('main', '[data-label="search"]');
    await waitVisible(app, 'search', true);
    await type('치과');
    assert.deepEqual(await results(), [['day', '치과 예약', []]]);
    await (await search()).keyboard.press('Enter');
    await waitVisible(app, 'calendar', true);
    const calendar = await app.page('calendar');
    const shown = await waitFor(
      () =>
        calendar.evaluate(() => {
          const selected = document.querySelector('.cal-cell.selected')?.dataset.date;
          return selected === '2026-5-15' ? selected : null;
        }),
      'the day selected',
    );
    assert.equal(shown, '2026-5-15');
  });

  it('finds a memo typed a moment ago', async () => {
    await showFromDock(app, 'memo');
    const memo = await app.page('memo');
    await memo.focus('.memo-text');
    await memo.keyboard.press('End');
    await memo.keyboard.type(' 방금쓴메모');
    await waitFor(
      async () => (await app.storeDocument('memo'))?.tabs.some((tab) => tab.content.includes('방금쓴메모')),
      'the memo saved',
    );
    await app.click('main', '[data-label="search"]');
    await waitVisible(app, 'search', true);
    await waitFor(async () => {
      await type('방금쓴');
      return (await results()).length === 1;
    }, 'the new text found');
    assert.deepEqual((await results())[0].slice(0, 2), ['memo', '사무실']);
  });

  it('says when nothing is found', async () => {
    await type('없는낱말');
    assert.deepEqual(await results(), []);
    assert.equal(
      await (await search()).evaluate(() => document.querySelector('.search-status').textContent),
      '검색 결과가 없습니다',
    );
  });

  it('hides on Escape, and when another window takes the focus', async () => {
    await (await search()).keyboard.press('Escape');
    await waitVisible(app, 'search', false);

    await app.click('main', '[data-label="search"]');
    await waitVisible(app, 'search', true);
    await waitFor(fieldFocused, 'the search field to have the focus');
    const memo = await app.windowId('메모');
    await x11(app.display, 'xdotool', 'windowfocus', memo);
    await waitVisible(app, 'search', false);
  });
});
