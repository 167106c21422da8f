// A synchronisation pass that sends a kept outbox of changes: 1,000 entries against 100,
// per entry, and the requests made per entry. Google answers at once (in memory), so the
// figures are the window's own cost of sending; they should grow with the number of
// entries, not with its square. Runs alternate the two sizes.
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
const requireUi = createRequire(join(ui, 'package.json'));
const esbuild = requireUi('esbuild');

// The sync engine as the window runs it, compiled from its source.
const built = await esbuild.build({
  entryPoints: [join(ui, 'calendar', 'google', 'engine.ts')],
  bundle: true,
  format: 'esm',
  platform: 'neutral',
  write: false,
});
const { SyncEngine } = await import(
  `data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString('base64')}`
);

const RUNS = 11;
const SMALL = 100;
const LARGE = 1_000;
const STAMP = '2025-01-01T00:00:00.000Z';

/**
 * `count` items over the pulled window and an outbox with one entry for each: most are
 * edits of linked items, a fifth deletions of linked items, a fifth creations.
 */
function workload(count, today) {
  const next = random(count);
  const first = new Date(today.getFullYear(), today.getMonth() - 3, 1);
  const dayIn = () => new Date(first.getFullYear(), first.getMonth(), first.getDate() + Math.floor(next() * 450));
  const map = new Map();
  const entries = [];
  for (let i = 0; i < count; i++) {
    const kind = i % 5 === 0 ? 'create' : i % 5 === 1 ? 'delete' : 'update';
    const item = { id: `ev-${i}`, text: `일정 ${i}`, updatedAt: STAMP, allDay: true };
    if (kind !== 'create') Object.assign(item, { googleEventId: `g${i}`, googleCalendarId: 'primary' });
    const eventId = kind === 'create' ? `c${String(i).padStart(8, '0')}` : `g${i}`;
    entries.push({ kind, itemId: item.id, calendarKey: 'primary', eventId, changedAt: STAMP, rev: 0 });
    // A deleted item has left the day map already.
    if (kind === 'delete') continue;
    const key = keyOf(dayIn());
    if (map.has(key)) map.get(key).push(item);
    else map.set(key, [item]);
  }
  return { map, entries };
}

/** A connected link over a copy of the workload, with Google answering in memory. */
function link(work, today) {
  let map = new Map([...work.map].map(([key, list]) => [key, list.map((item) => ({ ...item }))]));
  let outbox = { entries: work.entries.map((entry) => ({ ...entry })), refused: [] };
  const counts = { requests: 0, saves: 0 };
  const answer = async (value) => {
    counts.requests++;
    return value;
  };
  const api = {
    syncEvents: async () => ({ events: [], deletedEventIds: [], nextSyncToken: 'token', tokenInvalid: false }),
    createEvent: (calendarId, input, eventId) =>
      answer({
        id: eventId,
        text: input.text,
        date: input.startDate,
        endDate: input.endDate,
        allDay: true,
        updated: STAMP,
      }),
    updateEvent: () => answer(null),
    deleteEvent: () => answer(null),
    listCalendars: async () => [],
    syncSettings: async () => ({ outboxRetryMs: 30000, syncIntervalMs: 900000 }),
  };
  const config = {
    isConnected: async () => true,
    readSelection: async () => ({ selectedCalendarIds: ['primary'], writeCalendarId: 'primary' }),
    writeSelection: async () => {},
    readSyncTokens: async () => ({ primary: 'token' }),
    writeSyncTokens: async () => {},
    readOutbox: async () => outbox,
    writeOutbox: async (written) => {
      JSON.stringify(written);
      outbox = written;
    },
    readHeld: async () => [],
    writeHeld: async () => {},
  };
  const host = {
    today,
    map: () => map,
    ready: () => true,
    apply: (change) => change(map),
    changed: async () => {
      // What a save costs the window: the whole document as JSON.
      counts.saves++;
      JSON.stringify(Object.fromEntries(map));
    },
  };
  const engine = new SyncEngine(
    host,
    api,
    config,
    () => 'n',
    () => {},
  );
  return { engine, counts, outbox: () => outbox, map: () => map };
}

/** Microseconds per entry for `copies` passes over fresh copies of the workload. */
async function timePass(work, copies, today) {
  const links = Array.from({ length: copies }, () => link(work, today));
  collectGarbage();
  const started = process.hrtime.bigint();
  for (const { engine } of links) await engine.syncPass();
  const elapsed = Number(process.hrtime.bigint() - started) / 1000;
  for (const { outbox } of links) {
    if (outbox().entries.length !== 0) throw new Error(`the pass left ${outbox().entries.length} entries`);
  }
  const requests = links.reduce((sum, { counts }) => sum + counts.requests, 0);
  return {
    perEntry: elapsed / (copies * work.entries.length),
    requestsPerEntry: requests / (copies * work.entries.length),
  };
}

const today = new Date();
const small = workload(SMALL, today);
const large = workload(LARGE, today);
const SMALL_COPIES = LARGE / SMALL;
const runs = repeats(RUNS);
for (let i = 0; i < repeats(3); i++) {
  await timePass(small, SMALL_COPIES, today);
  await timePass(large, 1, today);
}
const perEntry = { small: [], large: [] };
const ratios = [];
let requestsPerEntry = 0;
for (let run = 0; run < runs; run++) {
  const smallTime = await timePass(small, SMALL_COPIES, today);
  const largeTime = await timePass(large, 1, today);
  perEntry.small.push(smallTime.perEntry);
  perEntry.large.push(largeTime.perEntry);
  ratios.push(largeTime.perEntry / smallTime.perEntry);
  requestsPerEntry = Math.max(requestsPerEntry, smallTime.requestsPerEntry, largeTime.requestsPerEntry);
}

const us = (value) => `${value.toFixed(2)} µs`;
console.log(`a pass sending its outbox, per entry (median of ${runs} alternated runs):`);
console.log(`  ${SMALL} entries: ${us(median(perEntry.small))}`);
console.log(`  ${LARGE} entries: ${us(median(perEntry.large))}`);
console.log(
  `  ratio ${LARGE} / ${SMALL}: ${median(ratios).toFixed(2)}× (min ${Math.min(...ratios).toFixed(2)}×, max ${Math.max(...ratios).toFixed(2)}×; goal ≤ 1.30×)`,
);
console.log(`  requests per entry: ${requestsPerEntry.toFixed(2)} (goal: 1)`);
// The links' timers (status ageing, timed passes) would keep the process alive.
process.exit(0);
