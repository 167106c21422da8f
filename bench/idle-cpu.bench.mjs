// The whole app's CPU time while it sits idle for five minutes with reminders armed for
// later (a thousand items over the coming weeks), against the bare Qt WebEngine program
// (bare_webengine) idling beside it on the same virtual display.
//
// The baseline is the least a web-view program with the app's windows must do while idle:
// the same five pages (one shown, four hidden), in the same two page processes under the
// same Chromium switches, and its shown page looking at the wall clock every 15 s, as
// reminders require. Without that look the bare program does next to nothing (about a
// millisecond a minute) and the ratio would only count the look the reminders need.
// The app's tool pages are kept for the whole run (they would be given up after five
// minutes hidden), so both sides keep the same pages.
//
// CPU time is each thread's time on the processor, in nanoseconds (schedstat), summed over
// every thread of every process of each side, ended ones included with what they had used
// when last looked at. A look every second keeps what a thread ending between two looks
// used unseen to less than a second of its life (idle threads end only after long idling).
// /proc's utime and stime come in 10 ms ticks, too coarse for a few milliseconds a minute.
import { spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep, startDisplay } from '../e2e/harness.mjs';
import { keyOf, median, quick, repeats } from './common.mjs';

const app = process.env.DAYSTACK_EXECUTABLE;
const bare = join(process.env.BUILD_DIR, 'bench', 'bare_webengine');
const RUNS = repeats(1);
const SETTLE_MS = quick ? 3000 : 20000;
const IDLE_MS = quick ? 5000 : 5 * 60 * 1000;
const LOOK_MS = 1000;
// How often the reminders look at the wall clock (CHECK_MS in ui/reminders/clock.ts).
const REMINDER_CHECK_MS = 15000;
// The switches the app gives Chromium for its own pages (src/app/run.cpp), given to both.
const CHROMIUM_FLAGS =
  '--disable-gpu --disable-background-timer-throttling --disable-renderer-backgrounding' +
  ' --disable-backgrounding-occluded-windows --process-per-site';

/** A thousand timed items over the coming four weeks, none due during the run. */
function calendar() {
  const document = {};
  const today = new Date();
  for (let i = 0; i < 1000; i++) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 2 + (i % 28));
    (document[keyOf(day)] ??= []).push({
      id: `ev-${i}`,
      text: `일정 ${i}`,
      updatedAt: '2025-01-01T00:00:00.000Z',
      allDay: false,
      startTime: '09:00',
      endTime: '10:00',
    });
  }
  return document;
}

async function start(display, executable, args, seed, extraEnv = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'daystack-bench-'));
  const exe = join(dir, 'program');
  await copyFile(executable, exe);
  for (const [folder, documents] of Object.entries(seed)) {
    await mkdir(join(dir, folder), { recursive: true });
    for (const [name, value] of Object.entries(documents)) {
      await writeFile(join(dir, folder, `${name}.json`), JSON.stringify(value));
    }
  }
  const env = {
    ...process.env,
    DISPLAY: display,
    XDG_CONFIG_HOME: join(dir, 'config'),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: CHROMIUM_FLAGS,
    ...extraEnv,
  };
  const child = spawn(exe, args, { cwd: dir, env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    child,
    async stop() {
      child.kill('SIGKILL');
      await exited;
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** The pids of a process and all its descendants now. */
async function treeOf(rootPid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    // After the name: state, then ppid.
    parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
  }
  const tree = new Set([rootPid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, ppid] of parents) {
      if (tree.has(ppid) && !tree.has(pid)) {
        tree.add(pid);
        grown = true;
      }
    }
  }
  return tree;
}

/**
 * The processor time of one side's threads, looked at every LOOK_MS: for each thread ever
 * seen, its time and its runs (times it was put on a processor: wake-ups) at the last look.
 */
function cpuMeter(rootPid) {
  const threads = new Map();
  const look = async () => {
    for (const pid of await treeOf(rootPid)) {
      for (const tid of await readdir(`/proc/${pid}/task`).catch(() => [])) {
        const line = await readFile(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').catch(() => null);
        if (!line) continue;
        const [ns, , runs] = line.trim().split(' ').map(Number);
        threads.set(`${pid}/${tid}`, { ns, runs });
      }
    }
  };
  const total = () => {
    let ns = 0;
    let runs = 0;
    for (const thread of threads.values()) {
      ns += thread.ns;
      runs += thread.runs;
    }
    return { ms: ns / 1e6, runs };
  };
  let timer;
  let looking = null;
  return {
    async start() {
      await look();
      const since = total();
      timer = setInterval(() => {
        looking ??= look().finally(() => (looking = null));
      }, LOOK_MS);
      return since;
    },
    async stop() {
      clearInterval(timer);
      await looking;
      await look();
      return total();
    },
  };
}

const screen = await startDisplay();
const ratios = [];
const appCpu = [];
const bareCpu = [];
const perMinute = (value) => value / (IDLE_MS / 60000);
try {
  for (let run = 0; run < RUNS; run++) {
    const subject = await start(
      screen.display,
      app,
      [],
      { data: { calendar: calendar() }, 'config/com.tidewell.app': { reminder_settings: { enabled: true } } },
      { DAYSTACK_DISCARD_AFTER_MS: String(10 * (SETTLE_MS + IDLE_MS)) },
    );
    const baseline = await start(
      screen.display,
      bare,
      ['--pages', '5', '--tool-process', '--tick-ms', String(REMINDER_CHECK_MS)],
      {},
    );
    try {
      await sleep(SETTLE_MS);
      const meters = [cpuMeter(subject.child.pid), cpuMeter(baseline.child.pid)];
      const since = await Promise.all(meters.map((meter) => meter.start()));
      await sleep(IDLE_MS);
      const [appUsed, bareUsed] = (await Promise.all(meters.map((meter) => meter.stop()))).map((used, i) => ({
        ms: used.ms - since[i].ms,
        runs: used.runs - since[i].runs,
      }));
      appCpu.push(appUsed);
      bareCpu.push(bareUsed);
      ratios.push(appUsed.ms / bareUsed.ms);
    } finally {
      await subject.stop();
      await baseline.stop();
    }
  }
} finally {
  await screen.stop();
}

const middle = (values, key) => perMinute(median(values.map((value) => value[key])));
const describe = (values) =>
  `${middle(values, 'ms').toFixed(1)} ms/min (${middle(values, 'runs').toFixed(0)} runs/min)`;
console.log(`CPU time while idle for ${IDLE_MS / 1000} s with reminders armed, side by side:`);
console.log(`  app ${describe(appCpu)}, bare web view with a 15 s look at the clock ${describe(bareCpu)}`);
console.log(
  `  ratio app / bare: ${median(ratios).toFixed(2)}× (min ${Math.min(...ratios).toFixed(2)}×, max ${Math.max(...ratios).toFixed(2)}× over ${RUNS} runs; goal ≤ 1.50×)`,
);
