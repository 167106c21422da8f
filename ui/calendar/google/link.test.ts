import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PERMISSION_MESSAGE } from './account';
import { type DayItem } from '../model';
import { fakeGoogle, fakeStore, primaryCalendar } from './test-fakes';
import { CalendarView } from '../view';

let root: HTMLElement;
const $ = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;
const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const click = (element: Element) => element.dispatchEvent(new MouseEvent('click', { bubbles: true }));

/** Lets every answer that is not held arrive, and everything waiting on them run. */
async function idle(): Promise<void> {
  for (let round = 0; round < 30; round++) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** Answers held calls until none is left. */
async function drain(google: ReturnType<typeof fakeGoogle>): Promise<void> {
  await idle();
  while (google.heldCount() > 0) {
    google.release();
    await idle();
  }
}

const item = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  text: id,
  updatedAt: '2024-05-01T00:00:00.000Z',
  allDay: true,
  ...fields,
});

type Store = ReturnType<typeof fakeStore>;
const storedItems = (store: Store) => Object.values(store.document as Record<string, DayItem[]>).flat();

async function open(store: Store, google: ReturnType<typeof fakeGoogle>) {
  const view = new CalendarView(root, store, google.services);
  await view.load();
  return view;
}

/** A connected window over an empty calendar, once its first pass is over. */
async function emptyConnectedView(selectedCalendarIds: string[]) {
  const google = fakeGoogle();
  google.selection = { selectedCalendarIds, writeCalendarId: 'primary' };
  const store = fakeStore({});
  const view = await open(store, google);
  await drain(google);
  return { google, store, view };
}

/** Adds an item through the editor on the selected day, with the chooser as it opened. */
async function addThroughEditor(title: string) {
  click($('.cal-add'));
  await idle();
  const field = $<HTMLInputElement>('.cal-editor-title');
  field.value = title;
  click($('.cal-editor-save'));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2024, 4, 13, 9, 0));
  root = document.createElement('div');
  document.body.replaceChildren(root);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('synchronisation passes', () => {
  it('create every local item once, also when passes are asked for back to back', async () => {
    const google = fakeGoogle();
    google.selection = { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
    const onGoogle = google.addEvent({ text: 'on google' });
    const store = fakeStore({
      '2024-4-13': [item('a'), item('linked', { googleEventId: onGoogle.id, googleCalendarId: 'primary' })],
      '2023-0-1': [item('old, outside the window')],
    });
    google.hold.add('create');
    const view = await open(store, google);
    await idle();
    void view.shown();
    void view.shown();
    await drain(google);

    expect(google.created()).toEqual(['create primary a', 'create primary old, outside the window']);
    // Both titles changed at the same instant: the local one is sent back.
    expect(google.calls.filter((call) => call.startsWith('update'))).toEqual([`update primary ${onGoogle.id} linked`]);
    expect(storedItems(store).map((stored) => [stored.text, stored.googleCalendarId])).toEqual([
      ['a', 'primary'],
      ['linked', 'primary'],
      ['old, outside the window', 'primary'],
    ]);
    expect(new Set(storedItems(store).map((stored) => stored.googleEventId)).size).toBe(3);
    expect(google.tokens.primary).toMatch(/^token-primary-/);

    // A later pass pulls with the stored token and creates nothing.
    google.calls.length = 0;
    await view.shown();
    await drain(google);
    expect(google.calls.filter((call) => call.startsWith('syncEvents'))).toEqual([
      expect.stringMatching(/^syncEvents primary token-primary-/),
    ]);
    expect(google.created()).toEqual([]);
  });

  it('do not create an item whose creation a push has in flight, even when the pull already holds the event', async () => {
    const { google, store, view } = await emptyConnectedView(['primary']);

    google.hold.add('create');
    await addThroughEditor('새 일정');
    await idle();
    expect(google.created()).toEqual(['create primary 새 일정']);
    const pass = view.shown();
    await idle();
    google.release();
    await pass;
    await drain(google);

    expect(google.created()).toEqual(['create primary 새 일정']);
    expect(storedItems(store)).toEqual([
      expect.objectContaining({ text: '새 일정', googleEventId: google.events[0].id, googleCalendarId: 'primary' }),
    ]);
  });

  it('keep the link a creation sets when a load replaces the day map meanwhile', async () => {
    const { google, store, view } = await emptyConnectedView([]);

    google.hold.add('create');
    await addThroughEditor('새 일정');
    await idle();
    store.holding = true;
    const load = view.shown();
    await idle();
    google.release();
    await idle();
    store.holding = false;
    store.release();
    await load;
    await drain(google);

    expect(google.created()).toHaveLength(1);
    expect(storedItems(store)).toEqual([
      expect.objectContaining({ text: '새 일정', googleEventId: google.events[0].id }),
    ]);
  });

  it('delete on Google an item deleted while its creation was in flight', async () => {
    const { google, store } = await emptyConnectedView([]);

    google.hold.add('create');
    await addThroughEditor('곧 지울 일정');
    await idle();
    click($('.cal-card-delete'));
    await drain(google);

    expect(google.calls.filter((call) => /^(create|delete)/.test(call))).toEqual([
      'create primary 곧 지울 일정',
      expect.stringMatching(/^delete primary [0-9a-v]{5,1024}$/),
    ]);
    expect(google.events).toEqual([]);
    expect(storedItems(store)).toEqual([]);
  });

  it('hold while the stored document cannot be read', async () => {
    const google = fakeGoogle();
    google.selection = { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
    const store = fakeStore({ '2024-4-13': [item('a')] });
    store.failRead = '읽기 실패';
    await open(store, google);
    await idle();
    click($('.cal-calendars-button'));
    await idle();
    click($('.cal-calendar-tick'));
    await drain(google);

    expect(google.calls.filter((call) => /^(syncEvents|create)/.test(call))).toEqual([]);
    expect(store.writes).toEqual([]);
  });
});

describe('the outbox of changes not yet on Google', () => {
  const NOT_FOUND = `일정 수정 실패: ${JSON.stringify({ error: { code: 404, message: 'Not Found' } })}`;

  /** A connected window whose items are linked to events on Google, after its first pass. */
  async function linkedView(texts: string[]) {
    const google = fakeGoogle();
    google.selection = { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
    const items = texts.map((text) => {
      const event = google.addEvent({ text, updated: '2024-05-01T00:00:00.000Z' });
      return item(text, { googleEventId: event.id, googleCalendarId: 'primary' });
    });
    const store = fakeStore({ '2024-4-13': items });
    const view = await open(store, google);
    await drain(google);
    google.calls.length = 0;
    return { google, store, view };
  }

  async function rename(from: string, to: string) {
    const title = $$('.cal-card-title').find((element) => element.textContent === from)!;
    title.click();
    const field = $<HTMLInputElement>('.cal-card-rename');
    field.value = to;
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await idle();
  }

  const deleteCard = async (text: string) => {
    const card = $$('.cal-card').find((element) => element.querySelector('.cal-card-title')?.textContent === text)!;
    click(card.querySelector('.cal-card-delete')!);
    await idle();
  };

  const eventTexts = (google: ReturnType<typeof fakeGoogle>) => google.events.map((event) => event.text).sort();

  it("counts changes Google refused, tells which and why, and sends one again or takes Google's", async () => {
    const { google } = await linkedView(['a', 'b']);
    const FORBIDDEN = `일정 수정 실패: ${JSON.stringify({ error: { code: 403, errors: [{ reason: 'forbidden' }] } })}`;
    google.failures.set('update', FORBIDDEN);
    await rename('a', 'a1');
    await rename('b', 'b1');
    await drain(google);
    const statusText = () => $('.cal-sync-text').textContent;
    expect(statusText()).toBe('Google이 거부한 변경 2건');
    expect($('.cal-refused').hidden).toBe(true);

    click($('.cal-sync-review'));
    const rows = () =>
      $$('.cal-refused-row').map((row) => [
        row.querySelector('.cal-refused-title')!.textContent,
        row.querySelector('.cal-refused-reason')!.textContent,
      ]);
    expect(rows()).toEqual([
      ['a1', '수정: 이 캘린더의 일정을 바꿀 권한이 없습니다'],
      ['b1', '수정: 이 캘린더의 일정을 바꿀 권한이 없습니다'],
    ]);

    google.failures.clear();
    click($$('.cal-refused-resend')[0]);
    await drain(google);
    click($$('.cal-refused-revert')[0]);
    await drain(google);
    expect(eventTexts(google)).toEqual(['a1', 'b']);
    expect(
      $$('.cal-card-title')
        .map((title) => title.textContent)
        .sort(),
    ).toEqual(['a1', 'b']);
    expect(google.outbox.refused).toEqual([]);
    expect(statusText()).toBe('방금 동기화됨');
    expect($('.cal-refused').hidden).toBe(true);
  });

  it('keeps failed changes and sends them oldest first, once each, when Google answers again', async () => {
    const { google, view } = await linkedView(['a', 'b', 'c']);
    google.failures.set('update', 'Could not resolve host: www.googleapis.com');
    google.failures.set('delete', 'Could not resolve host: www.googleapis.com');
    await rename('a', 'a1');
    await deleteCard('b');
    await rename('a1', 'a2');
    await drain(google);
    expect(google.outbox.entries.map((entry) => [entry.kind, entry.itemId])).toEqual([
      ['update', 'a'],
      ['delete', 'b'],
    ]);
    expect(eventTexts(google)).toEqual(['a', 'b', 'c']);

    google.failures.clear();
    google.calls.length = 0;
    await view.shown();
    await drain(google);
    expect(google.calls.filter((call) => /^(update|delete|create)/.test(call))).toEqual([
      expect.stringMatching(/^update primary g1 a2$/),
      'delete primary g2',
    ]);
    expect(eventTexts(google)).toEqual(['a2', 'c']);
    expect(google.outbox.entries).toEqual([]);
  });

  it('lets a pull change an item with a pending edit only when Google changed it later', async () => {
    const { google, store, view } = await linkedView(['a', 'b']);
    google.failures.set('update', 'Could not resolve host: www.googleapis.com');
    vi.setSystemTime(new Date('2024-05-13T09:00:00.000Z'));
    await rename('a', 'mine');
    await rename('b', 'mine too');
    await drain(google);
    // Another client changed both events on Google: `a` before the edit here, `b` after it.
    google.events[0] = { ...google.events[0], text: 'older on google', updated: '2024-05-13T08:00:00.000Z' };
    google.events[1] = { ...google.events[1], text: 'newer on google', updated: '2024-05-13T10:00:00.000Z' };

    google.failures.clear();
    await view.shown();
    await drain(google);
    expect(storedItems(store).map((stored) => stored.text)).toEqual(['mine', 'newer on google']);
    expect(eventTexts(google)).toEqual(['mine', 'newer on google']);
    expect(google.outbox.entries).toEqual([]);
  });

  it('does not bring back an event whose deletion is pending, and deletes it', async () => {
    const { google, store, view } = await linkedView(['a', 'b']);
    google.failures.set('delete', 'Could not resolve host: www.googleapis.com');
    await deleteCard('a');
    await drain(google);
    google.failures.clear();
    // The next pass pulls everything again (an expired token): `a` is still on Google.
    google.tokens = {};
    await view.shown();
    await drain(google);
    expect(storedItems(store).map((stored) => stored.text)).toEqual(['b']);
    expect(eventTexts(google)).toEqual(['b']);
  });

  it('links a creation whose answer was lost instead of creating it again', async () => {
    const { google, store, view } = await emptyConnectedView(['primary']);
    google.lose.add('create');
    await addThroughEditor('한 번만');
    await drain(google);
    expect(google.events).toHaveLength(1);
    expect(storedItems(store)[0].googleEventId).toBeUndefined();

    google.lose.clear();
    await view.shown();
    await drain(google);
    expect(google.events).toHaveLength(1);
    expect(google.created()).toHaveLength(1);
    expect(storedItems(store)).toEqual([
      expect.objectContaining({ text: '한 번만', googleEventId: google.events[0].id, googleCalendarId: 'primary' }),
    ]);
    expect(google.outbox.entries).toEqual([]);
  });

  it('sends a kept outbox after a restart', async () => {
    const first = await linkedView(['a', 'b']);
    const { google, store } = first;
    google.failures.set('update', 'Could not resolve host: www.googleapis.com');
    google.failures.set('delete', 'Could not resolve host: www.googleapis.com');
    await rename('a', 'renamed');
    await deleteCard('b');
    await drain(google);
    expect(google.outbox.entries).toHaveLength(2);

    // A new window over the same documents: the app started again, Google answers.
    google.failures.clear();
    root.replaceChildren();
    await open(store, google);
    await drain(google);
    expect(eventTexts(google)).toEqual(['renamed']);
    expect(google.outbox.entries).toEqual([]);
  });

  it('drops a change Google refuses for good and does not send it again', async () => {
    const { google, view } = await linkedView(['a']);
    // The event is gone from Google (another client deleted it).
    google.events = [];
    google.failures.set('update', NOT_FOUND);
    await rename('a', 'renamed');
    await drain(google);
    expect(google.outbox.entries).toEqual([]);
    expect(google.outbox.refused).toEqual([expect.objectContaining({ kind: 'update', itemId: 'a' })]);

    google.calls.length = 0;
    await view.shown();
    await drain(google);
    expect(google.calls.filter((call) => call.startsWith('update'))).toEqual([]);
  });

  it('tries again on its own after a failure, on the retry schedule', async () => {
    const { google } = await linkedView(['a']);
    google.outboxRetryMs = 50;
    google.failures.set('update', 'Could not resolve host: www.googleapis.com');
    await rename('a', 'renamed');
    const updates = () => google.calls.filter((call) => call.startsWith('update'));
    // The first retry (after 50 ms) fails too; the second (100 ms later) gets through.
    await vi.waitFor(() => expect(updates()).toHaveLength(2), { timeout: 3000 });
    expect(google.outbox.entries).toHaveLength(1);
    google.failures.clear();
    await vi.waitFor(() => expect(google.outbox.entries).toEqual([]), { timeout: 3000 });
    expect(updates()).toHaveLength(3);
    expect(eventTexts(google)).toEqual(['renamed']);
  });
});

describe('the status line and the guard against mass deletion', () => {
  const OFFLINE = 'Could not resolve host: www.googleapis.com';
  const statusText = () => ($('.cal-sync-status').hidden ? null : $('.cal-sync-text').textContent);
  const barText = () => ($('.cal-guard-bar').hidden ? null : $('.cal-guard-question').textContent);

  /** A connected window over `count` items linked to events of the primary calendar. */
  async function viewOf(count: number) {
    const google = fakeGoogle();
    google.selection = { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
    const items = Array.from({ length: count }, (_, i) => {
      const event = google.addEvent({ text: `일정 ${i}` });
      return item(`item-${i}`, { text: `일정 ${i}`, googleEventId: event.id, googleCalendarId: 'primary' });
    });
    const store = fakeStore({ '2024-4-13': items });
    const view = await open(store, google);
    await drain(google);
    return { google, store, view };
  }

  it('tells a failed pull in words, marks the calendar, and recovers on "다시 시도"', async () => {
    const { google } = await viewOf(1);
    expect(statusText()).toBe('방금 동기화됨');

    google.failures.set('syncEvents', OFFLINE);
    click($('.cal-calendars-button'));
    await drain(google);
    expect($('.cal-sync-retry').hidden).toBe(true);
    // The network comes back: a pass runs, and its pull fails.
    window.dispatchEvent(new Event('online'));
    await drain(google);
    expect(statusText()).toBe('동기화 실패: 인터넷에 연결할 수 없습니다');
    expect($('.cal-sync-retry').hidden).toBe(false);
    expect($('.cal-sync-reconnect').hidden).toBe(true);
    const row = $('.cal-calendar-row');
    expect(row.classList.contains('cal-calendar-failed')).toBe(true);
    expect(row.title).toBe('인터넷에 연결할 수 없습니다');

    google.failures.clear();
    click($('.cal-sync-retry'));
    await drain(google);
    expect(statusText()).toBe('방금 동기화됨');
    expect($('.cal-calendar-row').classList.contains('cal-calendar-failed')).toBe(false);
  });

  it('offers "다시 연결" when Google no longer takes the sign-in', async () => {
    const { google } = await viewOf(1);
    google.failures.set('syncEvents', '토큰 갱신 실패: {"error":"invalid_grant"}');
    window.dispatchEvent(new Event('online'));
    await drain(google);
    expect(statusText()).toBe('동기화 실패: Google 로그인이 만료되었습니다. 다시 연결해 주세요');
    expect($('.cal-sync-reconnect').hidden).toBe(false);
    // Still connected: the account stays until the user disconnects.
    expect($('.cal-account-label').textContent).toBe('Google 연결됨');
  });

  it('asks before removing many items deleted on Google, keeps them on "남겨 두기", and never asks again', async () => {
    const { google, store } = await viewOf(20);
    const gone = google.events.slice(0, 12).map((event) => event.id);
    google.deleteOnGoogle(gone);
    window.dispatchEvent(new Event('online'));
    await drain(google);
    expect(barText()).toBe('Google에서 일정 12개가 지워졌습니다. 여기서도 지울까요?');
    expect(storedItems(store)).toHaveLength(20);

    // Escape closes the bar without an answer; the next show asks again.
    $('.cal-guard-keep').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(barText()).toBeNull();
    google.calls.length = 0;

    click($('.cal-guard-keep'));
    expect(barText()).toBeNull();
    await drain(google);
    expect(storedItems(store)).toHaveLength(20);
    expect(google.created()).toHaveLength(12);
    expect(google.events).toHaveLength(20);
    expect(storedItems(store).filter((stored) => gone.includes(stored.googleEventId!))).toEqual([]);

    root.replaceChildren();
    await open(store, google);
    await drain(google);
    expect(barText()).toBeNull();
  });

  it('removes them on "지우기", and a held question outlives a reload', async () => {
    const { google, store } = await viewOf(20);
    google.deleteOnGoogle(google.events.slice(0, 10).map((event) => event.id));
    window.dispatchEvent(new Event('online'));
    await drain(google);
    expect(barText()).toBe('Google에서 일정 10개가 지워졌습니다. 여기서도 지울까요?');

    root.replaceChildren();
    await open(store, google);
    await drain(google);
    expect(barText()).toBe('Google에서 일정 10개가 지워졌습니다. 여기서도 지울까요?');
    click($('.cal-guard-remove'));
    await drain(google);
    expect(barText()).toBeNull();
    expect(storedItems(store)).toHaveLength(10);
    expect(google.created()).toEqual([]);
  });

  it('removes fewer than ten without asking', async () => {
    const { google, store } = await viewOf(20);
    google.deleteOnGoogle(google.events.slice(0, 9).map((event) => event.id));
    window.dispatchEvent(new Event('online'));
    await drain(google);
    expect(barText()).toBeNull();
    expect(storedItems(store)).toHaveLength(11);
  });

  it('runs passes on its own while connected', async () => {
    const google = fakeGoogle();
    google.selection = { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
    google.syncIntervalMs = 40;
    const store = fakeStore({});
    await open(store, google);
    await drain(google);
    const pulls = () => google.calls.filter((call) => call.startsWith('syncEvents')).length;
    const before = pulls();
    google.addEvent({ text: '다른 곳에서 만든 일정' });
    await vi.waitFor(() => expect(pulls()).toBeGreaterThanOrEqual(before + 2), { timeout: 3000 });
    await vi.waitFor(() => expect(storedItems(store).map((stored) => stored.text)).toEqual(['다른 곳에서 만든 일정']));
  });
});

describe('the calendar panel', () => {
  const team = primaryCalendar({ id: 'team', summary: '팀', primary: false, selected: false, accessRole: 'writer' });
  const holidays = primaryCalendar({
    id: 'holidays',
    summary: '공휴일',
    primary: false,
    selected: true,
    backgroundColor: '',
    accessRole: 'reader',
  });

  it('stores the default selection, hides unticked calendars once opened, and pulls a calendar when ticked', async () => {
    const google = fakeGoogle([primaryCalendar({ selected: false }), team, holidays]);
    const store = fakeStore({
      '2024-4-13': [item('mine'), item('team item', { googleEventId: 'gt', googleCalendarId: 'team' })],
    });
    await open(store, google);
    await drain(google);
    const cards = () => $$('.cal-card-title').map((title) => title.textContent);
    expect(cards()).toEqual(['mine', 'team item']);

    click($('.cal-calendars-button'));
    await drain(google);
    expect(google.selection).toEqual({ selectedCalendarIds: ['holidays'], writeCalendarId: 'primary' });
    const rows = $$('.cal-calendar-row');
    expect(rows.map((row) => row.querySelector('.cal-calendar-name')?.textContent)).toEqual([
      '내 일정',
      '팀',
      '공휴일',
    ]);
    expect(rows.map((row) => row.querySelector('.cal-write-target') !== null)).toEqual([true, true, false]);
    expect(rows.map((row) => row.querySelector<HTMLInputElement>('.cal-write-radio')?.disabled)).toEqual([
      true,
      true,
      undefined,
    ]);
    expect(cards()).toEqual([]);

    google.calls.length = 0;
    click(rows[1].querySelector('.cal-calendar-tick')!);
    await drain(google);
    expect(google.selection).toEqual({ selectedCalendarIds: ['holidays', 'team'], writeCalendarId: 'primary' });
    expect(cards()).toEqual(['team item']);
    // The pass at start-up stored a token for the calendar ticked by default.
    expect(google.calls.filter((call) => call.startsWith('syncEvents'))).toEqual([
      expect.stringMatching(/^syncEvents holidays token-holidays-/),
      'syncEvents team full',
    ]);
  });

  it.each([
    { failure: 'Google API 오류 (403 Forbidden): insufficient scopes', message: PERMISSION_MESSAGE },
    { failure: 'ACCESS_TOKEN_SCOPE_INSUFFICIENT', message: PERMISSION_MESSAGE },
    {
      failure: 'Google 요청 실패: 연결 시간 초과',
      message: '캘린더 목록을 불러오지 못했습니다. 네트워크 상태를 확인한 뒤 다시 시도해 주세요.',
    },
  ])('explains a failed list: $failure', async ({ failure, message }) => {
    const google = fakeGoogle();
    await open(fakeStore({}), google);
    await drain(google);
    google.failures.set('listCalendars', failure);
    click($('.cal-calendars-button'));
    await drain(google);
    expect($('.cal-calendar-error').textContent).toBe(message);
    expect($$('.cal-calendar-row')).toEqual([]);
  });
});

describe('the account control', () => {
  const label = () => $('.cal-account-label').textContent;

  it('connects through the browser, shows the e-mail, and disconnects without touching the calendar', async () => {
    const google = fakeGoogle();
    google.connected = false;
    google.selection = { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
    const store = fakeStore({ '2024-4-13': [item('a', { googleEventId: 'g9', googleCalendarId: 'primary' })] });
    await open(store, google);
    await idle();
    expect([label(), $('.cal-calendars-button').hidden]).toEqual(['Google 연결', true]);

    click($('.cal-account-button'));
    await idle();
    expect([label(), $<HTMLButtonElement>('.cal-account-button').disabled]).toEqual(['연결 확인 중...', false]);
    google.redirect('http://127.0.0.1:4321/?code=abc&state=s');
    await idle();
    expect([label(), $('.cal-calendars-button').hidden]).toEqual(['Google 연결됨', false]);
    // Connecting alone neither pulls nor creates anything.
    expect(google.calls.filter((call) => /^(syncEvents|create)/.test(call))).toEqual([]);

    google.hold.add('userEmail');
    click($('.cal-account-button'));
    await idle();
    expect([$('.cal-account-email').textContent, $('.cal-account-arrow').textContent]).toEqual(['불러오는 중...', '▴']);
    google.release();
    await idle();
    expect($('.cal-account-email').textContent).toBe('someone@example.com');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect($('.cal-account-menu').hidden).toBe(true);

    click($('.cal-account-button'));
    await idle();
    const writes = store.writes.length;
    click($('.cal-account-disconnect'));
    await idle();
    expect([label(), $('.cal-calendars-button').hidden, $('.cal-account-menu').hidden]).toEqual([
      'Google 연결',
      true,
      true,
    ]);
    expect(store.writes).toHaveLength(writes);
    expect(google.selection).toEqual({ selectedCalendarIds: ['primary'], writeCalendarId: 'primary' });
  });

  it('cancels a running flow on a second click', async () => {
    const google = fakeGoogle();
    google.connected = false;
    await open(fakeStore({}), google);
    click($('.cal-account-button'));
    await idle();
    click($('.cal-account-button'));
    await idle();
    expect(label()).toBe('Google 연결');
    google.redirect('http://127.0.0.1:4321/?code=late');
    await idle();
    expect(google.calls.filter((call) => call.startsWith('completeConnect'))).toEqual([]);
  });
});

describe('the editor chooser', () => {
  it('rewrites a read-only write target to the first writable calendar and creates there', async () => {
    const holidays = primaryCalendar({ id: 'holidays', summary: '공휴일', primary: false, accessRole: 'reader' });
    const team = primaryCalendar({ id: 'team', summary: '팀', primary: false, accessRole: 'writer' });
    const google = fakeGoogle([holidays, team]);
    google.selection = { selectedCalendarIds: ['holidays'], writeCalendarId: 'holidays' };
    const store = fakeStore({});
    await open(store, google);
    await drain(google);

    click($('.cal-add'));
    await drain(google);
    expect($('.cal-chooser-button').textContent).toBe('팀');
    expect($$('.cal-chooser-option').map((option) => option.textContent)).toEqual(['팀']);
    expect(google.selection.writeCalendarId).toBe('team');
    $<HTMLInputElement>('.cal-editor-title').value = '회의';
    click($('.cal-editor-save'));
    await drain(google);
    expect(google.created()).toEqual(['create team 회의']);
    expect(storedItems(store)).toEqual([expect.objectContaining({ googleCalendarId: 'team' })]);
  });

  it('is hidden for an item already on Google', async () => {
    const google = fakeGoogle();
    await open(fakeStore({ '2024-4-13': [item('a', { googleEventId: 'g1' })] }), google);
    await drain(google);
    $('.cal-card').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await drain(google);
    expect($('.cal-editor-chooser').hidden).toBe(true);
  });
});
