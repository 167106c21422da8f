// Where the calendar window meets a Google account: the account control, the calendar
// panel and the editor's chooser, the status line and the guard bar. They draw the state
// of the sync engine (engine.ts), which does the Google work. Without a connected account
// every item is shown, colours come from the palette and changes stay local.
import { buildAccountControls, buildCalendarChooser, buildCalendarPanel, calendarListMessage } from './account';
import {
  hostConnectPlatform,
  hostGoogleApi,
  hostGoogleConfig,
  type ConnectPlatform,
  type GoogleApi,
  type GoogleConfig,
} from './api';
import { connectGoogle, ConnectCancelledError } from './connect';
import { heldCount } from './deletion-guard';
import { loadSelection, SyncEngine, type EngineChange, type EngineHost } from './engine';
import { newItemId, type DayItem } from '../model';
import { hostReminderSettings, type ReminderSettingsKeeper } from '../reminder-settings';
import {
  calendarKey,
  chooserChoice,
  enterColours,
  isItemVisibleIn,
  tickCalendar,
  type CalendarSelection,
  type GoogleCalendar,
} from './selection';
import { buildGuardBar, buildRefusalList, buildSyncStatus } from './sync-controls';
import { refusalText, statusLine } from './sync-status';
import { findItem } from '../edits';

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
export interface LinkHost extends EngineHost {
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
  /** The reminder settings: which calendars remind here, and their defaults as listed. */
  reminders?: ReminderSettingsKeeper;
}

const hostServices: LinkServices = {
  api: hostGoogleApi,
  config: hostGoogleConfig,
  platform: hostConnectPlatform,
  newId: () => newItemId(),
  reminders: hostReminderSettings,
};

/** How often the status line's "n분 전" is brought up to date. */
const STATUS_AGEING_MS = 20000;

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
  /** Calendar key → false for a calendar whose reminders do not show here. */
  private remindedCalendars: Record<string, boolean> = {};

  private guardDismissed = false;
  /** The list of refused changes is open. */
  private reviewing = false;
  private refusalsDrawn = '';
  private readonly refusalList;
  private readonly engine: SyncEngine;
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
    this.engine = new SyncEngine(host, services.api, services.config, services.newId, (change) =>
      this.engineChanged(change),
    );
    this.controls = buildAccountControls({
      click: () => void this.accountClick(),
      disconnect: () => void this.disconnect(),
      dismissMenu: () => this.closeMenu(),
      togglePanel: () => void this.togglePanel(),
    });
    this.panel = buildCalendarPanel({
      tick: (key, ticked) => this.tick(key, ticked),
      chooseWriteTarget: (key) => this.chooseWriteTarget(key),
      remind: (key, on) => this.remind(key, on),
      close: () => {
        if (!this.panelOpen) return;
        void this.togglePanel();
        this.controls.focusCalendars();
      },
    });
    this.chooser = buildCalendarChooser(places.chooserRow);
    this.chooser.hide();
    this.status = buildSyncStatus({
      retry: () => void this.engine.syncPass(),
      reconnect: () => void this.connect(),
      review: () => {
        this.reviewing = !this.reviewing;
        this.drawRefusals();
        if (this.reviewing) this.refusalList.focus();
      },
    });
    this.refusalList = buildRefusalList({
      revert: (itemId) => void this.engine.revert(itemId),
      resend: (itemId) => void this.engine.resend(itemId),
      close: () => {
        this.reviewing = false;
        this.drawRefusals();
        this.status.focusReview();
      },
    });
    this.guardBar = buildGuardBar({
      remove: () => void this.engine.answerHeld('remove'),
      keep: () => void this.engine.answerHeld('keep'),
      dismiss: () => {
        this.guardDismissed = true;
        this.drawGuard();
      },
    });
    places.actions.append(this.status.element, ...this.controls.header);
    places.body.prepend(this.guardBar.element, this.refusalList.element);
    places.body.append(this.panel.element);
    this.draw();
    this.ageWhileSeen();
    // Back on the network: what waited is sent and Google's changes come in.
    window.addEventListener('online', () => void this.engine.passIfConnected());
  }

  isItemVisible = (item: DayItem): boolean => isItemVisibleIn(this.loadedSelection, item);

  /**
   * Keeps the status line's "n분 전" up to date while the window is shown, and brought up
   * to date when it is shown again: a hidden calendar wakes for nothing.
   */
  private ageWhileSeen(): void {
    let ageing: ReturnType<typeof setInterval> | null = null;
    const follow = (redraw: boolean) => {
      if (document.visibilityState !== 'visible') {
        if (ageing !== null) clearInterval(ageing);
        ageing = null;
        return;
      }
      if (redraw) this.drawStatus();
      ageing ??= setInterval(() => this.drawStatus(), STATUS_AGEING_MS);
    };
    document.addEventListener('visibilitychange', () => follow(true));
    follow(false);
  }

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
      panelOpen: this.panelOpen,
    });
    this.panel.setOpen(this.panelOpen);
    this.drawStatus();
    this.drawGuard();
  }

  private drawStatus(): void {
    this.status.draw(statusLine(this.engine.syncState(), new Date()), this.connected);
    this.drawRefusals();
  }

  private drawRefusals(): void {
    if (!this.reviewing || !this.connected) {
      this.refusalsDrawn = '';
      this.refusalList.show(null);
      return;
    }
    const what = { create: '추가', update: '수정', delete: '삭제' } as const;
    const map = this.host.map();
    const rows = this.engine.refusedChanges().map((refusal) => {
      const found = findItem(map, refusal.itemId);
      const title = found ? found.list[found.index].text : '(지운 일정)';
      return {
        itemId: refusal.itemId,
        title: title === '' ? '(제목 없음)' : title,
        detail: `${what[refusal.kind]}: ${refusalText(refusal.reason)}`,
        revertible: refusal.kind !== 'create',
      };
    });
    // Drawn again only when it changed: a button being pressed keeps its focus.
    const drawn = JSON.stringify(rows);
    if (drawn === this.refusalsDrawn) return;
    this.refusalsDrawn = drawn;
    this.refusalList.show(rows);
  }

  private drawGuard(): void {
    const held = this.engine.firstHeld();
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
    void this.engine.startPassTimer();
    void this.engine.loadHeld().then(() => this.drawGuard());
    try {
      const calendars = await this.api.listCalendars();
      enterColours(this.colours, calendars);
      this.noteDefaults(calendars);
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
      if (this.connected) void this.engine.startPassTimer();
      if (reconnecting) this.engine.reconnected();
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
    this.engine.stop();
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
    const opener = document.activeElement;
    this.draw();
    if (!this.panelOpen) return;
    try {
      this.calendars = await this.api.listCalendars();
      enterColours(this.colours, this.calendars);
      this.noteDefaults(this.calendars);
      this.loadedSelection = await this.loadSelection();
      this.remindedCalendars = (await this.services.reminders?.read())?.calendarsShown ?? {};
      this.drawPanel();
      // Opened from its button: the focus goes on into the list.
      if (document.activeElement === opener) this.panel.element.querySelector<HTMLElement>('input')?.focus();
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
    this.drawPanel();
    this.host.redraw();
    void this.engine.syncPass();
  }

  private drawPanel(): void {
    const shown = this.remindedCalendars;
    this.panel.draw(
      this.calendars,
      this.loadedSelection,
      this.engine.calendarFailures(),
      (key) => shown[key] !== false,
    );
  }

  private remind(key: string, on: boolean): void {
    this.remindedCalendars = { ...this.remindedCalendars, [key]: on };
    void this.services.reminders?.change((settings) => {
      if (on) delete settings.calendarsShown[key];
      else settings.calendarsShown[key] = false;
    });
  }

  /** Keeps the calendars' default reminders for the reminder clock. */
  private noteDefaults(calendars: readonly GoogleCalendar[]): void {
    if (!calendars.some((calendar) => calendar.defaultReminders)) return;
    void this.services.reminders?.change((settings) => {
      for (const calendar of calendars) {
        if (calendar.defaultReminders)
          settings.calendarDefaults[calendarKey(calendar)] = [...calendar.defaultReminders];
      }
    });
  }

  private chooseWriteTarget(key: string): void {
    if (this.loadedSelection === null) return;
    this.loadedSelection = { ...this.loadedSelection, writeCalendarId: key };
    this.saveSelection(this.loadedSelection);
  }

  private saveSelection(selection: CalendarSelection): void {
    void this.config.writeSelection(selection).catch((error) => log('캘린더 선택 저장 실패:', error));
  }

  private loadSelection(): Promise<CalendarSelection> {
    return loadSelection(this.api, this.config);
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

  // ---- Changes of the user, into the engine's outbox ----

  pushCreate(id: string, chosen: string | null): Promise<void> {
    return this.engine.pushCreate(id, chosen);
  }

  pushUpdate(id: string, chosen: string | null): Promise<void> {
    return this.engine.pushUpdate(id, chosen);
  }

  pushDelete(item: DayItem): Promise<void> {
    return this.engine.pushDelete(item);
  }

  async loaded(): Promise<void> {
    await this.engine.loaded();
  }

  // ---- The engine's state ----

  private engineChanged(change: EngineChange): void {
    if (change === 'status') this.drawStatus();
    else if (change === 'held') this.drawGuard();
    else {
      this.drawStatus();
      if (this.panelOpen) this.drawPanel();
    }
  }
}
