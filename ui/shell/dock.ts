import { h } from './dom';
import type { Host } from './host';

/** The dock window: its panel against the screen edge. */
export function buildDock(root: HTMLElement, _host: Host): void {
  root.replaceChildren(h('nav', { class: 'dock-panel', 'aria-label': '독' }));
}
