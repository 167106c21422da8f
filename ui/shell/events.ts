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

/** A stretch of a stored text, in UTF-16 offsets of the text as stored. */
export interface TextRange {
  from: number;
  to: number;
}

/** A memo tab to show; `select`: the part of its text to select and scroll into view. */
export interface MemoTabRef {
  tabId: string;
  select?: TextRange;
}

/** A document to show; `select`: the part of its text to select in the editor. */
export interface ProjectDocRef {
  projectId: string;
  docId: string;
  select?: TextRange;
}

/** A day to show in the calendar, by its day key (year-month0-day). */
export interface CalendarDayRef {
  dayKey: string;
}

/** Where a search result leads. */
export type SearchPlace =
  ({ kind: 'memo' } & MemoTabRef) | ({ kind: 'doc' } & ProjectDocRef) | ({ kind: 'day' } & CalendarDayRef);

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
  /**
   * A tab id from a pin, which toggles the window; a `MemoTabRef` with a selection from
   * a search result, which always shows it.
   */
  'app://activate-memo-tab': string | MemoTabRef;
  'app://window-shown': null;
  'app://doc-pin-changed': DocPinChange;
  'app://activate-project-doc': ProjectDocRef;
  'app://store-changed': StoreChange;
  /** The reminder settings were saved: the reminder clock reads them again. */
  'app://reminder-settings-changed': null;
  /** The calendar shows that day's month with the day selected. */
  'app://activate-calendar-day': CalendarDayRef;
  /** To the dock (Ctrl+K in any window): show the search window. */
  'app://open-search': null;
  /** To the dock (Alt+1, Alt+2, … in any window): show that tool window, focused. */
  'app://open-tool': string;
  /** To the dock, from the search window: bring up the window of a result at its place. */
  'app://open-place': SearchPlace;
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
