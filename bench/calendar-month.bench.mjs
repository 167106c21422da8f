// Month switch in the calendar window of the real app: a `calendar` document of 10,000
// items spread over three years against one of 100 items. Each run swaps the document,
// reloads the window and times clicks on "›" then "‹" (model, DOM and layout).
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchApp, startDisplay, waitFor } from '../e2e/harness.mjs';
import { isoOf, keyOf, median, pad, random, repeats } from './common.mjs';

const RUNS = repeats(11);
const SWITCHES = repeats(48, 2);

/** `count` items over the 3 years around today: mostly single days, some timed, some spans. */
function calendarDocument(count, marker) {
  const next = random(count);
  const today = new Date();
  const document = {
    [keyOf(today)]: [{ id: 'ev-0-marker', text: marker, updatedAt: '2025-01-01T00:00:00.000Z', allDay: true }],
  };
  for (let i = 0; i < count; i++) {
    const start = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 548 + Math.floor(next() * 1096));
    const item = {
      id: `ev-${i + 1}-bench${i}`,
      text: `일정 ${i}`,
      updatedAt: '2025-01-01T00:00:00.000Z',
      allDay: true,
    };
    const kind = next();
    if (kind < 0.3) {
      item.allDay = false;
      const hour = 8 + Math.floor(next() * 10);
      item.startTime = `${pad(hour)}:00`;
      item.endTime = `${pad(hour + 1)}:00`;
    } else if (kind < 0.4) {
      const end = new Date(start.getFullYear(), start.getMonth(), start.getDate() + 1 + Math.floor(next() * 4));
      item.endDate = isoOf(end);
    }
    (document[keyOf(start)] ??= []).push(item);
  }
  return document;
}

async function loadDocument(app, page, document, marker) {
  const path = join(app.appDir, 'data', 'calendar.json');
  await writeFile(path, JSON.stringify(document));
  await page.evaluate(() =>
    window.daystack.platform('event_emit_to', { target: 'calendar', event: 'app://window-shown', payload: null }),
  );
  await waitFor(
    () => page.evaluate((text) => document.querySelector('.cal-card-title')?.textContent === text, marker),
    `the ${marker} document`,
  );
  // The window saves what it has just loaded (in its stored form, indented). The next document
  // is written only once that save has landed, or the save would overwrite it.
  await waitFor(async () => (await readFile(path, 'utf8')).startsWith('{\n'), `the window's save of ${marker}`);
}

/** The median time of one month switch, in milliseconds. */
function timeSwitches(page) {
  return page.evaluate((switches) => {
    const times = [];
    for (const selector of ['.cal-next', '.cal-prev']) {
      const button = document.querySelector(selector);
      for (let i = 0; i < switches; i++) {
        const started = performance.now();
        button.click();
        void document.body.offsetHeight; // includes style and layout of the new month
        times.push(performance.now() - started);
      }
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  }, SWITCHES);
}

const screen = await startDisplay();
const app = await launchApp(screen.display);
try {
  await app.click('main', '[data-label="calendar"]');
  const page = await app.page('calendar');
  const subjects = [
    { name: '10,000 items', document: calendarDocument(10_000, 'bench-large'), marker: 'bench-large', medians: [] },
    { name: '100 items', document: calendarDocument(100, 'bench-small'), marker: 'bench-small', medians: [] },
  ];
  // One unmeasured round warms up the page's code.
  for (const subject of subjects) {
    await loadDocument(app, page, subject.document, subject.marker);
    await timeSwitches(page);
  }
  const ratios = [];
  for (let run = 0; run < RUNS; run++) {
    const order = run % 2 === 0 ? subjects : [...subjects].reverse();
    for (const subject of order) {
      await loadDocument(app, page, subject.document, subject.marker);
      subject.medians.push(await timeSwitches(page));
    }
    ratios.push(subjects[0].medians[run] / subjects[1].medians[run]);
  }
  const fixed = (value) => value.toFixed(2);
  console.log(
    `month switch: ${fixed(median(ratios))}x (median), min ${fixed(Math.min(...ratios))}x, max ${fixed(Math.max(...ratios))}x over ${RUNS} alternated runs — 10,000 items vs 100 items`,
  );
  for (const subject of subjects) {
    console.log(
      `  ${subject.name}: median ${fixed(median(subject.medians))} ms per switch (${subject.medians.map(fixed).join(', ')})`,
    );
  }
} finally {
  await app.stop();
  await screen.stop();
}
