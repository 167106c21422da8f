// Start-up time and idle memory of the app against a bare Qt WebEngine program
// (bare_webengine, built beside the benchmarks), measured in alternated runs on one
// virtual display.
//
// - start-up: process start until the dock's page has built its view (data-view set),
//   against the bare program showing one page from a custom scheme;
// - idle memory: summed PSS of the process and all its children 10 s after start, against
//   the bare program showing four pages with Qt's default process model.
import { spawn } from 'node:child_process';
import { copyFile, mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, puppeteer, sleep, startDisplay } from '../e2e/harness.mjs';
import { median, quick, repeats } from './common.mjs';

const app = process.env.DAYSTACK_EXECUTABLE;
const bare = join(process.env.BUILD_DIR, 'bench', 'bare_webengine');
const STARTUP_RUNS = repeats(7);
const MEMORY_RUNS = repeats(5);
const IDLE_MS = quick ? 1000 : 10000;

function report(what, subject, baseline, unit, format) {
  const ratios = subject.map((value, i) => value / baseline[i]);
  console.log(
    `${what}: ${median(ratios).toFixed(2)}x (median), min ${Math.min(...ratios).toFixed(2)}x, ` +
      `max ${Math.max(...ratios).toFixed(2)}x over ${ratios.length} alternated runs`,
  );
  console.log(`  medians: app ${format(median(subject))} ${unit}, bare ${format(median(baseline))} ${unit}`);
}

/** Starts a program in a fresh folder with its own configuration; resolves to the running child. */
async function start(display, executable, args, { debugPort } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'daystack-bench-'));
  const exe = join(dir, 'program');
  await copyFile(executable, exe);
  const env = {
    ...process.env,
    DISPLAY: display,
    XDG_CONFIG_HOME: join(dir, 'config'),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
  };
  if (debugPort) env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${debugPort}`;
  const startedAt = performance.now();
  const startedAtEpoch = Date.now();
  const child = spawn(exe, args, { cwd: dir, env, stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    child,
    startedAt,
    startedAtEpoch,
    async stop() {
      child.kill('SIGKILL');
      await exited;
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/**
 * Milliseconds from process start until a page of the program has set data-view, and how
 * much of it passed before that page began to load (the rest is the page's own).
 */
async function timeToView(display, executable, args) {
  const port = await freePort();
  const program = await start(display, executable, args, { debugPort: port });
  try {
    let browser;
    while (!browser) {
      browser = await puppeteer
        .connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null })
        .catch(() => sleep(5).then(() => null));
    }
    for (;;) {
      for (const page of await browser.pages()) {
        const built = await page.evaluate(() => document.documentElement.dataset.view === 'main').catch(() => false);
        if (built) {
          const elapsed = performance.now() - program.startedAt;
          const pageOrigin = await page.evaluate(() => performance.timeOrigin);
          browser.disconnect();
          return { elapsed, beforePage: pageOrigin - program.startedAtEpoch };
        }
      }
      await sleep(5);
    }
  } finally {
    await program.stop();
  }
}

/** Proportional set size in bytes of a process and all its descendants. */
async function treePss(rootPid) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => null);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    parents.set(Number(entry), ppid);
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
  let total = 0;
  for (const pid of tree) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    total += Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0) * 1024;
  }
  return { bytes: total, processes: tree.size };
}

async function idleMemory(display, executable, args) {
  const program = await start(display, executable, args);
  try {
    await sleep(IDLE_MS);
    return await treePss(program.child.pid);
  } finally {
    await program.stop();
  }
}

const screen = await startDisplay();
try {
  await timeToView(screen.display, app, []); // warm the file cache for both
  await timeToView(screen.display, bare, []);
  const appStart = [];
  const bareStart = [];
  const appBeforePage = [];
  const bareBeforePage = [];
  for (let run = 0; run < STARTUP_RUNS; run++) {
    const a = await timeToView(screen.display, app, []);
    const b = await timeToView(screen.display, bare, []);
    appStart.push(a.elapsed);
    bareStart.push(b.elapsed);
    appBeforePage.push(a.beforePage);
    bareBeforePage.push(b.beforePage);
  }
  report('start-up to the dock view', appStart, bareStart, 'ms', (v) => v.toFixed(0));
  console.log(
    `  until the page starts loading: app ${median(appBeforePage).toFixed(0)} ms, bare ${median(bareBeforePage).toFixed(0)} ms;` +
      ` the page itself: app ${(median(appStart) - median(appBeforePage)).toFixed(0)} ms,` +
      ` bare ${(median(bareStart) - median(bareBeforePage)).toFixed(0)} ms`,
  );

  const appMemory = [];
  const bareMemory = [];
  let processes = {};
  for (let run = 0; run < MEMORY_RUNS; run++) {
    const a = await idleMemory(screen.display, app, []);
    const b = await idleMemory(screen.display, bare, ['--pages', '4']);
    appMemory.push(a.bytes);
    bareMemory.push(b.bytes);
    processes = { app: a.processes, bare: b.processes };
  }
  report('idle memory (PSS, four windows)', appMemory, bareMemory, 'MB', (v) => (v / 1e6).toFixed(0));
  console.log(`  processes: app ${processes.app}, bare ${processes.bare}`);
} finally {
  await screen.stop();
}
