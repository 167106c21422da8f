import { describe, expect, it } from 'vitest';
import { backupEntries, summarise } from './model';

describe('summarise', () => {
  it.each([
    ['memo', { tabs: [{ id: 'tab-default' }, { id: 'tab-1' }] }, '탭 2개'],
    ['memo', { tabs: 'not a list' }, '탭 0개'],
    [
      'calendar',
      { '2026-11-14': [{ id: 'a' }, { id: 'b' }], '2026-11-15': [], '2026-11-16': [{ id: 'c' }] },
      '일정 3개',
    ],
    ['calendar', {}, '일정 0개'],
    [
      'project',
      { projects: [{ docs: [{}, {}] }, { docs: [{}] }, null, { name: 'no docs' }] },
      '프로젝트 4개 · 문서 3개',
    ],
    ['project', null, '내용 없음'],
    ['memo', [1, 2], '내용 없음'],
  ] as const)('%s %j → %s', (name, value, expected) => {
    expect(summarise(name, value)).toBe(expected);
  });
});

describe('backupEntries', () => {
  it('shows each kept version with its local date and time, newest first as listed', () => {
    const rows = backupEntries('memo', [
      { id: '2026-12-14T16-30-05_02', readable: true, value: { tabs: [{}] } },
      { id: '2026-01-02T09-05-00', readable: false, value: null },
    ]);
    expect(rows).toEqual([
      { id: '2026-12-14T16-30-05_02', date: '2026년 12월 14일', time: '16:30:05', summary: '탭 1개', restorable: true },
      {
        id: '2026-01-02T09-05-00',
        date: '2026년 1월 2일',
        time: '09:05:00',
        summary: '읽을 수 없는 파일',
        restorable: false,
      },
    ]);
  });

  it.each([
    ['not a list', { id: '2026-12-14T16-30-05' }],
    ['ids that are no stamp', [{ id: '../memo', readable: true }, { id: 7 }, null, '2026-12-14T16-30-05']],
  ])('passes over %s', (_, raw) => {
    expect(backupEntries('memo', raw)).toEqual([]);
  });
});
