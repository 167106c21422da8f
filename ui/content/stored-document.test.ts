import { afterEach, describe, expect, it } from 'vitest';
import { setHost, type Host } from '../shell/host';
import { StoredDocument } from './stored-document';

type Doc = { projects: { id: string; name: string; docs: { id: string; name: string; content: string }[] }[] };

const long = '가나다 abc 😀\n'.repeat(6000);
const project = (content: string, name = '회의'): Doc => ({
  projects: [{ id: 'p-1', name: '계획', docs: [{ id: 'd-1', name, content }] }],
});

/** A host holding one document; it makes a splice by pointer, unless told to refuse it. */
function fakeHost(initial: Doc, refuseSplices = false) {
  const state = { value: structuredClone(initial), version: 1, commands: [] as string[], splices: [] as unknown[] };
  const host: Host = {
    label: 'project',
    async invoke<T>(command: string, args: Record<string, unknown> = {}) {
      state.commands.push(command);
      const version = `v${state.version}`;
      if (command === 'read_store')
        return { value: structuredClone(state.value), version, history: [], copies: [] } as T;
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
