import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { before, describe, it } from 'node:test';
import { addCalendarItem, appSession, showFromDock, sleep, waitFor, waitVisible } from './harness.mjs';

const today = new Date();
const todayKey = `${today.getFullYear()}-${today.getMonth()}-${today.getDate()}`;

async function hideCalendar(app) {
  await app.click('calendar', '.frame-close');
  await waitVisible(app, 'calendar', false);
}

const cardTitles = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.cal-card-title')].map((title) => title.textContent));

const sameItems = (shown, expected) => JSON.stringify([...shown].sort()) === JSON.stringify(expected);

describe('calendar window', () => {
  let app;
  appSession({}, async (started) => {
    app = started;
    await app.page('calendar');
  });

  it('writes an empty document on the first start', async () => {
    const stored = await waitFor(() => app.storeDocument('calendar'), 'the calendar document');
    assert.deepEqual(stored, {});
  });

  it('stores an item added in the window under its day', async () => {
    await showFromDock(app, 'calendar');
    await addCalendarItem(app, 'Dentist <b>9</b>');
    const stored = await waitFor(async () => (await app.storeDocument('calendar'))?.[todayKey], 'the stored item');
    assert.equal(stored.length, 1);
    assert.equal(stored[0].text, 'Dentist <b>9</b>');
    assert.equal(stored[0].allDay, true);
    assert.match(stored[0].id, /^ev-\d+-[0-9a-z]+$/);
    assert.deepEqual(await cardTitles(await app.page('calendar')), ['Dentist <b>9</b>']);
  });

  it('takes a change made elsewhere while it was hidden as it is', async () => {
    await showFromDock(app, 'calendar');
    await hideCalendar(app);
    const external = {
      [todayKey]: [
        { id: 'ev-1-abcdef', text: 'Changed elsewhere', updatedAt: '2025-01-01T00:00:00.000Z', allDay: true },
      ],
    };
    // Written over in place by another program, by hand say: the folder watch hears of it,
    // and the hidden window, with nothing unsaved, takes that version as it is. It went on
    // from the one this computer had, so the item it lacks was taken out there.
    await writeFile(join(app.appDir, 'data', 'calendar.json'), JSON.stringify(external));
    const page = await app.page('calendar');
    const merged = ['Changed elsewhere'];
    await waitFor(async () => sameItems(await cardTitles(page), merged), 'the change in the hidden window');
    await showFromDock(app, 'calendar');
    await waitFor(async () => sameItems(await cardTitles(page), merged), 'the change shown');
    assert.deepEqual(await app.storeDocument('calendar'), external, 'the document as it was written');
    const cellText = await page.evaluate(() =>
      [...document.querySelectorAll('.cal-cell.today .cal-rows > *')]
        .map((row) => row.textContent)
        .filter(Boolean)
        .sort(),
    );
    assert.deepEqual(cellText, merged);
  });
});

describe('calendar window with a broken document', () => {
  const broken = '{\n  "2025-0-1": [\n    {\n      "id": "ev-1-abcdef",\n      "te';
  const options = {};
  let file;
  before(async () => {
    options.appDir = await mkdtemp(join(tmpdir(), 'daystack-app-'));
    await mkdir(join(options.appDir, 'data'));
    file = join(options.appDir, 'data', 'calendar.json');
    await writeFile(file, broken);
  });
  let app;
  appSession(options, async (started) => {
    app = started;
    await app.page('calendar');
  });

  it('leaves the file as it was after the start, after showing and after an edit', async () => {
    await sleep(500);
    assert.equal(await readFile(file, 'utf8'), broken);

    await showFromDock(app, 'calendar');
    await sleep(500);
    assert.equal(await readFile(file, 'utf8'), broken);

    // The edit is kept in the window but not written over what could not be read.
    await addCalendarItem(app, 'Kept aside');
    assert.deepEqual(await cardTitles(await app.page('calendar')), ['Kept aside']);
    await sleep(500);
    assert.equal(await readFile(file, 'utf8'), broken);
  });

  it('saves again once the document can be read, keeping the edit made meanwhile', async () => {
    await hideCalendar(app);
    await writeFile(file, JSON.stringify({ '2025-0-1': ['old note'] }));
    await showFromDock(app, 'calendar');
    const stored = await waitFor(async () => {
      const document = JSON.parse(await readFile(file, 'utf8'));
      return document[todayKey] ? document : null;
    }, 'the merged document');
    assert.equal(stored['2025-0-1'][0].text, 'old note');
    assert.equal(stored[todayKey][0].text, 'Kept aside');
  });
});
