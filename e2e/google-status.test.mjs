// What the calendar window tells of its sync with Google, and what it asks: the status
// line with failures in words, passes on a timer while hidden, and the question before
// many items deleted on Google are deleted here.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { allDayToday, googleWorkspace, linkedItem, PRIMARY_EVENTS } from './fake-google.mjs';
import { showFromDock, sleep, waitFor } from './harness.mjs';

process.env.TZ = 'Asia/Seoul';

const COUNT = 20;

describe('the sync a person can see and steer', () => {
  let space;
  let google;
  let app;
  let events;
  const items = async () => Object.values((await app.storeDocument('calendar')) ?? {}).flat();
  const inCalendar = async (action, ...args) => (await app.page('calendar')).evaluate(action, ...args);
  const statusText = () =>
    inCalendar(() => {
      const status = document.querySelector('.cal-sync-status');
      return status.hidden ? null : status.querySelector('.cal-sync-text').textContent;
    });
  const isShown = (selector) => inCalendar((s) => !document.querySelector(s).hidden, selector);
  const waitForStatus = (wanted) =>
    waitFor(async () => (await statusText()) === wanted, `the status "${wanted}"`, 30000);

  before(async () => {
    // Passes every 3 s, so that one comes while the window is hidden.
    space = await googleWorkspace({ DAYSTACK_SYNC_INTERVAL_MS: '3000' });
    google = space.google;
    events = [];
    for (let i = 0; i < COUNT; i++) {
      events.push(await google.addEvent('primary', allDayToday(`일정 ${i}`)));
    }
    app = await space.startConnected(
      events.map((event, i) => linkedItem(`ev-${i}-item${String(i).padStart(2, '0')}`, event)),
    );
  });

  after(async () => {
    await space?.close();
  });

  it('picks up a change made on Google while the window is hidden, on its own', async () => {
    assert.equal((await app.window('calendar')).viewable, false);
    await google.changeEvent('primary', events[0].id, { summary: '바뀐 일정' });
    await waitFor(
      async () => (await items()).some((item) => item.text === '바뀐 일정'),
      'the change from Google in the stored calendar',
      30000,
    );
    assert.equal((await app.window('calendar')).viewable, false, 'the window stayed hidden');
  });

  const RATE_LIMITED = JSON.stringify({
    error: { code: 403, message: 'Rate Limit Exceeded', errors: [{ reason: 'userRateLimitExceeded' }] },
  });
  for (const [fault, words] of [
    [{ status: 503 }, 'Google 응답 오류 (503)'],
    [{ status: 500 }, 'Google 응답 오류 (500)'],
    [{ status: 429 }, 'Google 요청 한도를 넘었습니다. 잠시 후 다시 시도합니다'],
    [{ status: 403, body: RATE_LIMITED }, 'Google 요청 한도를 넘었습니다. 잠시 후 다시 시도합니다'],
  ]) {
    it(`tells a failed pull (${fault.status}) in words, marks the calendar the same, and recovers on "다시 시도"`, async () => {
      await showFromDock(app, 'calendar');
      await waitForStatus('방금 동기화됨');
      await google.fault({ method: 'GET', pathPrefix: PRIMARY_EVENTS, retryAfter: '0', times: 1000, ...fault });
      await waitForStatus(`동기화 실패: ${words}`);
      assert.equal(await isShown('.cal-sync-retry'), true);
      assert.equal(await isShown('.cal-sync-reconnect'), false);

      await app.click('calendar', '.cal-calendars-button');
      await waitFor(() => inCalendar(() => document.querySelectorAll('.cal-calendar-row').length > 0), 'the rows');
      const marked = await inCalendar(() => {
        const row = document.querySelector('.cal-calendar-row');
        return { failed: row.classList.contains('cal-calendar-failed'), title: row.title };
      });
      assert.deepEqual(marked, { failed: true, title: words });
      await app.click('calendar', '.cal-calendars-button');

      await google.clearFaults();
      await app.click('calendar', '.cal-sync-retry');
      await waitForStatus('방금 동기화됨');
    });
  }

  it('asks before removing 12 of 20 items deleted on Google, creates them again on "남겨 두기", and asks once', async () => {
    const gone = events.slice(0, 12).map((event) => event.id);
    for (const id of gone) await google.deleteEvent('primary', id);
    await waitFor(() => isShown('.cal-guard-bar'), 'the question', 30000);
    assert.equal(
      await inCalendar(() => document.querySelector('.cal-guard-question').textContent),
      'Google에서 일정 12개가 지워졌습니다. 여기서도 지울까요?',
    );
    assert.equal((await items()).length, COUNT, 'nothing removed before the answer');

    const count = (await google.requests()).length;
    await app.click('calendar', '.cal-guard-keep');
    await waitFor(
      async () => (await items()).every((item) => item.googleEventId && !gone.includes(item.googleEventId)),
      'the kept items linked to new events',
      30000,
    );
    const posts = (await google.requests())
      .slice(count)
      .filter((request) => request.method === 'POST' && request.path === PRIMARY_EVENTS);
    assert.equal(posts.length, 12);
    for (const item of await items()) {
      assert.notEqual((await google.event('primary', item.googleEventId)).status, 'cancelled');
    }
    assert.equal((await items()).length, COUNT);

    // Started again: the answer was kept, nothing is asked.
    await space.crash();
    app = await space.start();
    await showFromDock(app, 'calendar');
    await waitForStatus('방금 동기화됨');
    await sleep(3500);
    assert.equal(await isShown('.cal-guard-bar'), false);
    assert.deepEqual(await app.configDocument('google_held_removals'), { calendars: [] });
  });

  it('tells an expired sign-in and offers to connect again', async () => {
    const auth = await app.configDocument('google_auth');
    // The access token is due: the next command refreshes it, and Google refuses the refresh.
    await writeFile(
      join(app.configHome, 'com.tidewell.app', 'google_auth.json'),
      JSON.stringify({ ...auth, expires_at: 0 }),
    );
    await google.fault({
      method: 'POST',
      pathPrefix: '/token',
      status: 400,
      body: JSON.stringify({ error: 'invalid_grant', error_description: 'Token has been expired or revoked.' }),
      times: 1000,
    });
    await waitForStatus('동기화 실패: Google 로그인이 만료되었습니다. 다시 연결해 주세요');
    assert.equal(await isShown('.cal-sync-reconnect'), true);
    assert.equal(
      await inCalendar(() => document.querySelector('.cal-account-label').textContent),
      'Google 연결됨',
      'the account stays connected',
    );
    assert.notEqual(await app.configDocument('google_auth'), null, 'the tokens are kept');
    await google.clearFaults();
  });
});
