import { describe, expect, it } from 'vitest';
import { contrastRatio, readableInk, TEXT_CONTRAST } from '../shell/contrast';
import {
  activation,
  defaultTabs,
  deleteTab,
  MEMO_PALETTE,
  MemoBook,
  paletteColor,
  renamedTitle,
  stripKeyTarget,
  tabsFromDocument,
  type MemoTab,
} from './model';

const tab = (id: string, extra: Partial<MemoTab> = {}): MemoTab => ({
  id,
  title: id.toUpperCase(),
  color: '#5b8def',
  content: '',
  pinned: false,
  ...extra,
});
const tabs = (...ids: string[]) => ids.map((id) => tab(id));
const ids = (list: readonly MemoTab[]) => list.map((t) => t.id);

/** A book that has loaded a stored list. */
function bookWith(list: MemoTab[], activeId = list[0].id): MemoBook {
  const book = new MemoBook();
  book.loaded({ ok: true, value: { tabs: list } });
  book.select(activeId);
  return book;
}

describe('deleteTab', () => {
  it.each([
    ['the active third of five: the second becomes active', 'c', 'c', ['a', 'b', 'd', 'e'], 'b'],
    ['the active first: the new first becomes active', 'a', 'a', ['b', 'c', 'd', 'e'], 'b'],
    ['the active last: the one before it becomes active', 'e', 'e', ['a', 'b', 'c', 'd'], 'd'],
    ['an inactive tab: the active one stays', 'b', 'd', ['a', 'c', 'd', 'e'], 'd'],
  ])('%s', (_, deleted, active, left, nextActive) => {
    const result = deleteTab(tabs('a', 'b', 'c', 'd', 'e'), active, deleted);
    expect(result && [ids(result.tabs), result.activeId, result.removed.id]).toEqual([left, nextActive, deleted]);
  });

  it.each([
    ['the only tab', tabs('a'), 'a'],
    ['an unknown id', tabs('a', 'b'), 'x'],
  ])('deletes nothing for %s', (_, list, id) => {
    expect(deleteTab(list, 'a', id)).toBeNull();
  });
});

describe('new tabs', () => {
  it.each([
    [0, '#5b8def'],
    [1, '#4caf7d'],
    [2, '#e3934a'],
    [7, '#eab308'],
    [8, '#5b8def'],
    [17, '#4caf7d'],
  ])('a tab added to %i tabs gets %s', (count, color) => {
    expect(paletteColor(count)).toBe(color);
  });

  // The dock draws a pinned tab's title on its colour.
  it.each(MEMO_PALETTE)('text on %s reaches 4.5:1 with the ink chosen for it', (color) => {
    expect(contrastRatio(readableInk(color), color)).toBeGreaterThanOrEqual(TEXT_CONTRAST);
  });

  it('appends an active, unpinned "새 탭" with a time id and a distinct id within one millisecond', () => {
    const book = new MemoBook();
    const first = book.add(1700000000000);
    const second = book.add(1700000000000);
    expect(first).toEqual({ id: 'tab-1700000000000', title: '새 탭', color: '#4caf7d', content: '', pinned: false });
    expect([second.id, second.color, book.activeId]).toEqual(['tab-1700000000001', '#e3934a', second.id]);
    expect(ids(book.tabs)).toEqual(['tab-default', first.id, second.id]);
  });
});

describe('rename', () => {
  it.each([
    ['surrounding white space is removed', '  장보기\t', '장보기'],
    ['inner spaces stay', ' 주간  회의 ', '주간  회의'],
    ['only spaces keep the old title', '   ', '이전'],
    ['empty keeps the old title', '', '이전'],
    ['markup-like text stays text', '<b>굵게</b>', '<b>굵게</b>'],
  ])('%s', (_, typed, expected) => {
    expect(renamedTitle('이전', typed)).toBe(expected);
  });

  it('reports a change only when the title changed', () => {
    const book = bookWith([tab('a', { title: '회의' })]);
    expect(book.rename('a', ' 회의 ')).toBeNull();
    expect(book.rename('a', ' 주간 회의 ')?.title).toBe('주간 회의');
  });
});

describe('loading the stored document', () => {
  it('keeps the active tab when it is still there, else takes the first', () => {
    const book = bookWith(tabs('a', 'b', 'c'), 'b');
    book.loaded({ ok: true, value: { tabs: tabs('c', 'b') } });
    expect(book.activeId).toBe('b');
    book.loaded({ ok: true, value: { tabs: tabs('c', 'd') } });
    expect(book.activeId).toBe('c');
  });

  it('saves the defaults when no document exists and announces every pinned tab after a load', () => {
    expect(new MemoBook().loaded({ ok: true, value: null })).toEqual({ save: true, announce: [] });
    const book = new MemoBook();
    const stored = [tab('a', { pinned: true }), tab('b'), tab('c', { pinned: true })];
    const outcome = book.loaded({ ok: true, value: { tabs: stored } });
    expect([outcome.save, ids(outcome.announce)]).toEqual([false, ['a', 'c']]);
  });

  it.each([
    ['tabs missing', {}],
    ['tabs not an array', { tabs: 'x' }],
    ['tabs empty', { tabs: [] }],
    ['no usable tab', { tabs: [null, 3, { title: 'id 없음' }] }],
    ['not an object', [1, 2]],
  ])('shows the default list without writing it back: %s', (_, stored) => {
    const book = new MemoBook();
    expect(book.loaded({ ok: true, value: stored })).toEqual({ save: false, announce: [] });
    expect(book.tabs).toEqual(defaultTabs());
    expect(tabsFromDocument(stored).fallback).toBe(true);
  });

  it('repairs the fields of a damaged tab and keeps what it can', () => {
    const stored = {
      tabs: [
        { id: 'a', title: ' ', color: 'red', content: 5, pinned: 'yes' },
        { id: 'b', content: '메모' },
      ],
    };
    expect(tabsFromDocument(stored).tabs).toEqual([
      { id: 'a', title: '새 탭', color: MEMO_PALETTE[0], content: '', pinned: false },
      { id: 'b', title: '새 탭', color: MEMO_PALETTE[0], content: '메모', pinned: false },
    ]);
  });

  it('after a failed read holds every save back, keeps its list, and resumes after a good read', () => {
    const book = bookWith([tab('a', { content: '보이는 글' })]);
    expect(book.loaded({ ok: false })).toEqual({ save: false, announce: [] });
    expect([book.canSave, book.tabs[0].content]).toEqual([false, '보이는 글']);

    const fresh = new MemoBook();
    fresh.loaded({ ok: false });
    expect([fresh.canSave, ids(fresh.tabs)]).toEqual([false, ['tab-default']]);
    fresh.loaded({ ok: true, value: { tabs: tabs('x') } });
    expect([fresh.canSave, ids(fresh.tabs)]).toEqual([true, ['x']]);
  });
});

describe('pin changes', () => {
  const unpin = (tabId: string) => ({ tabId, title: '', color: '#5b8def', pinned: false });

  it('follows an unpin made from the dock, so the next save keeps the tab unpinned', () => {
    const book = bookWith([tab('a', { pinned: true }), tab('b', { pinned: true })]);
    expect(book.heardPinChange(unpin('b'))).toBe(true);
    expect(book.document().tabs.map((t) => t.pinned)).toEqual([true, false]);
  });

  it.each([
    ['a pin announcement', { ...unpin('a'), pinned: true }],
    ['an unknown tab', unpin('x')],
  ])('ignores %s', (_, change) => {
    const book = bookWith([tab('a', { pinned: true })]);
    expect(book.heardPinChange(change)).toBe(false);
    expect(book.tabs[0].pinned).toBe(true);
  });

  it('does not undo a quick re-pin when its own unpin comes back', () => {
    const book = bookWith([tab('a', { pinned: true })]);
    book.togglePin();
    book.togglePin();
    expect(book.heardPinChange(unpin('a'))).toBe(false);
    expect(book.tabs[0].pinned).toBe(true);
    // Once its own announcement has come back, a later unpin from the dock counts again.
    expect(book.heardPinChange(unpin('a'))).toBe(true);
  });

  it('counts an unpin that was never sent as not coming back', () => {
    const book = bookWith([tab('a', { pinned: true })]);
    book.togglePin();
    book.unpinNotSent('a');
    book.togglePin();
    expect(book.heardPinChange(unpin('a'))).toBe(true);
  });
});

describe('activation from the dock', () => {
  it.each([
    ['an unknown tab', 'x', 'a', true, 'ignore'],
    ['the active tab of the visible window', 'a', 'a', true, 'hide'],
    ['the active tab of the hidden window', 'a', 'a', false, 'show'],
    ['another tab of the visible window', 'b', 'a', true, 'show'],
  ] as const)('%s: %s', (_, id, active, visible, expected) => {
    expect(activation(tabs('a', 'b'), active, id, visible)).toBe(expected);
  });
});

describe('colour', () => {
  it('takes a valid colour in lower case and refuses anything else', () => {
    const book = bookWith([tab('a')]);
    expect(book.setColor('a', '#5B8DEF')).toBeNull();
    expect(book.setColor('a', 'javascript:1')).toBeNull();
    expect(book.setColor('a', '#E5484D')?.color).toBe('#e5484d');
  });
});

describe('keys in the tab strip', () => {
  it.each([
    ['ArrowRight', 1, 4, 2],
    ['ArrowRight', 3, 4, 0],
    ['ArrowLeft', 2, 4, 1],
    ['ArrowLeft', 0, 4, 3],
    ['Home', 2, 4, 0],
    ['End', 1, 4, 3],
    ['ArrowRight', 0, 1, 0],
    ['ArrowDown', 1, 4, null],
    ['Enter', 1, 4, null],
    ['End', 0, 0, null],
  ])('%s from tab %i of %i goes to %s', (key, index, count, expected) => {
    expect(stripKeyTarget(key, index, count)).toBe(expected);
  });
});
