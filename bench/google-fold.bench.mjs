// Folding one pass's pull into the calendar's day map: a pull of 10,000 events into a map
// of 10,000 items against 1,000 into 1,000, per event. The fold should cost O(n), so the
// time per event at 10,000 stays close to that at 1,000. Runs alternate the two sizes.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { isoOf, keyOf, median, random, repeats } from './common.mjs';

// Collect garbage before each timing, so a collection left over from building the
// workload does not land inside one size's fold.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc');

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', 'ui');
const esbuild = createRequire(join(ui, 'package.json'))('esbuild');

// The fold as the window runs it, compiled from its source.
const built = await esbuild.build({
  entryPoints: [join(ui, 'calendar', 'google', 'sync.ts')],
  bundle: true,
  format: 'esm',
  platform: 'neutral',
  write: false,
});
const { foldPulls, syncWindow } = await import(
  `data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString('base64')}`
);

const RUNS = repeats(15);
const SMALL = 1_000;
const LARGE = 10_000;

/**
 * `count` linked items over the pulled window, and a pull of `count` events: half of
 * them about those items (a third moved to another day, a third with new times, a third
 * with a newer title), half new, plus a few deletions.
 */
function workload(count, today) {
  const next = random(count);
  const window = syncWindow(today);
  const first = new Date(today.getFullYear(), today.getMonth() - 3, 1);
  const dayIn = () => new Date(first.getFullYear(), first.getMonth(), first.getDate() + Math.floor(next() * 450));
  const map = new Map();
  const events = [];
  const deletedEventIds = [];
  for (let i = 0; i < count; i++) {
    const day = dayIn();
    const item = {
      id: `ev-${i}`,
      text: `일정 ${i}`,
      updatedAt: '2025-01-01T00:00:00.000Z',
      allDay: false,
      googleEventId: `g-${i}`,
      googleCalendarId: 'primary',
      startTime: '09:00',
      endTime: '10:00',
    };
    const key = keyOf(day);
    if (map.has(key)) map.get(key).push(item);
    else map.set(key, [item]);
    if (i % 2 === 0) {
      const kind = i % 3;
      const date = kind === 0 ? dayIn() : day;
      events.push({
        id: `g-${i}`,
        text: kind === 2 ? `바뀐 일정 ${i}` : item.text,
        date: isoOf(date),
        endDate: isoOf(date),
        allDay: false,
        startTime: kind === 1 ? '11:00' : '09:00',
        endTime: kind === 1 ? '12:00' : '10:00',
        updated: '2025-02-01T00:00:00.000Z',
      });
    } else if (i % 50 === 1) {
      deletedEventIds.push(`g-${i}`);
    } else {
      const date = dayIn();
      events.push({
        id: `new-${i}`,
        text: `새 일정 ${i}`,
        date: isoOf(date),
        endDate: isoOf(date),
        allDay: true,
        startTime: null,
        endTime: null,
        updated: '2025-02-01T00:00:00.000Z',
      });
    }
  }
  return { map, pulls: [{ key: 'primary', events, deletedEventIds }], window };
}

/**
 * Microseconds per pulled event for folding `copies` fresh copies of the workload, so
 * both sizes fold the same number of events in one timing.
 */
function timeFold(work, copies) {
  const maps = Array.from(
    { length: copies },
    () => new Map([...work.map].map(([key, list]) => [key, list.map((item) => ({ ...item }))])),
  );
  let id = 0;
  const newId = () => `n-${++id}`;
  collectGarbage();
  const started = process.hrtime.bigint();
  for (const map of maps) foldPulls(map, work.pulls, work.window, newId, 'Asia/Seoul');
  const elapsed = Number(process.hrtime.bigint() - started) / 1000;
  return elapsed / (copies * work.pulls[0].events.length);
}

const today = new Date();
const small = workload(SMALL, today);
const large = workload(LARGE, today);
// Warm-up, so both sizes run compiled code.
const SMALL_COPIES = LARGE / SMALL;
for (let i = 0; i < 3; i++) {
  timeFold(small, SMALL_COPIES);
  timeFold(large, 1);
}
const perEvent = { small: [], large: [] };
const ratios = [];
for (let run = 0; run < RUNS; run++) {
  const smallTime = timeFold(small, SMALL_COPIES);
  const largeTime = timeFold(large, 1);
  perEvent.small.push(smallTime);
  perEvent.large.push(largeTime);
  ratios.push(largeTime / smallTime);
}

const us = (value) => `${value.toFixed(3)} µs`;
console.log(`fold of a pull into the day map, per event (median of ${RUNS} alternated runs):`);
console.log(`  ${SMALL} events into ${SMALL} items: ${us(median(perEvent.small))}`);
console.log(`  ${LARGE} events into ${LARGE} items: ${us(median(perEvent.large))}`);
console.log(
  `  ratio ${LARGE} / ${SMALL}: ${median(ratios).toFixed(2)}× (min ${Math.min(...ratios).toFixed(2)}×, max ${Math.max(...ratios).toFixed(2)}×; goal ≤ 1.30×)`,
);
