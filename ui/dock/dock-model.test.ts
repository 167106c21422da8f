import { describe, expect, it } from 'vitest';
import {
  docPinsFrom,
  memoPinsFrom,
  movePin,
  orderPins,
  parseDockConfig,
  PinMap,
  shortLabel,
  unpinMemoTab,
  unpinProjectDoc,
} from './dock-model';

describe('orderPins', () => {
  const byId = (pin: { id: string }) => pin.id;
  const pins = (...ids: string[]) => ids.map((id) => ({ id }));
  const ids = (list: { id: string }[]) => list.map(byId);

  it.each([
    ['saved order first, others after in arrival order', ['b', 'a'], ['a', 'b', 'c'], ['b', 'a', 'c']],
    ['no saved order keeps arrival order', [], ['c', 'a', 'b'], ['c', 'a', 'b']],
    ['saved keys that are not shown are skipped', ['x', 'c', 'y', 'a'], ['a', 'b', 'c'], ['c', 'a', 'b']],
    ['unarranged pins keep their arrival order among themselves', ['b'], ['d', 'b', 'a', 'c'], ['b', 'd', 'a', 'c']],
  ])('%s', (_, order, arrivals, expected) => {
    expect(ids(orderPins(pins(...arrivals), byId, order))).toEqual(expected);
  });

  it('returns an unpinned-then-repinned pin to its place until a drag drops it from the order', () => {
    const map = new PinMap<{ id: string }>();
    for (const id of ['a', 'b', 'c']) map.set(id, { id });
    let order = ['c', 'a', 'b'];
    map.delete('a');
    map.set('a', { id: 'a' });
    expect(ids(orderPins(map.values(), byId, order))).toEqual(['c', 'a', 'b']);

    map.delete('a');
    order = ids(orderPins(map.values(), byId, order)).reverse(); // a drag: the shown keys replace the order
    map.set('a', { id: 'a' });
    expect(ids(orderPins(map.values(), byId, order))).toEqual(['b', 'c', 'a']);
  });

  it('reports a change only when a pin is new, different or removed', () => {
    const map = new PinMap<{ id: string; title: string }>();
    expect(map.set('a', { id: 'a', title: '회의' })).toBe(true);
    expect(map.set('a', { id: 'a', title: '회의' })).toBe(false); // announced again, as after a reload
    expect(map.set('a', { id: 'a', title: '회의록' })).toBe(true);
    expect(map.delete('a')).toBe(true);
    expect(map.delete('a')).toBe(false);
  });
});

describe('movePin', () => {
  it.each([
    ['b up', 'b', -1, ['b', 'a', 'c']],
    ['b down', 'b', 1, ['a', 'c', 'b']],
    ['the first up', 'a', -1, null],
    ['the last down', 'c', 1, null],
    ['a key not in the column', 'x', 1, null],
  ] as const)('%s', (_, key, step, expected) => {
    expect(movePin(['a', 'b', 'c'], key, step)).toEqual(expected);
  });
});

describe('shortLabel', () => {
  it.each([
    ['five Hangul syllables', '오늘의할일', '오늘의..'],
    ['two Hangul syllables', '회의', '회의'],
    ['four Latin letters', 'Todo', 'Tod..'],
    ['exactly three', 'abc', 'abc'],
    ['empty', '', ''],
    ['characters outside the basic plane count once', '📌📌📌📌', '📌📌📌..'],
  ])('%s', (_, text, expected) => {
    expect(shortLabel(text)).toBe(expected);
  });
});

describe('dock config', () => {
  it.each([
    ['missing document', null, { side: 'left', memoPinOrder: [], docPinOrder: [] }],
    [
      'valid document',
      { side: 'right', memoPinOrder: ['t'], docPinOrder: ['p::d'] },
      { side: 'right', memoPinOrder: ['t'], docPinOrder: ['p::d'] },
    ],
    [
      'unknown side and non-array orders',
      { side: 'top', memoPinOrder: 'a', docPinOrder: { a: 1 } },
      { side: 'left', memoPinOrder: [], docPinOrder: [] },
    ],
    ['side with other case', { side: 'Right' }, { side: 'left', memoPinOrder: [], docPinOrder: [] }],
    [
      'order elements taken as they are',
      { memoPinOrder: [1, 'a'] },
      { side: 'left', memoPinOrder: [1, 'a'], docPinOrder: [] },
    ],
    ['not an object', ['right'], { side: 'left', memoPinOrder: [], docPinOrder: [] }],
  ])('%s', (_, stored, expected) => {
    expect(parseDockConfig(stored)).toEqual(expected);
  });
});

describe('pins from the store documents', () => {
  it('reads pinned memo tabs in tab order', () => {
    const memo = {
      tabs: [
        { id: 'tab-1', title: '장보기', color: '#4caf7d', content: '', pinned: true },
        { id: 'tab-default', title: '새 탭', color: '#5b8def', content: '', pinned: false },
        { id: 'tab-2', title: '회의', color: '#e3934a', content: '', pinned: true },
      ],
    };
    expect(memoPinsFrom(memo)).toEqual([
      { tabId: 'tab-1', title: '장보기', color: '#4caf7d' },
      { tabId: 'tab-2', title: '회의', color: '#e3934a' },
    ]);
    expect(memoPinsFrom(null)).toEqual([]);
    expect(memoPinsFrom({ tabs: 'none' })).toEqual([]);
  });

  it('reads pinned documents project by project; a missing flag is not pinned', () => {
    const project = {
      projects: [
        {
          id: 'p-1',
          name: '출시',
          docs: [
            { id: 'd-1', name: '계획', content: '' },
            { id: 'd-2', name: '회고', content: '', pinned: true },
          ],
        },
        { id: 'p-2', name: '연구', docs: [{ id: 'd-3', name: 'notes', content: '', pinned: true }] },
      ],
    };
    expect(docPinsFrom(project)).toEqual([
      { key: 'p-1::d-2', projectId: 'p-1', docId: 'd-2', projectName: '출시', fileName: '회고' },
      { key: 'p-2::d-3', projectId: 'p-2', docId: 'd-3', projectName: '연구', fileName: 'notes' },
    ]);
    expect(docPinsFrom({})).toEqual([]);
  });
});

describe('unpinning from the dock', () => {
  it('clears only that tab and keeps the rest of the memo document', () => {
    const memo = {
      tabs: [
        { id: 'a', pinned: true, content: '내용' },
        { id: 'b', pinned: true },
      ],
      extra: 1,
    };
    expect(unpinMemoTab(memo, 'a')).toEqual({
      tabs: [
        { id: 'a', pinned: false, content: '내용' },
        { id: 'b', pinned: true },
      ],
      extra: 1,
    });
    expect(unpinMemoTab(memo, 'zzz')).toBeNull();
    expect(unpinMemoTab({}, 'a')).toBeNull();
    expect(memo.tabs[0].pinned).toBe(true);
  });

  it('clears only that document of that project', () => {
    const project = {
      projects: [
        { id: 'p-1', name: 'A', docs: [{ id: 'd-1', pinned: true }] },
        { id: 'p-2', name: 'B', docs: [{ id: 'd-1', pinned: true }] },
      ],
    };
    expect(unpinProjectDoc(project, 'p-2', 'd-1')).toEqual({
      projects: [
        { id: 'p-1', name: 'A', docs: [{ id: 'd-1', pinned: true }] },
        { id: 'p-2', name: 'B', docs: [{ id: 'd-1', pinned: false }] },
      ],
    });
    expect(unpinProjectDoc(project, 'p-3', 'd-1')).toBeNull();
    expect(unpinProjectDoc(project, 'p-1', 'd-9')).toBeNull();
    expect(unpinProjectDoc({ projects: null }, 'p-1', 'd-1')).toBeNull();
  });
});
