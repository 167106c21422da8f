// Where the calendar window meets a Google account: the account controls, the choice of
// calendars, and moving items both ways. Without a connected account every item is
// shown, colours come from the palette and changes stay local.
//
// How overlapping work stays sound:
// - Every piece of Google work on one item (a push, or a pass creating it) waits for the
//   one before it, so an item is never created twice and a deletion right after a
//   creation removes the event the creation made.
// - Link fields are set on the item found by id in the day map of the moment, through the
//   window, which also carries them over to a map that a load in flight replaces it with.
// - One pass runs at a time; a pass asked for meanwhile runs once after it. A pass folds
//   its pulls in only when no work on single items is in flight, so an event it pulls is
//   never mistaken for a new one while its creation's answer is still on the way.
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
import { itemCalendarKey, newItemId, type DayItem, type DayMap } from './model';
import {
  chooserChoice,
  defaultSelection,
  enterColours,
  isItemVisibleIn,
  tickCalendar,
  type CalendarSelection,
  type GoogleCalendar,
} from './selection';
import { foldPulls, syncWindow, toEventInput, unsyncedItems, type FoldResult, type PulledCalendar } from './sync';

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
  /** Saves the day map and redraws. */
  changed(): void;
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

  /** The last queued Google work per item id, yielding the item's link after it. */
  private readonly itemWork = new Map<string, Promise<EventLink | null>>();
  private runningPass: Promise<void> | null = null;
  private queuedPass: Promise<void> | null = null;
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
    places.actions.append(...this.controls.header);
    places.body.append(this.panel.element);
    this.draw();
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
  }

  async refreshConnection(): Promise<void> {
    try {
      this.connected = await this.config.isConnected();
    } catch (error) {
      console.error(error);
      return;
    }
    this.draw();
    if (!this.connected) return;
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
    this.busy = true;
    this.draw();
    try {
      await connectGoogle(this.api, this.services.platform, (cancel) => {
        this.flowCancel = cancel;
        this.draw();
      });
      this.flowCancel = null;
      this.connected = await this.config.isConnected();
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
      this.panel.draw(this.calendars, this.loadedSelection);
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
    this.panel.draw(this.calendars, this.loadedSelection);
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

  // ---- Pushes ----

  /** Tests the connection afresh; a failure to tell counts as not connected. */
  private async connectedNow(): Promise<boolean> {
    try {
      return await this.config.isConnected();
    } catch (error) {
      console.error(error);
      return false;
    }
  }

  /** Queues Google work on one item behind the work already queued for it. */
  private itemTask(id: string, task: (previous: EventLink | null) => Promise<EventLink | null>) {
    const previous = this.itemWork.get(id) ?? Promise.resolve(null);
    const next = previous.then(task).catch((error: unknown) => {
      console.error(error);
      return null;
    });
    this.itemWork.set(id, next);
    void next.finally(() => {
      if (this.itemWork.get(id) === next) this.itemWork.delete(id);
    });
    return next;
  }

  /** The item with this id in the day map of the moment, with its day key. */
  private locate(id: string): { key: string; item: DayItem } | null {
    const found = findItem(this.host.map(), id);
    return found ? { key: found.key, item: found.list[found.index] } : null;
  }

  /** Links the item with this id to its event, in whatever day map is current. */
  private setLink(id: string, link: EventLink): void {
    this.host.apply((map) => {
      const found = findItem(map, id);
      if (!found) return;
      found.list[found.index].googleEventId = link.eventId;
      found.list[found.index].googleCalendarId = link.calendarKey;
    });
  }

  /**
   * Creates the item's event in `calendarKey` and links the item. Gives the item's link;
   * null when the item is gone.
   */
  private async create(id: string, calendarKey: string): Promise<EventLink | null> {
    const current = this.locate(id);
    if (!current) return null;
    if (current.item.googleEventId) {
      return { eventId: current.item.googleEventId, calendarKey: itemCalendarKey(current.item) };
    }
    const event = await this.api.createEvent(calendarKey, toEventInput(current.item, current.key));
    const link = { eventId: event.id, calendarKey };
    this.setLink(id, link);
    return link;
  }

  pushCreate(id: string, chosen: string | null): Promise<void> {
    if (chosen === null) return Promise.resolve();
    return this.itemTask(id, async (previous) => {
      if (previous || !(await this.connectedNow())) return previous;
      let link: EventLink | null = null;
      try {
        link = await this.create(id, chosen);
        if (link) this.host.changed();
        // The calendar used last becomes the one new items go to.
        const selection = await this.loadSelection();
        await this.config.writeSelection({ ...selection, writeCalendarId: chosen });
      } catch (error) {
        log('Google 일정 생성 반영 실패:', error);
      }
      return link;
    }).then(() => {});
  }

  pushUpdate(id: string, chosen: string | null): Promise<void> {
    return this.itemTask(id, async (previous) => {
      if (!(await this.connectedNow())) return previous;
      const current = this.locate(id);
      if (!current) return previous;
      const link: EventLink | null = current.item.googleEventId
        ? { eventId: current.item.googleEventId, calendarKey: itemCalendarKey(current.item) }
        : previous;
      try {
        if (link) {
          await this.api.updateEvent(link.calendarKey, link.eventId, toEventInput(current.item, current.key));
          return link;
        }
        const target = chosen ?? (await this.loadSelection()).writeCalendarId;
        const created = await this.create(id, target);
        if (created) this.host.changed();
        return created;
      } catch (error) {
        log('Google 일정 수정 반영 실패:', error);
        return link;
      }
    }).then(() => {});
  }

  pushDelete(item: DayItem): Promise<void> {
    return this.itemTask(item.id, async (previous) => {
      const link: EventLink | null = item.googleEventId
        ? { eventId: item.googleEventId, calendarKey: itemCalendarKey(item) }
        : previous;
      if (!link || !(await this.connectedNow())) return null;
      try {
        await this.api.deleteEvent(link.calendarKey, link.eventId);
      } catch (error) {
        log('Google 일정 삭제 반영 실패:', error);
      }
      return null;
    }).then(() => {});
  }

  // ---- The synchronisation pass ----

  async loaded(): Promise<void> {
    if (await this.connectedNow()) await this.syncPass();
  }

  /** Runs a synchronisation pass, or one more after the pass that is running. */
  syncPass(): Promise<void> {
    if (this.queuedPass) return this.queuedPass;
    if (this.runningPass) {
      this.queuedPass = this.runningPass.then(() => {
        this.queuedPass = null;
        return this.startPass();
      });
      return this.queuedPass;
    }
    return this.startPass();
  }

  private startPass(): Promise<void> {
    const run = this.runPass()
      .catch((error: unknown) => console.error(error))
      .finally(() => {
        if (this.runningPass === run) this.runningPass = null;
      });
    this.runningPass = run;
    return run;
  }

  /** Waits until no push or creation on a single item is in flight. */
  private async itemWorkSettled(): Promise<void> {
    while (this.itemWork.size > 0) await Promise.allSettled([...this.itemWork.values()]);
  }

  private async runPass(): Promise<void> {
    // Until the stored document has been read, the window does not know its items.
    if (!this.host.ready()) return;
    let selection: CalendarSelection;
    try {
      selection = await this.loadSelection();
    } catch (error) {
      log('Google 캘린더 목록 조회 실패(선택 상태를 만들 수 없음):', error);
      return;
    }
    const window = syncWindow(this.host.today);
    // A failure to read the tokens ends the pass and reaches the log through the caller.
    const tokens = await this.config.readSyncTokens();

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
      } catch (error) {
        log(`Google 일정 동기화(불러오기) 실패(캘린더 ${key}):`, error);
      }
    }
    if (tokensChanged) {
      try {
        await this.config.writeSyncTokens(tokens);
      } catch (error) {
        log('Google 동기화 토큰 저장 실패:', error);
      }
    }

    await this.itemWorkSettled();
    let fold: FoldResult = { changed: false, sendBack: [] };
    this.host.apply((map) => {
      fold = foldPulls(map, pulls, window, this.services.newId);
    });

    for (const back of fold.sendBack) {
      try {
        await this.api.updateEvent(back.calendarKey, back.eventId, back.input);
      } catch (error) {
        console.error('Google 일정 역반영 실패:', back.calendarKey, back.eventId, error);
      }
    }

    let created = false;
    for (const { item } of unsyncedItems(this.host.map())) {
      // An item with work in flight is being created or sent by that work.
      if (this.itemWork.has(item.id)) continue;
      await this.itemTask(item.id, async (previous) => {
        if (previous) return previous;
        try {
          const link = await this.create(item.id, selection.writeCalendarId);
          if (link) created = true;
          return link;
        } catch (error) {
          log('Google 일정 생성(동기화 중) 실패:', error);
          return null;
        }
      });
    }

    if (fold.changed || created) this.host.changed();
  }
}
