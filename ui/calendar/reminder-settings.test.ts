import { beforeEach, describe, expect, it } from 'vitest';
import { buildReminderSettings, ReminderSettingsKeeper } from './reminder-settings';
import { defaultReminderSettings, type ReminderSettings } from './reminder-times';

/** Settings kept in memory; every write recorded. */
function memoryStore(initial: unknown = null) {
  const store = {
    document: initial,
    writes: [] as ReminderSettings[],
    read: async () => structuredClone(store.document),
    write: async (settings: ReminderSettings) => {
      store.writes.push(structuredClone(settings));
      store.document = structuredClone(settings);
    },
  };
  return store;
}

const settle = async () => {
  for (let round = 0; round < 10; round++) await new Promise((resolve) => setTimeout(resolve, 0));
};

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.replaceChildren(root);
});

describe('the reminder settings', () => {
  it('applies changes one after another over what is stored, and writes nothing that changed nothing', async () => {
    const store = memoryStore({ enabled: true, calendarsShown: { team: false } });
    const keeper = new ReminderSettingsKeeper(store);
    await Promise.all([
      keeper.change((settings) => void (settings.defaultMinutes = [30])),
      keeper.change((settings) => void (settings.calendarDefaults.primary = [10])),
      keeper.change((settings) => void (settings.enabled = true)),
    ]);
    expect(store.writes).toHaveLength(2);
    expect(store.document).toEqual({
      ...defaultReminderSettings(),
      defaultMinutes: [30],
      calendarsShown: { team: false },
      calendarDefaults: { primary: [10] },
    });
  });

  it('shows the stored settings behind the bell and keeps what is changed there', async () => {
    const store = memoryStore({ defaultMinutes: [60], allDayTime: '08:30' });
    const actions = document.createElement('div');
    buildReminderSettings({ actions, body: root }, new ReminderSettingsKeeper(store));
    const bell = actions.querySelector<HTMLButtonElement>('.cal-reminder-button')!;
    const panel = root.querySelector<HTMLElement>('.cal-reminder-panel')!;
    expect(panel.hidden).toBe(true);
    bell.click();
    await settle();
    expect(panel.hidden).toBe(false);
    expect(bell.getAttribute('aria-expanded')).toBe('true');
    const byDefault = root.querySelector<HTMLSelectElement>('.cal-reminder-default')!;
    const allDay = root.querySelector<HTMLInputElement>('.cal-reminder-allday')!;
    expect([byDefault.value, allDay.value]).toEqual(['60', '08:30']);

    const enabled = root.querySelector<HTMLInputElement>('.cal-reminder-enabled')!;
    enabled.checked = false;
    enabled.dispatchEvent(new Event('change'));
    byDefault.value = '';
    byDefault.dispatchEvent(new Event('change'));
    await settle();
    expect(store.writes[store.writes.length - 1]).toMatchObject({
      enabled: false,
      defaultMinutes: [],
      allDayTime: '08:30',
    });
    expect(byDefault.disabled).toBe(true);

    panel.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(panel.hidden).toBe(true);
  });
});
