// Syncthing as the file-sync engine between two computers played on this one: each
// instance has its own home and one shared folder, talks to the other over 127.0.0.1
// only, and reaches nowhere else (no discovery, relays, NAT, STUN, upgrades, usage or
// crash reports). The tests drive it through its REST interface.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { freePort, run, waitFor } from './harness.mjs';

const FOLDER = 'daystack';
// No upgrades, no default folder, and the engine in the one process started: under its
// monitor process, the engine itself would outlive a kill of the process started.
const ENGINE_ENV = { STNOUPGRADE: '1', STNORESTART: '1', STMONITORED: '1', STNODEFAULTFOLDER: '1' };

const xml = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

// Only the second engine dials the first: two engines dialling each other at once may
// each drop one of the two connections, and then wait out a back-off before trying again.
// What the configuration leaves out is not the engine's usual default (conflict copies would
// be off): the folder says what a folder made in its interface has.
function configXml(self, peer, dials) {
  const device = (d) =>
    `  <device id="${d.id}" name="${d.name}" compression="metadata" introducer="false">
    <address>${d === peer && dials ? `tcp://127.0.0.1:${d.listen}` : 'dynamic'}</address>
    <autoAcceptFolders>false</autoAcceptFolders>
  </device>`;
  return `<configuration version="36">
  <folder id="${FOLDER}" label="${FOLDER}" path="${xml(self.folder)}" type="sendreceive" rescanIntervalS="3600" fsWatcherEnabled="true" fsWatcherDelayS="1" autoNormalize="true">
    <filesystemType>basic</filesystemType>
    <device id="${self.id}"></device>
    <device id="${peer.id}"></device>
    <minDiskFree unit="%">0</minDiskFree>
    <maxConflicts>10</maxConflicts>
    <pullerPauseS>1</pullerPauseS>
  </folder>
${device(self)}
${device(peer)}
  <gui enabled="true" tls="false">
    <address>127.0.0.1:${self.gui}</address>
    <apikey>${self.apiKey}</apikey>
  </gui>
  <options>
    <listenAddress>tcp://127.0.0.1:${self.listen}</listenAddress>
    <globalAnnounceEnabled>false</globalAnnounceEnabled>
    <localAnnounceEnabled>false</localAnnounceEnabled>
    <relaysEnabled>false</relaysEnabled>
    <natEnabled>false</natEnabled>
    <stunKeepaliveStartS>0</stunKeepaliveStartS>
    <startBrowser>false</startBrowser>
    <urAccepted>-1</urAccepted>
    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
    <crashReportingEnabled>false</crashReportingEnabled>
    <minHomeDiskFree unit="%">0</minHomeDiskFree>
    <reconnectionIntervalS>5</reconnectionIntervalS>
  </options>
</configuration>
`;
}

/** One engine's REST interface. */
function rest(engine) {
  return async (method, path) => {
    const response = await fetch(`http://127.0.0.1:${engine.gui}${path}`, {
      method,
      headers: { 'X-API-Key': engine.apiKey },
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
    const text = await response.text();
    return text ? JSON.parse(text) : null;
  };
}

/**
 * Two engines sharing one folder each (`engines[i].folder`, made empty with its folder
 * marker), connected to each other. Call `stop()` in every case: it kills both.
 */
export async function startSyncthingPair(names = ['a', 'b']) {
  const engines = [];
  for (const name of names) {
    const home = await mkdtemp(join(tmpdir(), `daystack-syncthing-${name}-`));
    const folder = join(home, 'content');
    // Syncthing refuses a folder without its marker, lest it read an unmounted disk as emptied.
    await mkdir(join(folder, '.stfolder'), { recursive: true });
    await run('syncthing', ['generate', `--home=${join(home, 'engine')}`, '--no-default-folder'], {
      env: { ...process.env, ...ENGINE_ENV },
    });
    const { stdout } = await run('syncthing', ['serve', `--home=${join(home, 'engine')}`, '--device-id']);
    engines.push({
      name,
      home,
      folder,
      id: stdout.trim(),
      gui: await freePort(),
      listen: await freePort(),
      apiKey: randomUUID(),
    });
  }
  const children = [];
  const killAll = () => children.forEach((child) => child.exitCode === null && child.kill('SIGKILL'));
  // Even when the test process ends without its after hooks.
  process.once('exit', killAll);
  let log = '';
  for (const [i, engine] of engines.entries()) {
    const peer = engines[1 - i];
    await writeFile(join(engine.home, 'engine', 'config.xml'), configXml(engine, peer, i === 1));
    const child = spawn(
      'syncthing',
      [
        'serve',
        `--home=${join(engine.home, 'engine')}`,
        '--no-browser',
        '--no-restart',
        '--no-upgrade',
        '--logflags=0',
      ],
      { env: { ...process.env, ...ENGINE_ENV, HOME: engine.home }, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const keep = (chunk) => (log = (log + `${engine.name}: ${chunk}`).slice(-200000));
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    engine.exited = new Promise((resolve) => child.on('exit', resolve));
    engine.call = rest(engine);
    children.push(child);
  }

  const pair = {
    engines,
    get log() {
      return log;
    },
    /** Both engines look at their folders now, rather than after their watchers' delay; done when they have. */
    async scan() {
      for (const engine of engines) await engine.call('POST', `/rest/db/scan?folder=${FOLDER}`);
    },
    /** Until both engines report the other connected. */
    connected: () =>
      waitFor(
        async () => {
          for (const [i, engine] of engines.entries()) {
            const { connections } = await engine.call('GET', '/rest/system/connections').catch(() => ({}));
            if (!connections?.[engines[1 - i].id]?.connected) return false;
          }
          return true;
        },
        'the two engines connected',
        30000,
      ),
    /** The computers apart (each pauses the other), so that what each writes meanwhile meets later. */
    async pause() {
      for (const [i, engine] of engines.entries()) {
        await engine.call('POST', `/rest/system/pause?device=${engines[1 - i].id}`);
      }
    },
    async resume() {
      for (const [i, engine] of engines.entries()) {
        await engine.call('POST', `/rest/system/resume?device=${engines[1 - i].id}`);
      }
      await pair.connected();
    },
    async stop() {
      killAll();
      process.removeListener('exit', killAll);
      await Promise.all(engines.map((engine) => engine.exited));
      for (const engine of engines) await rm(engine.home, { recursive: true, force: true });
    },
  };
  try {
    await pair.connected();
  } catch (error) {
    await pair.stop();
    throw new Error(`${error.message}\nsyncthing's output:\n${log}`);
  }
  return pair;
}
