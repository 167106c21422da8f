import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CONNECT_TIMEOUT_MESSAGE, CONNECT_TIMEOUT_MS, ConnectCancelledError, connectGoogle } from './connect';

/** A listener on port 4321 and a browser; `redirect` plays the browser coming back. */
function fakeFlow() {
  const events: string[] = [];
  let handler: ((redirect: { port: number; url: string }) => void) | null = null;
  let cancel: () => void = () => {};
  const flow = {
    events,
    failOpen: null as string | null,
    failComplete: null as string | null,
    failAuthUrl: null as string | null,
    redirect: (url: string, port = 4321) => handler?.({ port, url }),
    cancel: () => cancel(),
    run: () =>
      connectGoogle(
        {
          buildAuthUrl: async (port) => {
            if (flow.failAuthUrl) throw flow.failAuthUrl;
            return `https://consent.test/?port=${port}`;
          },
          completeConnect: async (url, port) => {
            events.push(`complete ${url} ${port}`);
            if (flow.failComplete) throw flow.failComplete;
          },
        },
        {
          listen: async () => 4321,
          cancel: async (port) => events.push(`cancel ${port}`),
          onRedirect: (receive) => {
            handler = receive;
            return () => {
              handler = null;
              events.push('unsubscribe');
            };
          },
          openUrl: async (url) => {
            events.push(`open ${url}`);
            if (flow.failOpen) throw flow.failOpen;
          },
        },
        (cancelFlow) => {
          events.push('cancellable');
          cancel = cancelFlow;
        },
      ),
  };
  return flow;
}

const cleanUp = ['unsubscribe', 'cancel 4321'];

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the connect flow', () => {
  it('trades the redirect for a connection, can be cancelled before the browser opens, and cleans up once', async () => {
    const flow = fakeFlow();
    const outcome = flow.run();
    await vi.advanceTimersByTimeAsync(0);
    flow.redirect('http://127.0.0.1:9999/?code=other', 9999);
    flow.redirect('http://127.0.0.1:4321/?code=abc&state=s');
    flow.redirect('http://127.0.0.1:4321/?code=again&state=s');
    await expect(outcome).resolves.toBeUndefined();
    flow.cancel();
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(flow.events).toEqual([
      'cancellable',
      'open https://consent.test/?port=4321',
      'complete http://127.0.0.1:4321/?code=abc&state=s 4321',
      ...cleanUp,
    ]);
  });

  it.each([
    {
      case: 'a click cancels it',
      act: (flow: ReturnType<typeof fakeFlow>) => flow.cancel(),
      error: new ConnectCancelledError(),
    },
    {
      case: 'it times out after five minutes',
      act: () => vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS),
      error: new Error(CONNECT_TIMEOUT_MESSAGE),
    },
    {
      case: 'the host refuses the redirect',
      act: (flow: ReturnType<typeof fakeFlow>) => {
        flow.failComplete = 'state가 일치하지 않습니다';
        flow.redirect('http://127.0.0.1:4321/?code=abc&state=wrong');
      },
      error: 'state가 일치하지 않습니다',
    },
  ])('fails when $case, and a later redirect or time-out changes nothing', async ({ act, error }) => {
    const flow = fakeFlow();
    const outcome = flow.run();
    outcome.catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    await act(flow);
    await expect(outcome).rejects.toEqual(error);
    const settled = [...flow.events];
    flow.redirect('http://127.0.0.1:4321/?code=late');
    flow.cancel();
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(flow.events).toEqual(settled);
    expect(settled.filter((event) => cleanUp.includes(event))).toEqual(cleanUp);
  });

  it('fails with the opener error when the browser cannot be opened', async () => {
    const flow = fakeFlow();
    flow.failOpen = '브라우저를 열지 못했습니다';
    const outcome = flow.run();
    outcome.catch(() => {});
    await expect(outcome).rejects.toBe('브라우저를 열지 못했습니다');
    await vi.advanceTimersByTimeAsync(CONNECT_TIMEOUT_MS);
    expect(flow.events.filter((event) => cleanUp.includes(event))).toEqual(cleanUp);
  });

  it('closes the listener when no consent address can be built', async () => {
    const flow = fakeFlow();
    flow.failAuthUrl = 'Google 클라이언트 ID가 설정되어 있지 않습니다';
    await expect(flow.run()).rejects.toBe('Google 클라이언트 ID가 설정되어 있지 않습니다');
    expect(flow.events).toEqual(['cancel 4321']);
  });
});
