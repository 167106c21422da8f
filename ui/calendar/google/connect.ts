// Connecting a Google account: the consent page opens in the browser, which is sent back
// to a listener on this machine; the host trades the redirect for tokens.
import { type ConnectPlatform, type GoogleApi } from './api';

export class ConnectCancelledError extends Error {
  constructor() {
    super('사용자가 Google 연결을 취소했습니다.');
    this.name = 'ConnectCancelledError';
  }
}

export const CONNECT_TIMEOUT_MS = 300_000;
export const CONNECT_TIMEOUT_MESSAGE = 'Google 로그인 시간이 초과됐습니다. 다시 시도해 주세요.';

/**
 * Runs one connect flow. `cancellable` receives the flow's cancel operation once the
 * flow can be cancelled. Resolves when the account is connected; rejects with the
 * failure, a time-out, or `ConnectCancelledError`. Only the first outcome counts, and
 * the listener is always closed exactly once.
 */
export async function connectGoogle(
  api: Pick<GoogleApi, 'buildAuthUrl' | 'completeConnect'>,
  platform: ConnectPlatform,
  cancellable: (cancel: () => void) => void,
): Promise<void> {
  const port = await platform.listen();
  let authUrl: string;
  try {
    authUrl = await api.buildAuthUrl(port);
  } catch (error) {
    void platform.cancel(port).catch(() => {});
    throw error;
  }

  let settled = false;
  let resolveFlow: () => void = () => {};
  let rejectFlow: (error: unknown) => void = () => {};
  const outcome = new Promise<void>((resolve, reject) => {
    resolveFlow = resolve;
    rejectFlow = reject;
  });

  let cleanedUp = false;
  let stopListening = () => {};
  const cleanUp = () => {
    if (cleanedUp) return;
    cleanedUp = true;
    stopListening();
    void platform.cancel(port).catch((error) => console.error('Google 연결 대기 종료 실패:', error));
  };

  let timer: ReturnType<typeof setTimeout> | undefined;
  const settle = (failure?: { error: unknown }) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    if (failure) rejectFlow(failure.error);
    else resolveFlow();
  };

  let redirected = false;
  stopListening = platform.onRedirect(({ port: from, url }) => {
    if (from !== port || redirected || settled) return;
    redirected = true;
    api.completeConnect(url, port).then(
      () => {
        settle();
        cleanUp();
      },
      (error: unknown) => {
        settle({ error });
        cleanUp();
      },
    );
  });

  cancellable(() => {
    settle({ error: new ConnectCancelledError() });
    cleanUp();
  });

  if (!settled)
    timer = setTimeout(() => {
      settle({ error: new Error(CONNECT_TIMEOUT_MESSAGE) });
      cleanUp();
    }, CONNECT_TIMEOUT_MS);

  try {
    await platform.openUrl(authUrl);
  } catch (error) {
    cleanUp();
    settle({ error });
  }
  return outcome;
}
