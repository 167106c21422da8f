// Fakes for the calendar's tests: the `calendar` document in memory, and a Google
// account with calendars, events and config documents whose answers can be held back
// to act while a call is in flight.
import { vi } from 'vitest';
import { type LinkServices } from './link';
import { heldFromDocument, heldToDocument } from './deletion-guard';
import { emptyOutbox, outboxFromDocument, type Outbox } from './outbox';
import { type CalendarSelection, type GoogleCalendar } from './selection';
import { type EventInput, type SyncedEvent, type SyncResult } from './sync';
import { type CalendarStore } from '../view';

/**
 * A `calendar` document in memory. A read sees the document as it was when the read
 * began (the host answers commands in order); `hold` keeps a read open to act meanwhile.
 */
export function fakeStore(initial: unknown = null) {
  const store = {
    document: initial,
    writes: [] as unknown[],
    failRead: null as string | null,
    holding: false,
    release: () => {},
    read: vi.fn(async () => {
      if (store.failRead !== null) throw store.failRead;
      const snapshot = structuredClone(store.document);
      if (store.holding) await new Promise<void>((resolve) => (store.release = resolve));
      return snapshot;
    }),
    write: vi.fn(async (document: Record<string, unknown>) => {
      store.writes.push(structuredClone(document));
      store.document = structuredClone(document);
    }),
  };
  return store satisfies CalendarStore;
}

export interface FakeEvent extends SyncedEvent {
  calendarKey: string;
}

export function fakeGoogle(calendars: GoogleCalendar[] = [primaryCalendar()]) {
  let nextEvent = 1;
  const deletions: Record<string, string[]> = {};
  let nextItem = 1;
  const held: Array<() => void> = [];
  let redirectTo: ((redirect: { port: number; url: string }) => void) | null = null;
  const fake = {
    connected: true,
    calendars,
    events: [] as FakeEvent[],
    selection: null as CalendarSelection | null,
    tokens: {} as Record<string, string>,
    /** The `google_outbox` document as stored. */
    outbox: emptyOutbox() as Outbox,
    outboxRetryMs: 30000,
    syncIntervalMs: 900000,
    /** The `google_held_removals` document as stored. */
    held: null as unknown,
    /** Every call, as "name calendar [id]". */
    calls: [] as string[],
    /** While set, answers of these calls wait for `release()`. */
    hold: new Set<string>(),
    failures: new Map<string, unknown>(),
    /** Calls that take effect on Google but whose answer is lost on the way back. */
    lose: new Set<string>(),
    /** Answers every held call. */
    release() {
      for (const resume of held.splice(0)) resume();
    },
    heldCount: () => held.length,
    addEvent(event: Partial<FakeEvent> & { calendarKey?: string }): FakeEvent {
      const full: FakeEvent = {
        id: `g${nextEvent++}`,
        text: 'event',
        date: '2024-05-13',
        endDate: '2024-05-13',
        allDay: true,
        startTime: null,
        endTime: null,
        updated: '2024-05-01T00:00:00.000Z',
        calendarKey: 'primary',
        ...event,
      };
      fake.events.push(full);
      return full;
    },
    created: () => fake.calls.filter((call) => call.startsWith('create')),
    /** Deletes events as another client would: the next pull of their calendar reports them. */
    deleteOnGoogle(ids: readonly string[]) {
      for (const event of fake.events.filter((candidate) => ids.includes(candidate.id))) {
        (deletions[event.calendarKey] ??= []).push(event.id);
      }
      fake.events = fake.events.filter((event) => !ids.includes(event.id));
    },
    /** Plays the browser coming back to the listener. */
    redirect: (url: string) => redirectTo?.({ port: 4321, url }),
    services: null as unknown as LinkServices,
  };

  /** Google acts at once; a held call only answers late. */
  async function answer<T>(name: string, detail: string, result: () => T): Promise<T> {
    fake.calls.push(`${name} ${detail}`.trim());
    const failure = fake.failures.get(name);
    const value = failure === undefined ? result() : undefined;
    if (fake.hold.has(name)) await new Promise<void>((resume) => held.push(resume));
    if (failure !== undefined) throw failure;
    if (fake.lose.has(name)) throw 'Recv failure: Connection reset by peer';
    return value as T;
  }

  const fromInput = (calendarKey: string, input: EventInput, id: string): FakeEvent => ({
    id,
    calendarKey,
    text: input.text,
    date: input.startDate,
    endDate: input.endDate,
    allDay: input.allDay,
    startTime: input.startTime ?? null,
    endTime: input.endTime ?? null,
    updated: new Date().toISOString(),
  });

  fake.services = {
    newId: () => `new-${nextItem++}`,
    api: {
      buildAuthUrl: (port) => answer('buildAuthUrl', String(port), () => `https://consent.test/?port=${port}`),
      completeConnect: (url) =>
        answer('completeConnect', url, () => {
          fake.connected = true;
        }),
      disconnect: () =>
        answer('disconnect', '', () => {
          fake.connected = false;
        }),
      userEmail: () => answer('userEmail', '', () => 'someone@example.com'),
      listCalendars: () => answer('listCalendars', '', () => structuredClone(fake.calendars)),
      syncEvents: (calendarId, syncToken) =>
        answer('syncEvents', `${calendarId} ${syncToken ?? 'full'}`, (): SyncResult => {
          const events = fake.events.filter((event) => event.calendarKey === calendarId);
          return {
            events: events.map(({ calendarKey: _, ...event }) => ({ ...event })),
            deletedEventIds: syncToken === null ? [] : (deletions[calendarId]?.splice(0) ?? []),
            nextSyncToken: `token-${calendarId}-${fake.calls.length}`,
            tokenInvalid: false,
          };
        }),
      createEvent: (calendarId, input, eventId) =>
        answer('create', `${calendarId} ${input.text}`, () => {
          // Google keeps an id chosen by the client: a second creation under it finds the first.
          const existing = fake.events.find((event) => eventId !== undefined && event.id === eventId);
          if (existing) return { ...existing };
          const event = fromInput(calendarId, input, eventId ?? `g${nextEvent++}`);
          fake.events.push(event);
          return { ...event };
        }),
      updateEvent: (calendarId, googleEventId, input) =>
        answer('update', `${calendarId} ${googleEventId} ${input.text}`, () => {
          const index = fake.events.findIndex((event) => event.id === googleEventId);
          if (index >= 0) fake.events[index] = fromInput(calendarId, input, googleEventId);
        }),
      deleteEvent: (calendarId, googleEventId) =>
        answer('delete', `${calendarId} ${googleEventId}`, () => {
          fake.events = fake.events.filter((event) => event.id !== googleEventId);
        }),
      syncSettings: async () => ({ outboxRetryMs: fake.outboxRetryMs, syncIntervalMs: fake.syncIntervalMs }),
    },
    config: {
      isConnected: async () => fake.connected,
      readSelection: async () => structuredClone(fake.selection),
      writeSelection: async (selection) => {
        fake.selection = structuredClone(selection);
      },
      readSyncTokens: async () => ({ ...fake.tokens }),
      writeSyncTokens: async (tokens) => {
        fake.tokens = { ...tokens };
      },
      readOutbox: async () => outboxFromDocument(structuredClone(fake.outbox)),
      writeOutbox: async (outbox) => {
        fake.outbox = structuredClone(outbox);
      },
      readHeld: async () => heldFromDocument(structuredClone(fake.held)),
      writeHeld: async (held) => {
        fake.held = heldToDocument(held);
      },
    },
    platform: {
      listen: async () => 4321,
      cancel: async () => null,
      onRedirect: (handler) => {
        redirectTo = handler;
        return () => (redirectTo = null);
      },
      openUrl: async () => null,
    },
  };
  return fake;
}

export function primaryCalendar(fields: Partial<GoogleCalendar> = {}): GoogleCalendar {
  return {
    id: 'me@example.com',
    summary: '내 일정',
    primary: true,
    selected: true,
    backgroundColor: '#4caf7d',
    accessRole: 'owner',
    ...fields,
  };
}

/** Services of an account that is not connected and never answers. */
export function disconnectedServices(): LinkServices {
  const fake = fakeGoogle();
  fake.connected = false;
  return fake.services;
}
