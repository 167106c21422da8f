import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPending } from '../shell/debounce';
import { setHost, type Host } from '../shell/host';
import { StoredDocument } from './stored-document';

type Doc = { projects: { id: string; name: string; docs: { id: string; name: string; content: string }[] }[] };

const long = '가나다 abc 😀\n'.repeat(6000);
const project = (content: string, name = '회의'): Doc => ({
  projects: [{ id: 'p-1', name: '계획', docs: [{ id: 'd-1', name, content }] }],
});

/**
 * A host holding one document; it makes a splice by pointer, unless told to refuse it, and
 * fails writes with `failWrites` while that is set.
 */
function fakeHost(initial: Doc, refuseSplices = false) {
  const state = {
    value: structuredClone(initial),
    version: 1,
    commands: [] as string[],
    splices: [] as unknown[],
    failWrites: null as string | null,
    recovery: null as unknown,
  };
  const host: Host = {
    label: 'project',
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      state.commands.push(command);
      const version = `v${state.version}`;
      if (command === 'read_store')
        return { value: structuredClone(state.value), version, history: [], copies: [] } as T;
      if (command === 'write_recovery') return void (state.recovery = structuredClone(args.value)) as T;
      if (command === 'read_recovery') return structuredClone(state.recovery) as T;
      if (command === 'drop_recovery') return void (state.recovery = null) as T;
      if (state.failWrites) throw state.failWrites;
      if (args.version !== version) throw '저장소 문서가 그사이 바뀌었습니다: project';
      if (command === 'write_store') {
        state.value = structuredClone(args.value as Doc);
      } else if (command === 'write_store_splice') {
        if (refuseSplices) throw '저장소 문서의 바뀐 부분을 맞출 수 없습니다: project';
        state.splices.push({ pointer: args.pointer, from: args.from, to: args.to, insert: args.insert });
        const path = String(args.pointer).split('/').slice(1);
        const last = path.pop()!;
        const holder = path.reduce<Record<string, unknown>>(
          (at, part) => at[part] as Record<string, unknown>,
          state.value,
        );
        const text = holder[last] as string;
        holder[last] = text.slice(0, Number(args.from)) + String(args.insert) + text.slice(Number(args.to));
      } else {
        throw `Command ${command} not found`;
      }
      state.version += 1;
      return `v${state.version}` as T;
    },
    platform: async <T>() => null as T,
    listen: () => () => {},
  };
  setHost(host);
  return state;
}

afterEach(() => setHost(undefined as unknown as Host));

describe('a save after an edit', () => {
  const edited = `${long.slice(0, 100)}끼워 넣음${long.slice(100)}`;

  it.each([
    ['one long text changed: only the change goes', project(long), project(edited), false, ['write_store_splice']],
    [
      'the host cannot make it: the whole document goes',
      project(long),
      project(edited),
      true,
      ['write_store_splice', 'write_store'],
    ],
    ['a name changed too: the whole document goes', project(long), project(edited, '새 이름'), false, ['write_store']],
    [
      'a name in a long document: only the change goes',
      project(long),
      project(long, '새 이름'),
      false,
      ['write_store_splice'],
    ],
    [
      'a short document changed: the whole document goes',
      project('짧은 글'),
      project('짧은 글!'),
      false,
      ['write_store'],
    ],
  ])('%s', async (_what, read, working, refuse, commands) => {
    const host = fakeHost(read, refuse);
    const stored = new StoredDocument('project');
    await stored.read();
    host.commands.length = 0;
    await stored.save(
      () => working,
      () => {},
    );
    expect(host.commands).toEqual(commands);
    expect(host.value).toEqual(working);
  });

  it('sends the change against what it wrote last, save after save', async () => {
    const host = fakeHost(project(long));
    const stored = new StoredDocument('project');
    await stored.read();
    const working = project(long);
    for (const typed of ['X', 'Y']) {
      working.projects[0].docs[0].content = typed + working.projects[0].docs[0].content;
      await stored.save(
        () => working,
        () => {},
      );
    }
    expect(host.splices).toEqual([
      { pointer: '/projects/0/docs/0/content', from: 0, to: 0, insert: 'X' },
      { pointer: '/projects/0/docs/0/content', from: 0, to: 0, insert: 'Y' },
    ]);
    expect(host.value.projects[0].docs[0].content).toBe(`YX${long}`);
  });
});

describe('a save the disk refuses', () => {
  afterEach(() => vi.useRealTimers());

  it('is said, keeps the working copy, is tried again by itself and the words go once it lands', async () => {
    vi.useFakeTimers();
    const host = fakeHost(project('첫 줄'));
    const stored = new StoredDocument('project');
    const said: (string | null)[] = [];
    stored.onTrouble = (reason) => said.push(reason);
    await stored.read();
    let working = project('첫 줄\n둘째 줄');
    host.failWrites = '디스크 공간이 부족합니다';
    await expect(
      stored.save(
        () => working,
        () => {},
      ),
    ).rejects.toBe('디스크 공간이 부족합니다');
    expect(said).toEqual(['디스크 공간이 부족합니다']);
    expect(host.value).toEqual(project('첫 줄'));
    // Typing goes on; the next tries fail too, the words are not said again.
    working = project('첫 줄\n둘째 줄\n셋째 줄');
    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(2000);
    expect(said).toEqual(['디스크 공간이 부족합니다']);
    host.failWrites = null;
    await vi.advanceTimersByTimeAsync(4000);
    expect(host.value).toEqual(working);
    expect(said).toEqual(['디스크 공간이 부족합니다', null]);
  });

  it('keeps the working copy when the page goes meanwhile, and merges it back at the next start', async () => {
    const host = fakeHost(project('회의 전'));
    const leaving = new StoredDocument('project');
    await leaving.read();
    host.failWrites = '폴더에 쓸 수 없습니다';
    const typed = project('회의 전\n회의 중에 적은 것');
    await leaving
      .save(
        () => typed,
        () => {},
      )
      .catch(() => {});
    await flushPending();
    expect(host.recovery).toEqual({ value: typed, base: project('회의 전') });

    // The next start: the file changed on another line meanwhile; both stay.
    host.failWrites = null;
    host.value = project('회의 전에 고친 줄');
    const next = new StoredDocument('project');
    let shown = (await next.read()) as Doc;
    expect(await next.recovery()).toEqual({ value: typed, base: project('회의 전') });
    await next.recover(
      () => shown,
      (merged) => (shown = merged as Doc),
    );
    expect(host.value.projects[0].docs.map((d) => d.content).sort()).toEqual([
      '회의 전\n회의 중에 적은 것',
      '회의 전에 고친 줄',
    ]);
    expect(host.recovery).toBeNull();
  });
});
