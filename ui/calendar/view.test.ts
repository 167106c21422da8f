import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { disconnectedServices, fakeGoogle, fakeStore } from './google/test-fakes';
import { CalendarView, type MergeHooks } from './view';

const item = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  text: id,
  updatedAt: '2024-01-01T00:00:00.000Z',
  allDay: true,
  ...fields,
});

let root: HTMLElement;

const lastWrite = (store: { writes: unknown[] }) => store.writes[store.writes.length - 1];

async function open(store: ReturnType<typeof fakeStore>): Promise<CalendarView> {
  const view = new CalendarView(root, store, disconnectedServices());
  await view.load();
  return view;
}

const $ = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T>(selector)!;
const $$ = (selector: string) => [...root.querySelectorAll<HTMLElement>(selector)];
const cell = (date: string) => $(`.cal-cell[data-date="${date}"]`);
const monthTitle = () => $('.cal-month-title').textContent;
const panelTitle = () => $('.cal-day-title').textContent;
const cardTitles = () => $$('.cal-card-title').map((title) => title.textContent);
const errorLine = () => $('.cal-editor-error');
const editorOpen = () => !$('.cal-backdrop').hidden;

function setField(selector: string, value: string, event = 'input') {
  const field = $<HTMLInputElement>(selector);
  field.value = value;
  field.dispatchEvent(new Event(event, { bubbles: true }));
}

interface Fields {
  title?: string;
  allDay?: boolean;
  startDate?: string;
  startTime?: string;
  endDate?: string;
  endTime?: string;
}

function fillEditor(fields: Fields) {
  if (fields.title !== undefined) setField('.cal-editor-title', fields.title);
  if (fields.allDay !== undefined) {
    const box = $<HTMLInputElement>('.cal-editor-allday');
    box.checked = fields.allDay;
    box.dispatchEvent(new Event('change', { bubbles: true }));
  }
  if (fields.startDate !== undefined) setField('.cal-start-date', fields.startDate);
  if (fields.startTime !== undefined) setField('.cal-start-time', fields.startTime);
  if (fields.endDate !== undefined) setField('.cal-end-date', fields.endDate);
  if (fields.endTime !== undefined) setField('.cal-end-time', fields.endTime);
}

const dblclick = (element: Element) => element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(new Date(2024, 5, 10, 14, 30));
  root = document.createElement('div');
  document.body.replaceChildren(root);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('loading and saving', () => {
  it('writes an empty document on the first start', async () => {
    const store = fakeStore(null);
    await open(store);
    expect(store.writes).toEqual([{}]);
    expect(monthTitle()).toBe('2024년 6월');
    expect(panelTitle()).toBe('6월 10일 (월) · 오늘');
    expect($('.cal-empty').textContent).toBe('등록된 일정이 없습니다');
  });

  it('writes the migrated document back at once', async () => {
    const store = fakeStore({ '2024-5-10': ['old note', { id: 'a', text: 'x', extra: 1 }] });
    await open(store);
    const saved = store.writes[0] as Record<string, Record<string, unknown>[]>;
    expect(saved['2024-5-10'].map((entry) => Object.keys(entry).sort())).toEqual([
      ['allDay', 'id', 'text', 'updatedAt'],
      ['allDay', 'id', 'text', 'updatedAt'],
    ]);
    expect(cardTitles()).toEqual(['old note', 'x']);
  });

  it.each([
    ['a broken file', { failRead: 'JSON 오류' }],
    ['a value that is not an object', { document: ['not', 'a', 'day', 'map'] }],
  ])('never saves over %s, and keeps edits for the next good load', async (_, setup) => {
    const store = Object.assign(fakeStore(), setup);
    const view = await open(store);
    $('.cal-add').click();
    fillEditor({ title: 'kept' });
    $('.cal-editor-save').click();
    expect(cardTitles()).toEqual(['kept']);
    await view.load();
    expect(store.writes).toEqual([]);

    store.failRead = null;
    store.document = { '2024-5-1': [item('stored')] };
    await view.load();
    expect(store.writes).toHaveLength(1);
    expect(store.writes[0]).toMatchObject({ '2024-5-1': [{ id: 'stored' }], '2024-5-10': [{ text: 'kept' }] });
  });

  it('keeps changes made while a load is in flight', async () => {
    const store = fakeStore({ '2024-5-10': [item('mine'), item('gone')], '2024-5-11': [item('other')] });
    const view = await open(store);

    // Someone else changed the file; while it is being read, the user edits the window.
    store.document = { '2024-5-10': [item('mine'), item('gone')], '2024-5-12': [item('elsewhere')] };
    store.holding = true;
    const loading = view.load();
    $('.cal-add').click();
    fillEditor({ title: 'added' });
    $('.cal-editor-save').click();
    $('.cal-card[data-id="gone"] .cal-card-delete').click();
    store.release();
    await loading;

    expect(cardTitles()).toEqual(['mine', 'added']);
    const saved = lastWrite(store) as Record<string, { text: string }[]>;
    expect(
      Object.fromEntries(Object.entries(saved).map(([key, list]) => [key, list.map((entry) => entry.text)])),
    ).toEqual({
      '2024-5-10': ['mine', 'added'],
      '2024-5-12': ['elsewhere'],
    });
  });
});

describe('month navigation', () => {
  it('goes from January 2025 back to December 2024, leaving the selected day alone', async () => {
    vi.setSystemTime(new Date(2025, 0, 15));
    await open(fakeStore({ '2025-0-15': [item('today')] }));
    $('.cal-prev').click();
    expect(monthTitle()).toBe('2024년 12월');
    expect(panelTitle()).toBe('1월 15일 (수) · 오늘');
    expect(cardTitles()).toEqual(['today']);
    $('.cal-next').click();
    $('.cal-next').click();
    expect(monthTitle()).toBe('2025년 2월');
    $('.cal-today').click();
    expect(monthTitle()).toBe('2025년 1월');
  });

  it('turns one month per burst of wheel movements, and never scrolls', async () => {
    await open(fakeStore());
    const wheel = (deltaY: number) => {
      const event = new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true });
      $('.cal-grid').dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect([wheel(40), wheel(40), wheel(80)]).toEqual([true, true, true]);
    vi.advanceTimersByTime(299);
    wheel(40);
    expect(monthTitle()).toBe('2024년 7월');
    vi.advanceTimersByTime(1);
    wheel(-40);
    wheel(-40);
    expect(monthTitle()).toBe('2024년 6월');
  });
});

describe('item editor', () => {
  const timed = { allDay: false, startTime: '10:00', endTime: '11:00' };
  it.each([
    ['an empty title', { title: '   ' }, '제목을 입력해 주세요.'],
    ['no end date', { title: 'x', endDate: '' }, '날짜를 선택해 주세요.'],
    ['an all-day end before the start', { title: 'x', endDate: '2024-06-09' }, '종료일이 시작일보다 앞설 수 없습니다.'],
    ['a timed item without end time', { title: 'x', ...timed, endTime: '' }, '시간을 입력해 주세요.'],
    [
      'a timed end before the start',
      { title: 'x', ...timed, endTime: '09:00' },
      '종료 시각이 시작 시각보다 앞설 수 없습니다.',
    ],
    [
      'a timed end date before the start date',
      { title: 'x', ...timed, endDate: '2024-06-09' },
      '종료 시각이 시작 시각보다 앞설 수 없습니다.',
    ],
    ['an empty title before an empty date', { title: '', startDate: '' }, '제목을 입력해 주세요.'],
  ])('refuses %s with its message and changes nothing', async (_, fields: Fields, message) => {
    const store = fakeStore({});
    await open(store);
    $('.cal-add').click();
    fillEditor(fields);
    $('.cal-editor-save').click();
    expect(errorLine().textContent).toBe(message);
    expect(errorLine().hidden).toBe(false);
    expect(editorOpen()).toBe(true);
    expect(store.writes).toHaveLength(1);

    $('.cal-editor-cancel').click();
    $('.cal-add').click();
    expect(errorLine().hidden).toBe(true);
  });

  it('moves the end to 30 minutes after a new start time, across midnight, and then refuses it', async () => {
    await open(fakeStore());
    $('.cal-add').click();
    fillEditor({ title: 'late', allDay: false, startTime: '23:45' });
    expect($<HTMLInputElement>('.cal-end-time').value).toBe('00:15');
    expect($<HTMLInputElement>('.cal-end-date').value).toBe('2024-06-10');
    $('.cal-editor-save').click();
    expect(errorLine().textContent).toBe('종료 시각이 시작 시각보다 앞설 수 없습니다.');
  });

  it('stores a three-day item under its first day, draws one bar, and deletes it from the middle', async () => {
    const store = fakeStore({});
    await open(store);
    $('.cal-add').click();
    fillEditor({ title: 'camp', startDate: '2024-06-03', endDate: '2024-06-05' });
    $('.cal-editor-save').click();

    expect(lastWrite(store)).toMatchObject({ '2024-5-3': [{ text: 'camp', allDay: true, endDate: '2024-06-05' }] });
    expect(panelTitle()).toBe('6월 3일 (월)');
    const pills = ['2024-6-3', '2024-6-4', '2024-6-5'].map((date) => cell(date).querySelector('.cal-pill-row')!);
    expect(
      pills.map((pill) => [pill.textContent, pill.classList.contains('start'), pill.classList.contains('end')]),
    ).toEqual([
      ['camp', true, false],
      ['\u00a0', false, false],
      ['\u00a0', false, true],
    ]);
    expect(cell('2024-6-6').querySelector('.cal-pill-row')).toBeNull();

    cell('2024-6-4').click();
    expect($$('.cal-card-time div').map((line) => line.textContent)).toEqual(['계속']);
    expect($('.cal-card-range').textContent).toBe('6/3 ~ 6/5');
    $('.cal-card-delete').click();
    expect(lastWrite(store)).toEqual({ '2024-5-3': [] });
    expect($$('.cal-pill-row')).toEqual([]);
  });

  it('moves an edited item to the end of its new day, and keeps the shown month', async () => {
    const store = fakeStore({
      '2024-5-10': [item('meeting', { allDay: false, startTime: '10:00', endTime: '11:00' }), item('stay')],
      '2024-6-2': [item('first')],
    });
    await open(store);
    dblclick($('.cal-card[data-id="meeting"]'));
    expect($('.cal-editor-save').textContent).toBe('수정');
    expect($<HTMLInputElement>('.cal-start-time').hidden).toBe(false);
    fillEditor({ startDate: '2024-07-02', endDate: '2024-07-02' });
    $('.cal-editor-save').click();

    const saved = lastWrite(store) as Record<string, { id: string; startTime?: string }[]>;
    expect(saved['2024-5-10'].map((entry) => entry.id)).toEqual(['stay']);
    expect(saved['2024-6-2'].map((entry) => entry.id)).toEqual(['first', 'meeting']);
    expect(saved['2024-6-2'][1].startTime).toBe('10:00');
    expect(panelTitle()).toBe('7월 2일 (화)');
    expect(cardTitles()).toEqual(['first', 'meeting']);
    expect(monthTitle()).toBe('2024년 6월');
  });

  it('keeps an edited item in place when its day does not change, and drops the times of an all-day item', async () => {
    const store = fakeStore({
      '2024-5-10': [item('a', { allDay: false, startTime: '08:00', endTime: '09:00' }), item('b')],
    });
    await open(store);
    dblclick($('.cal-card[data-id="a"]'));
    fillEditor({ title: ' renamed ', allDay: true });
    $('.cal-editor-save').click();
    expect(lastWrite(store)).toEqual({
      '2024-5-10': [{ id: 'a', text: 'renamed', allDay: true, updatedAt: new Date().toISOString() }, item('b')],
    });
  });

  it('saves a timed item of no length', async () => {
    const store = fakeStore({});
    await open(store);
    $('.cal-add').click();
    fillEditor({ title: 'call', allDay: false, startTime: '10:00', endTime: '10:00' });
    $('.cal-editor-save').click();
    expect(lastWrite(store)).toMatchObject({
      '2024-5-10': [{ startTime: '10:00', endTime: '10:00', allDay: false }],
    });
  });

  it('opens for a new item on a double-clicked day', async () => {
    await open(fakeStore());
    dblclick(cell('2024-6-20'));
    expect(editorOpen()).toBe(true);
    expect($('.cal-editor-save').textContent).toBe('저장');
    expect($<HTMLInputElement>('.cal-start-date').value).toBe('2024-06-20');
    expect($<HTMLInputElement>('.cal-start-time').hidden).toBe(true);
    expect(panelTitle()).toBe('6월 20일 (목)');
  });
});

describe('cards', () => {
  async function renameTo(typed: string, commit: 'Enter' | 'blur') {
    const store = fakeStore({ '2024-5-10': [item('a', { text: 'old' })] });
    await open(store);
    $('.cal-card-title').click();
    const field = $<HTMLInputElement>('.cal-card-rename');
    expect(field.value).toBe('old');
    field.value = typed;
    if (commit === 'Enter') field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    else field.dispatchEvent(new Event('blur'));
    return store;
  }

  it.each([
    ['  new  ', 'Enter', 'new', 2],
    ['new', 'blur', 'new', 2],
    ['   ', 'Enter', 'old', 1],
    ['old', 'blur', 'old', 1],
  ] as const)('renaming to %j by %s shows %j', async (typed, commit, shown, writes) => {
    const store = await renameTo(typed, commit);
    expect(cardTitles()).toEqual([shown]);
    expect($$('.cal-card-rename')).toEqual([]);
    expect(store.writes).toHaveLength(writes);
  });

  const timed = { allDay: false, startTime: '10:00', endTime: '11:00' };

  /** A window linked to Google over item `a`, whose event is changed there by `googleChange`. */
  async function openLinked() {
    const google = fakeGoogle();
    google.selection = { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
    const event = google.addEvent({ text: 'old', date: '2024-06-10', endDate: '2024-06-10' });
    const store = fakeStore({
      '2024-5-10': [item('a', { text: 'old', googleEventId: event.id, googleCalendarId: 'primary' })],
    });
    const view = new CalendarView(root, store, google.services);
    await view.load();
    await settle();
    const googleChange = async () => {
      // Edited on Google and a second event added, then a pass of its own (not a load) pulls them.
      Object.assign(event, { text: 'google', updated: '2024-06-01T00:00:00.000Z', ...timed });
      google.addEvent({ text: 'b', date: '2024-06-10', endDate: '2024-06-10' });
      window.dispatchEvent(new Event('online'));
      await settle();
    };
    return { google, store, view, googleChange };
  }

  /** Lets every answer of the fakes arrive, and what waits on them run. */
  async function settle() {
    for (let round = 0; round < 5; round++) await vi.advanceTimersByTimeAsync(0);
  }

  function openRename(typed: string) {
    $('.cal-card-title').click();
    const field = $<HTMLInputElement>('.cal-card-rename');
    field.value = typed;
    return field;
  }

  function endRename(field: HTMLInputElement, end: 'Enter' | 'Escape' | 'blur') {
    if (end === 'blur') field.blur();
    else field.dispatchEvent(new KeyboardEvent('keydown', { key: end, bubbles: true }));
  }

  const storedA = (store: { document: unknown }) =>
    (store.document as Record<string, { id: string }[]>)['2024-5-10'].find((entry) => entry.id === 'a');

  it.each([
    [
      'a change merged from another computer',
      async () => {
        let merge: ((hooks: MergeHooks) => void) | null = null;
        const store = Object.assign(fakeStore({ '2024-5-10': [item('a', { text: 'old' })] }), {
          takeChange: async (hooks: MergeHooks) => merge?.(hooks),
        });
        const view = await open(store);
        const redraw = async () => {
          merge = (hooks) =>
            hooks.adopt({ '2024-5-10': [{ ...hooks.current()['2024-5-10'][0], ...timed }, item('b')] });
          await view.takeChange();
        };
        return { store, redraw };
      },
    ],
    [
      'a Google pass',
      async () => {
        const { store, googleChange } = await openLinked();
        return { store, redraw: googleChange };
      },
    ],
  ])('keeps a rename and what was typed in it through %s, then stores the typed title over it', async (_, prepare) => {
    const { store, redraw } = await prepare();
    const field = openRename('새 제');
    await redraw();
    expect($('.cal-card-rename')).toBe(field);
    expect(field.value).toBe('새 제');
    expect(document.activeElement).toBe(field);

    field.value = '새 제목';
    endRename(field, 'Enter');
    expect(cardTitles()).toEqual(['새 제목', 'b']);
    expect(document.activeElement).toBe($$('.cal-card-title')[0]);
    expect(storedA(store)).toMatchObject({ text: '새 제목', ...timed });
  });

  it.each([
    ['Enter', '새 제목', '새 제목'],
    ['blur', '새 제목', '새 제목'],
    ['Escape', '새 제목', 'google'],
    ['Enter', 'old', 'google'],
    ['blur', 'old', 'google'],
  ] as const)('ending by %s with %j a rename Google retitled meanwhile keeps %j', async (end, typed, shown) => {
    const { google, store, googleChange } = await openLinked();
    const field = openRename(typed);
    await googleChange();
    google.calls.length = 0;
    endRename(field, end);
    await settle();
    expect(cardTitles()).toEqual([shown, 'b']);
    expect(storedA(store)).toMatchObject({ text: shown, ...timed });
    // Only a title the person changed goes back to Google.
    const sent = google.calls.filter((call) => call.startsWith('update'));
    expect(sent).toEqual(shown === typed ? [`update primary g1 ${typed}`] : []);
  });

  it('shows markup in titles as text', async () => {
    await open(fakeStore({ '2024-5-10': [item('a', { text: '<b>x</b><img src=x onerror=alert(1)>' })] }));
    expect(cardTitles()).toEqual(['<b>x</b><img src=x onerror=alert(1)>']);
    expect(cell('2024-6-10').querySelector('.cal-rows')!.textContent).toBe('<b>x</b><img src=x onerror=alert(1)>');
    expect(root.querySelector('b, img')).toBeNull();
    dblclick($('.cal-card'));
    expect($<HTMLInputElement>('.cal-editor-title').value).toBe('<b>x</b><img src=x onerror=alert(1)>');
  });
});
