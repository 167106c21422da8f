// Runs the real executable under a virtual display and drives its pages through
// Qt WebEngine's remote debugging port.
import { spawn, execFile } from 'node:child_process';
import { rmSync } from 'node:fs';
import { access, copyFile, mkdir, mkdtemp, rm, readFile, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';
import { promisify } from 'node:util';
import puppeteer from 'puppeteer-core';

export const run = promisify(execFile);
export const executable = process.env.DAYSTACK_EXECUTABLE;
if (!executable) throw new Error('DAYSTACK_EXECUTABLE must name the built executable');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Folders a test made for its own content, removed when its process ends however it ends.
const madeFolders = new Set();
process.on('exit', () => {
  for (const folder of madeFolders) rmSync(folder, { recursive: true, force: true });
});

/**
 * Counts a page's calls to the host by command from now on, through the web channel's own
 * transport; yields how many calls of a command it has made so far.
 */
export async function countHostCalls(page) {
  await page.evaluate(() => {
    const transport = window.qt.webChannelTransport;
    const send = transport.send.bind(transport);
    window.hostCalls = {};
    transport.send = (message) => {
      const command = JSON.parse(message).args?.[1];
      if (typeof command === 'string') window.hostCalls[command] = (window.hostCalls[command] ?? 0) + 1;
      send(message);
    };
  });
  return (command) => page.evaluate((name) => window.hostCalls[name] ?? 0, command);
}

/** A fresh folder in the system's temporary folder, removed when the test process ends. */
export async function temporaryFolder(prefix) {
  const folder = await mkdtemp(join(tmpdir(), prefix));
  madeFolders.add(folder);
  return folder;
}

/** Polls `probe` until it yields something truthy; fails after `timeoutMs`. */
export async function waitFor(probe, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const exitOf = (child) =>
  child.exitCode !== null || child.signalCode !== null ? Promise.resolve() : new Promise((r) => child.once('exit', r));

async function stopProcess(child) {
  child.kill();
  await exitOf(child);
}

/** Xvfb (1920×1080) with trayer as its system tray. */
export async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  const display = `:${number}`;
  await waitFor(async () => (await x11(display, 'xdpyinfo')) !== null, 'the display');

  // The tray: started again if it gives up while the display settles.
  let tray;
  let trayLog = '';
  await waitFor(async () => {
    if (!tray || tray.exitCode !== null || tray.signalCode !== null) {
      tray = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height', '24'], {
        env: { ...process.env, DISPLAY: display },
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      tray.stderr.on('data', (chunk) => (trayLog += chunk));
      return false;
    }
    return (await x11(display, 'xdotool', 'search', '--classname', 'panel')) !== null;
  }, 'the system tray').catch(async (error) => {
    if (tray) await stopProcess(tray);
    await stopProcess(xvfb);
    throw new Error(`${error.message}; trayer said: ${trayLog.trim() || 'nothing'}`);
  });
  return {
    display,
    async stop() {
      await stopProcess(tray);
      await stopProcess(xvfb);
    },
  };
}

/** A private D-Bus daemon (with the session bus's open rules) and its address. */
async function startBusDaemon() {
  // Its complaints (it may not raise its file limit without root) would only clutter the output.
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { bus, address };
}

/** Lines a stand-in writes on its stdout, each handed to `onLine` as it comes. */
function readLines(child, onLine) {
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n')) {
      onLine(text.slice(0, end));
      text = text.slice(end + 1);
    }
  });
}

/**
 * A private session bus, and on it (unless `service` is false) the stand-in for the
 * desktop's notification service (tests/fake_notification_server; `actions: false` makes
 * it one that cannot show actions). Give the app `env` to put it on this bus.
 */
export async function startSessionBus({ service = true, actions = true } = {}) {
  const { bus, address } = await startBusDaemon();
  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  const notifications = [];
  let stand;
  if (service) {
    const program = join(dirname(executable), 'tests', 'fake_notification_server');
    stand = spawn(program, actions ? [] : ['--no-actions'], {
      env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    readLines(stand, (line) => notifications.push(JSON.parse(line)));
    await waitFor(() => notifications.some((line) => line.ready), 'the notification service');
    notifications.splice(0);
  }
  return {
    env,
    /** Every Notify the service received, oldest first. */
    notifications,
    /** Plays the person choosing an action of notification `id` (`default` is a click on it). */
    act: (id, key) => stand.stdin.write(`action ${id} ${key}\n`),
    async stop() {
      if (stand) await stopProcess(stand);
      await stopProcess(bus);
    },
  };
}

/**
 * A private bus in the place of the system bus, with logind's stand-in on it
 * (tests/fake_logind). Give the app `env` to put it on this bus. `send(line)` plays the
 * machine ("sleep false": logind tells of a wake; "impostor false": another connection
 * sends the same signal) and resolves once the bus has passed the signal on.
 */
export async function startSystemBus() {
  const { bus, address } = await startBusDaemon();
  const env = { DBUS_SYSTEM_BUS_ADDRESS: address };
  const stand = spawn(join(dirname(executable), 'tests', 'fake_logind'), [], {
    env: { ...process.env, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const answers = [];
  readLines(stand, (line) => answers.push(line));
  // Each line the stand-in answers, waited for as a state: one that dies says nothing more.
  const answer = (at, what) => waitFor(() => answers[at], what);
  const ready = await answer(0, "logind's stand-in").catch(async (error) => {
    await stopProcess(stand);
    await stopProcess(bus);
    throw error;
  });
  if (ready !== 'ready') throw new Error("logind's stand-in did not start");
  return {
    env,
    async send(line) {
      const at = answers.length;
      stand.stdin.write(`${line}\n`);
      if ((await answer(at, `"${line}" sent`)) !== 'sent')
        throw new Error(`logind's stand-in could not send "${line}"`);
    },
    async stop() {
      await stopProcess(stand);
      await stopProcess(bus);
    },
  };
}

/** Runs an X11 tool on the display; its output, or null when it fails. */
export async function x11(display, tool, ...args) {
  try {
    const { stdout } = await run(tool, args, { env: { ...process.env, DISPLAY: display } });
    return stdout;
  } catch {
    return null;
  }
}

/**
 * Moves the real pointer and waits until it is there. xdotool's --sync waits for the
 * pointer to move, so one already at the point would hold it up for 15 s.
 */
export async function movePointer(display, x, y) {
  const at = (await x11(display, 'xdotool', 'getmouselocation', '--shell')) ?? '';
  const there = Number(at.match(/^X=(\d+)/m)?.[1]) === x && Number(at.match(/^Y=(\d+)/m)?.[1]) === y;
  await x11(display, 'xdotool', 'mousemove', ...(there ? [] : ['--sync']), String(x), String(y));
}

/** The X11 titles of the windows, by label. */
export const TITLES = {
  main: '독',
  calendar: '캘린더',
  memo: '메모',
  project: '프로젝트 문서',
  restore: '백업에서 복원',
  search: '검색',
};

/**
 * Starts the app from a copy of the executable in a fresh folder, with its own
 * configuration folder, and waits until the dock's page has built its view.
 * `seed` holds documents to put in place first: { store: { memo: {...} }, config: { dock: {...} } }.
 * `env` adds to the app's environment or overrides it; a variable set to undefined is left out.
 * `user` ({ uid, gid }) runs the app as that user; the folders it needs must be theirs.
 * `program` is the executable to run (another build, for a benchmark's baseline).
 */
export async function launchApp(
  display,
  { appDir, configHome, seed = {}, env: extraEnv = {}, user = {}, program = executable } = {},
) {
  appDir ??= await mkdtemp(join(tmpdir(), 'daystack-app-'));
  configHome ??= await mkdtemp(join(tmpdir(), 'daystack-config-'));
  // Reminders are off unless a test turns them on: a reminder due while another test runs
  // would put a message on the screen it clicks.
  const settings = join(configHome, 'com.tidewell.app', 'reminder_settings.json');
  const remindersOff = await access(settings).then(
    () => ({}),
    () => ({ reminder_settings: { enabled: false } }),
  );
  for (const [folder, documents] of [
    [join(appDir, 'data'), seed.store ?? {}],
    [join(configHome, 'com.tidewell.app'), { ...remindersOff, ...seed.config }],
  ]) {
    for (const [name, value] of Object.entries(documents)) {
      await mkdir(folder, { recursive: true });
      await writeFile(join(folder, `${name}.json`), JSON.stringify(value, null, 2));
    }
  }
  const exe = join(appDir, 'daystack');
  await copyFile(program, exe).catch((error) => {
    if (error.code !== 'ETXTBSY') throw error;
  });
  await run('chmod', ['+x', exe]);
  const port = await freePort();
  const env = environment(display, configHome, port, extraEnv);
  const child = spawn(exe, [], { cwd: appDir, env, stdio: ['ignore', 'ignore', 'pipe'], ...user });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));

  const giveUp = (error) => {
    child.kill('SIGKILL');
    throw new Error(`${error.message}\napp's stderr:\n${stderr}`);
  };
  const browser = await waitFor(
    () => puppeteer.connect({ browserURL: `http://127.0.0.1:${port}`, defaultViewport: null }),
    'the debugging port',
  ).catch(giveUp);
  const app = {
    child,
    exited,
    appDir,
    configHome,
    display,
    browser,
    get stderr() {
      return stderr;
    },
    /** The page of the window with this label, once its view is built. */
    async page(label, timeoutMs = 15000) {
      return waitFor(
        async () => {
          for (const page of await browser.pages()) {
            const view = await page
              .evaluate(() => (window.daystack && document.documentElement.dataset.view ? window.daystack.label : null))
              .catch(() => null);
            if (view === label) return page;
          }
          return null;
        },
        `the ${label} window`,
        timeoutMs,
      );
    },
    /** Launches the same program again, as a user would; resolves with its exit status. */
    async launchAgain() {
      const second = spawn(exe, [], {
        cwd: appDir,
        env: environment(display, configHome, await freePort(), extraEnv),
        stdio: 'ignore',
        ...user,
      });
      return new Promise((resolve) => second.on('exit', (code, signal) => resolve(code ?? signal)));
    },
    /** The X11 id of the app's window with this title, or null while it has none. */
    async findWindowId(title) {
      const ids = (await x11(display, 'xdotool', 'search', '--pid', String(child.pid))) ?? '';
      for (const id of ids.split(/\s+/).filter(Boolean)) {
        const name = await x11(display, 'xdotool', 'getwindowname', id);
        if (name?.trim() === title) return id;
      }
      return null;
    },
    async windowId(title) {
      return waitFor(() => this.findWindowId(title), `the X11 window "${title}"`);
    },
    /** A stored document as it is on disk now (parsed), or null when there is none. */
    async storeDocument(name) {
      return readFile(join(appDir, 'data', `${name}.json`), 'utf8').then(JSON.parse, () => null);
    },
    async configDocument(name) {
      return readFile(join(configHome, 'com.tidewell.app', `${name}.json`), 'utf8').then(JSON.parse, () => null);
    },
    /**
     * X11 facts of the window with this label. A window that was never shown has no
     * X11 window yet: it counts as hidden.
     */
    async window(label) {
      const id = await this.findWindowId(TITLES[label]);
      return id ? windowFacts(display, id) : { viewable: false, states: [] };
    },
    /** Clicks an element of a window's page with the real pointer, as a person would. */
    async click(label, selector, { button = 1, repeat = 1 } = {}) {
      const page = await this.page(label);
      const rect = await waitFor(
        () =>
          page.evaluate((s) => {
            const r = document.querySelector(s)?.getBoundingClientRect();
            return r && r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
          }, selector),
        `${selector} in ${label}`,
      );
      const facts = await this.window(label);
      const x = Math.round(facts.x + rect.x);
      const y = Math.round(facts.y + rect.y);
      await movePointer(display, x, y);
      await x11(display, 'xdotool', 'click', '--repeat', String(repeat), '--delay', '40', String(button));
    },
    /** Drags one element of a page onto the place of another with the real pointer. */
    async drag(label, fromSelector, toSelector) {
      const page = await this.page(label);
      const centre = (selector) =>
        page.evaluate((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return { x: r.x + r.width / 2, y: r.y + r.height / 2, top: r.y };
        }, selector);
      const facts = await this.window(label);
      const from = await centre(fromSelector);
      const to = await centre(toSelector);
      const x = String(Math.round(facts.x + from.x));
      await movePointer(display, Number(x), Math.round(facts.y + from.y));
      await x11(display, 'xdotool', 'mousedown', '1');
      const steps = 8;
      const targetY = to.y < from.y ? to.top + 2 : to.y + 4;
      for (let i = 1; i <= steps; i++) {
        const y = from.y + ((targetY - from.y) * i) / steps;
        await x11(display, 'xdotool', 'mousemove', x, String(Math.round(facts.y + y)));
        await sleep(50);
      }
      await sleep(200);
      await x11(display, 'xdotool', 'mouseup', '1');
    },
    /**
     * Picks the n-th item (from 1) of the native popup menu that is open now; a negative n
     * counts from the end (-1: the last), as Up from no item starts at the last one.
     */
    async chooseMenuItem(n) {
      await waitFor(async () => (await this.popupWindows()).length > 0, 'a popup menu');
      await sleep(150);
      const keys = [...Array(Math.abs(n)).fill(n > 0 ? 'Down' : 'Up'), 'Return'];
      await x11(display, 'xdotool', 'key', '--delay', '60', ...keys);
    },
    /** Visible windows of the app that are not labelled windows (menus, the tray icon). */
    async popupWindows() {
      const ids = ((await x11(display, 'xdotool', 'search', '--onlyvisible', '--pid', String(child.pid))) ?? '')
        .split(/\s+/)
        .filter(Boolean);
      const result = [];
      for (const id of ids) {
        const name = ((await x11(display, 'xdotool', 'getwindowname', id)) ?? '').trim();
        const facts = await windowFacts(display, id);
        if (!Object.values(TITLES).includes(name) && facts.width > 40) result.push({ id, name, ...facts });
      }
      return result;
    },
    /** Answers the file dialog titled `title` (Qt's own) with a path typed into its name field. */
    async answerFileDialog(title, path) {
      const id = await this.windowId(title);
      await x11(display, 'xdotool', 'windowactivate', '--sync', id);
      await sleep(300);
      await x11(display, 'xdotool', 'key', '--delay', '40', 'ctrl+a');
      await x11(display, 'xdotool', 'type', '--delay', '30', path);
      await x11(display, 'xdotool', 'key', '--delay', '40', 'Return');
      await waitFor(async () => !(await this.findWindowId(title)), `the dialog "${title}" to close`);
    },
    /** Opens the tray icon's menu with a right click. */
    async openTrayMenu() {
      const icon = await this.trayIcon();
      await movePointer(display, icon.x + 5, icon.y + 5);
      await x11(display, 'xdotool', 'click', '3');
      return waitFor(async () => (await this.popupWindows())[0], 'the tray menu');
    },
    /** The tray icon: the app's small window embedded in the system tray. */
    async trayIcon() {
      return waitFor(async () => {
        const ids = ((await x11(display, 'xdotool', 'search', '--pid', String(child.pid))) ?? '').split(/\s+/);
        for (const id of ids.filter(Boolean)) {
          const facts = await windowFacts(display, id);
          if (facts.viewable && facts.width <= 32 && facts.height <= 32 && facts.width > 1) return { id, ...facts };
        }
        return null;
      }, 'the tray icon');
    },
    async stop() {
      browser.disconnect();
      if (child.exitCode === null) child.kill('SIGKILL');
      await exited;
      await rm(appDir, { recursive: true, force: true });
      await rm(configHome, { recursive: true, force: true });
    },
  };
  await app.page('main').catch((error) => {
    browser.disconnect();
    giveUp(error);
  });
  return app;
}

/**
 * One app on its own virtual display for the tests of a suite: started before them,
 * stopped after. `onStarted` receives the running app.
 */
export function appSession(options, onStarted) {
  let screen;
  let app;
  before(async () => {
    screen = await startDisplay();
    app = await launchApp(screen.display, options);
    await onStarted(app);
  });
  after(async () => {
    await app?.stop();
    await screen?.stop();
  });
}

function environment(display, configHome, port, extra = {}) {
  return {
    ...process.env,
    DISPLAY: display,
    XDG_CONFIG_HOME: configHome,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
    ...extra,
  };
}

/** Waits until the window labelled `label` is shown (or hidden) on the X11 screen. */
/** The app's page processes: Chromium forks each one from a zygote, whose arguments it keeps. */
export async function pageProcesses(app) {
  const { stdout } = await run('ps', ['-e', '-o', 'pid=,ppid=,args=']);
  const rows = stdout
    .trim()
    .split('\n')
    .map((line) => line.trim().match(/^(\d+)\s+(\d+)\s+(.*)$/))
    .filter(Boolean)
    .map(([, pid, ppid, args]) => ({ pid: Number(pid), ppid: Number(ppid), args }));
  const tree = new Set([app.child.pid]);
  for (let grown = true; grown;) {
    grown = false;
    for (const row of rows) {
      if (tree.has(row.ppid) && !tree.has(row.pid)) {
        tree.add(row.pid);
        grown = true;
      }
    }
  }
  const zygotes = new Set(rows.filter((row) => row.ppid === app.child.pid && row.args.includes('--type=zygote')));
  const zygotePids = new Set([...zygotes].map((row) => row.pid));
  return rows.filter((row) => tree.has(row.pid) && zygotePids.has(row.ppid)).map((row) => row.pid);
}

export const waitVisible = (app, label, expected) =>
  waitFor(async () => (await app.window(label)).viewable === expected, `${label} ${expected ? 'shown' : 'hidden'}`);

/** Shows a tool window with its dock button, unless it is showing already. */
export async function showFromDock(app, label) {
  if ((await app.window(label)).viewable) return;
  await app.click('main', `[data-label="${label}"]`);
  await waitVisible(app, label, true);
}

/** Adds an all-day item on the selected day through the editor, typing as a person would. */
export async function addCalendarItem(app, title) {
  await app.click('calendar', '.cal-add');
  const page = await app.page('calendar');
  await waitFor(
    () => page.evaluate(() => document.activeElement?.classList.contains('cal-editor-title')),
    'the editor',
  );
  await x11(app.display, 'xdotool', 'type', '--delay', '30', title);
  await app.click('calendar', '.cal-editor-save');
  await waitFor(() => page.evaluate(() => document.querySelector('.cal-backdrop').hidden), 'the editor to close');
}

/** What X11 says of a window: position, size, map state and EWMH/Motif properties. */
export async function windowFacts(display, id) {
  const info = (await x11(display, 'xwininfo', '-id', id)) ?? '';
  const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
  const props = (await x11(display, 'xprop', '-id', id)) ?? '';
  const motif = props
    .match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/)?.[1]
    .split(',')
    .map((v) => Number(v.trim()));
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    viewable: /Map State:\s+IsViewable/.test(info),
    states: props.match(/_NET_WM_STATE\(ATOM\) = (.*)/)?.[1].split(/,\s*/) ?? [],
    // Motif hints: flags, functions, decorations. Decorations are meant only when flag 2 is set.
    decorated: !motif || (motif[0] & 2) === 0 || motif[2] !== 0,
  };
}

export async function focusedWindow(display) {
  return (await x11(display, 'xdotool', 'getwindowfocus'))?.trim() ?? null;
}

export { puppeteer, readFile };

/** Everyday Markdown of about `bytes` bytes (UTF-8): headings, paragraphs, lists, tasks, quotes, code and tables. */
export function largeMarkdown(bytes) {
  const block = (i) =>
    [
      `## 구역 ${i}`,
      `문단 ${i}: 오늘 할 일을 정리합니다. *강조*와 **굵게**, \`inline code\`, [링크](https://example.com/${i}).`,
      '- 첫째 항목\n- 둘째 항목\n  - 안쪽 항목',
      '- [ ] 할 일\n- [x] 끝난 일',
      '> 인용문 한 줄과\n> 또 한 줄',
      '```js\nfunction add(a, b) {\n  return a + b;\n}\n```',
      '| 이름 | 값 |\n| --- | --- |\n| a | 1 |\n| b | 2 |',
      '',
    ].join('\n\n');
  let text = '# 큰 문서\n\n';
  for (let i = 0; Buffer.byteLength(text) < bytes; i++) text += block(i);
  return text;
}
