// The calendar and project windows as a keyboard user and a screen reader user meet them:
// axe-core in each state a person can bring them to, with realistic content, and a walk
// through every control by keyboard.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { assertNoSeriousViolations, axeViolations, describeViolations } from './axe.mjs';
import { dayOf, googleWorkspace, isoOf, keyOf, PRIMARY_EVENTS } from './fake-google.mjs';
import { appSession, showFromDock, waitFor } from './harness.mjs';

const OLD_STAMP = '2025-01-01T00:00:00.000Z';
/** The grid's `data-date` of a day: year-month-day, the month from 1. */
const cellDate = (date) => `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;

const allDay = (id, text, fields = {}) => ({ id, text, updatedAt: OLD_STAMP, allDay: true, ...fields });
const timed = (id, text, startTime, endTime) => ({ id, text, updatedAt: OLD_STAMP, allDay: false, startTime, endTime });

/**
 * A month with what a calendar holds: today one item of each colour of the palette (these
 * calendar ids fall on each of its eight colours; left out where Google is connected, which
 * has no such calendars) beside timed ones, more than a cell shows, and an item over several
 * days that crosses into the next week.
 */
function busyMonth({ palette: withPalette = true } = {}) {
  const palette = ['cal-7', 'cal-0', 'cal-1', 'cal-2', 'cal-3', 'cal-4', 'cal-5', 'cal-6'];
  return {
    [keyOf(dayOf(0))]: [
      ...(withPalette ? palette : []).map((calendar, i) =>
        allDay(`ev-1-pal${i}`, `색 ${i + 1}`, { googleCalendarId: calendar }),
      ),
      timed('ev-2-meet', '주간 회의', '10:00', '11:00'),
      timed('ev-3-lunch', '점심 약속', '12:30', '13:30'),
    ],
    [keyOf(dayOf(2))]: [allDay('ev-4-trip', '출장', { endDate: isoOf(dayOf(9)) })],
    [keyOf(dayOf(-3))]: [timed('ev-5-call', '전화', '09:00', '09:30')],
  };
}

/** Runs in the page: whether the focused element shows that it has the focus. */
function focusShows() {
  const element = document.activeElement;
  if (!element || element === document.body) return false;
  const ring = (style) =>
    (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
  if (!element.matches(':focus-visible')) return false;
  if (ring(getComputedStyle(element))) return true;
  // The Markdown editor shows its focus on its frame: the border turns to the accent.
  const editor = element.closest('.cm-editor.cm-focused');
  return editor !== null && getComputedStyle(editor).borderTopColor === 'rgb(57, 108, 216)';
}

/** Runs in the page: the controls it shows that Tab can stop at, in the page's order. */
function tabStops() {
  const shown = (element) => element.getClientRects().length > 0 && !element.closest('[hidden]');
  return [
    ...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex], [contenteditable]'),
  ].filter((element) => element.tabIndex >= 0 && !element.disabled && shown(element));
}

/** One press of Tab; the Markdown editor takes Tab for indenting, so Escape first lets it move on. */
async function tab(page) {
  if (await page.evaluate(() => document.activeElement?.classList.contains('cm-content'))) {
    await page.keyboard.press('Escape');
  }
  await page.keyboard.press('Tab');
}

/** Presses Tab until the focus is on the page's first control, as after coming round. */
async function tabToTop(page) {
  await page.evaluate(`window.tabStops = ${tabStops}`);
  for (let step = 0; step < 200; step++) {
    if (await page.evaluate(() => document.activeElement === window.tabStops()[0])) return;
    await tab(page);
  }
  throw new Error('Tab never came round to the first control');
}

/**
 * Presses Tab from the page's first control until the focus comes round again, and answers
 * what it reached in words: the controls the page shows that Tab never reached, whether it
 * reached them out of the page's order, and those that did not look focused.
 */
async function tabWalk(page, limit = 150) {
  await page.evaluate(`window.focusShows = ${focusShows}`);
  await tabToTop(page);
  await page.evaluate(() => {
    window.walk = { reached: [], unseen: [], controls: window.tabStops() };
  });
  for (let step = 0; step < limit; step++) {
    const round = await page.evaluate(async () => {
      const element = document.activeElement;
      if (!element || element === document.body) return window.walk.reached.length > 0;
      if (window.walk.reached.includes(element)) return true;
      window.walk.reached.push(element);
      // The editor marks its focus a little after the focus event (its own update): the
      // ring is waited for, for up to a second's frames.
      for (let frame = 0; frame < 60 && !window.focusShows(); frame++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      if (!window.focusShows()) window.walk.unseen.push(element);
      return false;
    });
    if (round) break;
    await tab(page);
  }
  return page.evaluate(() => {
    const name = (element) =>
      `${element.tagName.toLowerCase()}.${element.className} "${(element.getAttribute('aria-label') ?? element.textContent).trim().slice(0, 24)}"`;
    const { reached, unseen, controls } = window.walk;
    const inPageOrder = reached.filter((element) => controls.includes(element));
    const expected = controls.filter((element) => reached.includes(element));
    return {
      reached: reached.map(name),
      missed: controls.filter((element) => !reached.includes(element)).map(name),
      outOfOrder: inPageOrder.some((element, i) => element !== expected[i]),
      unseen: unseen.map(name),
    };
  });
}

function assertWalk(walk) {
  assert.deepEqual(walk.missed, [], `Tab never reached:\n${walk.missed.join('\n')}`);
  assert.equal(walk.outOfOrder, false, `Tab went out of the page's order:\n${walk.reached.join('\n')}`);
  assert.deepEqual(walk.unseen, [], `focused without showing it:\n${walk.unseen.join('\n')}`);
}

const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return {
      date: element?.dataset?.date ?? null,
      selected: document.querySelector('.cal-cell.selected')?.dataset.date ?? null,
      month: document.querySelector('.cal-month-title').textContent,
    };
  });

/** Brings the focus to this element by keyboard: Tab, from the page's first control or from where the focus is. */
async function tabTo(page, selector, { fromTop = true } = {}) {
  if (fromTop) await tabToTop(page);
  for (let step = 0; step < 150; step++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return;
    await tab(page);
  }
  throw new Error(`Tab never reached ${selector}`);
}

/** A key pressed with Shift held. */
async function shifted(page, key) {
  await page.keyboard.down('Shift');
  await page.keyboard.press(key);
  await page.keyboard.up('Shift');
}

const monthTitle = (date) => `${date.getFullYear()}년 ${date.getMonth() + 1}월`;
/** The same date a month earlier, or that month's last day. */
const monthBefore = (date) =>
  new Date(
    date.getFullYear(),
    date.getMonth() - 1,
    Math.min(date.getDate(), new Date(date.getFullYear(), date.getMonth(), 0).getDate()),
  );

describe('calendar window by keyboard and screen reader, without Google', () => {
  let app;
  let page;
  appSession({ seed: { store: { calendar: busyMonth() } } }, async (started) => {
    app = started;
    await showFromDock(app, 'calendar');
    page = await app.page('calendar');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('.cal-card').length === 10), 'the day panel');
  });

  it('has nothing critical or serious in the grid, the day panel, the editor and the reminder panel', async () => {
    await assertNoSeriousViolations(page, 'the calendar');
    // Each opened by keyboard from its control, which gives the focus into what it opened.
    const opened = [
      ['the editor for a new item, from the grid', '.cal-cell[tabindex="0"]', 'Enter'],
      ['the editor of an item, from its card', '.cal-card-title', 'Enter'],
      ['an item renamed in place', '.cal-card-title', 'F2'],
      ['the reminder settings', '.cal-reminder-button', 'Enter'],
    ];
    for (const [what, control, key] of opened) {
      await tabTo(page, control);
      await page.keyboard.press(key);
      await waitFor(() => page.evaluate((s) => !document.activeElement?.matches(s), control), what);
      await assertNoSeriousViolations(page, `the calendar with ${what}`);
      await page.keyboard.press('Escape');
    }
  });

  it('reaches every control with Tab, in order, each visibly focused, the grid as one stop', async () => {
    const walk = await tabWalk(page);
    assertWalk(walk);
    assert.equal(walk.reached.filter((name) => name.startsWith('div.cal-cell')).length, 1, walk.reached.join('\n'));
  });

  it('moves through the days with the arrows, across months, and selects as it goes', async () => {
    const today = dayOf(0);
    await tabTo(page, '.cal-cell[tabindex="0"]');
    assert.equal((await focused(page)).date, cellDate(today));
    const saturday = dayOf(6 - today.getDay());
    const moves = [
      ['ArrowRight', dayOf(1)],
      ['ArrowDown', dayOf(8)],
      ['ArrowLeft', dayOf(7)],
      ['ArrowUp', dayOf(0)],
      ['Home', dayOf(-today.getDay())],
      ['End', saturday],
      ['PageUp', monthBefore(saturday)],
    ];
    for (const [key, day] of moves) {
      await page.keyboard.press(key);
      assert.deepEqual(
        await focused(page),
        { date: cellDate(day), selected: cellDate(day), month: monthTitle(day) },
        key,
      );
    }
    await page.keyboard.press('Home');
    const weekStart = await focused(page);
    for (let i = 0; i < 35 && (await focused(page)).month === weekStart.month; i++)
      await page.keyboard.press('ArrowUp');
    const earlier = await focused(page);
    assert.notEqual(earlier.month, weekStart.month, 'ArrowUp went on into the month before');
    assert.equal(earlier.date, earlier.selected);
    await page.keyboard.press('Escape');
  });

  it('Escape closes the editor, the rename field and the reminder panel, the focus back where it was', async () => {
    await tabTo(page, '.cal-cell[tabindex="0"]');
    const cell = (await focused(page)).date;
    await page.keyboard.press(' ');
    await waitFor(() => page.evaluate(() => document.activeElement?.matches('.cal-editor-title')), 'the editor');
    // Tab stays inside the open dialog.
    for (let i = 0; i < 12; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('.cal-dialog'))), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('.cal-backdrop').hidden), true);
    assert.equal((await focused(page)).date, cell);

    await page.evaluate(() => document.querySelector('.cal-today').click());
    await tabTo(page, '.cal-card-title');
    const title = await page.evaluate(() => document.activeElement.textContent);
    await page.keyboard.press('F2');
    await page.keyboard.type('바뀌면 안 되는 제목');
    await page.keyboard.press('Escape');
    const afterRename = await page.evaluate(() => ({
      field: document.querySelector('.cal-card-rename') !== null,
      focus: document.activeElement?.matches('.cal-card-title') ? document.activeElement.textContent : null,
    }));
    assert.deepEqual(afterRename, { field: false, focus: title });

    await tabTo(page, '.cal-reminder-button');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.matches('.cal-reminder-enabled')), true);
    await page.keyboard.press('Escape');
    const closed = await page.evaluate(() => ({
      hidden: document.querySelector('.cal-reminder-panel').hidden,
      focus: document.activeElement?.matches('.cal-reminder-button'),
    }));
    assert.deepEqual(closed, { hidden: true, focus: true });
  });
});

describe('calendar window by keyboard and screen reader, with Google', () => {
  let space;
  let app;
  let page;
  const inPage = (action, ...args) => page.evaluate(action, ...args);

  before(async () => {
    // Passes every few seconds, so that a failure shows soon.
    space = await googleWorkspace({ DAYSTACK_SYNC_INTERVAL_MS: '3000' });
    const { google } = space;
    // Calendars in Google's own colours, light and dark, each with an event on a day of its
    // own in the days after today, which the grid always shows: a cell holds its lanes for
    // the week's multi-day items and one more row, whatever the weekday.
    const calendars = [
      ['light@group.calendar.google.com', '가족', '#fbe983'],
      ['green@group.calendar.google.com', '운동', '#16a765'],
      ['red@group.calendar.google.com', '마감', '#f83a22'],
      ['violet@group.calendar.google.com', '공부', '#9a9cff'],
      ['orange@group.calendar.google.com', '여행', '#ff7537'],
    ];
    for (const [index, [id, summary, backgroundColor]] of calendars.entries()) {
      await google.addCalendar({ id, summary, backgroundColor, selected: true, accessRole: 'owner' });
      await google.addEvent(id, {
        summary: `${summary} 일정`,
        start: { date: isoOf(dayOf(index + 1)) },
        end: { date: isoOf(dayOf(index + 2)) },
      });
    }
    await google.addEvent('primary', {
      summary: '며칠 걸친 일정',
      start: { date: isoOf(dayOf(1)) },
      end: { date: isoOf(dayOf(6)) },
    });
    app = await space.start({
      store: { calendar: busyMonth({ palette: false }) },
      config: {
        google_auth: await google.authDocument(),
        google_calendar_selection: {
          selectedCalendarIds: ['primary', ...calendars.map(([id]) => id)],
          writeCalendarId: 'primary',
        },
      },
    });
    await showFromDock(app, 'calendar');
    page = await app.page('calendar');
    await waitFor(
      () => inPage(() => document.querySelector('.cal-sync-text')?.textContent === '방금 동기화됨'),
      'the first pass',
      30000,
    );
    const pulled = calendars.map(([, summary]) => `${summary} 일정`);
    await waitFor(
      () =>
        inPage((titles) => {
          const shown = new Set([...document.querySelectorAll('.cal-row-text')].map((row) => row.textContent));
          return titles.every((title) => shown.has(title));
        }, pulled),
      'the pulled events, each in the grid',
    );
  });

  after(async () => {
    await space?.close();
  });

  it('has nothing critical or serious with the status line, the account menu and the calendar list', async () => {
    await assertNoSeriousViolations(page, 'the connected calendar');
    await tabTo(page, '.cal-account-button');
    await page.keyboard.press('Enter');
    await waitFor(() => inPage(() => document.activeElement?.matches('.cal-account-disconnect')), 'the account menu');
    await assertNoSeriousViolations(page, 'the calendar with the account menu open');
    await page.keyboard.press('Escape');
    assert.equal(await inPage(() => document.activeElement?.matches('.cal-account-button')), true);

    await tabTo(page, '.cal-calendars-button');
    await page.keyboard.press('Enter');
    await waitFor(() => inPage(() => document.activeElement?.matches('.cal-calendar-tick')), 'the calendar list');
    await assertNoSeriousViolations(page, 'the calendar with its calendar list open');
    // A tick by keyboard keeps the focus on it as the list is drawn again.
    await page.keyboard.press(' ');
    await waitFor(() => inPage(() => !document.querySelector('.cal-calendar-tick').checked), 'the untick');
    assert.equal(await inPage(() => document.activeElement?.matches('.cal-calendar-tick')), true);
    await page.keyboard.press(' ');
    await page.keyboard.press('Escape');
    const closed = await inPage(() => ({
      hidden: document.querySelector('.cal-calendar-panel').hidden,
      focus: document.activeElement?.matches('.cal-calendars-button'),
    }));
    assert.deepEqual(closed, { hidden: true, focus: true });
  });

  it('has nothing critical or serious in the editor with its calendar chooser, which Escape closes alone', async () => {
    await tabTo(page, '.cal-add');
    await page.keyboard.press('Enter');
    await waitFor(() => inPage(() => !document.querySelector('.cal-editor-chooser').hidden), 'the chooser row');
    await tabTo(page, '.cal-chooser-button', { fromTop: false });
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('ArrowDown');
    assert.equal(await inPage(() => document.activeElement?.matches('.cal-chooser-option')), true);
    await assertNoSeriousViolations(page, 'the editor with the calendar chooser open');
    await page.keyboard.press('Escape');
    const chooserClosed = await inPage(() => ({
      list: document.querySelector('.cal-chooser-list').hidden,
      editor: document.querySelector('.cal-backdrop').hidden,
      focus: document.activeElement?.matches('.cal-chooser-button'),
    }));
    assert.deepEqual(chooserClosed, { list: true, editor: false, focus: true });
    await page.keyboard.press('Escape');
    assert.equal(await inPage(() => document.activeElement?.matches('.cal-add')), true);
  });

  it('tells a failed sync once, has nothing serious in that state, and every control is reached', async () => {
    const { google } = space;
    await google.fault({ method: 'GET', pathPrefix: PRIMARY_EVENTS, status: 503, retryAfter: '0', times: 1000 });
    await waitFor(
      () => inPage(() => document.querySelector('.cal-sync-text').textContent.startsWith('동기화 실패')),
      'the failure',
      30000,
    );
    const spoken = await inPage(() => document.querySelector('.cal-sync-status [role="status"]').textContent);
    assert.equal(spoken, '동기화 실패: Google 응답 오류 (503)');
    await assertNoSeriousViolations(page, 'the calendar with a failed sync');
    assertWalk(await tabWalk(page));
    await google.clearFaults();
  });
});

describe('project window by keyboard and screen reader', () => {
  const content = [
    '# 분기 계획',
    '',
    '목표와 **할 일**, 그리고 `코드`와 [링크](https://example.com).',
    '',
    '- [ ] 초안 쓰기',
    '- [x] 자료 모으기',
    '',
    '> 인용한 말',
    '',
    '```js',
    'const total = items.reduce((sum, item) => sum + item.price, 0); // 합계',
    '```',
    '',
    '| 항목 | 담당 | 기한 |',
    '| --- | :-: | --: |',
    '| 조사 | 김 | 3월 |',
    '| 발표 | 이 | 4월 |',
  ].join('\n');
  const set = {
    projects: [
      {
        id: 'p-work',
        name: '업무',
        docs: [
          { id: 'd-plan', name: '분기 계획', content },
          { id: 'd-notes', name: '회의 기록', content: '## 월요일\n\n1. 안건\n2. 결정' },
        ],
      },
      { id: 'p-home', name: '집', docs: [{ id: 'd-list', name: '장보기', content: '- 우유\n- 빵' }] },
    ],
  };
  let app;
  let page;
  appSession({ seed: { store: { project: set } } }, async (started) => {
    app = started;
    await showFromDock(app, 'project');
    page = await app.page('project');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('.doc-row').length === 3), 'the sidebar');
  });

  /** Whether this part of the sidebar is open, and the name of the row the focus is on. */
  const sidebarNow = (openSelector) =>
    page.evaluate(
      (selector) => ({
        open: document.querySelector(selector) !== null,
        focus: document.activeElement?.matches('.row-name') ? document.activeElement.textContent : null,
      }),
      openSelector,
    );

  const mode = async (name) => {
    await page.evaluate((m) => document.querySelector(`[data-mode="${m}"]`).click(), name);
    await waitFor(() => page.evaluate((m) => document.querySelector('.doc-content').dataset.mode === m, name), name);
  };

  it('has nothing critical or serious in edit, split and preview modes', async () => {
    for (const name of ['edit', 'split', 'preview']) {
      await mode(name);
      if (name !== 'edit') {
        await waitFor(() => page.evaluate(() => document.querySelector('.doc-preview table') !== null), 'the preview');
      }
      await assertNoSeriousViolations(page, `the project window in ${name} mode`);
    }
    await mode('split');
  });

  it("reaches every control with Tab, in order, each visibly focused, the rows' buttons with them", async () => {
    const walk = await tabWalk(page);
    assertWalk(walk);
    for (const control of ['"더보기"', '"새 문서 추가"', '"편집"', '"미리보기"', 'div.cm-content', 'div.doc-preview']) {
      assert.ok(
        walk.reached.some((name) => name.includes(control)),
        `${control} in\n${walk.reached.join('\n')}`,
      );
    }
  });

  it('switches modes, folds projects, opens documents and menus by keyboard; Escape returns the focus', async () => {
    await tabTo(page, '[data-mode="preview"]');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.querySelector('.doc-content').dataset.mode), 'preview');
    await shifted(page, 'Tab');
    await page.keyboard.press(' ');
    assert.equal(await page.evaluate(() => document.querySelector('.doc-content').dataset.mode), 'split');

    // The second document, opened from its row: the focus stays on it as the sidebar is drawn again.
    await tabTo(page, '.doc-row:nth-child(2) .row-name');
    await page.keyboard.press('Enter');
    const opened = await page.evaluate(() => ({
      title: document.querySelector('.doc-title-name').textContent,
      focus: document.activeElement?.closest('.doc-row')?.classList.contains('current'),
    }));
    assert.deepEqual(opened, { title: '회의 기록', focus: true });

    // Its menu, from the row's more button: the focus goes in, Up and Down move, Escape comes back.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), '더보기');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), '이름 변경');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), '독에 올리기');
    await page.keyboard.press('Escape');
    assert.deepEqual(await sidebarNow('.row-menu'), { open: false, focus: '회의 기록.md' });

    // A project folded and unfolded with Enter on its name.
    await tabTo(page, '.project-row .row-name');
    await page.keyboard.press('Enter');
    const folded = await page.evaluate(() => ({
      expanded: document.activeElement?.getAttribute('aria-expanded'),
      docs: document.querySelectorAll('.doc-row').length,
    }));
    assert.deepEqual(folded, { expanded: 'false', docs: 1 });
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.doc-row').length), 3);
  });

  it('renames by keyboard from the menu, with nothing serious while the field is open; Escape keeps the name', async () => {
    await tabTo(page, '.doc-row:nth-child(1) .row-name');
    await shifted(page, 'F10');
    await waitFor(() => page.evaluate(() => document.activeElement?.textContent === '이름 변경'), 'the menu');
    await page.keyboard.press('Enter');
    await waitFor(() => page.evaluate(() => document.activeElement?.matches('.rename-input')), 'the rename field');
    await assertNoSeriousViolations(page, 'the project window during a rename');
    await page.keyboard.type(' 바꾸지 않음');
    await page.keyboard.press('Escape');
    assert.deepEqual(await sidebarNow('.rename-input'), { open: false, focus: '분기 계획.md' });

    // The delete question opens on "아니오", and answering it brings the focus back to the row.
    await shifted(page, 'F10');
    // Up from the first entry goes round to the last.
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), '삭제');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), '아니오');
    // The open menu lies over the rows below it, whose names axe then counts as targets too
    // small; they are not meant to be used while it is open, and a click outside closes it.
    const serious = (await axeViolations(page, { impacts: ['critical', 'serious'] }))
      .map((v) => ({ ...v, nodes: v.nodes.filter((n) => !(v.id === 'target-size' && /obscured/.test(n.summary))) }))
      .filter((v) => v.nodes.length > 0);
    assert.deepEqual(serious, [], `axe-core asking before a deletion:\n${describeViolations(serious)}`);
    await page.keyboard.press('Enter');
    assert.deepEqual(await sidebarNow('.row-menu'), { open: false, focus: '분기 계획.md' });
    assert.equal(await page.evaluate(() => document.querySelectorAll('.doc-row').length), 3);
  });
});
