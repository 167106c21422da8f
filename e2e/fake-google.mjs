// The fake Google (tests/fake_google) as a program of its own, driven through its
// /_fake/ routes, and the app's settings that point every Google address at it.
import { spawn } from 'node:child_process';
import { access } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { executable } from './harness.mjs';

/** The app's Google settings for the fake at `base`. */
export function googleEnvironment(base) {
  return {
    DAYSTACK_GOOGLE_CLIENT_ID: 'fake-client-id.apps.example',
    DAYSTACK_GOOGLE_CLIENT_SECRET: 'fake-client-secret',
    DAYSTACK_GOOGLE_AUTH_ENDPOINT: `${base}/o/oauth2/v2/auth`,
    DAYSTACK_GOOGLE_TOKEN_ENDPOINT: `${base}/token`,
    DAYSTACK_GOOGLE_REVOKE_ENDPOINT: `${base}/revoke`,
    DAYSTACK_GOOGLE_USERINFO_ENDPOINT: `${base}/oauth2/v2/userinfo`,
    DAYSTACK_GOOGLE_CALENDAR_BASE: base,
  };
}

export async function startFakeGoogle() {
  const program = join(dirname(executable), 'tests', 'fake_google_server');
  await access(program).catch(() => {
    throw new Error(`the fake Google is not built: ${program}`);
  });
  const child = spawn(program, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(Number(text.trim()));
    });
    child.once('exit', (code) => reject(new Error(`the fake Google exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const control = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  const eventPath = (calendar, id) => `/_fake/events/${encodeURIComponent(calendar)}/${encodeURIComponent(id)}`;
  return {
    base,
    addCalendar: (entry) => control('POST', '/_fake/calendars', entry),
    addEvent: (calendar, body) => control('POST', `/_fake/events/${encodeURIComponent(calendar)}`, body),
    event: (calendar, id) => control('GET', eventPath(calendar, id)),
    changeEvent: (calendar, id, patch) => control('PATCH', eventPath(calendar, id), patch),
    deleteEvent: (calendar, id) => control('DELETE', eventPath(calendar, id)),
    expireSyncTokens: () => control('POST', '/_fake/expire-sync-tokens'),
    /** Holds back the answer to the next request of this method under this path. */
    delay: (method, pathPrefix, delayMs) => control('POST', '/_fake/fault', { method, pathPrefix, delayMs }),
    /** What the next matching requests get instead (see the fake's Fault). */
    fault: (rule) => control('POST', '/_fake/fault', rule),
    clearFaults: () => control('POST', '/_fake/clear-faults'),
    /** Tokens of a connected account: the `google_auth` document of an app that connected. */
    async authDocument() {
      const tokens = await control('POST', '/_fake/tokens');
      return { ...tokens, expires_at: Math.floor(Date.now() / 1000) + 3600 };
    },
    /** Every request the fake received, with its path decoded and its query as an object. */
    requests: async () =>
      (await control('GET', '/_fake/requests')).map((request) => ({
        ...request,
        path: decodeURIComponent(request.path),
        query: Object.fromEntries(request.query),
      })),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill();
        await new Promise((resolve) => child.once('exit', resolve));
      }
    },
  };
}
