// The whole app's CPU time while it sits idle for five minutes with reminders armed for
// later (a thousand items over the coming weeks), against the bare Qt WebEngine program
// (bare_webengine, four pages) idling beside it on the same virtual display. CPU time is
// the user and system time of each process tree, from the kernel's accounting.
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
// Clock ticks per second of /proc's times (USER_HZ), 100 on Linux.
const TICKS = 100;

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

async function start(display, executable, args, seed) {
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
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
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

/** CPU seconds used so far by a process and all its descendants, ended ones included. */
async function treeCpu(rootPid) {
  const stats = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // After the name: state, ppid, …; utime, stime, cutime and cstime are the 14th to 17th
    // fields overall. A page process that ended (a discarded page's) counts in its reaper's.
    const ticks = fields.slice(11, 15).reduce((sum, field) => sum + Number(field), 0);
    stats.set(Number(entry), { ppid: Number(fields[1]), ticks });
  }
  const tree = new Set([rootPid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, { ppid }] of stats) {
      if (tree.has(ppid) && !tree.has(pid)) {
        tree.add(pid);
        grown = true;
      }
    }
  }
  let ticks = 0;
  for (const pid of tree) ticks += stats.get(pid)?.ticks ?? 0;
  return ticks / TICKS;
}

const screen = await startDisplay();
const ratios = [];
const appCpu = [];
const bareCpu = [];
try {
  for (let run = 0; run < RUNS; run++) {
    const subject = await start(screen.display, app, [], {
      data: { calendar: calendar() },
      'config/com.tidewell.app': { reminder_settings: { enabled: true } },
    });
    const baseline = await start(screen.display, bare, ['--pages', '4'], {});
    try {
      await sleep(SETTLE_MS);
      const before = [await treeCpu(subject.child.pid), await treeCpu(baseline.child.pid)];
      await sleep(IDLE_MS);
      const after = [await treeCpu(subject.child.pid), await treeCpu(baseline.child.pid)];
      const used = [after[0] - before[0], after[1] - before[1]];
      appCpu.push(used[0]);
      bareCpu.push(used[1]);
      // A tick is the kernel's smallest unit: a baseline that used none counts as one.
      ratios.push(used[0] / Math.max(used[1], 1 / TICKS));
    } finally {
      await subject.stop();
      await baseline.stop();
    }
  }
} finally {
  await screen.stop();
}

const perMinute = (seconds) => `${((seconds * 1000) / (IDLE_MS / 60000)).toFixed(0)} ms/min`;
console.log(`CPU time while idle for ${IDLE_MS / 60000} min with reminders armed, side by side:`);
console.log(`  app ${perMinute(median(appCpu))}, bare web view ${perMinute(median(bareCpu))}`);
console.log(
  `  ratio app / bare: ${median(ratios).toFixed(2)}× (min ${Math.min(...ratios).toFixed(2)}×, max ${Math.max(...ratios).toFixed(2)}× over ${RUNS} runs; goal ≤ 1.50×)`,
);
