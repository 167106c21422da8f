import { describe, expect, it } from 'vitest';
import { makeHost, type CommandObject, type PlatformObject } from './host';

/** A stand-in for the host's two channel objects that records calls and answers on demand. */
function fakeChannel() {
  const signal = <Args extends unknown[]>() => {
    const handlers: ((...args: Args) => void)[] = [];
    return {
      connect: (handler: (...args: Args) => void) => void handlers.push(handler),
      fire: (...args: Args) => handlers.forEach((handler) => handler(...args)),
    };
  };
  const sent: { callId: number; name: string; args: string }[] = [];
  const commandSettled = signal<[number, boolean, string]>();
  const platformSettled = signal<[number, boolean, string]>();
  const event = signal<[string, string]>();
  const commands: CommandObject = {
    label: 'memo',
    invoke: (callId, name, args) => void sent.push({ callId, name, args }),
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
