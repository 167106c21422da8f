// Two computers sharing their content folder, played by two apps on one display: each
// app with its own configuration and data folders; the memo window as a person uses it,
// and the memo document in a content folder.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchApp, temporaryFolder } from './harness.mjs';

/**
 * One computer using `folder` as its content folder; backups and everything else of its
 * own go to its own data folder. Its dock on `side`, so that the two apps' windows do not
 * overlap. `env` and `config` add to its environment and its configuration documents.
 */
export async function launchComputer(display, folder, side, env = {}, config = {}) {
  return launchApp(display, {
    seed: { config: { content_folder: { path: folder }, dock: { side }, ...config } },
    env: { XDG_DATA_HOME: await temporaryFolder('daystack-data-'), ...env },
  });
}

export const tab = (id, title, content) => ({ id, title, color: '#5b8def', content, pinned: false });

export const readDocument = (folder, name) =>
  readFile(join(folder, `${name}.json`), 'utf8').then(JSON.parse, () => null);

export const savedText = async (folder, id) =>
  (await readDocument(folder, 'memo'))?.tabs.find((t) => t.id === id)?.content ?? null;

/** What a memo window shows. */
export const memoShown = (page) =>
  page.evaluate(() => ({
    tabs: [...document.querySelectorAll('.memo-tab')].map((t) => t.querySelector('.memo-tab-title').textContent),
    text: document.querySelector('.memo-text').value,
  }));

export async function selectTab(page, id) {
  await page.evaluate((tabId) => document.querySelector(`.memo-tab[data-id="${tabId}"]`).click(), id);
}

/** Types at an offset of the open tab's text, as a person would after clicking there. */
export async function typeAt(page, offset, text) {
  await page.focus('.memo-text');
  await page.evaluate((at) => document.querySelector('.memo-text').setSelectionRange(at, at), offset);
  await page.keyboard.type(text);
}

/** Types `text` over line `index` of the open tab's text, as a person selecting the line would. */
export async function replaceLine(page, index, text) {
  await page.focus('.memo-text');
  await page.evaluate((at) => {
    const area = document.querySelector('.memo-text');
    const lines = area.value.split('\n');
    const start = lines.slice(0, at).join('\n').length + (at > 0 ? 1 : 0);
    area.setSelectionRange(start, start + lines[at].length);
  }, index);
  await page.keyboard.type(text);
}
