// The host's Google commands as the calendar window calls them.
import { readConfig, writeConfig } from '../../shell/documents';
import { invoke } from '../../shell/host';
import { loopback, openUrl } from '../../shell/platform';
import { HELD_REMOVALS_DOCUMENT, heldFromDocument, heldToDocument, type HeldRemoval } from './deletion-guard';
import { OUTBOX_DOCUMENT, outboxFromDocument, type Outbox } from './outbox';
import { selectionFromDocument, type CalendarSelection, type GoogleCalendar } from './selection';
import { type EventInput, type SyncedEvent, type SyncResult } from './sync';

/** The host's timing settings for the calendar's own Google work. */
export interface SyncSettings {
  /** First wait before the outbox is sent again after a failure. */
  outboxRetryMs: number;
  /** Period of the window's own passes. */
  syncIntervalMs: number;
}

export interface GoogleApi {
  buildAuthUrl(port: number): Promise<string>;
  completeConnect(redirectUrl: string, port: number): Promise<unknown>;
  disconnect(): Promise<unknown>;
  userEmail(): Promise<string>;
  listCalendars(): Promise<GoogleCalendar[]>;
  syncEvents(calendarId: string, syncToken: string | null, timeMin: string, timeMax: string): Promise<SyncResult>;
  /** With `eventId`, the creation is safe to repeat: a second one finds the first one's event. */
  createEvent(calendarId: string, input: EventInput, eventId?: string): Promise<SyncedEvent>;
  updateEvent(calendarId: string, googleEventId: string, input: EventInput): Promise<unknown>;
  deleteEvent(calendarId: string, googleEventId: string): Promise<unknown>;
  syncSettings(): Promise<SyncSettings>;
}

export const hostGoogleApi: GoogleApi = {
  buildAuthUrl: (port) => invoke<string>('google_build_auth_url', { port }),
  completeConnect: (redirectUrl, port) => invoke('google_complete_connect', { redirectUrl, port }),
  disconnect: () => invoke('google_disconnect'),
  userEmail: () => invoke<string>('google_get_user_email'),
  listCalendars: () => invoke<GoogleCalendar[]>('google_list_calendars'),
  syncEvents: (calendarId, syncToken, timeMin, timeMax) =>
    invoke<SyncResult>('google_sync_events', { calendarId, syncToken, timeMin, timeMax }),
  createEvent: (calendarId, input, eventId) =>
    invoke<SyncedEvent>('google_create_event', { calendarId, input, eventId: eventId ?? null }),
  updateEvent: (calendarId, googleEventId, input) =>
    invoke('google_update_event', { calendarId, googleEventId, input }),
  deleteEvent: (calendarId, googleEventId) => invoke('google_delete_event', { calendarId, googleEventId }),
  syncSettings: () => invoke<SyncSettings>('google_sync_settings'),
};

/** The config documents the Google link reads and writes. */
export interface GoogleConfig {
  /** Whether an account is connected: the `google_auth` document exists. */
  isConnected(): Promise<boolean>;
  readSelection(): Promise<CalendarSelection | null>;
  writeSelection(selection: CalendarSelection): Promise<void>;
  readSyncTokens(): Promise<Record<string, string>>;
  writeSyncTokens(tokens: Record<string, string>): Promise<void>;
  readOutbox(): Promise<Outbox>;
  writeOutbox(outbox: Outbox): Promise<void>;
  /** Removals of items deleted on Google that wait for the user's answer. */
  readHeld(): Promise<HeldRemoval[]>;
  writeHeld(held: readonly HeldRemoval[]): Promise<void>;
}

export const hostGoogleConfig: GoogleConfig = {
  isConnected: () => readConfig('google_auth').then((auth) => auth !== null),
  readSelection: () => readConfig('google_calendar_selection').then(selectionFromDocument),
  writeSelection: (selection) => writeConfig('google_calendar_selection', selection),
  readSyncTokens: () =>
    readConfig('google_sync_tokens').then((stored) => {
      const tokens: Record<string, string> = {};
      if (stored !== null && typeof stored === 'object' && !Array.isArray(stored)) {
        for (const [key, token] of Object.entries(stored)) if (typeof token === 'string') tokens[key] = token;
      }
      return tokens;
    }),
  writeSyncTokens: (tokens) => writeConfig('google_sync_tokens', tokens),
  readOutbox: () => readConfig(OUTBOX_DOCUMENT).then(outboxFromDocument),
  writeOutbox: (outbox) => writeConfig(OUTBOX_DOCUMENT, outbox),
  readHeld: () => readConfig(HELD_REMOVALS_DOCUMENT).then(heldFromDocument),
  writeHeld: (held) => writeConfig(HELD_REMOVALS_DOCUMENT, heldToDocument(held)),
};

/** The loopback listener and the browser, as the connect flow uses them. */
export interface ConnectPlatform {
  listen(): Promise<number>;
  cancel(port: number): Promise<unknown>;
  onRedirect(handler: (redirect: { port: number; url: string }) => void): () => void;
  openUrl(url: string): Promise<unknown>;
}

export const hostConnectPlatform: ConnectPlatform = { ...loopback, openUrl };
