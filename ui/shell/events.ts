// The application events between windows, with their payloads, declared once.
import { listen, platform } from './host';

export interface MemoPinChange {
  tabId: string;
  title: string;
  color: string;
  pinned: boolean;
}

export interface DocPinChange {
  key: string;
  projectId: string;
  docId: string;
  projectName: string;
  fileName: string;
  pinned: boolean;
}

export interface ProjectDocRef {
  projectId: string;
  docId: string;
}

/**
 * A store document changed: written by a window (`by` is its label) or, for a change
 * that came from outside the app, by `folder`. Whoever shows or indexes the document
 * reads it again.
 */
export interface StoreChange {
  name: string;
  by: string;
}

export interface AppEvents {
  'app://memo-pin-changed': MemoPinChange;
  'app://activate-memo-tab': string;
  'app://window-shown': null;
  'app://doc-pin-changed': DocPinChange;
  'app://activate-project-doc': ProjectDocRef;
  'app://store-changed': StoreChange;
  /** The reminder settings were saved: the reminder clock reads them again. */
  'app://reminder-settings-changed': null;
  /** Shows the calendar on this day (a day key), selected. */
  'app://calendar-show-day': string;
}

export type AppEventName = keyof AppEvents;

/** Sends an event to every window. */
export function emitEvent<K extends AppEventName>(event: K, payload: AppEvents[K]): Promise<void> {
  return platform('event_emit', { event, payload });
}

/** Sends an event to the window with this label only. */
export function emitEventTo<K extends AppEventName>(label: string, event: K, payload: AppEvents[K]): Promise<void> {
  return platform('event_emit_to', { target: label, event, payload });
}

/**
 * Listens for an event in this window. Payloads come from other pages, so each
 * listener checks the shape it relies on.
 */
export function listenEvent<K extends AppEventName>(event: K, handler: (payload: AppEvents[K]) => void): () => void {
  return listen(event, (payload) => handler(payload as AppEvents[K]));
}
