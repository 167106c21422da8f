// The reminder settings of the calendar window: a bell button in the header opening a
// small panel ("알림 켜기", "기본 알림", "종일 일정 알림 시각"), and the per-calendar
// switches of the Google calendar panel. Each change is kept in `reminder_settings` and
// told to the reminder clock.
import { readConfig, writeConfig } from '../shell/documents';
import { h } from '../shell/dom';
import { emitEvent } from '../shell/events';
import { bellIcon } from '../shell/icons';
import {
  REMINDER_CHOICES,
  REMINDER_SETTINGS_DOCUMENT,
  reminderSettingsFromDocument,
  type ReminderSettings,
} from './reminder-times';

export interface SettingsStore {
  read(): Promise<unknown>;
  write(settings: ReminderSettings): Promise<void>;
}

const hostSettingsStore: SettingsStore = {
  read: () => readConfig(REMINDER_SETTINGS_DOCUMENT),
  write: async (settings) => {
    await writeConfig(REMINDER_SETTINGS_DOCUMENT, settings);
    await emitEvent('app://reminder-settings-changed', null);
  },
};

/** The settings of the moment, changed one at a time in order. */
export class ReminderSettingsKeeper {
  private queue: Promise<ReminderSettings | null> = Promise.resolve(null);

  constructor(private readonly store: SettingsStore = hostSettingsStore) {}

  read(): Promise<ReminderSettings> {
    return this.store.read().then(reminderSettingsFromDocument);
  }

  /** Reads, changes and writes; a change that changed nothing is not written. */
  change(edit: (settings: ReminderSettings) => void): Promise<ReminderSettings | null> {
    this.queue = this.queue.then(async () => {
      const settings = await this.read();
      const before = JSON.stringify(settings);
      edit(settings);
      if (JSON.stringify(settings) !== before) await this.store.write(settings);
      return settings;
    });
    const done = this.queue;
    this.queue = done.catch((error: unknown) => {
      console.error('알림 설정 저장 실패:', error);
      return null;
    });
    return done;
  }
}

/** The window's one keeper of the host's settings, shared by the bell's panel and the Google link. */
export const hostReminderSettings = new ReminderSettingsKeeper();

/** The bell button and its panel; `places.actions` gets the button, `places.body` the panel. */
export function buildReminderSettings(
  places: { actions: HTMLElement; body: HTMLElement },
  keeper: ReminderSettingsKeeper,
): void {
  const enabled = h('input', { type: 'checkbox', class: 'cal-reminder-enabled' });
  const byDefault = h('select', { class: 'cal-reminder-default', 'aria-label': '기본 알림' });
  for (const { label, minutes } of REMINDER_CHOICES) {
    if (minutes !== null) byDefault.append(h('option', { value: minutes.join(',') }, label));
  }
  const allDayTime = h('input', { type: 'time', class: 'cal-reminder-allday', 'aria-label': '종일 일정 알림 시각' });
  const error = h('p', { class: 'cal-reminder-error', role: 'alert', hidden: true });
  const panel = h(
    'section',
    { class: 'cal-reminder-panel', hidden: true, role: 'dialog', 'aria-label': '알림 설정' },
    h('h3', { class: 'cal-calendar-title' }, '알림'),
    h('label', { class: 'cal-reminder-row' }, enabled, '알림 켜기'),
    h('label', { class: 'cal-reminder-row' }, h('span', {}, '기본 알림'), byDefault),
    h('label', { class: 'cal-reminder-row' }, h('span', {}, '종일 일정 알림 시각'), allDayTime),
    error,
  );
  const button = h(
    'button',
    {
      class: 'cal-pill cal-reminder-button',
      type: 'button',
      title: '알림 설정',
      'aria-label': '알림 설정',
      'aria-expanded': 'false',
    },
    // Drawn, not an emoji: a system without an emoji font shows an empty box for one.
    bellIcon(13),
  );

  const draw = (settings: ReminderSettings) => {
    enabled.checked = settings.enabled;
    byDefault.value = settings.defaultMinutes.join(',');
    // A default from an older or hand-made document that is no choice shows as none chosen.
    if (byDefault.value !== settings.defaultMinutes.join(',')) byDefault.selectedIndex = -1;
    allDayTime.value = settings.allDayTime;
    byDefault.disabled = !settings.enabled;
    allDayTime.disabled = !settings.enabled;
  };
  const change = (edit: (settings: ReminderSettings) => void) => {
    void keeper.change(edit).then(
      (settings) => {
        error.hidden = true;
        if (settings) draw(settings);
      },
      () => {
        error.textContent = '알림 설정을 저장하지 못했습니다';
        error.hidden = false;
      },
    );
  };
  let isOpen = false;
  const setOpen = (open: boolean) => {
    const focusInside = panel.contains(document.activeElement);
    isOpen = open;
    panel.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
    if (!open) {
      if (focusInside) button.focus();
      return;
    }
    enabled.focus();
    void keeper.read().then(draw, (failure: unknown) => console.error('알림 설정 읽기 실패:', failure));
  };

  button.addEventListener('click', () => setOpen(!isOpen));
  panel.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    setOpen(false);
  });
  // Each change takes the value chosen at that moment: a redraw may come before it is applied.
  enabled.addEventListener('change', () => {
    const on = enabled.checked;
    change((settings) => void (settings.enabled = on));
  });
  byDefault.addEventListener('change', () => {
    const minutes = byDefault.value === '' ? [] : byDefault.value.split(',').map(Number);
    change((settings) => void (settings.defaultMinutes = minutes));
  });
  allDayTime.addEventListener('change', () => {
    const time = allDayTime.value;
    if (time === '') return;
    change((settings) => void (settings.allDayTime = time));
  });
  places.actions.prepend(button);
  places.body.append(panel);
}
