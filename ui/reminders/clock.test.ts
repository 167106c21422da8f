import { describe, expect, it } from 'vitest';
import { type ReminderState } from '../calendar/reminder-times';
import { CHECK_MS, ReminderClock, type ClockServices } from './clock';

const local = (h: number, min: number, s = 0) => new Date(2024, 4, 13, h, min, s).getTime();

/** The world of a clock: documents in memory, notifications and tray messages recorded. */
function world(calendar: unknown, options: { service?: boolean; state?: unknown } = {}) {
  const w = {
    now: local(14, 0),
    calendar,
    settings: null as unknown,
    state: (options.state ?? null) as unknown,
    stateWrites: 0,
    failStateRead: false,
    shown: [] as Array<{ id: number | null; summary: string; body: string; actions: string[] }>,
    opened: [] as string[],
    reads: 0,
  };
  let nextId = 1;
  const services: ClockServices = {
    now: () => w.now,
    readCalendar: async () => {
      w.reads++;
      return structuredClone(w.calendar);
    },
    readSettings: async () => w.settings,
    readState: async () => {
      if (w.failStateRead) throw 'unreadable';
      return structuredClone(w.state);
    },
    writeState: async (state: ReminderState) => {
      w.stateWrites++;
      w.state = structuredClone(state);
    },
    snoozeMs: async () => 60_000,
    notify: async (summary, body, actions) => {
      const id = options.service === false ? null : nextId++;
      w.shown.push({ id, summary, body, actions: actions.map((action) => action.key) });
      return id;
    },
    trayMessage: async (summary, body) => {
      w.shown.push({ id: null, summary, body, actions: ['tray'] });
    },
    openDay: async (key) => {
      w.opened.push(key);
    },
  };
  return { w, services };
}

const meeting = (id: string, startTime: string, fields: Record<string, unknown> = {}) => ({
  id,
  text: id,
  updatedAt: '2024-01-01T00:00:00.000Z',
  allDay: false,
  startTime,
  endTime: '23:00',
  ...fields,
});

/** Ticks every CHECK_MS until `until`, as the page's interval would. */
async function runUntil(clock: ReminderClock, w: { now: number }, until: number) {
  while (w.now + CHECK_MS <= until) {
    w.now += CHECK_MS;
    clock.tick();
    await clock.check();
  }
}

describe('the reminder clock', () => {
  it('shows a reminder within a tick of its moment, once, and not again after a restart', async () => {
    const { w, services } = world({ '2024-4-13': [meeting('회의', '14:30', { endTime: '15:00' })] });
    const clock = new ReminderClock(services);
    await clock.start();
    await runUntil(clock, w, local(14, 19, 50));
    expect(w.shown).toEqual([]);
    const readsBefore = w.reads;
    await runUntil(clock, w, local(14, 25));
    expect(w.shown).toEqual([
      { id: 1, summary: '회의', body: '오늘 14:30 – 15:00', actions: ['default', 'snooze', 'dismiss'] },
    ]);
    expect(w.reads).toBe(readsBefore);

    const again = new ReminderClock(services);
    await again.start();
    await runUntil(again, w, local(14, 29));
    expect(w.shown).toHaveLength(1);
  });

  it('collapses several missed reminders into one, and shows a single missed one as itself', async () => {
    const { w, services } = world({
      '2024-4-13': [meeting('a', '13:00'), meeting('b', '13:30'), meeting('', '15:00', { reminders: [120] })],
    });
    w.now = local(14, 0);
    const clock = new ReminderClock(services);
    await clock.start();
    expect(w.shown).toEqual([
      { id: 1, summary: '놓친 알림 3건', body: 'a\n(제목 없음)\nb', actions: ['default', 'dismiss'] },
    ]);
    await clock.answered(1, 'default');
    expect(w.opened).toEqual(['2024-4-13']);

    const single = world({ '2024-4-13': [meeting('a', '13:00')] });
    await new ReminderClock(single.services).start();
    expect(single.w.shown.map((shown) => shown.summary)).toEqual(['a']);
  });

  it('shows a snooze again after its wait, and at the next start when it ended while closed', async () => {
    const { w, services } = world({ '2024-4-13': [meeting('회의', '14:10')] });
    const clock = new ReminderClock(services);
    await clock.start();
    expect(w.shown).toHaveLength(1);
    await clock.answered(1, 'snooze');
    await runUntil(clock, w, local(14, 0, 45));
    expect(w.shown).toHaveLength(1);
    await runUntil(clock, w, local(14, 1, 15));
    expect(w.shown.map((shown) => shown.summary)).toEqual(['회의', '회의']);

    await clock.answered(2, 'snooze');
    w.now = local(14, 5);
    await new ReminderClock(services).start();
    expect(w.shown.map((shown) => shown.summary)).toEqual(['회의', '회의', '회의']);
    w.now = local(14, 6);
    await new ReminderClock(services).start();
    expect(w.shown).toHaveLength(3);
  });

  it('reads the calendar again when told, and computes moments again when the clock jumps', async () => {
    const { w, services } = world({ '2024-4-13': [] });
    const clock = new ReminderClock(services);
    await clock.start();
    w.calendar = { '2024-4-13': [meeting('새 일정', '16:00', { reminders: [0] })] };
    await clock.reload();
    // The clock is set forward by two hours: the next tick finds the reminder due.
    w.now = local(16, 0, 10);
    clock.tick();
    await clock.check();
    expect(w.shown.map((shown) => shown.summary)).toEqual(['새 일정']);
  });

  it('shows nothing while its state cannot be read, and uses the tray without a notification service', async () => {
    const { w, services } = world({ '2024-4-13': [meeting('회의', '14:10')] }, { service: false });
    w.failStateRead = true;
    const clock = new ReminderClock(services);
    await clock.start();
    expect(w.shown).toEqual([]);
    w.failStateRead = false;
    await runUntil(clock, w, local(14, 0, 15));
    expect(w.shown.map((shown) => shown.actions)).toEqual([['default', 'snooze', 'dismiss'], ['tray']]);
    await clock.trayMessageClicked();
    expect(w.opened).toEqual(['2024-4-13']);
  });

  it('shows nothing for "없음" or with reminders turned off', async () => {
    const { w, services } = world({ '2024-4-13': [meeting('a', '14:05', { reminders: [] }), meeting('b', '14:05')] });
    w.settings = { enabled: false };
    await new ReminderClock(services).start();
    expect(w.shown).toEqual([]);
    w.settings = null;
    await new ReminderClock(services).start();
    expect(w.shown.map((shown) => shown.summary)).toEqual(['b']);
  });
});
