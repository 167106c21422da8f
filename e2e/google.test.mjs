// Google in the calendar window, against the fake Google running as its own program: the
// account is connected through a played browser, and every check reads what reached the
// fake (its request record and its events) and what landed in the app's documents.
import assert from 'node:assert/strict';
import { chmod, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { dayOf, googleEnvironment, isoOf, keyOf, startFakeGoogle } from './fake-google.mjs';
import { appSession, showFromDock, sleep, waitFor, waitVisible, x11 } from './harness.mjs';

// The fake knows a few fixed zones; this one has an offset, so dates and times that lose it
// show up as a wrong day or hour. The app inherits the variable.
process.env.TZ = 'Asia/Seoul';

const TEAM = 'team@group.calendar.google.com';
const HOLIDAYS = 'holidays@group.v.calendar.google.com';
const OLD_STAMP = '2025-01-01T00:00:00.000Z';

// The local items before the account is connected: three inside the pulled window of
// dates, one a year back, before it.
const LOCAL = {
  shopping: { day: dayOf(0), item: { id: 'ev-1-shopng', text: '장보기', updatedAt: OLD_STAMP, allDay: true } },
  dentist: {
    day: dayOf(1),
    item: {
      id: 'ev-2-dentst',
      text: '치과 예약',
      updatedAt: OLD_STAMP,
      allDay: false,
      startTime: '09:00',
      endTime: '10:00',
    },
  },
  trip: {
    day: dayOf(5),
    item: { id: 'ev-3-tripaa', text: '출장', updatedAt: OLD_STAMP, allDay: true, endDate: isoOf(dayOf(7)) },
  },
  old: { day: dayOf(-365), item: { id: 'ev-4-oldmem', text: '지난해 메모', updatedAt: OLD_STAMP, allDay: true } },
};

function seededCalendar() {
  const document = {};
  for (const { day, item } of Object.values(LOCAL)) (document[keyOf(day)] ??= []).push({ ...item });
  return document;
}

// ---- The played browser

/**
 * A stand-in for the browser that `open_url` starts through xdg-open: it asks the fake's
 * consent page for the address, does not follow its redirect, and then calls the
 * redirect's address (the app's loopback listener) as a browser would. It logs each step.
 */
function browserScript(logFile) {
  return `#!${process.execPath}
const { appendFileSync } = require('node:fs');
const log = (line) => appendFileSync(${JSON.stringify(logFile)}, line + '\\n');
(async () => {
  const consent = process.argv[2];
  log('opened ' + consent);
  const page = await fetch(consent, { redirect: 'manual' });
  const location = page.headers.get('location');
  log('consent page answered ' + page.status + ', sent to ' + location);
  if (!location) throw new Error('the consent page did not redirect');
  const back = await fetch(location);
  log('redirect answered ' + back.status + ': ' + (await back.text()).trim());
})().catch((error) => {
  log('failed: ' + error.stack);
  process.exitCode = 1;
});
`;
}

// ---- Reading the app and the fake

const inserts = (requests) =>
  requests
    .filter((r) => r.method === 'POST' && /^\/calendar\/v3\/calendars\/[^/]+\/events$/.test(r.path))
    .map((r) => ({ calendar: r.path.split('/')[4], summary: JSON.parse(r.body).summary }));

const writesToEvents = (requests) =>
  requests.filter((r) => r.method !== 'GET' && r.path.startsWith('/calendar/v3/calendars/'));

const eventPulls = (requests, calendar) =>
  requests.filter((r) => r.method === 'GET' && r.path === `/calendar/v3/calendars/${calendar}/events`);

/** Every item of the stored calendar document, with the day key it is stored under. */
const storedItems = (document) =>
  Object.entries(document ?? {}).flatMap(([key, list]) => list.map((item) => ({ key, ...item })));

const itemWithText = (document, text) => storedItems(document).filter((item) => item.text === text);

describe('Google in the calendar window', () => {
  const options = { seed: { store: { calendar: seededCalendar() } } };
  let google;
  let browserFolder;
  let browserLog;
  let app;
  let page;

  before(async () => {
    google = await startFakeGoogle();
    await google.addCalendar({
      id: TEAM,
      summary: '팀 일정',
      backgroundColor: '#e2a73b',
      selected: false,
      accessRole: 'writer',
    });
    await google.addCalendar({
      id: HOLIDAYS,
      summary: '공휴일',
      backgroundColor: '#8a63d2',
      selected: true,
      accessRole: 'reader',
    });
    await google.addEvent(HOLIDAYS, {
      summary: '기념일',
      start: { date: isoOf(dayOf(10)) },
      end: { date: isoOf(dayOf(11)) },
    });
    await google.addEvent(TEAM, {
      summary: '팀 워크숍',
      start: { date: isoOf(dayOf(4)) },
      end: { date: isoOf(dayOf(5)) },
    });

    browserFolder = await mkdtemp(join(tmpdir(), 'daystack-browser-'));
    browserLog = join(browserFolder, 'browser.log');
    const script = join(browserFolder, 'browser');
    // xdg-open splits BROWSER at ':' and runs each entry as a command line.
    if (/[\s:%]/.test(script)) throw new Error(`the browser script needs a plain path, not ${script}`);
    await writeFile(script, browserScript(browserLog));
    await chmod(script, 0o755);

    options.env = {
      ...googleEnvironment(google.base),
      // xdg-open uses BROWSER only where it finds no desktop environment.
      BROWSER: script,
      XDG_CURRENT_DESKTOP: undefined,
      DESKTOP_SESSION: undefined,
      KDE_FULL_SESSION: undefined,
      GNOME_DESKTOP_SESSION_ID: undefined,
      MATE_DESKTOP_SESSION_ID: undefined,
      LXQT_SESSION_CONFIG: undefined,
      DESKTOP: undefined,
      SNAP: undefined,
    };
  });

  appSession(options, async (started) => {
    app = started;
    page = await app.page('calendar');
  });

  after(async () => {
    await google?.stop();
    if (browserFolder) await rm(browserFolder, { recursive: true, force: true });
  });

  const text = (selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  const isHidden = (selector) => page.evaluate((s) => document.querySelector(s).hidden, selector);

  /** The requests the fake has received since `count` of them. */
  const requestsSince = async (count) => (await google.requests()).slice(count);

  /**
   * Waits until nothing more reaches the fake or the calendar document: the request
   * record and the stored document stay the same for a while.
   */
  async function settled() {
    const snapshot = async () =>
      `${(await google.requests()).length} ${await readFile(join(app.appDir, 'data', 'calendar.json'), 'utf8')}`;
    let last = await snapshot();
    await waitFor(
      async () => {
        await sleep(600);
        const now = await snapshot();
        const same = now === last;
        last = now;
        return same;
      },
      'the app to settle',
      20000,
    );
  }

  /**
   * Starts synchronisation passes with `trigger` and waits until their pulls of every
   * selected calendar reached the fake and all that followed settled. Gives the requests
   * the passes made.
   */
  async function pass(trigger, pulls = 1) {
    await settled();
    const count = (await google.requests()).length;
    await trigger();
    await waitFor(async () => {
      const made = await requestsSince(count);
      return ['primary', HOLIDAYS].every((calendar) => eventPulls(made, calendar).length >= pulls);
    }, 'the pass to pull every selected calendar');
    await settled();
    return requestsSince(count);
  }

  /** A pass as a person starts one: hiding the calendar window and showing it from the dock. */
  const reshow = async () => {
    await app.click('main', '[data-label="calendar"]');
    await waitVisible(app, 'calendar', false);
    await app.click('main', '[data-label="calendar"]');
    await waitVisible(app, 'calendar', true);
  };

  const emitShown = () =>
    page.evaluate(() =>
      window.daystack.platform('event_emit_to', { target: 'calendar', event: 'app://window-shown', payload: null }),
    );

  it('connects through the consent page in the browser, and only connects', async () => {
    await showFromDock(app, 'calendar');
    assert.equal(await text('.cal-account-label'), 'Google 연결');
    assert.equal(await isHidden('.cal-calendars-button'), true);

    await app.click('calendar', '.cal-account-button');
    await waitFor(
      async () => (await text('.cal-account-label')) === 'Google 연결됨',
      'the label "Google 연결됨"',
      20000,
    ).catch(async (error) => {
      const log = await readFile(browserLog, 'utf8').catch(() => 'nothing (the browser was not started)');
      throw new Error(`${error.message}\nthe browser did: ${log}\napp's stderr:\n${app.stderr}`);
    });
    // The played browser logs the listener's answer after the app has already moved on.
    await waitFor(
      async () => /redirect answered 200/.test(await readFile(browserLog, 'utf8')),
      'the browser to log the answer to the redirect',
    );
    assert.equal(await isHidden('.cal-calendars-button'), false);

    assert.ok(await app.configDocument('google_auth'), 'google_auth is stored');
    const mode = (await stat(join(app.configHome, 'com.tidewell.app', 'google_auth.json'))).mode;
    assert.equal(mode & 0o077, 0, 'google_auth is readable by its owner only');

    await settled();
    const requests = await google.requests();
    assert.deepEqual(
      requests.filter((r) => r.path.startsWith('/calendar/')),
      [],
      'connecting pulls nothing and creates nothing',
    );
    const token = requests.find((r) => r.path === '/token');
    assert.ok(token, 'the code was traded for tokens');
  });

  it("shows the account's e-mail in the menu, which Escape closes", async () => {
    await app.click('calendar', '.cal-account-button');
    await waitFor(async () => !(await isHidden('.cal-account-menu')), 'the account menu');
    await waitFor(async () => (await text('.cal-account-email')) === 'user@example.com', 'the e-mail');

    await x11(app.display, 'xdotool', 'key', 'Escape');
    await waitFor(async () => isHidden('.cal-account-menu'), 'the menu to close');
  });

  it("lists the account's calendars in the panel and stores the default selection", async () => {
    await app.click('calendar', '.cal-calendars-button');
    await waitFor(async () => !(await isHidden('.cal-calendar-panel')), 'the calendar panel');
    const rows = await waitFor(
      () =>
        page.evaluate(() => {
          const found = [...document.querySelectorAll('.cal-calendar-row')].map((row) => {
            const radio = row.querySelector('.cal-write-radio');
            return {
              key: row.dataset.key,
              name: row.querySelector('.cal-calendar-name').textContent,
              ticked: row.querySelector('.cal-calendar-tick').checked,
              write: radio ? { checked: radio.checked, disabled: radio.disabled } : null,
            };
          });
          return found.length > 0 ? found : null;
        }),
      'the calendar rows',
    );
    assert.deepEqual(rows, [
      { key: 'primary', name: 'user@example.com', ticked: true, write: { checked: true, disabled: false } },
      { key: TEAM, name: '팀 일정', ticked: false, write: { checked: false, disabled: true } },
      { key: HOLIDAYS, name: '공휴일', ticked: true, write: null },
    ]);
    assert.deepEqual(await waitFor(() => app.configDocument('google_calendar_selection'), 'the selection document'), {
      selectedCalendarIds: ['primary', HOLIDAYS],
      writeCalendarId: 'primary',
    });

    await app.click('calendar', '.cal-calendars-button');
    await waitFor(() => isHidden('.cal-calendar-panel'), 'the panel to close');
  });

  it('creates every local item once on Google at a pass, and links it', async () => {
    const made = await pass(reshow);
    const created = inserts(made);
    assert.deepEqual(
      created.map((insert) => insert.summary).sort(),
      Object.values(LOCAL)
        .map(({ item }) => item.text)
        .sort(),
      'one insert per local item',
    );
    assert.ok(
      created.every((insert) => insert.calendar === 'primary'),
      'into the write target',
    );

    const stored = await app.storeDocument('calendar');
    for (const { day, item } of Object.values(LOCAL)) {
      const found = itemWithText(stored, item.text);
      assert.equal(found.length, 1, `${item.text} is stored once`);
      assert.equal(found[0].key, keyOf(day));
      assert.equal(found[0].id, item.id);
      assert.equal(found[0].googleCalendarId, 'primary');
      const event = await google.event('primary', found[0].googleEventId);
      assert.equal(event.summary, item.text, `${item.text} is linked to its own event`);
    }
    const dentist = itemWithText(stored, '치과 예약')[0];
    const event = await google.event('primary', dentist.googleEventId);
    assert.equal(event.start.dateTime, `${isoOf(LOCAL.dentist.day)}T09:00:00+09:00`);
    assert.equal(event.end.dateTime, `${isoOf(LOCAL.dentist.day)}T10:00:00+09:00`);

    // What the selected read-only calendar holds arrives; the unselected one stays away.
    const holiday = itemWithText(stored, '기념일');
    assert.equal(holiday.length, 1);
    assert.equal(holiday[0].key, keyOf(dayOf(10)));
    assert.equal(holiday[0].googleCalendarId, HOLIDAYS);
    assert.deepEqual(itemWithText(stored, '팀 워크숍'), []);
    assert.equal(storedItems(stored).length, 5);

    const again = await pass(reshow);
    assert.deepEqual(writesToEvents(again), [], 'a second pass sends nothing');
    assert.deepEqual(await app.storeDocument('calendar'), stored);
  });

  it('creates nothing twice when a pass is asked for while one is creating', async () => {
    // An item added while the window was away, so that the first pass has something to create.
    const before = await app.storeDocument('calendar');
    const added = { id: 'ev-5-newone', text: '새 메모', updatedAt: OLD_STAMP, allDay: true };
    const document = structuredClone(before);
    (document[keyOf(dayOf(0))] ??= []).push(added);
    await writeFile(join(app.appDir, 'data', 'calendar.json'), JSON.stringify(document));
    // The creation's answer is held back, so the second request for a pass (and the load
    // that comes with it) lands while it is on the way.
    await google.delay('POST', '/calendar/v3/calendars/', 1500);

    const made = await pass(async () => {
      const count = (await google.requests()).length;
      await emitShown();
      await waitFor(async () => inserts(await requestsSince(count)).length > 0, 'the first pass to create');
      await emitShown();
    }, 2);
    assert.deepEqual(inserts(made), [{ calendar: 'primary', summary: '새 메모' }]);
    assert.deepEqual(
      writesToEvents(made).map((r) => r.method),
      ['POST'],
    );

    const stored = await app.storeDocument('calendar');
    const items = storedItems(stored);
    assert.equal(items.length, storedItems(before).length + 1);
    assert.equal(new Set(items.map((item) => item.id)).size, items.length, 'no item twice');
    assert.equal(new Set(items.map((item) => item.googleEventId)).size, items.length, 'no event linked twice');
    const linked = itemWithText(stored, '새 메모')[0];
    assert.equal((await google.event('primary', linked.googleEventId)).summary, '새 메모');
  });

  it('takes over a date, a time and a newer title changed on Google', async () => {
    const before = await app.storeDocument('calendar');
    const [shopping] = itemWithText(before, '장보기');
    const [dentist] = itemWithText(before, '치과 예약');
    const [trip] = itemWithText(before, '출장');
    await google.changeEvent('primary', shopping.googleEventId, {
      start: { date: isoOf(dayOf(3)) },
      end: { date: isoOf(dayOf(4)) },
    });
    await google.changeEvent('primary', dentist.googleEventId, {
      start: { dateTime: `${isoOf(LOCAL.dentist.day)}T14:30:00+09:00` },
      end: { dateTime: `${isoOf(LOCAL.dentist.day)}T15:30:00+09:00` },
    });
    const renamed = await google.changeEvent('primary', trip.googleEventId, { summary: '출장 (부산)' });
    assert.ok(Date.parse(renamed.updated) > Date.parse(trip.updatedAt));

    const made = await pass(reshow);
    assert.deepEqual(writesToEvents(made), [], 'nothing is sent back or created');

    const stored = await app.storeDocument('calendar');
    const moved = storedItems(stored).find((item) => item.id === shopping.id);
    assert.equal(moved.key, keyOf(dayOf(3)));
    assert.equal(moved.updatedAt, OLD_STAMP, 'a date change leaves updatedAt');
    assert.equal(moved.googleEventId, shopping.googleEventId);

    const retimed = storedItems(stored).find((item) => item.id === dentist.id);
    assert.deepEqual([retimed.key, retimed.startTime, retimed.endTime], [dentist.key, '14:30', '15:30']);
    assert.equal(retimed.updatedAt, OLD_STAMP, 'a time change leaves updatedAt');

    const retitled = storedItems(stored).find((item) => item.id === trip.id);
    assert.equal(retitled.text, '출장 (부산)');
    assert.equal(retitled.updatedAt, renamed.updated);
    assert.equal(retitled.endDate, trip.endDate);

    assert.equal(storedItems(stored).length, storedItems(before).length);
    const todays = await page.evaluate(() =>
      [...document.querySelectorAll('.cal-card-title')].map((title) => title.textContent),
    );
    assert.deepEqual(todays, ['새 메모'], "the moved item left today's list");
  });

  it('pulls everything again without duplicates when Google expires the sync tokens', async () => {
    const before = await app.storeDocument('calendar');
    const tokensBefore = await app.configDocument('google_sync_tokens');
    assert.deepEqual(Object.keys(tokensBefore).sort(), ['primary', HOLIDAYS].sort());
    await google.expireSyncTokens();

    const made = await pass(reshow, 2);
    for (const calendar of ['primary', HOLIDAYS]) {
      const pulls = eventPulls(made, calendar);
      assert.equal(pulls.length, 2, `${calendar}: the refused pull and the full one`);
      assert.equal(pulls[0].query.syncToken, tokensBefore[calendar]);
      assert.equal(pulls[1].query.syncToken, undefined);
      assert.ok(pulls[1].query.timeMin && pulls[1].query.timeMax, `${calendar}: the full pull is bounded`);
    }
    assert.deepEqual(writesToEvents(made), []);
    assert.deepEqual(await app.storeDocument('calendar'), before, 'items and links are as they were');
    const tokensAfter = await app.configDocument('google_sync_tokens');
    for (const calendar of ['primary', HOLIDAYS]) {
      assert.ok(tokensAfter[calendar] && tokensAfter[calendar] !== tokensBefore[calendar], `${calendar}: new token`);
    }
  });

  it('adds an event created on Google and drops one deleted there', async () => {
    const before = await app.storeDocument('calendar');
    const [dentist] = itemWithText(before, '치과 예약');
    const dinner = await google.addEvent('primary', {
      summary: '팀 회식',
      start: { dateTime: `${isoOf(dayOf(2))}T19:00:00`, timeZone: 'Asia/Seoul' },
      end: { dateTime: `${isoOf(dayOf(2))}T21:00:00`, timeZone: 'Asia/Seoul' },
    });
    await google.deleteEvent('primary', dentist.googleEventId);

    const made = await pass(reshow);
    assert.deepEqual(writesToEvents(made), [], 'nothing is sent back, created or deleted');

    const stored = await app.storeDocument('calendar');
    const added = itemWithText(stored, '팀 회식');
    assert.equal(added.length, 1);
    assert.deepEqual(
      {
        key: added[0].key,
        googleEventId: added[0].googleEventId,
        googleCalendarId: added[0].googleCalendarId,
        allDay: added[0].allDay,
        startTime: added[0].startTime,
        endTime: added[0].endTime,
      },
      {
        key: keyOf(dayOf(2)),
        googleEventId: dinner.id,
        googleCalendarId: 'primary',
        allDay: false,
        startTime: '19:00',
        endTime: '21:00',
      },
    );
    assert.deepEqual(itemWithText(stored, '치과 예약'), []);
    assert.equal(storedItems(stored).length, storedItems(before).length);
  });

  it('disconnects from the menu and keeps the links, the selection and the sync tokens', async () => {
    await settled();
    const calendar = await app.storeDocument('calendar');
    const selection = await app.configDocument('google_calendar_selection');
    const tokens = await app.configDocument('google_sync_tokens');
    const count = (await google.requests()).length;

    await app.click('calendar', '.cal-account-button');
    await waitFor(async () => !(await isHidden('.cal-account-menu')), 'the account menu');
    await app.click('calendar', '.cal-account-disconnect');
    await waitFor(async () => (await text('.cal-account-label')) === 'Google 연결', 'the label "Google 연결"');

    assert.equal(await isHidden('.cal-calendars-button'), true);
    assert.equal(await isHidden('.cal-account-menu'), true);
    assert.equal(await app.configDocument('google_auth'), null, 'google_auth is removed');
    assert.ok(
      (await requestsSince(count)).some((r) => r.method === 'POST' && r.path === '/revoke'),
      'the token is revoked',
    );
    await settled();
    const stored = await app.storeDocument('calendar');
    assert.deepEqual(stored, calendar);
    assert.ok(storedItems(stored).every((item) => item.googleEventId));
    assert.deepEqual(await app.configDocument('google_calendar_selection'), selection);
    assert.deepEqual(await app.configDocument('google_sync_tokens'), tokens);
  });
});
