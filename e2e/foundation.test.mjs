import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { join } from 'node:path';
import { appSession, focusedWindow, readFile, waitFor, windowFacts } from './harness.mjs';

describe('application start-up', () => {
  let app;
  appSession({}, (started) => (app = started));

  it('starts with the dock window only, frameless, on top and out of the taskbar', async () => {
    const facts = await windowFacts(app.display, await app.windowId('독'));
    assert.equal(facts.viewable, true);
    assert.ok(facts.states.includes('_NET_WM_STATE_ABOVE'), facts.states.join());
    assert.ok(facts.states.includes('_NET_WM_STATE_SKIP_TASKBAR'), facts.states.join());
    assert.equal(facts.decorated, false);
    // The dock's page creates the tool windows itself, hidden, once it has started.
    const labels = async () => {
      const found = [];
      for (const page of await app.browser.pages()) found.push(await page.evaluate(() => window.daystack?.label));
      return found.sort();
    };
    await waitFor(async () => (await labels()).length === 5, 'the tool windows and the search window');
    assert.deepEqual(await labels(), ['calendar', 'main', 'memo', 'project', 'search']);
    for (const label of ['calendar', 'memo', 'project', 'search']) {
      assert.equal((await app.window(label)).viewable, false, label);
    }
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
    for (const label of ['calendar', 'memo', 'project']) assert.equal((await app.window(label)).viewable, false, label);
  });
});
