import { connectHost, type Host } from './host';
import { buildDock } from './dock';

type ViewBuilder = (root: HTMLElement, host: Host) => Promise<void> | void;

/** The view each window label builds; other labels build nothing. */
const views: Record<string, ViewBuilder> = {
  main: buildDock,
};

declare global {
  interface Window {
    daystack?: Pick<Host, 'label' | 'invoke' | 'platform'>;
  }
}

/** Connects to the host and builds the view of this page's window. */
export async function startUp(doc: Document): Promise<void> {
  const root = doc.getElementById('app');
  if (!root) return;
  const host = await connectHost();
  window.daystack = { label: host.label, invoke: host.invoke, platform: host.platform };
  const build = views[host.label];
  if (!build) return;
  await build(root, host);
  doc.documentElement.dataset.view = host.label;
}
