// Reminders as a person gets them: desktop notifications on a private session bus, read
// from the notification service's stand-in, which also plays the person's answers; the
// tray's message where no service answers; Google's reminders through the fake Google.
import assert from 'node:assert/strict';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { dayOf, googleWorkspace, isoOf, keyOf } from './fake-google.mjs';
import { showFromDock, startSessionBus, startSystemBus, waitFor, windowFacts, x11 } from './harness.mjs';

// Local time between noon and four, whatever hour this runs at, so that no item of these
// tests crosses midnight: a fixed-offset zone (no daylight saving) of the hours that take
// UTC there. Etc/GMT's sign reads the other way round: Etc/GMT-9 is nine hours east.
const zoneOf = (hours) => (hours === 0 ? 'Etc/GMT' : `Etc/GMT${hours > 0 ? '-' : '+'}${Math.abs(hours)}`);
const HOURS = Math.max(-7, 12 - new Date().getUTCHours());
const ZONE = zoneOf(HOURS);
// Five hours behind: the minute its clock shows passed here hours ago.
const ZONE_BEHIND = zoneOf(HOURS - 5);
process.env.TZ = ZONE;

const OLD_STAMP = '2025-01-01T00:00:00.000Z';
const pad = (n) => String(n).padStart(2, '0');
const hhmm = (date) => `${pad(date.getHours())}:${pad(date.getMinutes())}`;
/** The next whole minute at least `seconds` from now. */
const nextMinute = (seconds = 5) => {
  const at = new Date(Date.now() + seconds * 1000);
  at.setSeconds(0, 0);
  return new Date(at.getTime() + 60_000);
};
const minutesFromNow = (minutes) => {
  const at = new Date(Date.now() + minutes * 60_000);
  at.setSeconds(0, 0);
  return at;
};
const timed = (id, text, start, end, fields = {}) => ({
  id,
  text,
  updatedAt: OLD_STAMP,
  allDay: false,
  startTime: hhmm(start),
  endTime: hhmm(end),
  ...fields,
});
const ON = { enabled: true, defaultMinutes: [10], allDayTime: '09:00' };
const ACTIONS = ['default', '열기', 'snooze', '5분 후 다시 알림', 'dismiss', '닫기'];
// A reminder comes within a check (15 s) of its moment, which is at most a minute away.
const DUE_MS = 100_000;

/** Waits for the n-th notification (1-based) and gives it. */
const nth = (bus, n, timeoutMs = DUE_MS) => waitFor(() => bus.notifications[n - 1], `notification ${n}`, timeoutMs);

async function storeCalendar(space, document) {
  await writeFile(join(space.app.appDir, 'data', 'calendar.json'), JSON.stringify(document, null, 2));
}

describe('reminders through the desktop notification service', () => {
  let space;
  let bus;
  let start;
  let end;
  const today = keyOf(dayOf(0));

  before(async () => {
    bus = await startSessionBus();
    space = await googleWorkspace({ ...bus.env, DAYSTACK_REMINDER_SNOOZE_MS: '3000' });
    // Reminded a minute before a start two minutes away: its moment is the next whole minute.
    const moment = nextMinute();
    start = new Date(moment.getTime() + 60_000);
    end = new Date(start.getTime() + 30 * 60_000);
    await space.start({
      store: {
        calendar: {
          [today]: [
            timed('ev-1-meetng', '팀 회의', start, end, { reminders: [1] }),
            timed('ev-2-silent', '조용한 일정', start, end, { reminders: [] }),
          ],
        },
      },
      config: { reminder_settings: ON },
    });
  });

  after(async () => {
    await space?.close();
    await bus?.stop();
  });

  it('shows an item due in a minute once, with its words and actions', async () => {
    const shown = await nth(bus, 1);
    assert.deepEqual(
      {
        appName: shown.appName,
        appIcon: shown.appIcon,
        summary: shown.summary,
        body: shown.body,
        actions: shown.actions,
      },
      {
        appName: '데이스택',
        appIcon: 'daystack',
        summary: '팀 회의',
        body: `오늘 ${hhmm(start)} – ${hhmm(end)}`,
        actions: ACTIONS,
      },
    );
    const state = await space.app.configDocument('reminder_state');
    assert.deepEqual(Object.keys(state.shown), [`ev-1-meetng|${isoOf(dayOf(0))} ${hhmm(start)}|1`]);
  });

  it('shows it again after a snooze, and a click opens the calendar on its day', async () => {
    bus.act(bus.notifications[0].id, 'snooze');
    const again = await nth(bus, 2, 30_000);
    assert.equal(again.summary, '팀 회의');

    bus.act(again.id, 'default');
    await waitFor(async () => (await space.app.window('calendar')).viewable, 'the calendar window');
    const page = await space.app.page('calendar');
    const day = dayOf(0);
    await waitFor(
      () =>
        page.evaluate(
          (date) => document.querySelector('.cal-cell.selected')?.dataset.date === date,
          `${day.getFullYear()}-${day.getMonth() + 1}-${day.getDate()}`,
        ),
      'the day selected',
    );
    assert.equal(
      await page.evaluate(() => document.querySelector('.cal-month-title').textContent),
      `${day.getFullYear()}년 ${day.getMonth() + 1}월`,
    );
  });

  it('gives what was missed while closed once at the next start, two together, and nothing twice', async () => {
    await space.crash();
    const earlier = minutesFromNow(-1);
    const later = new Date(Date.now() + 60 * 60_000);
    const stored = JSON.parse(await readFile(join(space.app.appDir, 'data', 'calendar.json'), 'utf8'));
    stored[today].push(
      timed('ev-3-missed', '점심 약속', earlier, later, { reminders: [0] }),
      timed('ev-4-missed', '', earlier, later, { reminders: [5] }),
    );
    await storeCalendar(space, stored);
    await space.start();
    const missed = await nth(bus, 3, 30_000);
    assert.deepEqual(
      { summary: missed.summary, body: missed.body, actions: missed.actions },
      { summary: '놓친 알림 2건', body: '(제목 없음)\n점심 약속', actions: ['default', '열기', 'dismiss', '닫기'] },
    );

    // Once more, with one more missed: it alone comes, as itself.
    await space.crash();
    stored[today].push(timed('ev-5-missed', '전화하기', earlier, later, { reminders: [0] }));
    await storeCalendar(space, stored);
    await space.start();
    const single = await nth(bus, 4, 30_000);
    assert.equal(single.summary, '전화하기');
    assert.equal(bus.notifications.length, 4, 'nothing shown before was shown again');
    assert.ok(!bus.notifications.some((shown) => shown.summary === '조용한 일정'), '"없음" shows nothing');
  });
});

describe('reminders of a Google event', () => {
  let space;
  let bus;
  let event;

  before(async () => {
    bus = await startSessionBus();
    space = await googleWorkspace(bus.env);
    const start = minutesFromNow(3);
    const end = new Date(start.getTime() + 30 * 60_000);
    const at = (date) => `${isoOf(date)}T${hhmm(date)}:00`;
    // Its own popup reminder five minutes before, two minutes ago; and one by e-mail.
    event = await space.google.addEvent('primary', {
      summary: '고객 미팅',
      start: { dateTime: at(start), timeZone: ZONE },
      end: { dateTime: at(end), timeZone: ZONE },
      reminders: {
        useDefault: false,
        overrides: [
          { method: 'popup', minutes: 5 },
          { method: 'email', minutes: 60 },
        ],
      },
    });
    const item = timed('ev-6-google', '고객 미팅', start, end, {
      googleEventId: event.id,
      googleCalendarId: 'primary',
    });
    // Without the event's own reminders, nothing would remind of it: the default is none.
    await space.start({
      store: { calendar: { [keyOf(start)]: [item] } },
      config: {
        google_auth: await space.google.authDocument(),
        google_calendar_selection: { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' },
        reminder_settings: { ...ON, defaultMinutes: [] },
      },
    });
  });

  after(async () => {
    await space?.close();
    await bus?.stop();
  });

  it('reminds of the event by its own popup reminder once the pull brought it', async () => {
    const shown = await nth(bus, 1, 60_000);
    assert.equal(shown.summary, '고객 미팅');
    const stored = Object.values(await space.app.storeDocument('calendar')).flat();
    assert.deepEqual(stored[0].reminders, [5]);
  });

  it('patches the popup reminders on Google when "알림" changes, keeping the e-mail one', async () => {
    await showFromDock(space.app, 'calendar');
    const page = await space.app.page('calendar');
    await waitFor(() => page.evaluate(() => document.querySelector('.cal-card') !== null), 'the item card');
    await page.evaluate(() =>
      document.querySelector('.cal-card-title').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })),
    );
    await waitFor(() => page.evaluate(() => !document.querySelector('.cal-backdrop').hidden), 'the editor');
    await page.select('.cal-editor-reminders', '30');
    await space.app.click('calendar', '.cal-editor-save');
    await waitFor(
      async () => {
        const reminders = (await space.google.event('primary', event.id)).reminders;
        return (
          JSON.stringify(reminders?.overrides) ===
            JSON.stringify([
              { method: 'popup', minutes: 30 },
              { method: 'email', minutes: 60 },
            ]) && reminders.useDefault === false
        );
      },
      'the reminders on Google',
      30_000,
    );
  });
});

describe('reminders after a wake from sleep and a set clock', () => {
  let space;
  let bus;
  let system;
  let dock;

  before(async () => {
    bus = await startSessionBus();
    system = await startSystemBus();
    space = await googleWorkspace({ ...bus.env, ...system.env });
    await space.start({ store: { calendar: {} }, config: { reminder_settings: ON } });
    // The page's own look at the clock every 15 s is held, so that nothing but the host's
    // word of a wake or a set clock can make it look again.
    dock = await space.app.page('main');
    await dock.evaluateOnNewDocument(() => {
      const every = window.setInterval.bind(window);
      window.setInterval = (handler, ms, ...rest) => (ms === 15_000 ? 0 : every(handler, ms, ...rest));
    });
    await dock.reload();
    dock = await space.app.page('main');
    // What the host tells the page of the clock, as the page hears it.
    await dock.evaluate(() => {
      window.clockNews = [];
      const transport = window.qt.webChannelTransport;
      const hear = transport.onmessage;
      transport.onmessage = (message) => {
        const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
        if (data?.args?.[0] === 'app://clock-changed') window.clockNews.push(JSON.parse(data.args[1]));
        hear.call(transport, message);
      };
    });
  });

  after(async () => {
    await space?.close();
    await system?.stop();
    await bus?.stop();
  });

  /** An item reminded at its start, `start` read on the clock of the calendar's day key. */
  const atStart = (id, text, start) =>
    timed(id, text, start, new Date(start.getTime() + 30 * 60_000), { reminders: [0] });

  /**
   * Puts `later` (on the day of `day`) in the calendar and waits until the page has read
   * it: an item titled `now`, due at once, comes with it, and its notification tells that
   * the page has computed its moments.
   */
  async function storeAndRead(now, day, later) {
    const before = bus.notifications.length;
    const at = new Date();
    const document = { [keyOf(day)]: [later] };
    (document[keyOf(at)] ??= []).push(atStart(`ev-${before}-now`, now, at));
    await storeCalendar(space, document);
    assert.equal((await nth(bus, before + 1, 30_000)).summary, now);
  }

  it("looks at once when the machine wakes, on logind's word alone", async () => {
    // Due at the next whole minute, which passes while the page does not look: asleep.
    const moment = nextMinute(10);
    await storeAndRead('지금 할 일', moment, atStart('ev-8-waking', '아침 회의', moment));
    await waitFor(() => Date.now() > moment.getTime() + 1000, 'the moment', 90_000);
    assert.equal(bus.notifications.length, 1, 'nothing looked while the machine slept');
    await system.send('impostor false');
    await system.send('sleep true');
    await system.send('sleep false');
    assert.equal((await nth(bus, 2, 15_000)).summary, '아침 회의');
    assert.deepEqual(await dock.evaluate(() => window.clockNews), ['resume'], 'only the wake told by logind');
  });

  it('computes every moment again when the clock is set', async () => {
    // An item at this minute of a clock five hours behind ended hours ago by this one. The
    // page is moved to that clock's zone: only computing its moments again finds it due now.
    const behind = new Date(new Date().toLocaleString('en-US', { timeZone: ZONE_BEHIND }));
    await storeAndRead('이곳의 할 일', behind, atStart('ev-9-west', '서쪽 통화', behind));
    await dock.emulateTimezone(ZONE_BEHIND);
    const shown = bus.notifications.length;
    // What the host sends when the system clock is set (a clock this test may not set).
    await dock.evaluate(() =>
      window.daystack.platform('event_emit', { event: 'app://clock-changed', payload: 'clock' }),
    );
    assert.equal((await nth(bus, shown + 1, 15_000)).summary, '서쪽 통화');
  });
});

for (const { what, service } of [
  { what: 'without a notification service', service: { service: false } },
  { what: 'with a notification service that cannot show actions', service: { actions: false } },
]) {
  describe(`reminders ${what}`, () => {
    let space;
    let bus;

    before(async () => {
      bus = await startSessionBus(service);
      space = await googleWorkspace(bus.env);
      const start = minutesFromNow(3);
      await space.start({
        store: {
          calendar: {
            [keyOf(start)]: [
              timed('ev-7-trayed', '약 먹기', start, new Date(start.getTime() + 60_000), { reminders: [5] }),
            ],
          },
        },
        config: { reminder_settings: ON },
      });
    });

    after(async () => {
      await space?.close();
      await bus?.stop();
    });

    it("shows the tray's message, and a click on it opens the calendar", async () => {
      const { app } = space;
      // The message is a small tooltip window of the app's near the tray.
      const message = await waitFor(
        async () => {
          const ids = (
            (await x11(app.display, 'xdotool', 'search', '--onlyvisible', '--pid', String(app.child.pid))) ?? ''
          )
            .split(/\s+/)
            .filter(Boolean);
          for (const id of ids) {
            const type = (await x11(app.display, 'xprop', '-id', id, '_NET_WM_WINDOW_TYPE')) ?? '';
            if (type.includes('TOOLTIP')) return { id, ...(await windowFacts(app.display, id)) };
          }
          return null;
        },
        "the tray's message",
        30_000,
      );
      assert.deepEqual(bus.notifications, [], 'nothing was sent to the service');
      assert.equal((await app.window('calendar')).viewable, false);
      await x11(
        app.display,
        'xdotool',
        'mousemove',
        '--sync',
        String(message.x + Math.floor(message.width / 2)),
        String(message.y + Math.floor(message.height / 2)),
        'click',
        '1',
      );
      await waitFor(async () => (await app.window('calendar')).viewable, 'the calendar window');
    });
  });
}
