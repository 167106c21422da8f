// The dock's rules: its stored layout, pins read from the memo and project documents,
// pin order and pill labels. Pure functions; the view only draws what these yield.
import type { DocPinChange, MemoPinChange } from '../shell/events';
import type { DockSide } from '../shell/geometry';

export interface DockConfig {
  side: DockSide;
  memoPinOrder: string[];
  docPinOrder: string[];
}

export interface MemoPin {
  tabId: string;
  title: string;
  color: string;
}

export interface DocPin {
  key: string;
  projectId: string;
  docId: string;
  projectName: string;
  fileName: string;
}

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const isString = (value: unknown): value is string => typeof value === 'string';

export function defaultDockConfig(): DockConfig {
  return { side: 'left', memoPinOrder: [], docPinOrder: [] };
}

/** Takes what is valid of a stored `dock` document; anything else keeps its default. */
export function parseDockConfig(stored: unknown): DockConfig {
  const config = defaultDockConfig();
  if (!isObject(stored)) return config;
  if (stored.side === 'left' || stored.side === 'right') config.side = stored.side;
  if (Array.isArray(stored.memoPinOrder)) config.memoPinOrder = [...stored.memoPinOrder] as string[];
  if (Array.isArray(stored.docPinOrder)) config.docPinOrder = [...stored.docPinOrder] as string[];
  return config;
}

export const docPinKey = (projectId: string, docId: string) => `${projectId}::${docId}`;

/** Pinned tabs of a stored `memo` document, in tab order. */
export function memoPinsFrom(memo: unknown): MemoPin[] {
  if (!isObject(memo) || !Array.isArray(memo.tabs)) return [];
  return memo.tabs
    .filter((tab): tab is Json => isObject(tab) && tab.pinned === true && isString(tab.id))
    .map((tab) => ({ tabId: tab.id as string, title: String(tab.title ?? ''), color: String(tab.color ?? '') }));
}

/** Pinned documents of a stored `project` document, project by project. */
export function docPinsFrom(project: unknown): DocPin[] {
  if (!isObject(project) || !Array.isArray(project.projects)) return [];
  const pins: DocPin[] = [];
  for (const item of project.projects) {
    if (!isObject(item) || !isString(item.id) || !Array.isArray(item.docs)) continue;
    for (const doc of item.docs) {
      if (!isObject(doc) || doc.pinned !== true || !isString(doc.id)) continue;
      pins.push({
        key: docPinKey(item.id, doc.id),
        projectId: item.id,
        docId: doc.id,
        projectName: String(item.name ?? ''),
        fileName: String(doc.name ?? ''),
      });
    }
  }
  return pins;
}

/**
 * Pins in the user's arranged order: a stable sort by the key's place in `order`; keys
 * not in it come after all that are, in arrival order.
 */
export function orderPins<T>(pins: readonly T[], keyOf: (pin: T) => string, order: readonly string[]): T[] {
  const rank = new Map<string, number>();
  order.forEach((key, index) => {
    if (!rank.has(key)) rank.set(key, index);
  });
  const place = (pin: T) => rank.get(keyOf(pin)) ?? Number.POSITIVE_INFINITY;
  return pins
    .map((pin, arrival) => ({ pin, arrival }))
    .sort((a, b) => place(a.pin) - place(b.pin) || a.arrival - b.arrival)
    .map(({ pin }) => pin);
}

/**
 * The order of a pin column with `key` moved one place up (step -1) or down (+1), as
 * Alt+Up and Alt+Down do what dragging does; null when it is at that end or not there.
 */
export function movePin(order: readonly string[], key: string, step: -1 | 1): string[] | null {
  const from = order.indexOf(key);
  const to = from + step;
  if (from < 0 || to < 0 || to >= order.length) return null;
  const moved = [...order];
  [moved[from], moved[to]] = [moved[to], moved[from]];
  return moved;
}

/** A pill's label: at most `limit` characters, then "..". */
export function shortLabel(text: string, limit = 3): string {
  const characters = Array.from(text);
  return characters.length > limit ? `${characters.slice(0, limit).join('')}..` : text;
}

/**
 * The `memo` document with the tab unpinned, or null when there is nothing to change
 * (no tabs, or no such tab). Every other part of the document is kept.
 */
export function unpinMemoTab(memo: unknown, tabId: string): Json | null {
  if (!isObject(memo) || !Array.isArray(memo.tabs)) return null;
  const index = memo.tabs.findIndex((tab) => isObject(tab) && tab.id === tabId);
  if (index < 0) return null;
  const tabs = memo.tabs.map((tab, i) => (i === index ? { ...(tab as Json), pinned: false } : tab));
  return { ...memo, tabs };
}

/** The `project` document with the document unpinned, or null when it is not there. */
export function unpinProjectDoc(project: unknown, projectId: string, docId: string): Json | null {
  if (!isObject(project) || !Array.isArray(project.projects)) return null;
  const owner = project.projects.find((item) => isObject(item) && item.id === projectId) as Json | undefined;
  if (!owner || !Array.isArray(owner.docs)) return null;
  if (!owner.docs.some((doc) => isObject(doc) && doc.id === docId)) return null;
  const projects = project.projects.map((item) =>
    item !== owner
      ? item
      : {
          ...owner,
          docs: (owner.docs as unknown[]).map((doc) =>
            isObject(doc) && doc.id === docId ? { ...doc, pinned: false } : doc,
          ),
        },
  );
  return { ...project, projects };
}

export function isMemoPinChange(payload: unknown): payload is MemoPinChange {
  return (
    isObject(payload) &&
    isString(payload.tabId) &&
    isString(payload.title) &&
    isString(payload.color) &&
    typeof payload.pinned === 'boolean'
  );
}

export function isDocPinChange(payload: unknown): payload is DocPinChange {
  return (
    isObject(payload) &&
    ['key', 'projectId', 'docId', 'projectName', 'fileName'].every((field) => isString(payload[field])) &&
    typeof payload.pinned === 'boolean'
  );
}

/** Pins by key, remembering arrival order: an update keeps its place, a new key goes last. */
export class PinMap<T extends object> {
  private readonly pins = new Map<string, T>();

  /** Whether the pins changed: a window announcing a pin the dock has already is no change. */
  set(key: string, pin: T): boolean {
    const known = this.pins.get(key);
    this.pins.set(key, pin);
    return !known || !sameFields(known, pin);
  }

  delete(key: string): boolean {
    return this.pins.delete(key);
  }

  values(): T[] {
    return [...this.pins.values()];
  }

  /** Makes these the pins (a document read again); whether anything changed. */
  replaceAll(pins: readonly T[], keyOf: (pin: T) => string): boolean {
    const wanted = new Set(pins.map(keyOf));
    let changed = false;
    for (const key of [...this.pins.keys()]) if (!wanted.has(key)) changed = this.pins.delete(key) || changed;
    for (const pin of pins) changed = this.set(keyOf(pin), pin) || changed;
    return changed;
  }
}

function sameFields(a: object, b: object): boolean {
  const left = Object.entries(a);
  return (
    left.length === Object.keys(b).length && left.every(([key, value]) => (b as Record<string, unknown>)[key] === value)
  );
}
