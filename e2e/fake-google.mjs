// The fake Google (tests/fake_google) as a program of its own, driven through its
// /_fake/ routes, and the app's settings that point every Google address at it.
import { spawn } from 'node:child_process';
import { access, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { executable, launchApp, startDisplay } from './harness.mjs';

const pad = (n) => String(n).padStart(2, '0');
/** YYYY-MM-DD of a local day. */
export const isoOf = (date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
/** The calendar's day key of a local day: year-month0-day. */
export const keyOf = (date) => `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;
/** The local day `offset` days from today. */
export const dayOf = (offset) => {
  const today = new Date();
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset);
};

/** The primary calendar's events, as the host's requests name them. */
export const PRIMARY_EVENTS = '/calendar/v3/calendars/primary/events';
const OLD_STAMP = '2025-01-01T00:00:00.000Z';

/** An all-day event today, as an insert takes it: Google's all-day events end on the next day. */
export const allDayToday = (summary) => ({ summary, start: { date: isoOf(dayOf(0)) }, end: { date: isoOf(dayOf(1)) } });

/** A day item linked to `event` of the primary calendar, last changed long ago. */
export const linkedItem = (id, event, fields = {}) => ({
  id,
  text: event.summary,
  updatedAt: OLD_STAMP,
  allDay: true,
  googleEventId: event.id,
  googleCalendarId: 'primary',
  ...fields,
});

/**
 * A display, the fake Google and the folders of one app that keeps them across restarts
 * and crashes, pointed at the fake (plus `env`).
 */
export async function googleWorkspace(env = {}) {
  const screen = await startDisplay();
  const google = await startFakeGoogle();
  const appDir = await mkdtemp(join(tmpdir(), 'daystack-app-'));
  const configHome = await mkdtemp(join(tmpdir(), 'daystack-config-'));
  const workspace = {
    screen,
    google,
    app: null,
    /** Starts the app over the folders, with documents to add first. */
    async start(seed = {}) {
      workspace.app = await launchApp(screen.display, {
        appDir,
        configHome,
        seed,
        env: { ...googleEnvironment(google.base), ...env },
      });
      return workspace.app;
    },
    /** Starts the app connected, showing the primary calendar, with `items` today. */
    async startConnected(items) {
      return workspace.start({
        store: { calendar: { [keyOf(dayOf(0))]: items } },
        config: {
          google_auth: await google.authDocument(),
          google_calendar_selection: { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' },
        },
      });
    },
    /** Ends the app as a crash would: nothing is flushed, nothing removed. */
    async crash() {
      const { app } = workspace;
      app.browser.disconnect();
      if (app.child.exitCode === null) app.child.kill('SIGKILL');
      await app.exited;
    },
    async close() {
      if (workspace.app) await workspace.crash();
      await google.stop();
      await screen.stop();
      for (const folder of [appDir, configHome]) await rm(folder, { recursive: true, force: true });
    },
  };
  return workspace;
}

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
