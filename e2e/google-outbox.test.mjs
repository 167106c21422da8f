// Changes made in the calendar while Google's answers fail reach Google exactly once:
// the fake Google drops connections, answers 503 and 429, and the app is killed and
// started again with a change still unsent.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { allDayToday, dayOf, googleWorkspace, isoOf, linkedItem, PRIMARY_EVENTS } from './fake-google.mjs';
import { showFromDock, sleep, waitFor } from './harness.mjs';

process.env.TZ = 'Asia/Seoul';

const todayIso = isoOf(dayOf(0));

const writes = (requests, method) => requests.filter((r) => r.method === method && r.path.startsWith(PRIMARY_EVENTS));

describe('Google changes made while requests fail', () => {
  let space;
  let google;
  let app;
  let meeting;
  let doomed;
  const outbox = async () => (await app.configDocument('google_outbox')) ?? { entries: [] };
  const storedTexts = async () =>
    Object.values((await app.storeDocument('calendar')) ?? {})
      .flat()
      .map((item) => item.text);

  /** Waits until the fake has received no request for a while. */
  async function quiet() {
    let count = -1;
    await waitFor(
      async () => {
        await sleep(700);
        const now = (await google.requests()).length;
        const same = now === count;
        count = now;
        return same;
      },
      'Google to go quiet',
      30000,
    );
  }

  /** Runs a function in the calendar's page, with its cards found by title. */
  async function inCalendar(action, ...args) {
    const page = await app.page('calendar');
    return page.evaluate(action, ...args);
  }

  before(async () => {
    // No retry of the outbox on its own during the test: only what the test starts.
    space = await googleWorkspace({ DAYSTACK_OUTBOX_RETRY_MS: '600000' });
    google = space.google;
    meeting = await google.addEvent('primary', {
      summary: '회의',
      start: { dateTime: `${todayIso}T09:00:00`, timeZone: 'Asia/Seoul' },
      end: { dateTime: `${todayIso}T10:00:00`, timeZone: 'Asia/Seoul' },
    });
    doomed = await google.addEvent('primary', allDayToday('지울 일정'));
    app = await space.startConnected([
      linkedItem('ev-1-meetng', meeting, { allDay: false, startTime: '09:00', endTime: '10:00' }),
      linkedItem('ev-2-doomed', doomed),
    ]);
    await showFromDock(app, 'calendar');
    await quiet();
  });

  after(async () => {
    await space?.close();
  });

  it('sends a new time whose patch lost its connection twice', async () => {
    const count = (await google.requests()).length;
    await google.fault({ method: 'PATCH', pathPrefix: `${PRIMARY_EVENTS}/`, drop: true, times: 2 });
    await inCalendar(() => {
      const card = [...document.querySelectorAll('.cal-card')].find(
        (element) => element.querySelector('.cal-card-title')?.textContent === '회의',
      );
      card.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
      const set = (selector, value) => {
        const field = document.querySelector(selector);
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
      };
      set('.cal-start-time', '15:00');
      set('.cal-end-time', '16:00');
      document.querySelector('.cal-editor-save').click();
    });
    await waitFor(
      async () => (await google.event('primary', meeting.id)).start.dateTime?.includes('T15:00:00'),
      'the new time on Google',
      30000,
    );
    await quiet();
    const made = (await google.requests()).slice(count);
    assert.equal(writes(made, 'PATCH').length, 3, 'two dropped tries and the one that got through');
    assert.deepEqual(writes(made, 'POST'), []);
    assert.deepEqual((await outbox()).entries, []);
    assert.match((await google.event('primary', meeting.id)).end.dateTime, /T16:00:00/);
  });

  it('keeps a deletion Google did not take across a crash, sends it at the next start, and never brings it back', async () => {
    await google.fault({
      method: 'DELETE',
      pathPrefix: `${PRIMARY_EVENTS}/`,
      status: 503,
      retryAfter: '0',
      times: 1000,
    });
    await inCalendar(() => {
      const card = [...document.querySelectorAll('.cal-card')].find(
        (element) => element.querySelector('.cal-card-title')?.textContent === '지울 일정',
      );
      card.querySelector('.cal-card-delete').click();
    });
    await waitFor(
      async () => (await outbox()).entries.some((entry) => entry.kind === 'delete' && entry.eventId === doomed.id),
      'the deletion kept in the outbox',
    );
    await waitFor(
      async () => writes(await google.requests(), 'DELETE').length >= 5,
      'the host to give up after five tries',
      30000,
    );
    await quiet();
    assert.notEqual((await google.event('primary', doomed.id)).status, 'cancelled');
    assert.deepEqual(await storedTexts(), ['회의']);
    assert.equal((await outbox()).entries.length, 1, 'still kept after the host gave up');

    await space.crash();
    await google.clearFaults();
    // The next pull is a full one: the event would come back if the deletion were lost.
    await google.expireSyncTokens();
    app = await space.start();
    await waitFor(
      async () => (await google.event('primary', doomed.id)).status === 'cancelled',
      'the deletion on Google',
      30000,
    );
    await quiet();
    assert.deepEqual((await outbox()).entries, []);
    assert.deepEqual(await storedTexts(), ['회의']);
  });

  it('creates an event once when Google answers the insert with 429 and Retry-After', async () => {
    await showFromDock(app, 'calendar');
    const count = (await google.requests()).length;
    await google.fault({ method: 'POST', pathPrefix: PRIMARY_EVENTS, status: 429, retryAfter: '1', times: 1 });
    await inCalendar(() => document.querySelector('.cal-add').click());
    // Saved once the calendar chooser has its calendars, as a person would see it.
    await waitFor(
      () => inCalendar(() => document.querySelectorAll('.cal-chooser-option').length > 0),
      'the calendar chooser',
    );
    await inCalendar(() => {
      const title = document.querySelector('.cal-editor-title');
      title.value = '새 약속';
      title.dispatchEvent(new Event('input', { bubbles: true }));
      document.querySelector('.cal-editor-save').click();
    });
    await waitFor(
      async () => {
        const calendar = (await app.storeDocument('calendar')) ?? {};
        return Object.values(calendar)
          .flat()
          .find((item) => item.text === '새 약속')?.googleEventId;
      },
      'the new item linked',
      30000,
    );
    await quiet();
    const posts = writes((await google.requests()).slice(count), 'POST');
    assert.equal(posts.length, 2, 'the 429 and the try after it');
    const ids = posts.map((post) => JSON.parse(post.body).id);
    assert.match(ids[0], /^[0-9a-v]{5,1024}$/);
    assert.equal(ids[1], ids[0], 'the retry carries the same event id');
    const item = Object.values(await app.storeDocument('calendar'))
      .flat()
      .find((stored) => stored.text === '새 약속');
    assert.equal(item.googleEventId, ids[0]);
    assert.equal((await google.event('primary', ids[0])).summary, '새 약속');
    assert.deepEqual((await outbox()).entries, []);
  });
});
