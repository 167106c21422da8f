// The memo pad's rules: the stored `memo` document, the tab list operations and the
// state a window keeps between its loads and saves. No DOM and no host calls here.
import type { MemoPinChange } from '../shell/events';
import { rovingTarget } from '../shell/roving';

export interface MemoTab {
  id: string;
  title: string;
  color: string;
  content: string;
  pinned: boolean;
}

export interface MemoDocument {
  tabs: MemoTab[];
}

export const DEFAULT_TAB_ID = 'tab-default';
export const NEW_TAB_TITLE = '새 탭';

/** Colours given to new tabs, in turn. */
export const MEMO_PALETTE = [
  '#5b8def',
  '#4caf7d',
  '#e3934a',
  '#e5484d',
  '#8b5cf6',
  '#06b6d4',
  '#ec4899',
  '#eab308',
] as const;

const COLOR = /^#[0-9a-fA-F]{6}$/;

export function defaultTabs(): MemoTab[] {
  return [{ id: DEFAULT_TAB_ID, title: NEW_TAB_TITLE, color: MEMO_PALETTE[0], content: '', pinned: false }];
}

/** The colour of a tab added to a list of `count` tabs. */
export function paletteColor(count: number): string {
  return MEMO_PALETTE[count % MEMO_PALETTE.length];
}

export const newTabId = (nowMs: number) => `tab-${nowMs}`;

/** A rename's outcome: the text without surrounding white space, or the old title when nothing is left. */
export function renamedTitle(oldTitle: string, typed: string): string {
  const title = typed.trim();
  return title === '' ? oldTitle : title;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** One stored tab as the window uses it; entries without a usable id cannot be shown or addressed. */
function tabFrom(stored: unknown): MemoTab | null {
  if (!isObject(stored) || typeof stored.id !== 'string' || stored.id === '') return null;
  return {
    id: stored.id,
    title: typeof stored.title === 'string' && stored.title.trim() !== '' ? stored.title : NEW_TAB_TITLE,
    color: typeof stored.color === 'string' && COLOR.test(stored.color) ? stored.color : MEMO_PALETTE[0],
    content: typeof stored.content === 'string' ? stored.content : '',
    pinned: stored.pinned === true,
  };
}

/**
 * The tabs of a stored `memo` document. `fallback` is true when the document holds no
 * usable tab list, so the default list is shown instead (without being written back).
 */
export function tabsFromDocument(stored: unknown): { tabs: MemoTab[]; fallback: boolean } {
  const tabs = isObject(stored) && Array.isArray(stored.tabs) ? stored.tabs.map(tabFrom) : [];
  const usable = tabs.filter((tab): tab is MemoTab => tab !== null);
  return usable.length > 0 ? { tabs: usable, fallback: false } : { tabs: defaultTabs(), fallback: true };
}

/**
 * The list after deleting `id`, with the tab that becomes active: the one before the
 * deleted active tab, or the new first tab when it was the first. Null when nothing is
 * deleted (the last tab, or an unknown id).
 */
export function deleteTab(
  tabs: readonly MemoTab[],
  activeId: string,
  id: string,
): { tabs: MemoTab[]; activeId: string; removed: MemoTab } | null {
  const index = tabs.findIndex((tab) => tab.id === id);
  if (tabs.length <= 1 || index < 0) return null;
  const rest = tabs.filter((_, i) => i !== index);
  const nextActive = id === activeId ? rest[Math.max(0, index - 1)].id : activeId;
  return { tabs: rest, activeId: nextActive, removed: tabs[index] };
}

/**
 * The tab a key moves to in the strip, from tab `index` of `count`: Left and Right step
 * and wrap around, Home and End go to the ends. Null for any other key.
 */
export const stripKeyTarget = (key: string, index: number, count: number): number | null =>
  rovingTarget(key, index, count, 'horizontal');

/** What an activation request from the dock asks of the window. */
export type Activation = 'ignore' | 'hide' | 'show';

export function activation(tabs: readonly MemoTab[], activeId: string, id: string, visible: boolean): Activation {
  if (!tabs.some((tab) => tab.id === id)) return 'ignore';
  return visible && id === activeId ? 'hide' : 'show';
}

export const pinChangeOf = (tab: MemoTab, pinned = tab.pinned): MemoPinChange => ({
  tabId: tab.id,
  title: tab.title,
  color: tab.color,
  pinned,
});

/**
 * The memo window's working state: its tab list (what it saves), the active tab, and
 * whether saving is allowed. After a failed read the stored document may hold tabs the
 * window has never seen, so nothing is written until a read succeeds.
 */
export class MemoBook {
  tabs: MemoTab[] = defaultTabs();
  activeId: string = DEFAULT_TAB_ID;
  /** False while the stored document could not be read: saving would replace it unseen. */
  canSave = true;
  /** Unpin announcements this window sent that have not come back to it yet, by tab id. */
  private readonly ownUnpins = new Map<string, number>();

  get active(): MemoTab {
    return this.tabs.find((tab) => tab.id === this.activeId) ?? this.tabs[0];
  }

  find(id: string): MemoTab | undefined {
    return this.tabs.find((tab) => tab.id === id);
  }

  document(): MemoDocument {
    return { tabs: this.tabs.map((tab) => ({ ...tab })) };
  }

  /**
   * Takes the outcome of reading the store. Yields whether the working list must be
   * saved now (no document yet) and the pinned tabs to announce to the dock.
   */
  loaded(read: { ok: true; value: unknown } | { ok: false }): { save: boolean; announce: MemoTab[] } {
    if (!read.ok) {
      this.canSave = false;
      return { save: false, announce: [] };
    }
    this.canSave = true;
    if (read.value === null) return { save: true, announce: [] };
    this.tabs = tabsFromDocument(read.value).tabs;
    if (!this.find(this.activeId)) this.activeId = this.tabs[0].id;
    return { save: false, announce: this.tabs.filter((tab) => tab.pinned) };
  }

  /** Takes a merged tab list; the active tab stays active while it is there. */
  adopt(tabs: MemoTab[]): void {
    this.tabs = tabs;
    if (!this.find(this.activeId)) this.activeId = this.tabs[0].id;
  }

  select(id: string): boolean {
    if (id === this.activeId || !this.find(id)) return false;
    this.activeId = id;
    return true;
  }

  /** Renames a tab; yields the tab when its title changed. */
  rename(id: string, typed: string): MemoTab | null {
    const tab = this.find(id);
    if (!tab) return null;
    const title = renamedTitle(tab.title, typed);
    if (title === tab.title) return null;
    tab.title = title;
    return tab;
  }

  setColor(id: string, color: string): MemoTab | null {
    const tab = this.find(id);
    const value = color.toLowerCase();
    if (!tab || !COLOR.test(value) || tab.color.toLowerCase() === value) return null;
    tab.color = value;
    return tab;
  }

  remove(id: string): MemoTab | null {
    const result = deleteTab(this.tabs, this.activeId, id);
    if (!result) return null;
    this.tabs = result.tabs;
    this.activeId = result.activeId;
    if (result.removed.pinned) this.noteOwnUnpin(result.removed.id);
    return result.removed;
  }

  add(nowMs: number): MemoTab {
    // Two adds within one millisecond must still get distinct ids.
    let stamp = nowMs;
    while (this.find(newTabId(stamp))) stamp += 1;
    const tab: MemoTab = {
      id: newTabId(stamp),
      title: NEW_TAB_TITLE,
      color: paletteColor(this.tabs.length),
      content: '',
      pinned: false,
    };
    this.tabs.push(tab);
    this.activeId = tab.id;
    return tab;
  }

  type(content: string): void {
    this.active.content = content;
  }

  togglePin(): MemoTab {
    const tab = this.active;
    tab.pinned = !tab.pinned;
    if (!tab.pinned) this.noteOwnUnpin(tab.id);
    return tab;
  }

  /** An unpin announcement that never went out will not come back either. */
  unpinNotSent(id: string): void {
    this.forgetOwnUnpin(id);
  }

  /**
   * A pin change heard from the application's events. Only unpins matter: the dock
   * unpins by rewriting the stored document, and the working list must follow or its
   * next save would pin the tab again. This window's own unpins come back to it too,
   * and are passed over so a quick re-pin is not undone. Yields true when a tab changed.
   */
  heardPinChange(change: MemoPinChange): boolean {
    if (change.pinned) return false;
    if (this.ownUnpins.has(change.tabId)) {
      this.forgetOwnUnpin(change.tabId);
      return false;
    }
    const tab = this.find(change.tabId);
    if (!tab || !tab.pinned) return false;
    tab.pinned = false;
    return true;
  }

  private noteOwnUnpin(id: string): void {
    this.ownUnpins.set(id, (this.ownUnpins.get(id) ?? 0) + 1);
  }

  private forgetOwnUnpin(id: string): void {
    const count = this.ownUnpins.get(id) ?? 0;
    if (count <= 1) this.ownUnpins.delete(id);
    else this.ownUnpins.set(id, count - 1);
  }
}
