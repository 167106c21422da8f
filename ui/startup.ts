import { flushPending } from './shell/debounce';
import { connectHost, listen, setHost, type Host } from './shell/host';
import { readyToDiscard, readyToQuit, viewBuilt } from './shell/platform';
import { installShortcuts } from './shell/shortcuts';
import { installTextFieldMenu } from './shell/text-menu';

type ViewBuilder = (root: HTMLElement) => Promise<void> | void;

/**
 * The view each window label builds; other labels build nothing. Each is loaded on
 * demand, so a window parses only its own view's code (the dock never loads the
 * calendar view or the Markdown renderer).
 */
const views = new Map<string, () => Promise<ViewBuilder>>([
  // The dock's page is never given up: the reminder clock runs there.
  [
    'main',
    () =>
      Promise.all([import('./dock/dock'), import('./reminders/clock')]).then(
        ([dock, reminders]) =>
          async (root: HTMLElement) => {
            await dock.buildDock(root);
            reminders.startReminderClock();
          },
      ),
  ],
  ['calendar', () => import('./calendar/view').then((view) => view.buildCalendarView)],
  ['memo', () => import('./memo/view').then((view) => view.buildMemoView)],
  ['project', () => import('./project/view').then((view) => view.buildProjectView)],
  ['restore', () => import('./restore/view').then((view) => view.buildRestoreView)],
  ['search', () => import('./search/view').then((view) => view.buildSearchView)],
]);

declare global {
  interface Window {
    daystack?: Pick<Host, 'label' | 'invoke' | 'platform'>;
  }
}

/** Connects to the host and builds the view of this page's window. */
export async function startUp(doc: Document): Promise<void> {
  installTextFieldMenu(doc);
  const root = doc.getElementById('app');
  if (!root) return;
  // The host names the window in the page's address as well: its view's code loads while
  // the channel connects. The channel's label is the one that counts.
  const hinted = location.hash.slice(1);
  const early = views.get(hinted)?.();
  early?.catch(() => {});
  const host = await connectHost();
  setHost(host);
  window.daystack = { label: host.label, invoke: host.invoke, platform: host.platform };
  // Before quitting, the host waits for each page to write what it still holds.
  listen('app://quitting', () => void flushPending().finally(() => void readyToQuit().catch(() => {})));
  // A window hidden for long gives its page up; the same flush first, then the host may.
  listen('app://discarding', () => void flushPending().finally(() => void readyToDiscard().catch(() => {})));
  installShortcuts(doc, host.label);
  const load = views.get(host.label);
  if (!load) return;
  doc.documentElement.dataset.label = host.label;
  const build = await (host.label === hinted && early ? early : load());
  await build(root);
  doc.documentElement.dataset.view = host.label;
  // Events held for a page built again after it was given up come now.
  void viewBuilt().catch(() => {});
}
