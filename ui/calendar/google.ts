// Where the calendar window meets a Google account: the account controls, the choice of
// calendars, and moving items both ways. Without a connected account every item is
// shown, colours come from the palette and changes stay local.
//
// How overlapping work stays sound:
// - A change made while connected is written to the outbox (see outbox.ts) before any
//   request; requests are only ever sent from the outbox. A creation carries an event id
//   chosen here, so one whose answer was lost is recognised, never made twice.
// - All Google work runs in one flight, one piece after another: passes and the sending
//   of the outbox never overlap, so a pull is never folded in while a request whose
//   answer it may already show is still out. A pass asked for while one waits runs once.
// - Link fields are set on the item found by id in the day map of the moment, through the
//   window, which also carries them over to a map that a load in flight replaces it with.
//   The day map is saved before the outbox whenever both changed, so an entry leaves the
//   outbox only once the link it made is stored.
// - While entries remain after a failure, a pass runs again on its own (30 s, 1, 2, 5
//   minutes, then every 10 minutes, scaled by the outbox retry setting) while connected.
import { buildAccountControls, buildCalendarChooser, buildCalendarPanel, calendarListMessage } from './account';
import { connectGoogle, ConnectCancelledError } from './connect';
import { type DayMapChange, findItem } from './edits';
import {
  hostConnectPlatform,
  hostGoogleApi,
  hostGoogleConfig,
  type ConnectPlatform,
  type GoogleApi,
  type GoogleConfig,
} from './google-api';
import { itemCalendarKey, newItemId, nowStamp, type DayItem, type DayMap } from './model';
import {
  creationRefused,
  drop,
  entryOf,
  outcomeOfFailure,
  pendingByEvent,
  recordChange,
  recordDeletion,
  retryDelay,
  settle,
  type Outbox,
  type OutboxEntry,
  type SendOutcome,
} from './outbox';
import {
  chooserChoice,
  defaultSelection,
  enterColours,
  isItemVisibleIn,
  tickCalendar,
  type CalendarSelection,
  type GoogleCalendar,
} from './selection';
import { guardPulls, heldCount, keepHeld, mergeHeld, removeHeld, type HeldRemoval } from './deletion-guard';
import { foldPulls, syncWindow, toEventInput, unsyncedItems, type FoldResult, type PulledCalendar } from './sync';
import { buildGuardBar, buildSyncStatus } from './sync-controls';
import { reasonOf, reasonText, statusLine, type FailureReason } from './sync-status';

export interface CalendarLink {
  /** Whether the item's calendar is among those the user chose to see. */
  isItemVisible(item: DayItem): boolean;
  /** Calendar key → the calendar's own colour, for `itemColour`. */
  readonly colours: ReadonlyMap<string, string>;
  /** Tests the connection again and refreshes the colours; at build and at every show. */
  refreshConnection(): Promise<void>;
  /** A load replaced the day map; a connected account synchronises it now. */
  loaded(): Promise<void>;
  /** The editor opened for `item`, or for a new item (null): offers calendars when it may. */
  openChooser(item: DayItem | null): void;
  /** The calendar chosen in the editor; null when the chooser was not shown or had no choice. */
  chosenCalendar(): string | null;
  /** The item with this id was added; it is sent to calendar `chosen`, if any. */
  pushCreate(id: string, chosen: string | null): Promise<void>;
  /** The fields or the day of the item with this id changed. */
  pushUpdate(id: string, chosen: string | null): Promise<void>;
  /** An item left the day map. */
  pushDelete(item: DayItem): Promise<void>;
}

/** What the link needs from the window. */
export interface LinkHost {
  /** The day the view was built on; it fixes the pulled window of dates. */
  readonly today: Date;
  /** The day map of the moment. */
  map(): DayMap;
  /** False while the stored document could not be read: nothing is saved or pulled then. */
  ready(): boolean;
  /** Applies a change to the day map (and to the map a load in flight brings), unsaved. */
  apply(change: DayMapChange): void;
  /** Saves the day map and redraws; resolves once the save is done (or failed). */
  changed(): Promise<void>;
  /** Redraws the grid and the day panel (visibility or colours changed). */
  redraw(): void;
}

/** Where the link draws: the header's action row, the window body and the editor's chooser row. */
export interface LinkPlaces {
  actions: HTMLElement;
  body: HTMLElement;
  chooserRow: HTMLElement;
}

export interface LinkServices {
  api: GoogleApi;
  config: GoogleConfig;
  platform: ConnectPlatform;
  newId: () => string;
}

const hostServices: LinkServices = {
  api: hostGoogleApi,
  config: hostGoogleConfig,
  platform: hostConnectPlatform,
  newId: () => newItemId(),
};

/** Where an item lives on Google. */
interface EventLink {
  eventId: string;
  calendarKey: string;
}

const DEFAULT_OUTBOX_RETRY_MS = 30000;
const DEFAULT_SYNC_INTERVAL_MS = 900000;
/** How often the status line's "n분 전" is brought up to date. */
const STATUS_AGEING_MS = 20000;

/** How each kind of outbox entry's failure is logged. */
const FAILURE_PREFIX: Record<OutboxEntry['kind'], string> = {
  create: 'Google 일정 생성 반영 실패:',
  update: 'Google 일정 수정 반영 실패:',
  delete: 'Google 일정 삭제 반영 실패:',
};

const log = (prefix: string, error: unknown) => console.error(prefix, error);

export function createCalendarLink(host: LinkHost, places: LinkPlaces, services?: LinkServices): CalendarLink {
  return new GoogleLink(host, places, services ?? hostServices);
}

class GoogleLink implements CalendarLink {
  readonly colours = new Map<string, string>();

  private connected = false;
  private busy = false;
  private menuOpen = false;
  private panelOpen = false;
  private flowCancel: (() => void) | null = null;
  /** The selection the panel loaded; the visibility test follows it once there is one. */
  private loadedSelection: CalendarSelection | null = null;
  private calendars: GoogleCalendar[] = [];

  /** Every pass and every sending of the outbox, one after another. */
  private flight: Promise<void> = Promise.resolve();
  private queuedPass: Promise<void> | null = null;
  private queuedReplay: Promise<void> | null = null;
  private outbox: Promise<Outbox> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  /** Failed sendings of the outbox in a row, for the retry schedule. */
  private failedReplays = 0;
  private outboxRetryMs: Promise<number> | null = null;
  private dayOfItem: { map: DayMap; keys: Map<string, string> } | null = null;

  // What the status line tells.
  private runs = 0;
  private lastSuccess: Date | null = null;
  private failure: FailureReason | null = null;
  /** Calendar key → why its last pull failed. */
  private readonly pullFailures = new Map<string, string>();
  private pendingCount = 0;
  /** Removals waiting for the user's answer, oldest first; null until read. */
  private held: HeldRemoval[] | null = null;
  private guardDismissed = false;
  private passTimer: ReturnType<typeof setInterval> | null = null;
  private readonly status;
  private readonly guardBar;
  private chooserTicket = 0;

  private readonly api: GoogleApi;
  private readonly config: GoogleConfig;
  private readonly controls;
  private readonly panel;
  private readonly chooser;

  constructor(
    private readonly host: LinkHost,
    places: LinkPlaces,
    private readonly services: LinkServices,
  ) {
    this.api = services.api;
    this.config = services.config;
    this.controls = buildAccountControls({
      click: () => void this.accountClick(),
      disconnect: () => void this.disconnect(),
      dismissMenu: () => this.closeMenu(),
      togglePanel: () => void this.togglePanel(),
    });
    this.panel = buildCalendarPanel({
      tick: (key, ticked) => this.tick(key, ticked),
      chooseWriteTarget: (key) => this.chooseWriteTarget(key),
    });
    this.chooser = buildCalendarChooser(places.chooserRow);
    this.chooser.hide();
    this.status = buildSyncStatus({
      retry: () => void this.syncPass(),
      reconnect: () => void this.connect(),
    });
    this.guardBar = buildGuardBar({
      remove: () => void this.answerHeld('remove'),
      keep: () => void this.answerHeld('keep'),
      dismiss: () => {
        this.guardDismissed = true;
        this.drawGuard();
      },
    });
    places.actions.append(this.status.element, ...this.controls.header);
    places.body.prepend(this.guardBar.element);
    places.body.append(this.panel.element);
    this.draw();
    setInterval(() => this.drawStatus(), STATUS_AGEING_MS);
    // Back on the network: what waited is sent and Google's changes come in.
    window.addEventListener('online', () => void this.passIfConnected());
  }

  isItemVisible = (item: DayItem): boolean => isItemVisibleIn(this.loadedSelection, item);

  // ---- The account control ----

  private draw(): void {
    if (!this.connected) {
      this.menuOpen = false;
      this.panelOpen = false;
    }
    this.controls.draw({
      connected: this.connected,
      busy: this.busy,
      flowRunning: this.flowCancel !== null,
      menuOpen: this.menuOpen,
    });
    this.panel.setOpen(this.panelOpen);
    this.drawStatus();
    this.drawGuard();
  }

  private drawStatus(): void {
    const state = {
      running: this.runs > 0,
      lastSuccess: this.lastSuccess,
      pending: this.pendingCount,
      failure: this.failure,
    };
    this.status.draw(statusLine(state, new Date()), this.connected);
  }

  private drawGuard(): void {
    const held = this.held?.[0];
    const count = held && this.connected && !this.guardDismissed ? heldCount(this.host.map(), held) : 0;
    this.guardBar.ask(count > 0 ? count : null);
  }

  async refreshConnection(): Promise<void> {
    try {
      this.connected = await this.config.isConnected();
    } catch (error) {
      console.error(error);
      return;
    }
    // A bar closed with Escape asks again at each show.
    this.guardDismissed = false;
    this.draw();
    if (!this.connected) return;
    void this.startPassTimer();
    void this.loadHeld().then(() => this.drawGuard());
    try {
      enterColours(this.colours, await this.api.listCalendars());
      this.host.redraw();
    } catch (error) {
      log('캘린더 색상 조회 실패:', error);
    }
  }

  private async accountClick(): Promise<void> {
    if (this.flowCancel) {
      this.flowCancel();
      return;
    }
    if (this.busy) return;
    if (this.connected) {
      if (this.menuOpen) this.closeMenu();
      else void this.openMenu();
      return;
    }
    await this.connect();
  }

  /** Runs the connect flow: a first connection, or a new sign-in over an expired one. */
  private async connect(): Promise<void> {
    if (this.busy || this.flowCancel) return;
    const reconnecting = this.connected;
    this.busy = true;
    this.draw();
    try {
      await connectGoogle(this.api, this.services.platform, (cancel) => {
        this.flowCancel = cancel;
        this.draw();
      });
      this.flowCancel = null;
      this.connected = await this.config.isConnected();
      if (this.connected) void this.startPassTimer();
      if (reconnecting) {
        // Signed in again: what waited goes now.
        this.failure = null;
        void this.syncPass();
      }
    } catch (error) {
      if (!(error instanceof ConnectCancelledError)) console.error(error);
    } finally {
      this.flowCancel = null;
      this.busy = false;
      this.draw();
    }
  }

  private async openMenu(): Promise<void> {
    this.menuOpen = true;
    this.draw();
    this.controls.setEmail('불러오는 중...');
    try {
      const email = await this.api.userEmail();
      if (this.menuOpen) this.controls.setEmail(email);
    } catch (error) {
      log('Google 계정 이메일 조회 실패:', error);
      if (this.menuOpen) this.controls.setEmail('이메일을 불러오지 못했습니다');
    }
  }

  private closeMenu(): void {
    this.menuOpen = false;
    this.draw();
  }

  private async disconnect(): Promise<void> {
    if (this.busy) return;
    this.menuOpen = false;
    this.busy = true;
    this.draw();
    try {
      await this.api.disconnect();
    } catch (error) {
      console.error(error);
    }
    // The outbox is kept for the next connection; until then nothing is sent.
    this.stopRetries();
    this.stopPassTimer();
    try {
      this.connected = await this.config.isConnected();
    } catch (error) {
      console.error(error);
    } finally {
      this.busy = false;
      this.draw();
    }
  }

  // ---- The calendar panel ----

  private async togglePanel(): Promise<void> {
    if (!this.connected) return;
    this.panelOpen = !this.panelOpen;
    this.panel.setError('');
    this.draw();
    if (!this.panelOpen) return;
    try {
      this.calendars = await this.api.listCalendars();
      enterColours(this.colours, this.calendars);
      this.loadedSelection = await this.loadSelection();
      this.panel.draw(this.calendars, this.loadedSelection, this.pullFailures);
    } catch (error) {
      log('캘린더 목록 조회 실패:', error);
      this.calendars = [];
      this.panel.draw([], null);
      this.panel.setError(calendarListMessage(error));
    }
    this.host.redraw();
  }

  private tick(key: string, ticked: boolean): void {
    if (this.loadedSelection === null) return;
    this.loadedSelection = tickCalendar(this.loadedSelection, key, ticked);
    this.saveSelection(this.loadedSelection);
    this.panel.draw(this.calendars, this.loadedSelection, this.pullFailures);
    this.host.redraw();
    void this.syncPass();
  }

  private chooseWriteTarget(key: string): void {
    if (this.loadedSelection === null) return;
    this.loadedSelection = { ...this.loadedSelection, writeCalendarId: key };
    this.saveSelection(this.loadedSelection);
  }

  private saveSelection(selection: CalendarSelection): void {
    void this.config.writeSelection(selection).catch((error) => log('캘린더 선택 저장 실패:', error));
  }

  /** The stored selection; for an account without one, the default is built and stored. */
  private async loadSelection(): Promise<CalendarSelection> {
    const stored = await this.config.readSelection();
    if (stored) return stored;
    const selection = defaultSelection(await this.api.listCalendars());
    await this.config.writeSelection(selection);
    return selection;
  }

  // ---- The editor's calendar chooser ----

  openChooser(item: DayItem | null): void {
    const ticket = ++this.chooserTicket;
    if (item?.googleEventId || !this.connected) {
      this.chooser.hide();
      return;
    }
    this.chooser.reset();
    Promise.all([this.api.listCalendars(), this.loadSelection()]).then(
      ([calendars, selection]) => {
        enterColours(this.colours, calendars);
        if (ticket !== this.chooserTicket) return;
        const { choices, chosen, newWriteTarget } = chooserChoice(calendars, selection);
        this.chooser.offer(choices, chosen);
        if (newWriteTarget !== null) {
          void this.config.writeSelection({ ...selection, writeCalendarId: newWriteTarget }).catch(() => {});
        }
      },
      (error: unknown) => {
        log('캘린더 목록 조회 실패:', error);
        if (ticket === this.chooserTicket) this.chooser.hide();
      },
    );
  }

  chosenCalendar(): string | null {
    return this.chooser.chosen();
  }

  // ---- Pushes: changes into the outbox ----

  /** Tests the connection afresh; a failure to tell counts as not connected. */
  private async connectedNow(): Promise<boolean> {
    try {
      return await this.config.isConnected();
    } catch (error) {
      console.error(error);
      return false;
    }
  }

  /**
   * The item with this id in `map`, with its day key. Day keys are remembered per item for
   * the map of the moment (checked on use, as items move), so sending a large outbox does
   * not search the whole map for each entry.
   */
  private findIn(map: DayMap, id: string): { key: string; item: DayItem } | null {
    if (this.dayOfItem?.map !== map) this.dayOfItem = { map, keys: dayKeysById(map) };
    const keys = this.dayOfItem.keys;
    const key = keys.get(id);
    const item = key === undefined ? undefined : map.get(key)?.find((candidate) => candidate.id === id);
    if (key !== undefined && item) return { key, item };
    const found = findItem(map, id);
    if (!found) return null;
    keys.set(id, found.key);
    return { key: found.key, item: found.list[found.index] };
  }

  /** The item with this id in the day map of the moment, with its day key. */
  private locate(id: string): { key: string; item: DayItem } | null {
    return this.findIn(this.host.map(), id);
  }

  /** Links the item with this id to its event, in whatever day map is current. */
  private setLink(id: string, link: EventLink): void {
    this.host.apply((map) => {
      const found = this.findIn(map, id);
      if (!found) return;
      found.item.googleEventId = link.eventId;
      found.item.googleCalendarId = link.calendarKey;
    });
  }

  private loadOutbox(): Promise<Outbox> {
    const load =
      this.outbox ??
      this.config.readOutbox().catch((error: unknown) => {
        // Unreadable, it is read again next time; meanwhile nothing is recorded over it.
        this.outbox = null;
        throw error;
      });
    this.outbox = load;
    return load;
  }

  private async saveOutbox(outbox: Outbox): Promise<void> {
    await this.config.writeOutbox(outbox);
  }

  /** Records a change of the user while connected, keeps it, then sends the outbox. */
  private async record(change: (outbox: Outbox) => Promise<boolean> | boolean): Promise<void> {
    if (!(await this.connectedNow())) return;
    try {
      const outbox = await this.loadOutbox();
      if (!(await change(outbox))) return;
      await this.saveOutbox(outbox);
      this.pendingCount = outbox.entries.length;
      this.drawStatus();
    } catch (error) {
      log('Google 보낼 변경 저장 실패:', error);
      return;
    }
    await this.replay();
  }

  /** The calendar an item not yet on Google is created in: the chosen one, else the write target. */
  private async creationCalendar(chosen: string | null): Promise<string> {
    return chosen ?? (await this.loadSelection()).writeCalendarId;
  }

  pushCreate(id: string, chosen: string | null): Promise<void> {
    // Without a choice (the chooser had not filled in), the next pass creates the item.
    if (chosen === null) return Promise.resolve();
    return this.record(async (outbox) => {
      const current = this.locate(id);
      if (!current) return false;
      recordChange(outbox, current.item, nowStamp(), () => chosen);
      // The calendar used last becomes the one new items go to.
      try {
        const selection = await this.loadSelection();
        await this.config.writeSelection({ ...selection, writeCalendarId: chosen });
      } catch (error) {
        log('캘린더 선택 저장 실패:', error);
      }
      return true;
    });
  }

  pushUpdate(id: string, chosen: string | null): Promise<void> {
    return this.record(async (outbox) => {
      const current = this.locate(id);
      if (!current) return false;
      const calendar = current.item.googleEventId || entryOf(outbox, id) ? '' : await this.creationCalendar(chosen);
      // Looked up again: the item may have been linked while the selection was read.
      const latest = this.locate(id);
      if (!latest) return false;
      recordChange(outbox, latest.item, nowStamp(), () => calendar);
      return true;
    });
  }

  pushDelete(item: DayItem): Promise<void> {
    return this.record((outbox) => {
      const before = outbox.entries.length;
      const pending = entryOf(outbox, item.id);
      recordDeletion(outbox, item, nowStamp());
      return pending !== undefined || outbox.entries.length !== before;
    });
  }

  // ---- Sending the outbox ----

  /** Sends the outbox after the Google work already under way. */
  private replay(): Promise<void> {
    if (this.queuedReplay) return this.queuedReplay;
    const run = this.flight.then(async () => {
      this.queuedReplay = null;
      await this.tracked(async () => {
        const failure = await this.sendOutbox();
        if (failure) this.failure = failure;
      });
    });
    this.queuedReplay = run;
    this.flight = run.catch((error: unknown) => console.error(error));
    return this.flight;
  }

  /** Sends one entry: the item's state of the moment, or the deletion of its event. */
  private async send(entry: OutboxEntry): Promise<{ outcome: SendOutcome; linked: boolean }> {
    if (entry.kind === 'delete') {
      await this.api.deleteEvent(entry.calendarKey, entry.eventId);
      return { outcome: { kind: 'done' }, linked: false };
    }
    const current = this.locate(entry.itemId);
    // Gone without a deletion of its own (a pull removed it): nothing left to send.
    if (!current) return { outcome: { kind: 'done' }, linked: false };
    const input = toEventInput(current.item, current.key);
    const eventId = current.item.googleEventId;
    if (eventId) {
      await this.api.updateEvent(itemCalendarKey(current.item), eventId, input);
      return { outcome: { kind: 'done' }, linked: false };
    }
    const event = await this.api.createEvent(entry.calendarKey, input, entry.eventId);
    this.setLink(entry.itemId, { eventId: event.id, calendarKey: entry.calendarKey });
    return { outcome: { kind: 'done' }, linked: true };
  }

  /**
   * Sends the outbox oldest first, until it is empty or a request fails for now. Gives why
   * a request failed, or null.
   */
  private async sendOutbox(): Promise<FailureReason | null> {
    if (!this.host.ready() || !(await this.connectedNow())) return null;
    let outbox: Outbox;
    try {
      outbox = await this.loadOutbox();
    } catch (error) {
      log('Google 보낼 변경 읽기 실패:', error);
      return null;
    }
    let failure: FailureReason | null = null;
    let linked = false;
    let settled = false;
    let interrupted = false;
    // Entries change in place while their requests are out; only this loop removes them.
    for (const entry of [...outbox.entries]) {
      const sent = { ...entry };
      let outcome: SendOutcome;
      try {
        const answer = await this.send(sent);
        outcome = answer.outcome;
        linked ||= answer.linked;
      } catch (error) {
        log(FAILURE_PREFIX[sent.kind], error);
        outcome = outcomeOfFailure(error);
        if (outcome.kind === 'later') failure = reasonOf(error);
        if (outcome.kind === 'refused') log('Google이 거부한 변경(다시 보내지 않음):', sent);
      }
      if (settle(outbox, entry, sent, outcome, nowStamp())) settled = true;
      if (outcome.kind === 'later') {
        interrupted = true;
        break;
      }
    }
    if (linked) await this.host.changed();
    if (settled) {
      try {
        await this.saveOutbox(outbox);
      } catch (error) {
        log('Google 보낼 변경 저장 실패:', error);
      }
    }
    this.pendingCount = outbox.entries.length;
    this.scheduleRetry(interrupted && outbox.entries.length > 0);
    return failure;
  }

  private stopRetries(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.failedReplays = 0;
  }

  private scheduleRetry(failed: boolean): void {
    if (!failed) {
      this.stopRetries();
      return;
    }
    this.failedReplays++;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    const firstDelay = (this.outboxRetryMs ??= this.api.syncSettings().then(
      (settings) => settings.outboxRetryMs,
      () => DEFAULT_OUTBOX_RETRY_MS,
    ));
    const failures = this.failedReplays;
    void firstDelay.then((first) => {
      if (failures !== this.failedReplays) return;
      this.retryTimer = setTimeout(
        () => {
          this.retryTimer = null;
          void this.syncPass();
        },
        retryDelay(first, failures),
      );
    });
  }

  // ---- The synchronisation pass ----

  async loaded(): Promise<void> {
    if (await this.connectedNow()) await this.syncPass();
  }

  /** Runs a synchronisation pass, or one more after the work under way. */
  syncPass(): Promise<void> {
    if (this.queuedPass) return this.queuedPass;
    const run = this.flight.then(() => {
      this.queuedPass = null;
      return this.tracked(() => this.runPass());
    });
    this.queuedPass = run;
    this.flight = run.catch((error: unknown) => console.error(error));
    return this.flight;
  }

  private async runPass(): Promise<void> {
    // Until the stored document has been read, the window does not know its items.
    if (!this.host.ready()) return;
    let selection: CalendarSelection;
    try {
      selection = await this.loadSelection();
    } catch (error) {
      log('Google 캘린더 목록 조회 실패(선택 상태를 만들 수 없음):', error);
      this.failure = reasonOf(error);
      return;
    }
    let failure: FailureReason | null = null;
    const window = syncWindow(this.host.today);
    // A failure to read the tokens or the outbox ends the pass and reaches the log through the caller.
    const tokens = await this.config.readSyncTokens();
    const outbox = await this.loadOutbox();

    let tokensChanged = false;
    const pulls: PulledCalendar[] = [];
    for (const key of selection.selectedCalendarIds) {
      try {
        let result = await this.api.syncEvents(key, tokens[key] ?? null, window.timeMin, window.timeMax);
        if (result.tokenInvalid) {
          delete tokens[key];
          tokensChanged = true;
          result = await this.api.syncEvents(key, null, window.timeMin, window.timeMax);
        }
        if (result.nextSyncToken) {
          tokens[key] = result.nextSyncToken;
          tokensChanged = true;
        }
        pulls.push({ key, events: result.events, deletedEventIds: result.deletedEventIds });
        this.pullFailures.delete(key);
      } catch (error) {
        // Its outbox entries are still sent below: the user's change is the newest known.
        log(`Google 일정 동기화(불러오기) 실패(캘린더 ${key}):`, error);
        failure ??= reasonOf(error);
        this.pullFailures.set(key, reasonText(reasonOf(error)));
      }
    }
    if (tokensChanged) {
      try {
        await this.config.writeSyncTokens(tokens);
      } catch (error) {
        log('Google 동기화 토큰 저장 실패:', error);
      }
    }

    let fold: FoldResult = { changed: false, sendBack: [], linked: [], overridden: [], unlinked: [] };
    const pending = pendingByEvent(outbox);
    const guarded = guardPulls(this.host.map(), pulls, pending);
    if (guarded.held.length > 0) await this.hold(guarded.held);
    this.host.apply((map) => {
      fold = foldPulls(map, guarded.pulls, window, this.services.newId, undefined, pending);
    });
    const outboxChanged = this.takeFold(outbox, fold);
    if (fold.changed) await this.host.changed();
    if (outboxChanged) await this.saveOutbox(outbox);

    failure ??= await this.sendOutbox();

    // What is still not on Google is created, each in the calendar it came from or the write target.
    let added = false;
    const pendingItems = new Set(outbox.entries.map((entry) => entry.itemId));
    for (const { item } of unsyncedItems(this.host.map())) {
      if (pendingItems.has(item.id) || creationRefused(outbox, item.id)) continue;
      recordChange(outbox, item, item.updatedAt, () => item.googleCalendarId || selection.writeCalendarId);
      added = true;
    }
    if (added) {
      await this.saveOutbox(outbox);
      failure ??= await this.sendOutbox();
    }
    this.failure = failure;
    if (failure === null) this.lastSuccess = new Date();
    if (this.panelOpen) this.panel.draw(this.calendars, this.loadedSelection, this.pullFailures);
  }

  /** Runs Google work with the status line saying so. */
  private async tracked(work: () => Promise<void>): Promise<void> {
    this.runs++;
    this.drawStatus();
    try {
      await work();
    } finally {
      this.runs--;
      this.drawStatus();
    }
  }

  // ---- Passes on their own ----

  private async passIfConnected(): Promise<void> {
    if (await this.connectedNow()) await this.syncPass();
  }

  private async startPassTimer(): Promise<void> {
    if (this.passTimer !== null) return;
    let period = DEFAULT_SYNC_INTERVAL_MS;
    try {
      period = (await this.api.syncSettings()).syncIntervalMs;
    } catch (error) {
      console.error(error);
    }
    if (this.passTimer !== null || !this.connected) return;
    this.passTimer = setInterval(() => void this.passIfConnected(), period);
  }

  private stopPassTimer(): void {
    if (this.passTimer !== null) clearInterval(this.passTimer);
    this.passTimer = null;
  }

  // ---- Removals held for the user's answer ----

  private async loadHeld(): Promise<HeldRemoval[]> {
    if (this.held === null) {
      try {
        this.held = await this.config.readHeld();
      } catch (error) {
        log('보류한 일정 삭제 읽기 실패:', error);
        return [];
      }
    }
    return this.held;
  }

  private async hold(added: HeldRemoval[]): Promise<void> {
    this.held = mergeHeld(await this.loadHeld(), added);
    for (const { calendarKey, eventIds } of added) {
      console.warn(`Google에서 한 번에 지워진 일정 ${eventIds.length}개의 삭제를 보류합니다(캘린더 ${calendarKey})`);
    }
    try {
      await this.config.writeHeld(this.held);
    } catch (error) {
      log('보류한 일정 삭제 저장 실패:', error);
    }
    this.drawGuard();
  }

  /** The user's answer about the first held removal. */
  private async answerHeld(answer: 'remove' | 'keep'): Promise<void> {
    const held = this.held?.[0];
    if (!held || !this.held) return;
    this.host.apply((map) => (answer === 'remove' ? removeHeld(map, held) : keepHeld(map, held)));
    this.held = this.held.slice(1);
    await this.host.changed();
    try {
      await this.config.writeHeld(this.held);
    } catch (error) {
      log('보류한 일정 삭제 저장 실패:', error);
    }
    this.drawGuard();
    // Kept items are unlinked: the next pass creates them on Google again.
    if (answer === 'keep') void this.syncPass();
  }

  /** Brings the outbox in line with what a fold found. Gives whether it changed. */
  private takeFold(outbox: Outbox, fold: FoldResult): boolean {
    let changed = false;
    for (const { itemId, replaced } of fold.overridden) {
      console.warn('Google의 더 최근 변경으로 대체된 로컬 변경:', replaced);
      changed = drop(outbox, itemId) || changed;
    }
    for (const itemId of fold.linked) {
      const entry = entryOf(outbox, itemId);
      // Its creation is done; what the user changed since goes as a patch.
      if (entry?.kind === 'create') {
        entry.kind = 'update';
        changed = true;
      }
    }
    // Deleted on Google while edited here: made again as a new event.
    for (const itemId of fold.unlinked) changed = drop(outbox, itemId) || changed;
    for (const back of fold.sendBack) {
      const current = this.locate(back.itemId);
      // A change Google refused is not sent again until the user changes the item.
      if (!current || outbox.refused.some((refusal) => refusal.itemId === back.itemId)) continue;
      recordChange(outbox, current.item, current.item.updatedAt, () => back.calendarKey);
      changed = true;
    }
    return changed;
  }
}

/** Item id → the day key it is stored under. */
function dayKeysById(map: DayMap): Map<string, string> {
  const keys = new Map<string, string>();
  for (const [key, list] of map) for (const item of list) keys.set(item.id, key);
  return keys;
}
