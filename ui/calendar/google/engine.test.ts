import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type DayItem, type DayMap } from '../model';
import { SyncEngine, type EngineChange } from './engine';
import { fakeGoogle } from './test-fakes';

/** Lets every answer that is not held arrive, and everything waiting on them run. */
async function idle(): Promise<void> {
  for (let round = 0; round < 30; round++) await vi.advanceTimersByTimeAsync(0);
}

const item = (id: string, fields: Partial<DayItem> = {}): DayItem => ({
  id,
  text: id,
  updatedAt: '2024-05-01T00:00:00.000Z',
  allDay: true,
  ...fields,
});

/** An engine over a day map in memory, with every change it reports kept in order. */
function engineOver(items: DayItem[], google = fakeGoogle()) {
  google.selection ??= { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' };
  let map: DayMap = new Map([['2024-4-13', items]]);
  const changes: EngineChange[] = [];
  const saves: number[] = [];
  const engine = new SyncEngine(
    {
      today: new Date(2024, 4, 13),
      map: () => map,
      ready: () => true,
      apply: (change) => change(map),
      changed: async () => {
        saves.push(saves.length);
        map = new Map(map);
      },
    },
    google.services.api,
    google.services.config,
    google.services.newId,
    (change) => changes.push(change),
  );
  return { engine, google, changes, map: () => map };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2024, 4, 13, 9, 0));
});

afterEach(() => {
  vi.useRealTimers();
});

describe('the sync engine on its own', () => {
  it('reports a pass as running, then its success, and links what it created', async () => {
    const { engine, google, changes, map } = engineOver([item('a')]);
    google.hold.add('syncEvents');
    const pass = engine.syncPass();
    await idle();
    expect(engine.syncState()).toMatchObject({ running: true, lastSuccess: null });
    google.release();
    google.hold.clear();
    await pass;
    expect(engine.syncState()).toMatchObject({ running: false, pending: 0, failure: null });
    expect(engine.syncState().lastSuccess).not.toBeNull();
    expect(changes[changes.length - 2]).toBe('pass');
    expect(google.created()).toEqual(['create primary a']);
    expect(map().get('2024-4-13')?.[0]).toMatchObject({ googleCalendarId: 'primary' });
  });

  it('marks a calendar whose pull failed, and the next good pass clears the mark', async () => {
    const { engine, google } = engineOver([]);
    google.failures.set('syncEvents', 'Could not resolve host: www.googleapis.com');
    await engine.syncPass();
    expect(engine.syncState().failure).toEqual({ kind: 'offline' });
    expect([...engine.calendarFailures()]).toEqual([['primary', '인터넷에 연결할 수 없습니다']]);
    google.failures.clear();
    await engine.syncPass();
    expect(engine.syncState().failure).toBeNull();
    expect(engine.calendarFailures().size).toBe(0);
  });

  it('runs passes asked for during one as a single pass after it, and sends pushes in the same flight', async () => {
    const { engine, google, map } = engineOver([]);
    google.hold.add('syncEvents');
    const first = engine.syncPass();
    await idle();
    const second = engine.syncPass();
    void engine.syncPass();
    map().get('2024-4-13')!.push(item('typed'));
    const push = engine.pushCreate('typed', 'primary');
    await idle();
    google.hold.clear();
    google.release();
    await Promise.all([first, second, push]);
    await idle();
    expect(google.calls.filter((call) => call.startsWith('syncEvents'))).toHaveLength(2);
    expect(google.created()).toEqual(['create primary typed']);
  });

  it('sends again on its own after a failure for now, on the retry schedule, until the outbox is empty', async () => {
    const { engine, google } = engineOver([item('a')]);
    google.outboxRetryMs = 1000;
    google.failures.set('create', 'Could not resolve host: www.googleapis.com');
    await engine.syncPass();
    expect(engine.syncState()).toMatchObject({ pending: 1, failure: { kind: 'offline' } });
    google.failures.clear();
    await vi.advanceTimersByTimeAsync(999);
    expect(google.created()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await idle();
    expect(google.created()).toHaveLength(2);
    expect(engine.syncState()).toMatchObject({ pending: 0, failure: null });
    await vi.advanceTimersByTimeAsync(60000);
    expect(google.created()).toHaveLength(2);
  });
});
