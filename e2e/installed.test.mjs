// The app away from its build folder. A copy in a folder its user cannot write (as an
// installed one in /usr/bin) keeps the content in the user's data folder; a portable copy
// keeps it beside itself. The tray's "로그인할 때 시작" writes and removes the user's
// XDG autostart entry, and its check mark follows the entry on disk.
import assert from 'node:assert/strict';
import { chmod, chown, copyFile, mkdtemp, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { executable, launchApp, run, showFromDock, startDisplay, waitFor } from './harness.mjs';

// CI runs as root, whom no folder refuses: the app then runs as `nobody`. Anyone else is
// refused by a folder's mode already.
async function unprivilegedUser() {
  if (process.getuid() !== 0) return {};
  const id = async (flag) => Number((await run('id', [flag, 'nobody'])).stdout.trim());
  return { uid: await id('-u'), gid: await id('-g') };
}

/** A fresh folder the app's user owns. */
async function userFolder(user, prefix) {
  const folder = await mkdtemp(join(tmpdir(), prefix));
  if (user.uid !== undefined) await chown(folder, user.uid, user.gid);
  return folder;
}

/** A folder holding a copy of the executable that its user may run but not write into. */
async function readOnlyAppFolder() {
  const appDir = await mkdtemp(join(tmpdir(), 'daystack-app-'));
  await copyFile(executable, join(appDir, 'daystack'));
  await chmod(join(appDir, 'daystack'), 0o755);
  await chmod(appDir, 0o555);
  return appDir;
}

const exists = (path) =>
  stat(path).then(
    () => true,
    () => false,
  );

/** Types into the memo window as a person would and waits until it is stored at `file`. */
async function typeMemo(app, text, file) {
  await showFromDock(app, 'memo');
  await app.click('memo', '.memo-text');
  const memo = await app.page('memo');
  await memo.keyboard.type(text);
  await waitFor(
    async () => (await readFile(file, 'utf8').catch(() => '')).includes(text),
    `"${text}" stored in ${file}`,
  );
}

// "로그인할 때 시작" is the item just before "종료", the last.
async function chooseLoginStart(app) {
  const menu = await app.openTrayMenu();
  await app.chooseMenuItem(-2);
  return menu;
}

/**
 * One app on its own display for the tests of a suite, run as the unprivileged user with
 * config, data and home folders of their own; `appFolder(user)` makes the app's folder.
 */
function userSession(appFolder) {
  const session = {};
  before(async () => {
    session.screen = await startDisplay();
    const user = (session.user = await unprivilegedUser());
    session.dataHome = await userFolder(user, 'daystack-data-');
    session.home = await userFolder(user, 'daystack-home-');
    session.app = await launchApp(session.screen.display, {
      appDir: await appFolder(user),
      configHome: await userFolder(user, 'daystack-config-'),
      env: { XDG_DATA_HOME: session.dataHome, HOME: session.home, XDG_RUNTIME_DIR: undefined },
      user,
    });
  });
  after(async () => {
    // A read-only app folder is taken back by its owner to be removed.
    if (session.app) await chmod(session.app.appDir, 0o755);
    await session.app?.stop();
    await session.screen?.stop();
    for (const folder of [session.dataHome, session.home]) {
      if (folder) await rm(folder, { recursive: true, force: true });
    }
  });
  return session;
}

describe('an executable in a folder its user cannot write', () => {
  const session = userSession(readOnlyAppFolder);

  it('keeps the content, and its backups, in $XDG_DATA_HOME/daystack', async () => {
    const { app, dataHome, user } = session;
    const store = join(dataHome, 'daystack');
    await typeMemo(app, '설치본 메모', join(store, 'memo.json'));
    // The first save over a stored document keeps the stored one.
    await typeMemo(app, ' 하나 더', join(store, 'memo.json'));
    assert.ok((await readdir(join(store, 'backups', 'memo'))).length > 0);
    assert.equal(await exists(join(app.appDir, 'data')), false);
    // Written by the app's own user, not by a test that could write anywhere.
    if (user.uid !== undefined) assert.equal((await stat(join(store, 'memo.json'))).uid, user.uid);
  });

  it('starts at login once the tray item is ticked, its check mark following the entry on disk', async () => {
    const { app } = session;
    const entry = join(app.configHome, 'autostart', 'daystack.desktop');
    await chooseLoginStart(app);
    await waitFor(() => exists(entry), 'the autostart entry');
    const text = await readFile(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\nType=Application\n/);
    assert.equal(text.match(/^Exec=(.*)$/m)[1], `"${join(app.appDir, 'daystack')}"`);
    await run('desktop-file-validate', [entry]);

    // Removed by hand: the item shows unchecked, so choosing it turns starting at login on again.
    await rm(entry);
    await chooseLoginStart(app);
    await waitFor(() => exists(entry), 'the autostart entry written again');

    // Shown checked now, so choosing it turns it off.
    await chooseLoginStart(app);
    await waitFor(async () => !(await exists(entry)), 'the autostart entry removed');
    assert.deepEqual(await readdir(join(app.configHome, 'autostart')), []);
  });

  it('tells of an entry it cannot write with a tray message and keeps running', async () => {
    const { app, user } = session;
    const autostart = join(app.configHome, 'autostart');
    await rm(autostart, { recursive: true, force: true });
    // A file where the autostart folder belongs.
    await writeFile(autostart, 'not a folder');
    if (user.uid !== undefined) await chown(autostart, user.uid, user.gid);
    const menu = await chooseLoginStart(app);
    // The message is a window of its own beside the tray (Qt's balloon, with no notification service).
    await waitFor(async () => (await app.popupWindows()).some((window) => window.id !== menu.id), 'the tray message');
    assert.equal(app.child.exitCode, null);
    await showFromDock(app, 'calendar');
  });
});

describe('a portable copy', () => {
  const session = userSession((user) => userFolder(user, 'daystack-app-'));

  it('keeps the content in data beside itself', async () => {
    const { app, dataHome } = session;
    await typeMemo(app, '들고 다니는 메모', join(app.appDir, 'data', 'memo.json'));
    assert.deepEqual(await readdir(dataHome), []);
  });
});
