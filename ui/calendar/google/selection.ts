// Which Google calendars the window shows and pulls, and which one receives new items.
// Pure rules over the account's calendar list and the stored selection.
import { itemCalendarKey, type DayItem } from '../model';

/** A calendar of the account, as the host lists it. */
export interface GoogleCalendar {
  id: string;
  summary: string;
  primary: boolean;
  selected: boolean;
  /** Empty when Google gives no colour. */
  backgroundColor: string;
  accessRole: string;
  /** Minutes before the start of its default popup reminders (absent from older hosts). */
  defaultReminders?: number[];
}

/** The `google_calendar_selection` document. */
export interface CalendarSelection {
  /** Keys of the calendars that are shown and pulled, in the order they were ticked. */
  selectedCalendarIds: string[];
  /** Key of the calendar that receives new items. */
  writeCalendarId: string;
}

export const PRIMARY = 'primary';

/** How items and documents refer to a calendar: "primary" for the primary one, else its id. */
export function calendarKey(calendar: GoogleCalendar): string {
  return calendar.primary ? PRIMARY : calendar.id;
}

export function isWritable(calendar: GoogleCalendar): boolean {
  return calendar.accessRole === 'owner' || calendar.accessRole === 'writer';
}

/** The selection for an account that has none stored yet. */
export function defaultSelection(calendars: readonly GoogleCalendar[]): CalendarSelection {
  let selected = calendars.filter((calendar) => calendar.selected);
  if (selected.length === 0) selected = calendars.filter((calendar) => calendar.primary);
  const selectedCalendarIds = selected.map(calendarKey);
  const hasPrimary = calendars.some((calendar) => calendar.primary);
  return { selectedCalendarIds, writeCalendarId: hasPrimary ? PRIMARY : (selectedCalendarIds[0] ?? PRIMARY) };
}

/** A stored selection, or null when the document does not have the expected shape. */
export function selectionFromDocument(stored: unknown): CalendarSelection | null {
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return null;
  const { selectedCalendarIds, writeCalendarId } = stored as Record<string, unknown>;
  if (!Array.isArray(selectedCalendarIds) || typeof writeCalendarId !== 'string') return null;
  return {
    selectedCalendarIds: selectedCalendarIds.filter((key): key is string => typeof key === 'string'),
    writeCalendarId,
  };
}

/**
 * Ticks or unticks a calendar. Unticking the write target hands that role to the first
 * calendar still ticked, or to "primary" when none is.
 */
export function tickCalendar(selection: CalendarSelection, key: string, ticked: boolean): CalendarSelection {
  if (ticked) {
    if (selection.selectedCalendarIds.includes(key)) return selection;
    return { ...selection, selectedCalendarIds: [...selection.selectedCalendarIds, key] };
  }
  const selectedCalendarIds = selection.selectedCalendarIds.filter((selected) => selected !== key);
  const writeCalendarId =
    selection.writeCalendarId === key ? (selectedCalendarIds[0] ?? PRIMARY) : selection.writeCalendarId;
  return { selectedCalendarIds, writeCalendarId };
}

/** Every item is shown until the panel has loaded a selection; then only ticked calendars. */
export function isItemVisibleIn(loaded: CalendarSelection | null, item: DayItem): boolean {
  return loaded === null || loaded.selectedCalendarIds.includes(itemCalendarKey(item));
}

export interface ChooserChoice {
  /** Every writable calendar, ticked or not, in list order. */
  choices: GoogleCalendar[];
  /** Key of the calendar chosen at opening, or null when none is writable. */
  chosen: string | null;
  /** The write target to store, when the stored one is not among the choices. */
  newWriteTarget: string | null;
}

/** What the editor's calendar chooser offers and picks when it opens. */
export function chooserChoice(calendars: readonly GoogleCalendar[], selection: CalendarSelection): ChooserChoice {
  const choices = calendars.filter(isWritable);
  if (choices.some((calendar) => calendarKey(calendar) === selection.writeCalendarId)) {
    return { choices, chosen: selection.writeCalendarId, newWriteTarget: null };
  }
  const chosen = choices.length > 0 ? calendarKey(choices[0]) : null;
  return { choices, chosen, newWriteTarget: chosen };
}

/** Enters the colours of a calendar list; calendars without a colour keep the one they had. */
export function enterColours(colours: Map<string, string>, calendars: readonly GoogleCalendar[]): void {
  for (const calendar of calendars) {
    if (calendar.backgroundColor) colours.set(calendarKey(calendar), calendar.backgroundColor);
  }
}
