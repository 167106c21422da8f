// Start-up time and idle memory of the app against a bare Qt WebEngine program
// (bare_webengine, built beside the benchmarks), measured in alternated runs on one
// virtual display.
//
// - start-up: process start until the dock's page has built its view (data-view set),
//   against the bare program showing one page from a custom scheme;
// - idle memory: summed PSS of the process and all its children 10 s after start, against
//   the bare program showing four pages with Qt's default process model;
// - idle memory in the steady state: the same, with the tool windows shown once and then
//   hidden past the discard delay (shortened here), against the same baseline;
// - showing a tool window whose page was given up, until its view is built, and showing a
//   live hidden one until its page is visible (milliseconds, no baseline).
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
const SHOW_RUNS = repeats(5);
const DISCARD_AFTER_MS = 1000;
const TOOL_WINDOWS = ['calendar', 'memo', 'project'];

function report(what, subject, baseline, unit, format) {
  const ratios = subject.map((value, i) => value / baseline[i]);
  console.log(
    `${what}: ${median(ratios).toFixed(2)}x (median), min ${Math.min(...ratios).toFixed(2)}x, ` +
      `max ${Math.max(...ratios).toFixed(2)}x over ${ratios.length} alternated runs`,
  );
  console.log(`  medians: app ${format(median(subject))} ${unit}, bare ${format(median(baseline))} ${unit}`);
}

/** Starts a program in a fresh folder with its own configuration; resolves to the running child. */
async function start(display, executable, args, { debugPort, env: extraEnv = {} } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'daystack-bench-'));
  const exe = join(dir, 'program');
  await copyFile(executable, exe);
  const env = {
    ...process.env,
    DISPLAY: display,
    XDG_CONFIG_HOME: join(dir, 'config'),
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    ...extraEnv,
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

async function connect(port) {
  for (;;) {
    const browser = await puppeteer
      .connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null })
      .catch(() => sleep(5).then(() => null));
    if (browser) return browser;
  }
}

/** The page of the window labelled `label` once its view is built (and it is visible, if asked). */
async function pageWhere(browser, label, { visible = false } = {}) {
  for (;;) {
    for (const page of await browser.pages()) {
      const found = await page
        .evaluate(
          (wanted, mustShow) =>
            window.daystack?.label === wanted &&
            document.documentElement.dataset.view === wanted &&
            (!mustShow || document.visibilityState === 'visible'),
          label,
          visible,
        )
        .catch(() => false);
      if (found) return page;
    }
    await sleep(5);
  }
}

/** Asks the host, through the dock's page, to show or hide a tool window (retried until it exists). */
async function setShown(dock, label, shown) {
  const operation = shown ? 'window_show' : 'window_hide';
  for (;;) {
    const done = await dock
      .evaluate((op, l) => window.daystack.platform(op, { label: l }).then(() => true), operation, label)
      .catch(() => false);
    if (done) return;
    await sleep(20);
  }
}

/** The app started with its debugging port and `env`, each tool window shown once and hidden again. */
async function startWithToolWindowsShownOnce(display, env) {
  const port = await freePort();
  const program = await start(display, app, [], { debugPort: port, env });
  const browser = await connect(port);
  const dock = await pageWhere(browser, 'main');
  for (const label of TOOL_WINDOWS) {
    await setShown(dock, label, true);
    await pageWhere(browser, label, { visible: true });
    await setShown(dock, label, false);
  }
  return { program, browser, dock };
}

/** PSS after the tool windows were shown once and hidden: past the discard delay, or kept live. */
async function steadyMemory(display, { discarded = true } = {}) {
  const env = discarded ? { DAYSTACK_DISCARD_AFTER_MS: String(DISCARD_AFTER_MS) } : {};
  const { program, browser } = await startWithToolWindowsShownOnce(display, env);
  try {
    browser.disconnect();
    await sleep(DISCARD_AFTER_MS + IDLE_MS);
    return await treePss(program.child.pid);
  } finally {
    await program.stop();
  }
}

/** Milliseconds from asking to show the hidden memo window until its page is built and visible. */
async function showTime(display, { discarded }) {
  const env = discarded ? { DAYSTACK_DISCARD_AFTER_MS: String(DISCARD_AFTER_MS) } : {};
  const { program, browser, dock } = await startWithToolWindowsShownOnce(display, env);
  try {
    await sleep(DISCARD_AFTER_MS + 2000);
    const before = performance.now();
    await setShown(dock, 'memo', true);
    await pageWhere(browser, 'memo', { visible: true });
    return performance.now() - before;
  } finally {
    browser.disconnect();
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

  const steadyMemoryRuns = [];
  const keptLive = [];
  const steadyBare = [];
  for (let run = 0; run < MEMORY_RUNS; run++) {
    steadyMemoryRuns.push((await steadyMemory(screen.display)).bytes);
    keptLive.push((await steadyMemory(screen.display, { discarded: false })).bytes);
    steadyBare.push((await idleMemory(screen.display, bare, ['--pages', '4'])).bytes);
  }
  report(
    'idle memory in the steady state (PSS; tool windows shown once, hidden past the discard delay)',
    steadyMemoryRuns,
    steadyBare,
    'MB',
    (v) => (v / 1e6).toFixed(0),
  );
  console.log(`  the same with the pages kept live (no discard): ${(median(keptLive) / 1e6).toFixed(0)} MB`);

  const fromDiscarded = [];
  const fromLive = [];
  for (let run = 0; run < SHOW_RUNS; run++) {
    fromDiscarded.push(await showTime(screen.display, { discarded: true }));
    fromLive.push(await showTime(screen.display, { discarded: false }));
  }
  console.log(
    `showing a hidden tool window until its view is built: given up ${median(fromDiscarded).toFixed(0)} ms ` +
      `(min ${Math.min(...fromDiscarded).toFixed(0)}, max ${Math.max(...fromDiscarded).toFixed(0)}), ` +
      `live ${median(fromLive).toFixed(0)} ms (min ${Math.min(...fromLive).toFixed(0)}, max ${Math.max(...fromLive).toFixed(0)}) ` +
      `over ${SHOW_RUNS} alternated runs`,
  );
} finally {
  await screen.stop();
}
