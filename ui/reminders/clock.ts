// The reminder clock: the one owner of the wall-clock check that shows reminders. It runs
// in the dock's page, which is never given up, so reminders come with the calendar window
// hidden and its page discarded.
//
// How it stays cheap and exact:
// - Documents are read only when told they changed (`app://store-changed` for the
//   calendar, `app://reminder-settings-changed`), never on a tick. A tick compares the
//   wall clock with the next moment kept in memory: one wake-up per CHECK_MS.
// - Moments are checked against the wall clock, never slept towards; a jump of the clock,
//   a new time zone or a wake from sleep (the host's `app://clock-changed`) makes the
//   moments be computed again from the items' local dates and times.
// - A reminder is written to `reminder_state` as shown before it is shown: a crash may
//   lose one, never show one twice.
import { dayKeyOf, dayMapFromDocument, type DayItem, type DayMap } from '../calendar/model';
import {
  missedTexts,
  nextDue,
  pruneState,
  reminderSettingsFromDocument,
  reminderStateFromDocument,
  REMINDER_SETTINGS_DOCUMENT,
  REMINDER_STATE_DOCUMENT,
  reminderTitle,
  scheduleOf,
  takeDue,
  whenText,
  type DueReminders,
  type Reminder,
  type ReminderSettings,
  type ReminderState,
} from '../calendar/reminder-times';
import { readConfig, readStore, writeConfig } from '../shell/documents';
import { emitEvent, listenEvent } from '../shell/events';
import { invoke } from '../shell/host';
import { notifications, onClockChanged, tray, TRAY_ID, type NotificationAction } from '../shell/platform';
import { rosterEntry, showToolWindow } from '../shell/roster';

/** How often the wall clock is looked at. */
export const CHECK_MS = 15_000;
/** A tick this much later or earlier than expected means the clock jumped or the machine slept. */
const JUMP_MS = 5_000;

const SNOOZE: NotificationAction = { key: 'snooze', label: '5분 후 다시 알림' };
const DISMISS: NotificationAction = { key: 'dismiss', label: '닫기' };
const OPEN: NotificationAction = { key: 'default', label: '열기' };

/** What the clock needs from the world; the host's by default. */
export interface ClockServices {
  now(): number;
  readCalendar(): Promise<unknown>;
  readSettings(): Promise<unknown>;
  readState(): Promise<unknown>;
  writeState(state: ReminderState): Promise<void>;
  snoozeMs(): Promise<number>;
  /** Shows a notification with actions; null when the desktop cannot. */
  notify(summary: string, body: string, actions: NotificationAction[]): Promise<number | null>;
  /** The tray's message, where no notification service shows one. */
  trayMessage(summary: string, body: string): Promise<void>;
  /** Shows the calendar window on this day key, selected. */
  openDay(key: string): Promise<void>;
}

const hostServices: ClockServices = {
  now: () => Date.now(),
  readCalendar: () => readStore('calendar'),
  readSettings: () => readConfig(REMINDER_SETTINGS_DOCUMENT),
  readState: () => readConfig(REMINDER_STATE_DOCUMENT),
  writeState: (state) => writeConfig(REMINDER_STATE_DOCUMENT, state),
  snoozeMs: () => invoke<{ snoozeMs: number }>('reminder_host_settings').then((settings) => settings.snoozeMs),
  notify: (summary, body, actions) => notifications.show(summary, body, actions),
  trayMessage: async (summary, body) => {
    // What was missed is told at start, possibly before the dock has made its icon.
    for (let tries = 0; tries < 40 && !(await tray.exists(TRAY_ID)); tries++) {
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    await tray.message(TRAY_ID, summary, body, true);
  },
  openDay: async (key) => {
    await showToolWindow(rosterEntry('calendar'));
    await emitEvent('app://activate-calendar-day', { dayKey: key });
  },
};

/** What a shown notification is about: the day its click opens, and what a snooze repeats. */
interface Shown {
  dayKey: string;
  snooze: { key: string; itemId: string; endsAt: number } | null;
}

const log = (prefix: string) => (error: unknown) => console.error(prefix, error);

export class ReminderClock {
  private map: DayMap = new Map();
  private settings: ReminderSettings = reminderSettingsFromDocument(null);
  private state: ReminderState | null = null;
  private schedule: Reminder[] = [];
  private byId = new Map<string, { key: string; item: DayItem; reminders: Map<string, Reminder> }>();
  private next: number | null = null;
  private lastTick = 0;
  private zone = '';
  private readonly shown = new Map<number, Shown>();
  /** What a click on the tray's message opens. */
  private trayTarget: string | null = null;
  private checking: Promise<void> = Promise.resolve();

  constructor(private readonly services: ClockServices = hostServices) {}

  /** Reads everything once and checks at once: what was missed while closed comes now. */
  async start(): Promise<void> {
    await this.reloadState();
    await this.reload();
    this.lastTick = this.services.now();
  }

  /** The calendar or the settings changed: read them again and rebuild the schedule. */
  async reload(): Promise<void> {
    try {
      const [calendar, settings] = await Promise.all([this.services.readCalendar(), this.services.readSettings()]);
      // An unreadable calendar keeps the schedule it had.
      const map = dayMapFromDocument(calendar);
      if (map !== null) this.map = map;
      this.settings = reminderSettingsFromDocument(settings);
    } catch (error) {
      console.error('알림 일정 읽기 실패:', error);
    }
    this.rebuild();
    await this.check();
  }

  private async reloadState(): Promise<void> {
    try {
      this.state = reminderStateFromDocument(await this.services.readState());
    } catch (error) {
      // Unreadable: nothing is shown until it can be read, so nothing is shown twice.
      console.error('알림 상태 읽기 실패:', error);
      this.state = null;
    }
  }

  /** Computes every moment again from the items' local dates and times. */
  private rebuild(): void {
    const now = this.services.now();
    this.zone = zoneOf(now);
    this.schedule = scheduleOf(this.map, this.settings, now);
    this.byId = new Map();
    for (const [key, items] of this.map) {
      for (const item of items) this.byId.set(item.id, { key, item, reminders: new Map() });
    }
    for (const reminder of this.schedule) this.byId.get(reminder.itemId)?.reminders.set(reminder.key, reminder);
    this.next = this.state ? nextDue(this.schedule, this.state) : null;
  }

  /** One tick: nothing but a comparison unless the clock jumped or something is due. */
  tick(): void {
    const now = this.services.now();
    const jumped = Math.abs(now - this.lastTick - CHECK_MS) > JUMP_MS;
    this.lastTick = now;
    if (jumped || zoneOf(now) !== this.zone) {
      this.rebuild();
    } else if (this.state !== null && (this.next === null || this.next > now)) {
      return;
    }
    void this.check();
  }

  /** The machine woke or the clock was set. */
  clockChanged(): Promise<void> {
    this.lastTick = this.services.now();
    this.rebuild();
    return this.check();
  }

  /** Shows what is due; one check at a time. */
  check(): Promise<void> {
    this.checking = this.checking.then(() => this.showDue()).catch(log('알림 확인 실패:'));
    return this.checking;
  }

  private async showDue(): Promise<void> {
    if (this.state === null) await this.reloadState();
    const state = this.state;
    if (state === null) return;
    const now = this.services.now();
    const pruned = pruneState(state, now);
    const due = takeDue(this.schedule, state, now);
    this.next = nextDue(this.schedule, state);
    const any = due.onTime.length + due.missed.length > 0;
    if (!any && !pruned) return;
    try {
      await this.services.writeState(state);
    } catch (error) {
      // Not kept as shown: not shown now, so never twice; the next check tries again.
      console.error('알림 상태 저장 실패:', error);
      this.state = null;
      return;
    }
    if (any) await this.present(due, now);
  }

  private async present(due: DueReminders, now: number): Promise<void> {
    const today = new Date(now);
    // Missed ones alone come one by one like the others; several come together.
    const single = due.missed.length === 1 ? [...due.onTime, ...due.missed] : due.onTime;
    for (const { key, itemId } of single) {
      const found = this.byId.get(itemId);
      if (!found) continue;
      const reminder = found.reminders.get(key);
      const endsAt = reminder?.endsAt ?? now;
      await this.show(reminderTitle(found.item), whenText(found.item, found.key, today), [OPEN, SNOOZE, DISMISS], {
        dayKey: found.key,
        snooze: { key, itemId, endsAt },
      });
    }
    if (due.missed.length > 1) {
      const titles = due.missed.flatMap(({ itemId }) => {
        const found = this.byId.get(itemId);
        return found ? [reminderTitle(found.item)] : [];
      });
      const { summary, body } = missedTexts(titles);
      await this.show(summary, body, [OPEN, DISMISS], { dayKey: dayKeyOf(today), snooze: null });
    }
  }

  private async show(summary: string, body: string, actions: NotificationAction[], about: Shown): Promise<void> {
    let id: number | null = null;
    try {
      id = await this.services.notify(summary, body, actions);
    } catch (error) {
      console.error('알림 표시 실패:', error);
    }
    if (id !== null) {
      this.shown.set(id, about);
      return;
    }
    this.trayTarget = about.dayKey;
    await this.services.trayMessage(summary, body).catch(log('트레이 알림 표시 실패:'));
  }

  /** The person answered a notification. */
  async answered(id: number, action: string | undefined): Promise<void> {
    const about = this.shown.get(id);
    if (!about) return;
    if (action === undefined) {
      this.shown.delete(id);
      return;
    }
    if (action === 'default') await this.services.openDay(about.dayKey);
    else if (action === 'snooze' && about.snooze) await this.snooze(about.snooze);
  }

  trayMessageClicked(): Promise<void> {
    return this.trayTarget === null ? Promise.resolve() : this.services.openDay(this.trayTarget);
  }

  private async snooze(target: { key: string; itemId: string; endsAt: number }): Promise<void> {
    const state = this.state;
    if (state === null) return;
    const at = this.services.now() + (await this.services.snoozeMs());
    state.snoozed = state.snoozed.filter((snooze) => snooze.key !== target.key);
    state.snoozed.push({ ...target, at });
    this.next = nextDue(this.schedule, state);
    await this.services.writeState(state).catch(log('알림 상태 저장 실패:'));
  }
}

/**
 * The time zone of the moment, told by its offsets now, in January and in July: a new zone
 * or a daylight-saving change moves the moments. Cheaper on every tick than asking Intl.
 */
function zoneOf(now: number): string {
  const year = new Date(now).getFullYear();
  const offset = (date: Date) => date.getTimezoneOffset();
  return `${offset(new Date(now))} ${offset(new Date(year, 0, 1))} ${offset(new Date(year, 6, 1))}`;
}

/** Starts the clock of this page (the dock's) with the host's services. */
export function startReminderClock(): ReminderClock {
  const clock = new ReminderClock();
  listenEvent('app://store-changed', (change) => {
    if (change?.name === 'calendar') void clock.reload();
  });
  listenEvent('app://reminder-settings-changed', () => void clock.reload());
  onClockChanged(() => void clock.clockChanged());
  notifications.onAnswer((answer) => {
    if (typeof answer?.id === 'number')
      void clock.answered(answer.id, answer.action).catch(log('알림 응답 처리 실패:'));
  });
  tray.onMessageClick((id) => {
    if (id === TRAY_ID) void clock.trayMessageClicked().catch(log('알림 열기 실패:'));
  });
  void clock.start().finally(() => setInterval(() => clock.tick(), CHECK_MS));
  return clock;
}
