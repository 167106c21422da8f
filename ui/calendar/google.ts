// Where the calendar window meets a Google account: which items are shown, the colours
// of Google calendars, and sending local changes. Without a connected account every
// item is shown, colours come from the palette and changes stay local.
import { type DayItem } from './model';

export interface CalendarLink {
  /** Whether the item's calendar is among those the user chose to see. */
  isItemVisible(item: DayItem): boolean;
  /** Calendar key → the calendar's own colour, for `itemColour`. */
  readonly colours: ReadonlyMap<string, string>;
  /** Checks whether an account is connected; run when the view is built and at every show. */
  checkConnection(): void;
  /** A load replaced the day map; a connected account synchronises it now. */
  loaded(): void;
  /** Whether the editor offers a choice of calendar for a new item. */
  offersCalendarChoice(): boolean;
  /** A new item was stored under `key`; sent to the calendar picked in the editor, if any. */
  pushCreate(item: DayItem, key: string): void;
  /** An item's fields or day changed; it is stored under `key` now. */
  pushUpdate(item: DayItem, key: string): void;
  /** An item was deleted. */
  pushDelete(item: DayItem): void;
}

/** What the window needs from a link that changes items itself (e.g. to store an event id). */
export interface LinkHost {
  /** Saves the day map and redraws after the link changed it. */
  changed(): void;
}

export function createCalendarLink(_host: LinkHost): CalendarLink {
  return {
    isItemVisible: () => true,
    checkConnection: () => {},
    loaded: () => {},
    colours: new Map(),
    offersCalendarChoice: () => false,
    pushCreate: () => {},
    pushUpdate: () => {},
    pushDelete: () => {},
  };
}
