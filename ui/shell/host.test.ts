import { describe, expect, it } from 'vitest';
import { makeHost, STAGED_ARGUMENTS_FROM, type CommandObject, type PlatformObject } from './host';

/** A stand-in for the host's two channel objects that records calls and answers on demand. */
function fakeChannel() {
  const signal = <Args extends unknown[]>() => {
    const handlers: ((...args: Args) => void)[] = [];
    return {
      connect: (handler: (...args: Args) => void) => void handlers.push(handler),
      fire: (...args: Args) => handlers.forEach((handler) => handler(...args)),
    };
  };
  const sent: { callId: number; name: string; args: string | null }[] = [];
  const commandSettled = signal<[number, boolean, string]>();
  const platformSettled = signal<[number, boolean, string]>();
  const event = signal<[string, string]>();
  const commands: CommandObject = {
    label: 'memo',
    invoke: (callId, name, args) => void sent.push({ callId, name, args }),
    invoke_staged: (callId, name) => void sent.push({ callId, name, args: null }),
    settled: commandSettled,
  };
  const platform: PlatformObject = {
    call: (callId, name, args) => void sent.push({ callId, name, args }),
    settled: platformSettled,
    event,
  };
  return { commands, platform, sent, commandSettled, platformSettled, event };
}

describe('host calls', () => {
  it('settles each call by its id, with the result or the message string', async () => {
    const channel = fakeChannel();
    const host = makeHost(channel.commands, channel.platform);
    const first = host.invoke('read_store', { name: 'memo' });
    const second = host.invoke('read_store', { name: 'a.b' });
    const third = host.invoke('greet');
    expect(channel.sent.map((c) => [c.name, c.args])).toEqual([
      ['read_store', '{"name":"memo"}'],
      ['read_store', '{"name":"a.b"}'],
      ['greet', '{}'],
    ]);

    // Answers arrive out of order.
    channel.commandSettled.fire(channel.sent[1].callId, false, '"잘못된 저장소 이름입니다: a.b"');
    channel.commandSettled.fire(channel.sent[2].callId, true, 'null');
    channel.commandSettled.fire(channel.sent[0].callId, true, '{"tabs":[]}');
    await expect(first).resolves.toEqual({ tabs: [] });
    await expect(second).rejects.toBe('잘못된 저장소 이름입니다: a.b');
    await expect(third).resolves.toBeNull();
  });

  it('yields a result as its JSON text when asked for text, and a failure as its message', async () => {
    const channel = fakeChannel();
    const host = makeHost(channel.commands, channel.platform);
    const text = host.invokeText!('read_store', { name: 'project' });
    const failed = host.invokeText!('read_store', { name: 'a.b' });
    channel.commandSettled.fire(channel.sent[0].callId, true, '{"projects":[]}');
    channel.commandSettled.fire(channel.sent[1].callId, false, '"잘못된 저장소 이름입니다: a.b"');
    await expect(text).resolves.toBe('{"projects":[]}');
    await expect(failed).rejects.toBe('잘못된 저장소 이름입니다: a.b');
  });

  it('takes no answer meant for the page before it was built again', async () => {
    const channel = fakeChannel();
    makeHost(channel.commands, channel.platform).invoke('read_store', { name: 'memo' });
    const again = makeHost(channel.commands, channel.platform);
    const read = again.invoke('read_store', { name: 'memo' });
    // The earlier page's call settles late, over the same bridge.
    channel.commandSettled.fire(channel.sent[0].callId, true, '{"version":"old"}');
    channel.commandSettled.fire(channel.sent[1].callId, true, '{"tabs":[]}');
    await expect(read).resolves.toEqual({ tabs: [] });
  });

  it('keeps command and platform answers apart even when their ids match', async () => {
    const channel = fakeChannel();
    const host = makeHost(channel.commands, channel.platform);
    const command = host.invoke('greet', { name: 'Ana' });
    const operation = host.platform('window_is_visible');
    expect(channel.sent[0].callId).toBe(channel.sent[1].callId);
    channel.platformSettled.fire(channel.sent[1].callId, true, 'true');
    channel.commandSettled.fire(channel.sent[0].callId, true, '"Hello, Ana!"');
    await expect(operation).resolves.toBe(true);
    await expect(command).resolves.toBe('Hello, Ana!');
  });

  it('rejects when the call cannot be sent or the answer is not JSON', async () => {
    const channel = fakeChannel();
    channel.commands.invoke = () => {
      throw new Error('channel closed');
    };
    const host = makeHost(channel.commands, channel.platform);
    await expect(host.invoke('greet')).rejects.toBe('channel closed');

    const other = fakeChannel();
    const second = makeHost(other.commands, other.platform);
    const call = second.invoke('greet');
    other.commandSettled.fire(other.sent[0].callId, true, '{broken');
    await expect(call).rejects.toMatch(/invalid reply/);
  });
});

/** What the host gets when it takes a call's set-aside arguments from the page. */
function takeArguments(callId: number): string | null {
  return (globalThis as { daystackTakeArguments?: (id: number) => string | null }).daystackTakeArguments!(callId);
}

describe('large arguments', () => {
  const large = { name: 'project', value: { content: '한글 본문과 "따옴표"\n'.repeat(STAGED_ARGUMENTS_FROM / 8) } };

  it('are set aside for the host to take once, while small ones travel in the message', async () => {
    const channel = fakeChannel();
    const host = makeHost(channel.commands, channel.platform);
    const save = host.invoke('write_store', large);
    void host.invoke('read_store', { name: 'project' });
    expect(channel.sent.map((c) => [c.name, c.args])).toEqual([
      ['write_store', null],
      ['read_store', '{"name":"project"}'],
    ]);
    const { callId } = channel.sent[0];
    expect(JSON.parse(takeArguments(callId)!)).toEqual(large);
    expect(takeArguments(callId)).toBeNull();
    channel.commandSettled.fire(callId, true, '"v2"');
    await expect(save).resolves.toBe('v2');
  });

  it('are let go when the call settles or cannot be sent before the host took them', async () => {
    const channel = fakeChannel();
    const host = makeHost(channel.commands, channel.platform);
    const refused = host.invoke('write_store', large);
    const { callId } = channel.sent[0];
    channel.commandSettled.fire(callId, false, '"저장소 문서가 그사이 바뀌었습니다: project"');
    await expect(refused).rejects.toMatch(/바뀌었습니다/);
    expect(takeArguments(callId)).toBeNull();

    channel.commands.invoke_staged = () => {
      throw new Error('channel closed');
    };
    const unsent = host.invoke('write_store', large);
    await expect(unsent).rejects.toBe('channel closed');
    expect(takeArguments(callId + 1)).toBeNull();
  });

  it('travel in the message to a host that cannot take them', async () => {
    const channel = fakeChannel();
    delete channel.commands.invoke_staged;
    const host = makeHost(channel.commands, channel.platform);
    void host.invoke('write_store', large);
    expect(JSON.parse(channel.sent[0].args!)).toEqual(large);
  });
});

describe('application events', () => {
  it('reaches only the listeners of that event until they stop listening', () => {
    const channel = fakeChannel();
    const host = makeHost(channel.commands, channel.platform);
    const seen: unknown[] = [];
    const stop = host.listen('app://activate-memo-tab', (payload) => seen.push(['memo', payload]));
    host.listen('app://window-shown', (payload) => seen.push(['shown', payload]));

    channel.event.fire('app://activate-memo-tab', '"tab-1"');
    channel.event.fire('app://window-shown', 'null');
    channel.event.fire('app://doc-pin-changed', '{"key":"p::d"}');
    channel.event.fire('app://activate-memo-tab', 'not json');
    stop();
    channel.event.fire('app://activate-memo-tab', '"tab-2"');

    expect(seen).toEqual([
      ['memo', 'tab-1'],
      ['shown', null],
    ]);
  });
});
