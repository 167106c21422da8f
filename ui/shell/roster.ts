// The tool windows and the operations that create, show, hide and place them. Only the
// dock's page runs these.
import { emitEventTo } from './events';
import { besideDock, type DockSide, type Size } from './geometry';
import { primaryMonitor, windows } from './platform';

export type ToolLabel = 'calendar' | 'memo' | 'project';

export interface RosterEntry<Label extends string = ToolLabel> {
  label: Label;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
}

/** In the order of the dock's buttons. */
export const ROSTER: readonly RosterEntry[] = [
  { label: 'calendar', title: '캘린더', width: 760, height: 760, minWidth: 760, minHeight: 760 },
  { label: 'memo', title: '메모', width: 440, height: 560, minWidth: 360, minHeight: 420 },
  { label: 'project', title: '프로젝트 문서', width: 820, height: 560, minWidth: 780, minHeight: 560 },
];

/** Opened from the tray when asked for, never made in advance: most sessions never need it. */
export const RESTORE_WINDOW: RosterEntry<'restore'> = {
  label: 'restore',
  title: '백업에서 복원',
  width: 480,
  height: 600,
  minWidth: 400,
  minHeight: 420,
};

/**
 * The search window: always on top while it shows, hidden again as soon as it loses
 * focus. Made in advance like the tool windows, so it opens on an index already built.
 */
export const SEARCH_WINDOW: RosterEntry<'search'> = {
  label: 'search',
  title: '검색',
  width: 520,
  height: 480,
  minWidth: 400,
  minHeight: 320,
};

export function rosterEntry(label: ToolLabel): RosterEntry {
  return ROSTER.find((entry) => entry.label === label)!;
}

/**
 * Per-label guard: while an operation for a label runs, a further request for that label
 * waits for it and is then dropped (a quick second click is absorbed, not queued).
 */
export function makeSingleFlight() {
  const running = new Map<string, Promise<void>>();
  return async function singleFlight(label: string, operation: () => Promise<void>): Promise<void> {
    const current = running.get(label);
    if (current) {
      await current.catch(() => {});
      return;
    }
    const started = operation();
    running.set(label, started);
    try {
      await started;
    } finally {
      running.delete(label);
    }
  };
}

const singleFlight = makeSingleFlight();

let dockSide: DockSide = 'left';

/** The side the dock is on now; placement follows it. */
export function setDockSide(side: DockSide): void {
  dockSide = side;
}

/** The primary monitor's whole area in logical pixels. */
export async function logicalScreenSize(): Promise<Size> {
  const monitor = await primaryMonitor().catch(() => null);
  if (!monitor) return { width: window.screen.availWidth, height: window.screen.availHeight };
  return { width: monitor.width / monitor.scaleFactor, height: monitor.height / monitor.scaleFactor };
}

/** Places a window beside the dock at its roster size, whatever its current size. */
export async function placeBesideDock(label: string, entry: RosterEntry<string>): Promise<void> {
  const { x, y } = besideDock(await logicalScreenSize(), dockSide, entry);
  await windows.setPosition(x, y, label);
}

export async function placeAllBesideDock(): Promise<void> {
  await Promise.all(
    [...ROSTER, SEARCH_WINDOW].map(async (entry: RosterEntry<string>) => {
      if (await windows.exists(entry.label)) await placeBesideDock(entry.label, entry);
    }),
  );
}

/** Raises a window above all others and focuses it, without leaving it always on top. */
export async function bringToFront(label: string): Promise<void> {
  await windows.liftAbove(true, label);
  await windows.show(label);
  await windows.setFocus(label);
  await windows.liftAbove(false, label);
}

export async function createToolWindow(entry: RosterEntry<string>, visible: boolean): Promise<void> {
  let created = true;
  try {
    await windows.create({ ...entry, visible });
  } catch {
    created = false;
  }
  // Creation fails when the window exists already: then that one is placed instead.
  if (!created && !(await windows.exists(entry.label).catch(() => false))) return;
  await placeBesideDock(entry.label, entry);
  if (visible) await bringToFront(entry.label);
}

export async function preCreateToolWindows(): Promise<void> {
  await Promise.all(
    ROSTER.map((entry) =>
      singleFlight(entry.label, async () => {
        if (!(await windows.exists(entry.label))) await createToolWindow(entry, false);
      }),
    ),
  );
  // After the windows of the dock's buttons, which a person reaches for first.
  await singleFlight(SEARCH_WINDOW.label, async () => {
    if (!(await windows.exists(SEARCH_WINDOW.label))) await createSearchWindow(false);
  });
}

async function createSearchWindow(visible: boolean): Promise<void> {
  await createToolWindow(SEARCH_WINDOW, false);
  await windows.setAlwaysOnTop(true, SEARCH_WINDOW.label);
  if (visible) await bringToFront(SEARCH_WINDOW.label);
}

/** The dock's search button and Ctrl+K: shows the search window focused, beside the dock. */
export function showSearchWindow(): Promise<void> {
  return singleFlight(SEARCH_WINDOW.label, async () => {
    if (!(await windows.exists(SEARCH_WINDOW.label))) return createSearchWindow(true);
    if (!(await windows.isVisible(SEARCH_WINDOW.label))) {
      await emitEventTo(SEARCH_WINDOW.label, 'app://window-shown', null);
    }
    await bringToFront(SEARCH_WINDOW.label);
  });
}

/** Dock button: hides a visible window, shows a hidden one, creates a missing one. */
export function toggleToolWindow(entry: RosterEntry): Promise<void> {
  return singleFlight(entry.label, async () => {
    if (!(await windows.exists(entry.label))) return createToolWindow(entry, true);
    if (await windows.isVisible(entry.label)) {
      await windows.hide(entry.label);
      return;
    }
    await emitEventTo(entry.label, 'app://window-shown', null);
    await bringToFront(entry.label);
  });
}

/** Pins: makes sure the window exists and is told to reload; the activation event shows it. */
export function ensureToolWindow(entry: RosterEntry): Promise<void> {
  return singleFlight(entry.label, async () => {
    if (!(await windows.exists(entry.label))) return createToolWindow(entry, true);
    if (!(await windows.isVisible(entry.label))) await emitEventTo(entry.label, 'app://window-shown', null);
  });
}

export function showToolWindow(entry: RosterEntry<string>): Promise<void> {
  return singleFlight(entry.label, async () => {
    if (!(await windows.exists(entry.label))) return createToolWindow(entry, true);
    if (!(await windows.isVisible(entry.label))) await emitEventTo(entry.label, 'app://window-shown', null);
    await bringToFront(entry.label);
  });
}

export async function hideToolWindow(label: ToolLabel): Promise<void> {
  if ((await windows.exists(label)) && (await windows.isVisible(label))) await windows.hide(label);
}
