import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setHost, type EventHandler, type Host } from '../shell/host';
import { buildMemoView } from './view';

/** A host with an in-memory store; events reach this page's own listeners too, a turn later. */
function fakeHost(stored: unknown) {
  const state = {
    stored,
    version: 0,
    readFails: false,
    writes: [] as unknown[],
    emitted: [] as unknown[][],
  };
  // Versions as the host gives them: any text that changes with every write.
  const versionOf = () => (state.stored === null || state.stored === undefined ? null : `v${state.version}`);
  const listeners = new Map<string, Set<EventHandler>>();
  const deliver = (event: string, payload: unknown) =>
    setTimeout(() => listeners.get(event)?.forEach((handler) => handler(payload)));
  const host: Host = {
    label: 'memo',
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      if (command === 'read_store') {
        if (state.readFails) throw 'expected value at line 3 column 1';
        const value = structuredClone(state.stored ?? null);
        if (!args.versioned) return value as T;
        return { value, version: versionOf(), history: [], copies: [] } as T;
      }
      if (command === 'write_store') {
        if (args.version !== undefined && args.version !== versionOf()) throw '저장소 문서가 그사이 바뀌었습니다: memo';
        state.stored = structuredClone(args.value);
        state.version += 1;
        state.writes.push(state.stored);
        return versionOf() as T;
      }
      throw `Command ${command} not found`;
    },
    async platform<T>(operation: string, args: Record<string, unknown> = {}) {
      if (operation === 'event_emit') {
        state.emitted.push([args.event, args.payload]);
        deliver(String(args.event), args.payload);
      }
      return (operation === 'window_is_visible' ? true : null) as T;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
  setHost(host);
  return { state, emit: deliver };
}

const memo = (content: string) => ({
  tabs: [{ id: 'tab-1', title: '할 일', color: '#4caf7d', content, pinned: false }],
});

async function buildView(): Promise<HTMLElement> {
  const root = document.createElement('div');
  document.body.replaceChildren(root);
  await buildMemoView(root);
  return root;
}

function type(root: HTMLElement, text: string): void {
  const area = root.querySelector<HTMLTextAreaElement>('.memo-text')!;
  area.value = text;
  area.dispatchEvent(new Event('input'));
}

describe('memo view', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('writes text typed just before a reload instead of letting the reload put the older text back', async () => {
    const host = fakeHost(memo('어제 글'));
    const root = await buildView();
    type(root, '방금 쓴 글');
    host.emit('app://window-shown', null);
    await vi.advanceTimersByTimeAsync(1000);
    expect(root.querySelector<HTMLTextAreaElement>('.memo-text')!.value).toBe('방금 쓴 글');
    expect(host.state.stored).toEqual(memo('방금 쓴 글'));
  });

  it('after a failed read writes nothing until a read succeeds', async () => {
    const host = fakeHost(memo('지키는 글'));
    host.state.readFails = true;
    const root = await buildView();
    type(root, '덮어쓰면 안 됨');
    root.querySelector<HTMLButtonElement>('.memo-add')!.click();
    root.querySelector<HTMLButtonElement>('.memo-pin-toggle')!.click();
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.state.writes).toEqual([]);

    host.state.readFails = false;
    host.emit('app://window-shown', null);
    await vi.advanceTimersByTimeAsync(10);
    expect(root.querySelector('.memo-tab-title')!.textContent).toBe('할 일');
    type(root, '지키는 글, 이어서');
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.state.writes).toEqual([memo('지키는 글, 이어서')]);
  });

  it('announces pinned tabs after every load and a deleted pinned tab as unpinned', async () => {
    const tab = (id: string, pinned: boolean) => ({ id, title: id, color: '#4caf7d', content: '', pinned });
    const host = fakeHost({ tabs: [tab('a', true), tab('b', false), tab('c', true)] });
    const root = await buildView();
    const pin = (id: string, pinned: boolean) => [
      'app://memo-pin-changed',
      { tabId: id, title: id, color: '#4caf7d', pinned },
    ];
    expect(host.state.emitted).toEqual([pin('a', true), pin('c', true)]);

    host.state.emitted = [];
    root.querySelector<HTMLButtonElement>('.memo-tab[data-id="c"] .memo-tab-delete')!.click();
    await vi.advanceTimersByTimeAsync(10);
    expect(host.state.emitted.filter(([event]) => event === 'app://memo-pin-changed')).toEqual([pin('c', false)]);
    // Its own unpin coming back leaves the other pinned tab alone.
    expect(root.querySelector('.memo-pin-toggle')!.textContent).toBe('독에서 빼기');
    expect((host.state.stored as { tabs: { id: string }[] }).tabs.map((t) => t.id)).toEqual(['a', 'b']);
  });

  it('leaves the tab strip alone while typing', async () => {
    fakeHost(memo(''));
    const root = await buildView();
    const tabs = [...root.querySelectorAll('.memo-tab')];
    for (const text of ['a', 'ab', 'abc']) type(root, text);
    await vi.advanceTimersByTimeAsync(1000);
    expect([...root.querySelectorAll('.memo-tab')]).toEqual(tabs);
    expect(tabs.every((tab) => tab.isConnected)).toBe(true);
  });

  it('merges a change from another computer into the open tab, keeping the text typed meanwhile and the caret', async () => {
    const host = fakeHost(memo('one\ntwo\nthree\nfour'));
    const root = await buildView();
    const area = root.querySelector<HTMLTextAreaElement>('.memo-text')!;
    type(root, 'one\ntwo\nthree\nfour mine');
    area.setSelectionRange(area.value.length, area.value.length);
    // Another computer's version arrives through the folder before the typing was saved.
    host.state.stored = memo('zero\none\ntwo\nthree\nfour');
    host.state.version += 1;
    host.emit('app://store-changed', { name: 'memo', by: 'folder' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(area.value).toBe('zero\none\ntwo\nthree\nfour mine');
    expect(area.selectionStart).toBe(area.value.length);
    expect(host.state.stored).toEqual(memo('zero\none\ntwo\nthree\nfour mine'));
  });
});
