// Typed wrappers over the host's platform operations: windows, monitor, tray, menus, dialogs,
// loopback listeners, the browser, exit.
// Window operations act on the window labelled `label`, or on this page's own window.
import { listen, platform } from './host';

export interface WindowOptions {
  label: string;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  visible: boolean;
}

export interface Monitor {
  /** Physical pixels. */
  width: number;
  height: number;
  scaleFactor: number;
}

export interface MenuItem {
  id: string;
  text: string;
  /** Makes the item checkable: its check mark shows this state of the host each time the menu opens. */
  state?: 'login_start';
}

export const windows = {
  create: (options: WindowOptions) => platform<null>('window_create', { ...options }),
  exists: (label: string) => platform<boolean>('window_exists', { label }),
  isVisible: (label?: string) => platform<boolean>('window_is_visible', { label }),
  show: (label?: string) => platform<null>('window_show', { label }),
  hide: (label?: string) => platform<null>('window_hide', { label }),
  setFocus: (label?: string) => platform<null>('window_set_focus', { label }),
  isAlwaysOnTop: (label?: string) => platform<boolean>('window_is_always_on_top', { label }),
  setAlwaysOnTop: (onTop: boolean, label?: string) => platform<null>('window_set_always_on_top', { label, onTop }),
  /** Lifts a window above the others (`true`) and lets it back (`false`), leaving what it reports as it is. */
  liftAbove: (on: boolean, label?: string) =>
    platform<null>('window_set_always_on_top', { label, onTop: on, forAMoment: true }),
  setPosition: (x: number, y: number, label?: string) => platform<null>('window_set_position', { label, x, y }),
  setSize: (width: number, height: number, label?: string) =>
    platform<null>('window_set_size', { label, width, height }),
  startDragging: (label?: string) => platform<null>('window_start_dragging', { label }),
  toggleMaximize: (label?: string) => platform<null>('window_toggle_maximize', { label }),
};

export function primaryMonitor(): Promise<Monitor | null> {
  return platform<Monitor | null>('monitor_primary');
}

/**
 * Opens a native popup menu, at the given screen point (logical pixels) or at the
 * pointer, and yields the chosen item's id, or null when it closed without a choice.
 */
export async function popupMenu(items: MenuItem[], at?: { x: number; y: number }): Promise<string | null> {
  // The choice needs the user, so it always arrives after the menu's id has been answered.
  let menuId: number | undefined;
  let settle: (item: string | null) => void = () => {};
  const chosen = new Promise<string | null>((resolve) => (settle = resolve));
  const stop = listen('menu://chosen', (payload) => {
    const answer = payload as { menu: number; item: string | null };
    if (answer.menu === menuId) settle(answer.item);
  });
  try {
    menuId = await platform<number>('menu_popup', { items, x: at?.x, y: at?.y });
    return await chosen;
  } finally {
    stop();
  }
}

export interface TrayClick {
  id: string;
  kind: 'Click' | 'DoubleClick';
  button: 'Left' | 'Right' | 'Middle';
  buttonState: 'Up' | 'Down';
}

export interface TrayChoice {
  id: string;
  item: string;
  checked?: boolean;
}

/** The app's one tray icon, made by the dock. */
export const TRAY_ID = 'main-tray';

export const tray = {
  create: (id: string, tooltip: string, menu: MenuItem[]) => platform<null>('tray_create', { id, tooltip, menu }),
  exists: (id: string) => platform<boolean>('tray_exists', { id }),
  close: (id: string) => platform<null>('tray_close', { id }),
  /** A short warning from the icon, shown the desktop's way; `information` for news such as a reminder. */
  message: (id: string, title: string, text: string, information = false) =>
    platform<null>('tray_message', { id, title, text, information }),
  /** The icon's last message was clicked. */
  onMessageClick: (handler: (id: string) => void) =>
    listen('tray://message-clicked', (payload) => handler((payload as { id: string }).id)),
  onClick: (handler: (click: TrayClick) => void) => listen('tray://click', (payload) => handler(payload as TrayClick)),
  /** `checked`, for a checkable item: the state asked for by choosing it (the opposite of its check mark). */
  onMenu: (handler: (choice: TrayChoice) => void) => listen('tray://menu', (payload) => handler(payload as TrayChoice)),
};

export interface NotificationAction {
  key: string;
  label: string;
}

/** An answer to a notification: an action's key, or `closed` with the service's reason. */
export interface NotificationAnswer {
  id: number;
  action?: string;
  closed?: number;
}

/** The desktop's notifications, with actions; answers reach the page that showed them. */
export const notifications = {
  /** Yields the notification's id, or null where the desktop cannot show one with actions. */
  show: (summary: string, body: string, actions: NotificationAction[]) =>
    platform<number | null>('notification_show', { summary, body, actions }),
  close: (id: number) => platform<null>('notification_close', { id }),
  onAnswer: (handler: (answer: NotificationAnswer) => void) =>
    listen('notification://answered', (payload) => handler(payload as NotificationAnswer)),
};

/** The machine woke from sleep or the clock was set: anything timed by the wall clock looks again. */
export function onClockChanged(handler: () => void): () => void {
  return listen('app://clock-changed', () => handler());
}

/** Starting the running executable when the user logs in. */
export const loginStart = {
  set: (enabled: boolean) => platform<null>('login_start_set', { enabled }),
};

/** Asks the application to quit; every page first writes what it still holds. */
export function exitApp(code: number): Promise<null> {
  return platform<null>('app_exit', { code });
}

/** Tells the host this page has written everything and may be closed. */
export function readyToQuit(): Promise<null> {
  return platform<null>('app_ready_to_quit');
}

/** Tells the host this hidden page has written everything and may be given up. */
export function readyToDiscard(): Promise<null> {
  return platform<null>('window_ready_to_discard');
}

/** Tells the host this page has built its view and listens for events. */
export function viewBuilt(): Promise<null> {
  return platform<null>('window_view_built');
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** Opens a file dialog and yields the chosen path, or null when it was cancelled. */
async function fileDialog(operation: string, args: Record<string, unknown>): Promise<string | null> {
  // Like a popup menu, the choice arrives as an event once the dialog's id is known.
  let dialogId: number | undefined;
  let settle: (path: string | null) => void = () => {};
  const chosen = new Promise<string | null>((resolve) => (settle = resolve));
  const stop = listen('dialog://closed', (payload) => {
    const answer = payload as { dialog: number; path: string | null };
    if (answer.dialog === dialogId) settle(typeof answer.path === 'string' ? answer.path : null);
  });
  try {
    dialogId = await platform<number>(operation, args);
    return await chosen;
  } finally {
    stop();
  }
}

export interface ContentFolderChoice {
  /** The folder chosen; null when the dialog was cancelled. */
  path: string | null;
  /** This computer's documents, by name, when the folder held content of its own: to merge in. */
  previous?: Record<string, unknown> | null;
  error?: string;
}

/**
 * Lets the user choose the content folder in the system's folder dialog; the host moves the
 * store documents there (the page never names the path).
 */
export async function chooseContentFolder(title: string): Promise<ContentFolderChoice> {
  let dialogId: number | undefined;
  let settle: (choice: ContentFolderChoice) => void = () => {};
  const chosen = new Promise<ContentFolderChoice>((resolve) => (settle = resolve));
  const stop = listen('content-folder://chosen', (payload) => {
    const answer = payload as ContentFolderChoice & { dialog: number };
    if (answer.dialog === dialogId) settle(answer);
  });
  try {
    dialogId = await platform<number>('content_folder_choose', { title });
    return await chosen;
  } finally {
    stop();
  }
}

export const fileDialogs = {
  open: (title: string, filter: FileFilter) => fileDialog('dialog_open_file', { title, filter }),
  save: (title: string, suggestedName: string, filter: FileFilter) =>
    fileDialog('dialog_save_file', { title, suggestedName, filter }),
};

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Files the user picked in a file dialog of this page; the host refuses any other path. */
export const pickedFiles = {
  read: (path: string) => platform<string>('file_read_picked', { path }).then(fromBase64),
  write: (path: string, bytes: Uint8Array) =>
    platform<null>('file_write_picked', { path, data: toBase64(bytes) }).then(() => undefined),
};

export interface LoopbackRedirect {
  port: number;
  /** http://127.0.0.1:<port>/?<query>, the query exactly as the browser sent it. */
  url: string;
}

/**
 * Listeners on 127.0.0.1 for a browser's redirect. Each redirect that reaches one reaches
 * only the page that started it.
 */
export const loopback = {
  /** Starts a listener on a port the system picks and yields that port. */
  listen: () => platform<number>('loopback_listen'),
  /** Closes the listener on `port`; a port with none is no error. */
  cancel: (port: number) => platform<null>('loopback_cancel', { port }),
  onRedirect: (handler: (redirect: LoopbackRedirect) => void) =>
    listen('loopback://redirect', (payload) => handler(payload as LoopbackRedirect)),
};

/** Opens an http, https or mailto address in the system's browser or mail program. */
export function openUrl(url: string): Promise<null> {
  return platform<null>('open_url', { url });
}
