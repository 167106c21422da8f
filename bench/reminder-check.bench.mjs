// The reminder clock's work when told the items changed: every item's reminders computed
// from its local date and time, sorted, and the due ones taken, over 10,000 items against
// 1,000, per item. It should grow with the number of items, not faster. Runs alternate
// the two sizes. A tick between changes compares one number and is not measured.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { keyOf, median, random, repeats } from './common.mjs';

setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc');

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', 'ui');
const esbuild = createRequire(join(ui, 'package.json'))('esbuild');

// The rules as the clock runs them, compiled from their source.
const built = await esbuild.build({
  entryPoints: [join(ui, 'calendar', 'reminder-times.ts')],
  bundle: true,
  format: 'esm',
  platform: 'neutral',
  write: false,
});
const { defaultReminderSettings, emptyReminderState, nextDue, scheduleOf, takeDue } = await import(
  `data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString('base64')}`
);

const RUNS = repeats(15);
const SMALL = 1_000;
const LARGE = 10_000;

/** `count` items over a year around today: timed and all-day, some with their own reminders. */
function workload(count, today) {
  const next = random(count);
  const map = new Map();
  for (let i = 0; i < count; i++) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 90 + Math.floor(next() * 365));
    const hour = String(8 + Math.floor(next() * 10)).padStart(2, '0');
    const item =
      i % 4 === 0
        ? { id: `ev-${i}`, text: `일정 ${i}`, updatedAt: '', allDay: true }
        : {
            id: `ev-${i}`,
            text: `일정 ${i}`,
            updatedAt: '',
            allDay: false,
            startTime: `${hour}:00`,
            endTime: `${hour}:30`,
          };
    if (i % 3 === 0) item.reminders = [10, 1440];
    const key = keyOf(day);
    if (map.has(key)) map.get(key).push(item);
    else map.set(key, [item]);
  }
  return map;
}

/** Microseconds per item for `copies` checks of the workload. */
function timeCheck(map, count, copies, now) {
  const settings = defaultReminderSettings();
  collectGarbage();
  const started = process.hrtime.bigint();
  for (let copy = 0; copy < copies; copy++) {
    const schedule = scheduleOf(map, settings, now);
    const state = emptyReminderState();
    takeDue(schedule, state, now);
    nextDue(schedule, state);
  }
  return Number(process.hrtime.bigint() - started) / 1000 / (copies * count);
}

const now = Date.now();
const today = new Date(now);
const small = workload(SMALL, today);
const large = workload(LARGE, today);
const SMALL_COPIES = LARGE / SMALL;
for (let i = 0; i < repeats(3); i++) {
  timeCheck(small, SMALL, SMALL_COPIES, now);
  timeCheck(large, LARGE, 1, now);
}
const perItem = { small: [], large: [] };
const ratios = [];
for (let run = 0; run < RUNS; run++) {
  const smallTime = timeCheck(small, SMALL, SMALL_COPIES, now);
  const largeTime = timeCheck(large, LARGE, 1, now);
  perItem.small.push(smallTime);
  perItem.large.push(largeTime);
  ratios.push(largeTime / smallTime);
}

const us = (value) => `${value.toFixed(3)} µs`;
console.log(`the reminder check when the items changed, per item (median of ${RUNS} alternated runs):`);
console.log(`  ${SMALL} items: ${us(median(perItem.small))}`);
console.log(`  ${LARGE} items: ${us(median(perItem.large))}`);
console.log(
  `  ratio ${LARGE} / ${SMALL}: ${median(ratios).toFixed(2)}× (min ${Math.min(...ratios).toFixed(2)}×, max ${Math.max(...ratios).toFixed(2)}×; goal ≤ 1.30×)`,
);
