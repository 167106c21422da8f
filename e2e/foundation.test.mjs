import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { join } from 'node:path';
import { focusedWindow, launchApp, readFile, startDisplay, waitFor, windowFacts } from './harness.mjs';

describe('application start-up', () => {
  let screen;
  let app;
  before(async () => {
    screen = await startDisplay();
    app = await launchApp(screen.display);
  });
  after(async () => {
    await app?.stop();
    await screen?.stop();
  });

  it('starts with only the dock window, frameless, on top and out of the taskbar', async () => {
    const labels = [];
    for (const page of await app.browser.pages()) labels.push(await page.evaluate(() => window.daystack?.label));
    assert.deepEqual(labels, ['main']);

    const facts = await windowFacts(app.display, await app.windowId('독'));
    assert.equal(facts.viewable, true);
    assert.ok(facts.states.includes('_NET_WM_STATE_ABOVE'), facts.states.join());
    assert.ok(facts.states.includes('_NET_WM_STATE_SKIP_TASKBAR'), facts.states.join());
    assert.equal(facts.decorated, false);
    assert.deepEqual([facts.width, facts.height], [64, 800]);
  });

  it('writes a store document through the page and reads it back byte for byte', async () => {
    const page = await app.page('main');
    const value = { tabs: [{ id: 'tab-default', title: '메모', pinned: false }], order: [] };
    const read = await page.evaluate(async (v) => {
      await window.daystack.invoke('write_store', { name: 'memo', value: v });
      return window.daystack.invoke('read_store', { name: 'memo' });
    }, value);
    assert.deepEqual(read, { order: [], tabs: [{ id: 'tab-default', pinned: false, title: '메모' }] });
    const file = await readFile(join(app.appDir, 'data', 'memo.json'), 'utf8');
    assert.equal(
      file,
      '{\n  "order": [],\n  "tabs": [\n    {\n      "id": "tab-default",\n      "pinned": false,\n      "title": "메모"\n    }\n  ]\n}',
    );

    const failures = await page.evaluate(() =>
      Promise.all([
        window.daystack.invoke('read_config', { name: 'a.b' }).catch((message) => message),
        window.daystack.invoke('read_config', {}).catch((message) => message),
        window.daystack.invoke('no_such_command').catch((message) => message),
      ]),
    );
    assert.deepEqual(failures, [
      '잘못된 저장소 이름입니다: a.b',
      'invalid args `name` for command `read_config`: command read_config missing required key name',
      'Command no_such_command not found',
    ]);
  });

  it('hands a second launch to the running copy, which shows and focuses its hidden dock', async () => {
    const page = await app.page('main');
    const dock = await app.windowId('독');
    await page.evaluate(() => window.daystack.platform('window_hide'));
    await waitFor(async () => !(await windowFacts(app.display, dock)).viewable, 'the dock to hide');

    assert.equal(await app.launchAgain(), 0);
    await waitFor(async () => (await windowFacts(app.display, dock)).viewable, 'the dock to show again');
    assert.equal(await page.evaluate(() => window.daystack.platform('window_is_visible')), true);
    await waitFor(async () => (await focusedWindow(app.display)) === dock, 'the dock to take focus');
    assert.equal(app.child.exitCode, null, 'the running copy keeps running');
    const labels = [];
    for (const p of await app.browser.pages()) labels.push(await p.evaluate(() => window.daystack?.label));
    assert.deepEqual(labels, ['main']);
  });
});
