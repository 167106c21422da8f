import { describe, expect, it } from 'vitest';
import { type DayItem } from '../model';
import {
  emptyOutbox,
  eventIdForItem,
  outboxFromDocument,
  outcomeOfFailure,
  recordChange,
  recordDeletion,
  retryDelay,
  settle,
  type Outbox,
} from './outbox';

const local = (id: string): DayItem => ({ id, text: id, updatedAt: '2024-05-01T00:00:00.000Z', allDay: true });
const linked = (id: string, calendar = 'team'): DayItem => ({
  ...local(id),
  googleEventId: `ev${id}`,
  googleCalendarId: calendar,
});

let ids = 0;
const eventId = () => `newid${++ids}`;
const toTarget = () => 'primary';

/** The entries as "kind item event calendar rev". */
const summary = (outbox: Outbox) =>
  outbox.entries.map((entry) => `${entry.kind} ${entry.itemId} ${entry.eventId} ${entry.calendarKey} ${entry.rev}`);

describe('coalescing changes per item', () => {
  it.each([
    {
      name: 'a new item is a creation under a new event id in the given calendar',
      steps: (box: Outbox) => recordChange(box, local('a'), 't1', toTarget, eventId),
      expected: ['create a newid1 primary 0'],
    },
    {
      name: 'edits of an item waiting for its creation change what is created',
      steps: (box: Outbox) => {
        recordChange(box, local('a'), 't1', toTarget, eventId);
        recordChange(box, local('a'), 't2', () => 'other', eventId);
      },
      expected: ['create a newid1 primary 1'],
    },
    {
      name: 'edits of a linked item are one update of its event',
      steps: (box: Outbox) => {
        recordChange(box, linked('b'), 't1', toTarget, eventId);
        recordChange(box, linked('b'), 't2', toTarget, eventId);
      },
      expected: ['update b evb team 1'],
    },
    {
      name: 'a deletion replaces pending edits',
      steps: (box: Outbox) => {
        recordChange(box, linked('b'), 't1', toTarget, eventId);
        recordDeletion(box, linked('b'), 't2');
      },
      expected: ['delete b evb team 1'],
    },
    {
      name: 'a deletion during a creation deletes the event the creation may have made',
      steps: (box: Outbox) => {
        recordChange(box, local('a'), 't1', toTarget, eventId);
        recordDeletion(box, local('a'), 't2');
      },
      expected: ['delete a newid1 primary 1'],
    },
    {
      name: 'the deletion of an item never on Google sends nothing',
      steps: (box: Outbox) => recordDeletion(box, local('a'), 't1'),
      expected: [],
    },
    {
      name: 'entries keep the order of their first change',
      steps: (box: Outbox) => {
        recordChange(box, linked('b'), 't1', toTarget, eventId);
        recordChange(box, local('a'), 't2', toTarget, eventId);
        recordChange(box, linked('b'), 't3', toTarget, eventId);
      },
      expected: ['update b evb team 1', 'create a newid1 primary 0'],
    },
  ])('$name', ({ steps, expected }) => {
    ids = 0;
    const box = emptyOutbox();
    steps(box);
    expect(summary(box)).toEqual(expected);
  });

  it('keeps the time of the latest change', () => {
    const box = emptyOutbox();
    recordChange(box, linked('b'), '2024-05-01T00:00:00.000Z', toTarget);
    recordChange(box, linked('b'), '2024-05-02T00:00:00.000Z', toTarget);
    expect(box.entries[0].changedAt).toBe('2024-05-02T00:00:00.000Z');
  });
});

describe('settling an entry with Google’s answer', () => {
  function sentUpdate() {
    const box = emptyOutbox();
    recordChange(box, linked('b'), 't1', toTarget);
    return { box, sent: { ...box.entries[0] } };
  }

  it('removes a confirmed entry, keeps one changed while its request was out', () => {
    const { box, sent } = sentUpdate();
    expect(settle(box, box.entries[0], sent, { kind: 'later' }, 'now')).toBe(false);
    expect(box.entries).toHaveLength(1);

    recordChange(box, linked('b'), 't2', toTarget);
    settle(box, box.entries[0], sent, { kind: 'done' }, 'now');
    expect(summary(box)).toEqual(['update b evb team 1']);

    settle(box, box.entries[0], { ...box.entries[0] }, { kind: 'done' }, 'now');
    expect(box.entries).toEqual([]);
  });

  it('turns a creation edited during its request into an update of the new event', () => {
    ids = 0;
    const box = emptyOutbox();
    recordChange(box, local('a'), 't1', toTarget, eventId);
    const sent = { ...box.entries[0] };
    recordChange(box, local('a'), 't2', toTarget, eventId);
    settle(box, box.entries[0], sent, { kind: 'done' }, 'now');
    expect(summary(box)).toEqual(['update a newid1 primary 1']);
  });

  it('remembers a refusal until the user changes the item again', () => {
    const { box, sent } = sentUpdate();
    settle(box, box.entries[0], sent, { kind: 'refused', reason: '일정 수정 실패: 404' }, 'now');
    expect(box.entries).toEqual([]);
    expect(box.refused).toEqual([
      { kind: 'update', itemId: 'b', eventId: 'evb', calendarKey: 'team', reason: '일정 수정 실패: 404', at: 'now' },
    ]);
    recordChange(box, linked('b'), 't3', toTarget);
    expect(box.refused).toEqual([]);
    expect(box.entries).toHaveLength(1);
  });

  it('gives a creation whose id belongs to an event deleted on Google a new id', () => {
    const box = emptyOutbox();
    recordChange(box, local('a'), 't1', toTarget, () => 'oldid');
    settle(box, box.entries[0], { ...box.entries[0] }, { kind: 'renew' }, 'now');
    expect(box.entries[0].eventId).toMatch(/^[0-9a-f]{32}$/);
  });
});

describe('what a host failure means for the change', () => {
  const google = (code: number, reason = 'x') =>
    JSON.stringify({ error: { code, message: 'm', errors: [{ reason }] } });
  it.each([
    [`일정 수정 실패: ${google(404, 'notFound')}`, 'refused'],
    [`일정 생성 실패: ${google(400, 'invalid')}`, 'refused'],
    [`일정 수정 실패: ${google(403, 'forbidden')}`, 'refused'],
    [`일정 수정 실패: ${google(403, 'rateLimitExceeded')}`, 'later'],
    [`일정 생성 실패: ${google(429)}`, 'later'],
    [`일정 삭제 실패: ${google(503)}`, 'later'],
    ['일정 수정 실패: ', 'later'],
    ['Could not resolve host: www.googleapis.com', 'later'],
    ['토큰 갱신 실패: {"error":"invalid_grant"}', 'later'],
    ['Google 계정이 연결되어 있지 않습니다', 'later'],
    ['시작 시간이 필요합니다', 'refused'],
    ['일정 생성 실패(삭제된 일정의 ID): {}', 'renew'],
  ])('%s → %s', (message, kind) => {
    expect(outcomeOfFailure(message).kind).toBe(kind);
  });
});

describe('the stored outbox', () => {
  it('reads back what was written and leaves out what it cannot read', () => {
    const box = emptyOutbox();
    recordChange(box, linked('b'), 't1', toTarget);
    recordDeletion(box, linked('c'), 't2');
    const stored = JSON.parse(JSON.stringify(box)) as { entries: unknown[] };
    expect(outboxFromDocument(stored)).toEqual(box);
    expect(outboxFromDocument({ entries: [{ kind: 'rename', itemId: 'x' }, 7, ...stored.entries] })).toEqual(box);
    expect(outboxFromDocument(null)).toEqual(emptyOutbox());
    expect(outboxFromDocument([1, 2])).toEqual(emptyOutbox());
  });
});

describe('the retry schedule', () => {
  it.each([
    [1, 30_000],
    [2, 60_000],
    [3, 120_000],
    [4, 300_000],
    [5, 600_000],
    [9, 600_000],
  ])('after failure %i waits %i ms', (failures, wait) => {
    expect(retryDelay(30_000, failures)).toBe(wait);
  });
});

describe('eventIdForItem', () => {
  it.each(['ev-1700000000000-abc123', 'tab-default', '메모-1', 'x'.repeat(600)])(
    'gives %s the same id every time, of characters 0-9 and a-v within 5 to 1024',
    (itemId) => {
      const id = eventIdForItem(itemId);
      expect(eventIdForItem(itemId)).toBe(id);
      expect(id).toMatch(/^[0-9a-v]{5,1024}$/);
    },
  );

  it('gives different items different ids', () => {
    const ids = ['ev-1-a', 'ev-1-b', 'ev-10-a', 'ev-1-a0'].map(eventIdForItem);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('gives an id too long to encode a random one rather than one Google refuses', () => {
    const long = 'x'.repeat(700);
    expect(eventIdForItem(long)).not.toBe(eventIdForItem(long));
  });
});
