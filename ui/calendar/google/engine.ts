// The sync engine of the calendar's Google link: passes, the sending of the outbox, the
// retry and pass timers, and removals held for the user's answer. It draws nothing; the
// controls (link.ts) draw the state it reports through `onChange`.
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
import { type DayMapChange, findItem } from '../edits';
import { itemCalendarKey, nowStamp, type DayItem, type DayMap } from '../model';
import { type GoogleApi, type GoogleConfig } from './api';
import { guardPulls, keepHeld, mergeHeld, removeHeld, type HeldRemoval } from './deletion-guard';
import {
  creationRefused,
  drop,
  entryOf,
  forgetRefusal,
  outcomeOfFailure,
  pendingByEvent,
  recordChange,
  recordDeletion,
  retryDelay,
  settle,
  type Outbox,
  type OutboxEntry,
  type Refusal,
  type SendOutcome,
} from './outbox';
import { defaultSelection, type CalendarSelection } from './selection';
import { foldPulls, syncWindow, toEventInput, unsyncedItems, type FoldResult, type PulledCalendar } from './sync';
import { reasonOf, reasonText, type FailureReason, type SyncState } from './sync-status';

/** What the engine needs from the window. */
export interface EngineHost {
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
}

/**
 * What changed: `status` the line's state, `pass` a pass ended (the calendars' pull
 * failures may differ), `held` the removals waiting for an answer.
 */
export type EngineChange = 'status' | 'pass' | 'held';

/** Where an item lives on Google. */
interface EventLink {
  eventId: string;
  calendarKey: string;
}

const DEFAULT_OUTBOX_RETRY_MS = 30000;
const DEFAULT_SYNC_INTERVAL_MS = 900000;

/** How each kind of outbox entry's failure is logged. */
const FAILURE_PREFIX: Record<OutboxEntry['kind'], string> = {
  create: 'Google 일정 생성 반영 실패:',
  update: 'Google 일정 수정 반영 실패:',
  delete: 'Google 일정 삭제 반영 실패:',
};

const log = (prefix: string, error: unknown) => console.error(prefix, error);

/** The stored selection; for an account without one, the default is built and stored. */
export async function loadSelection(api: GoogleApi, config: GoogleConfig): Promise<CalendarSelection> {
  const stored = await config.readSelection();
  if (stored) return stored;
  const selection = defaultSelection(await api.listCalendars());
  await config.writeSelection(selection);
  return selection;
}

export class SyncEngine {
  /** Every pass and every sending of the outbox, one after another. */
  private flight: Promise<void> = Promise.resolve();
  private queuedPass: Promise<void> | null = null;
  private queuedReplay: Promise<void> | null = null;
  private outbox: Promise<Outbox> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  /** Failed sendings of the outbox in a row, for the retry schedule. */
  private failedReplays = 0;
  private outboxRetryMs: Promise<number> | null = null;
  private passTimer: ReturnType<typeof setInterval> | null = null;
  private dayOfItem: { map: DayMap; keys: Map<string, string> } | null = null;

  // What the status line tells.
  private runs = 0;
  private lastSuccess: Date | null = null;
  private failure: FailureReason | null = null;
  /**
   * Calendar key → why its pull failed in the latest pass that pulled it. Each pass gathers
   * its own and replaces what the one before found, so a mark never outlives a later pass.
   */
  private pullFailures = new Map<string, string>();
  private pendingCount = 0;
  /** Changes Google refused for good, as the outbox last read or written holds them. */
  private refusals: Refusal[] = [];
  /** Removals waiting for the user's answer, oldest first; null until read. */
  private held: HeldRemoval[] | null = null;

  constructor(
    private readonly host: EngineHost,
    private readonly api: GoogleApi,
    private readonly config: GoogleConfig,
    private readonly newId: () => string,
    private readonly onChange: (change: EngineChange) => void,
  ) {}

  /** The state the status line draws. */
  syncState(): SyncState {
    return {
      running: this.runs > 0,
      lastSuccess: this.lastSuccess,
      pending: this.pendingCount,
      failure: this.failure,
      refused: this.refusals.length,
    };
  }

  /** The changes Google refused for good, oldest first. */
  refusedChanges(): readonly Refusal[] {
    return this.refusals;
  }

  /** Calendar key → why its last pull failed, as the latest pass found. */
  calendarFailures(): ReadonlyMap<string, string> {
    return this.pullFailures;
  }

  /** The oldest removal waiting for the user's answer, if any. */
  firstHeld(): HeldRemoval | null {
    return this.held?.[0] ?? null;
  }

  /** Signed in again: the last failure is forgotten and what waited goes now. */
  reconnected(): void {
    this.failure = null;
    void this.syncPass();
  }

  /** Disconnected: the outbox is kept for the next connection; until then nothing is sent. */
  stop(): void {
    this.stopRetries();
    this.stopPassTimer();
  }

  private counted(outbox: Outbox): void {
    this.pendingCount = outbox.entries.length;
    this.refusals = [...outbox.refused];
  }

  /** Sends a refused change once more: the item's state of the moment, or its deletion. */
  resend(itemId: string): Promise<void> {
    return this.record((outbox) => {
      const refusal = outbox.refused.find((candidate) => candidate.itemId === itemId);
      if (!refusal) return false;
      forgetRefusal(outbox, itemId);
      if (refusal.kind === 'delete') {
        const { calendarKey, eventId } = refusal;
        outbox.entries.push({ kind: 'delete', itemId, calendarKey, eventId, changedAt: nowStamp(), rev: 0 });
        return true;
      }
      const current = this.locate(itemId);
      if (current)
        recordChange(
          outbox,
          current.item,
          nowStamp(),
          () => refusal.calendarKey,
          () => refusal.eventId,
        );
      return true;
    });
  }

  /**
   * Takes Google's version over a refused change: the item counts as older than the event
   * and its calendar is pulled whole, which brings the event back (an edit, a deletion).
   * A refused creation has nothing on Google to take; the item stays as it is.
   */
  revert(itemId: string): Promise<void> {
    const run = this.flight.then(async () => {
      const outbox = await this.loadOutbox();
      const refusal = outbox.refused.find((candidate) => candidate.itemId === itemId);
      if (!refusal || refusal.kind === 'create') return;
      forgetRefusal(outbox, itemId);
      await this.saveOutbox(outbox);
      this.counted(outbox);
      if (refusal.kind === 'update') {
        this.host.apply((map) => {
          const found = this.findIn(map, itemId);
          if (found) found.item.updatedAt = new Date(0).toISOString();
        });
        await this.host.changed();
      }
      const tokens = await this.config.readSyncTokens();
      delete tokens[refusal.calendarKey];
      await this.config.writeSyncTokens(tokens);
      this.emit('status');
    });
    this.flight = run.catch((error: unknown) => log('Google 값으로 되돌리기 실패:', error));
    return this.flight.then(() => this.syncPass());
  }

  private emit(change: EngineChange): void {
    this.onChange(change);
  }

  private loadSelection(): Promise<CalendarSelection> {
    return loadSelection(this.api, this.config);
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
      this.counted(outbox);
      this.emit('status');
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

  /** The item with this id was added; it is sent to calendar `chosen`, if any. */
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
    this.counted(outbox);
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
      // No calendar was pulled: none is marked, as the status line tells no calendar's failure.
      this.pullFailures = new Map();
      return;
    }
    let failure: FailureReason | null = null;
    const window = syncWindow(this.host.today);
    // A failure to read the tokens or the outbox ends the pass and reaches the log through the caller.
    const tokens = await this.config.readSyncTokens();
    const outbox = await this.loadOutbox();

    let tokensChanged = false;
    const pulls: PulledCalendar[] = [];
    // Calendars no longer selected lose their marks; the others get this pass's finding.
    const found = new Map<string, string>();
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
      } catch (error) {
        // Its outbox entries are still sent below: the user's change is the newest known.
        log(`Google 일정 동기화(불러오기) 실패(캘린더 ${key}):`, error);
        failure ??= reasonOf(error);
        found.set(key, reasonText(reasonOf(error)));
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
      fold = foldPulls(map, guarded.pulls, window, this.newId, undefined, pending);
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
    // The status line and the calendars' marks change together, from this pass's findings.
    this.failure = failure;
    this.pullFailures = found;
    if (failure === null) this.lastSuccess = new Date();
    this.emit('pass');
  }

  /** Runs Google work with the status line saying so. */
  private async tracked(work: () => Promise<void>): Promise<void> {
    this.runs++;
    this.emit('status');
    try {
      await work();
    } finally {
      this.runs--;
      this.emit('status');
    }
  }

  // ---- Passes on their own ----

  async passIfConnected(): Promise<void> {
    if (await this.connectedNow()) await this.syncPass();
  }

  /** Starts the passes on their own while connected. */
  async startPassTimer(): Promise<void> {
    if (this.passTimer !== null) return;
    let period = DEFAULT_SYNC_INTERVAL_MS;
    try {
      period = (await this.api.syncSettings()).syncIntervalMs;
    } catch (error) {
      console.error(error);
    }
    if (this.passTimer !== null || !(await this.connectedNow())) return;
    this.passTimer = setInterval(() => void this.passIfConnected(), period);
  }

  private stopPassTimer(): void {
    if (this.passTimer !== null) clearInterval(this.passTimer);
    this.passTimer = null;
  }

  // ---- Removals held for the user's answer ----

  async loadHeld(): Promise<HeldRemoval[]> {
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
    this.emit('held');
  }

  /** The user's answer about the first held removal. */
  async answerHeld(answer: 'remove' | 'keep'): Promise<void> {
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
    this.emit('held');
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
