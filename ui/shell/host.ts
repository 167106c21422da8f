// The page's only way to the host: named commands, platform operations and
// application events, over the web channel the host puts into every page.

/** A signal of a host object as the web channel presents it. */
interface ChannelSignal<Args extends unknown[]> {
  connect(handler: (...args: Args) => void): void;
}

/** The host's per-window command object. */
export interface CommandObject {
  label: string;
  invoke(callId: number, command: string, argsJson: string): void;
  /** Runs a command whose arguments text the page set aside; the host takes it from the page. */
  invoke_staged?(callId: number, command: string): void;
  settled: ChannelSignal<[number, boolean, string]>;
}

/** The host's per-window platform object, kept apart from the command table. */
export interface PlatformObject {
  call(callId: number, operation: string, argsJson: string): void;
  settled: ChannelSignal<[number, boolean, string]>;
  event: ChannelSignal<[string, string]>;
}

export type EventHandler = (payload: unknown) => void;

/**
 * Arguments text from this length on does not travel in the channel's message: the channel
 * converts every message several times on its way (about 25 ms for a 1 MB document), where
 * the host's own fetch of the page's bytes takes a third of that.
 */
export const STAGED_ARGUMENTS_FROM = 64 * 1024;

/** Arguments text set aside for the host, by call id, until it takes it or the call settles. */
export class StagedArguments {
  private readonly waiting = new Map<number, string>();

  put(callId: number, argsJson: string): void {
    this.waiting.set(callId, argsJson);
  }

  /** The text, once; null for a call that holds none (taken, settled, or never set). */
  take(callId: number): string | null {
    const text = this.waiting.get(callId);
    if (text === undefined) return null;
    this.waiting.delete(callId);
    return text;
  }

  drop(callId: number): void {
    this.waiting.delete(callId);
  }
}

export interface Host {
  /** The label of the window this page runs in. */
  readonly label: string;
  /** Runs a host command; rejects with the host's message string. */
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /**
   * Runs a host command and yields its result as JSON text, unparsed: a large result can
   * then be parsed off the page's thread (a page without it has its result written out).
   */
  invokeText?(command: string, args?: Record<string, unknown>): Promise<string>;
  /** Runs a platform operation; rejects with the host's message string. */
  platform<T = unknown>(operation: string, args?: Record<string, unknown>): Promise<T>;
  /** Listens for an application event in this window; the result stops listening. */
  listen(event: string, handler: EventHandler): () => void;
}

/**
 * Calls waiting for their answer, by call id. Every call settles: with the parsed
 * result, or rejected with the message string.
 */
export class PendingCalls {
  /** Told of every call id that settles, known or not. */
  onSettled?: (callId: number) => void;

  constructor(private nextId = 1) {}
  private readonly waiting = new Map<
    number,
    { resolve(value: unknown): void; reject(reason: unknown): void; asText: boolean }
  >();

  /** `asText`: a successful call resolves with the result's JSON text as it came. */
  start<T>(send: (callId: number) => void, asText = false): Promise<T> {
    const callId = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(callId, { resolve: resolve as (value: unknown) => void, reject, asText });
      try {
        send(callId);
      } catch (error) {
        this.waiting.delete(callId);
        this.onSettled?.(callId);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  }

  settle(callId: number, ok: boolean, resultJson: string): void {
    this.onSettled?.(callId);
    const call = this.waiting.get(callId);
    if (!call) return;
    this.waiting.delete(callId);
    if (ok && call.asText) {
      call.resolve(resultJson);
      return;
    }
    let value: unknown;
    try {
      value = JSON.parse(resultJson);
    } catch {
      call.reject(`invalid reply from the host: ${resultJson}`);
      return;
    }
    if (ok) call.resolve(value);
    else call.reject(typeof value === 'string' ? value : JSON.stringify(value));
  }
}

/** Builds the page's host from the two channel objects. */
export function makeHost(commands: CommandObject, platform: PlatformObject): Host {
  // The bridge outlives a page: an answer to a call of the page before a reload can still
  // arrive. Ids that start somewhere new for each page keep it from settling this page's call.
  const firstId = 1 + Math.floor(Math.random() * 2 ** 30);
  const commandCalls = new PendingCalls(firstId);
  const platformCalls = new PendingCalls(firstId);
  const listeners = new Map<string, Set<EventHandler>>();
  const staged = new StagedArguments();
  // The host fetches set-aside arguments by running this in the page.
  (globalThis as { daystackTakeArguments?: (callId: number) => string | null }).daystackTakeArguments = (callId) =>
    staged.take(callId);
  commandCalls.onSettled = (callId) => staged.drop(callId);
  const sendCommand = (callId: number, command: string, args: Record<string, unknown>) => {
    const text = JSON.stringify(args);
    if (text.length < STAGED_ARGUMENTS_FROM || !commands.invoke_staged) {
      commands.invoke(callId, command, text);
      return;
    }
    staged.put(callId, text);
    commands.invoke_staged(callId, command);
  };

  commands.settled.connect((callId, ok, text) => commandCalls.settle(callId, ok, text));
  platform.settled.connect((callId, ok, text) => platformCalls.settle(callId, ok, text));
  platform.event.connect((name, payloadJson) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    let payload: unknown = null;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      return;
    }
    for (const handler of [...handlers]) handler(payload);
  });

  return {
    label: commands.label,
    invoke: <T>(command: string, args: Record<string, unknown> = {}) =>
      commandCalls.start<T>((id) => sendCommand(id, command, args)),
    invokeText: (command: string, args: Record<string, unknown> = {}) =>
      commandCalls.start<string>((id) => sendCommand(id, command, args), true),
    platform: <T>(operation: string, args: Record<string, unknown> = {}) =>
      platformCalls.start<T>((id) => platform.call(id, operation, JSON.stringify(args))),
    listen(event, handler) {
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Set()));
      handlers.add(handler);
      return () => {
        handlers.delete(handler);
      };
    },
  };
}

interface WebChannelGlobals {
  qt?: { webChannelTransport?: unknown };
  QWebChannel?: new (
    transport: unknown,
    ready: (channel: { objects: { commands: CommandObject; platform: PlatformObject } }) => void,
  ) => unknown;
}

let connecting: Promise<Host> | undefined;
let current: Host | undefined;

/** Makes `host` the page's host (start-up does this once connected; tests pass a fake). */
export function setHost(host: Host): void {
  current = host;
}

function requireHost(): Host {
  if (!current) throw new Error('the page is not connected to the host yet');
  return current;
}

/** The label of the window this page runs in. */
export function windowLabel(): string {
  return requireHost().label;
}

/** Runs a host command of the page's host. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return requireHost().invoke<T>(command, args);
}

/** Runs a host command of the page's host; its result as JSON text. */
export function invokeText(command: string, args?: Record<string, unknown>): Promise<string> {
  const host = requireHost();
  if (host.invokeText) return host.invokeText(command, args);
  return host.invoke(command, args).then((value) => JSON.stringify(value ?? null));
}

/** Runs a platform operation of the page's host. */
export function platform<T = unknown>(operation: string, args?: Record<string, unknown>): Promise<T> {
  return requireHost().platform<T>(operation, args);
}

/** Listens for an event in this page; the result stops listening. */
export function listen(event: string, handler: EventHandler): () => void {
  return requireHost().listen(event, handler);
}

/** Connects to the host once per page; later calls share the connection. */
export function connectHost(): Promise<Host> {
  connecting ??= new Promise<Host>((resolve, reject) => {
    const globals = window as unknown as WebChannelGlobals;
    const transport = globals.qt?.webChannelTransport;
    if (!transport || !globals.QWebChannel) {
      reject(new Error('이 페이지는 호스트와 연결되어 있지 않습니다'));
      return;
    }
    new globals.QWebChannel(transport, (channel) => {
      resolve(makeHost(channel.objects.commands, channel.objects.platform));
    });
  });
  return connecting;
}
