import { describe, expect, it } from 'vitest';
import { SearchIndex, type SearchResults } from './index';

const tab = (id: string, title: string, content: string) => ({ id, title, color: '#5b8def', content, pinned: false });
const memo = (...tabs: ReturnType<typeof tab>[]) => ({ tabs });

/** Per group: the kind, the listed titles and how many more were found. */
const summary = (results: SearchResults) =>
  results.groups.map((group) => [group.kind, group.hits.map((hit) => hit.title.text), group.more]);

describe('search index', () => {
  it('finds memos, documents and calendar items, grouped by kind', () => {
    const index = new SearchIndex();
    index.update('memo', memo(tab('tab-1', '회의 준비', '회의실 예약')), 0);
    index.update(
      'project',
      { projects: [{ id: 'p-1', name: '출시', docs: [{ id: 'd-1', name: '회의록', content: '# 회의\n결정' }] }] },
      0,
    );
    index.update('calendar', { '2026-2-5': [{ id: 'ev-1', text: '주간 회의', allDay: true, updatedAt: '' }] }, 0);
    const results = index.search('ㅎㅇ');
    expect(summary(results)).toEqual([
      ['memo', ['회의 준비'], 0],
      ['doc', ['회의록'], 0],
      ['day', ['주간 회의'], 0],
    ]);
    const [memoHit, docHit, dayHit] = results.groups.map((group) => group.hits[0]);
    expect(memoHit.place).toEqual({ kind: 'memo', tabId: 'tab-1', select: { from: 0, to: 2 } });
    expect(docHit.context).toEqual({ text: '출시', marks: [] });
    expect(docHit.place).toEqual({ kind: 'doc', projectId: 'p-1', docId: 'd-1', select: { from: 2, to: 4 } });
    expect(dayHit.snippet).toEqual({ text: '2026년 3월 5일 (목)', marks: [] });
    expect(dayHit.place).toEqual({ kind: 'day', dayKey: '2026-2-5' });
  });

  it('finds an item by its date as the calendar writes it, with a timed item’s start', () => {
    const index = new SearchIndex();
    index.update(
      'calendar',
      {
        '2026-2-5': [{ id: 'ev-1', text: '치과', allDay: false, startTime: '14:30', updatedAt: '' }],
        '2026-2-6': ['옛 모양의 일정'],
      },
      0,
    );
    const hit = index.search('3월 5일').groups[0].hits[0];
    expect(hit.title.text).toBe('치과');
    expect(hit.snippet).toEqual({
      text: '2026년 3월 5일 (목) 14:30',
      marks: [
        { from: 6, to: 8 },
        { from: 9, to: 11 },
      ],
    });
    expect(summary(index.search('옛 모양'))).toEqual([['day', ['옛 모양의 일정'], 0]]);
  });

  it('ranks title matches first, then the most recently changed', () => {
    const index = new SearchIndex();
    index.update(
      'memo',
      memo(
        tab('tab-1000000000001', '오래된 메모', '예산 회의'),
        tab('tab-1000000000003', '새 메모', '예산 회의'),
        tab('tab-1000000000002', '예산', '내용'),
      ),
      0,
    );
    expect(summary(index.search('예산'))).toEqual([['memo', ['예산', '새 메모', '오래된 메모'], 0]]);
    // A later edit makes the old memo the most recently changed.
    index.update(
      'memo',
      memo(
        tab('tab-1000000000001', '오래된 메모', '예산 회의 (수정)'),
        tab('tab-1000000000003', '새 메모', '예산 회의'),
        tab('tab-1000000000002', '예산', '내용'),
      ),
      2_000_000_000_000,
    );
    expect(summary(index.search('예산'))).toEqual([['memo', ['예산', '오래된 메모', '새 메모'], 0]]);
  });

  it('ranks by how many words the title holds', () => {
    const index = new SearchIndex();
    index.update('memo', memo(tab('tab-1', '회의', '비밀번호 1234'), tab('tab-2', '회의 비밀번호', '1234')), 0);
    expect(summary(index.search('비밀번호 회의'))).toEqual([['memo', ['회의 비밀번호', '회의'], 0]]);
  });

  it('lists at most the limit per kind and counts the rest', () => {
    const index = new SearchIndex();
    index.update('memo', memo(...Array.from({ length: 7 }, (_, i) => tab(`tab-${i}`, `메모 ${i}`, '같은 내용'))), 0);
    const [group] = index.search('내용', 5).groups;
    expect([group.hits.length, group.more]).toEqual([5, 2]);
  });

  it.each([
    ['fewer than the first group', 2, [2, 0, 0]],
    ['past the first group', 4, [3, 1, 0]],
    ['everything', 20, [3, 2, 1]],
  ])('makes the first hits at once when %s, the groups and counts final, the others after', (_name, shown, made) => {
    const index = new SearchIndex();
    index.update('memo', memo(tab('tab-1', '회의 1', ''), tab('tab-2', '회의 2', ''), tab('tab-3', '회의 3', '')), 0);
    index.update(
      'project',
      {
        projects: [
          { id: 'p-1', name: '출시', docs: ['회의록', '회의 안건'].map((name, i) => ({ id: `d-${i}`, name })) },
        ],
      },
      0,
    );
    index.update('calendar', { '2026-2-5': [{ id: 'ev-1', text: '주간 회의', allDay: true, updatedAt: '' }] }, 0);
    const all = index.search('회의', 3);
    const { results, rest } = index.searchInParts('회의', shown, 3);
    expect(results.groups.map((group) => group.hits.length)).toEqual(made);
    expect(results.groups.map(({ kind, more }) => [kind, more])).toEqual(
      all.groups.map(({ kind, more }) => [kind, more]),
    );
    expect(results.groups.map((group) => group.hits)).toEqual(
      all.groups.map((group, i) => group.hits.slice(0, made[i])),
    );
    expect(rest?.() ?? results).toEqual(all);
    expect(rest === null).toBe(shown >= 6);
  });

  it('follows a changed document and keeps the last version while one is missing or unreadable', () => {
    const index = new SearchIndex();
    expect(index.update('memo', memo(tab('tab-1', '메모', '회의실')), 0)).toBe(true);
    expect(index.update('memo', memo(tab('tab-1', '메모', '회의실')), 1)).toBe(false);
    expect(index.update('memo', null, 2)).toBe(false);
    expect(index.update('memo', [1, 2], 3)).toBe(false);
    expect(summary(index.search('회의실'))).toEqual([['memo', ['메모'], 0]]);
    expect(index.update('memo', memo(tab('tab-2', '다른 메모', '점심')), 4)).toBe(true);
    expect(index.search('회의실').groups).toEqual([]);
    expect(summary(index.search('점심'))).toEqual([['memo', ['다른 메모'], 0]]);
  });

  it('leaves out entries it cannot address, not the document', () => {
    const index = new SearchIndex();
    index.update(
      'project',
      {
        projects: [
          {
            id: 'p-1',
            name: '출시',
            docs: [
              { name: 'id 없음', content: '회의' },
              { id: 'd-2', name: '노트', content: '회의' },
            ],
          },
          { name: 'id 없는 프로젝트', docs: [{ id: 'd-3', name: '숨은 문서', content: '회의' }] },
          'not a project',
        ],
      },
      0,
    );
    expect(summary(index.search('회의'))).toEqual([['doc', ['노트'], 0]]);
  });

  it('marks the match in the title and snippet as text ranges, markup left as text', () => {
    const index = new SearchIndex();
    index.update('memo', memo(tab('tab-1', '<b>회의</b>', '첫 줄\n<img src=x onerror=alert(1)> 회의실')), 0);
    const hit = index.search('회의').groups[0].hits[0];
    expect(hit.title).toEqual({ text: '<b>회의</b>', marks: [{ from: 3, to: 5 }] });
    expect(hit.snippet.text).toBe('<img src=x onerror=alert(1)> 회의실');
    expect(hit.snippet.marks).toEqual([{ from: 29, to: 31 }]);
    expect(hit.place).toMatchObject({ select: { from: 33, to: 35 } });
  });

  describe('a query typed on, looked for among the last results', () => {
    const filler = '오늘 할 일과 내일 할 일을 적어 둔다. '.repeat(12);
    // Texts where the narrowed search could go wrong: a word's first place that stops
    // matching as the word grows (회이 before 회의), Latin letters that are Hangul typed in
    // the wrong mode with no Hangul for them ("gh"), a match only in the title, long texts
    // (ruled out by their runs of units), NFD text.
    const stores: [string, unknown][] = [
      [
        'memo',
        memo(
          tab('tab-1', '장보기', `${filler}회이 다음에 회의실 비밀번호 4321`),
          tab('tab-2', '회의 메모', '내용 없음'),
          tab('tab-3', 'gh 노트', 'ghldml 그리고 ghl'),
          tab('tab-4', '사무실', `${filler}${'회의실 비품'.normalize('NFD')}`),
          tab('tab-5', '빌딩', '비밀 아님, 빌린 책'),
          tab('tab-7', '강의', '강의실 예약'),
        ),
      ],
      [
        'project',
        {
          projects: [
            {
              id: 'p-1',
              name: '회의록',
              docs: [
                { id: 'd-1', name: '첫 회의', content: `${filler}비용 정리` },
                { id: 'd-2', name: '일정', content: `회 ${filler} 회의실 예약` },
              ],
            },
          ],
        },
      ],
      [
        'calendar',
        Object.fromEntries(
          [
            '회의',
            '회식',
            '호수 산책',
            '병원',
            '회의실 청소',
            '점심',
            '운동',
            '여행',
            '발표',
            '장보기',
            '치과',
            '독서',
          ].map((text, i) => [`2026-1-${i + 1}`, [{ id: `ev-${i}`, text, allDay: true, updatedAt: '' }]]),
        ),
      ],
    ];
    const indexOf = (changed: [string, unknown][] = []) => {
      const index = new SearchIndex();
      for (const [name, stored] of stores) index.update(name, stored, 0);
      for (const [name, stored] of changed) index.update(name, stored, 5);
      return index;
    };

    it.each([
      [
        'extended letter by letter',
        ['ㅎ', '호', '회', '횡', '회의', '회의ㅅ', '회의실', '회의실 ㅂ', '회의실 비', '회의실 빌', '회의실 비밀'],
      ],
      ['shortened', ['회의실 비밀', '회의실 비', '회의실', '회의', '회', '회의']],
      ['its start taken away', ['회의실', '의실', '회의실', 'ㅎㅇㅅ', 'ㅇㅅ']],
      ['letters that begin inside a syllable, then the syllable', ['ㅗㅣ', '회', 'ㅣ', '의']],
      ['changed in the middle', ['회의실 비밀', '회의 비밀', '회이 비밀', '회의실 비밀', '회의실 비용']],
      ['typed in the wrong mode', ['g', 'gh', 'ghl', 'ghld', 'ghldm', 'ghldml', 'ghldmlt']],
      ['words added and taken away', ['비', '비 회', '비 회의', '회의', '회의 비밀 4321', '비밀 4321']],
    ])('%s: the same results as a search of everything', (_name, queries) => {
      const typed = indexOf();
      for (const query of queries) expect(typed.search(query), query).toEqual(indexOf().search(query));
      // In two parts, as the worker answers: the first part's rows are the first rows of
      // all the results, whatever the recent queries left, and the rest completes them.
      // Later edits put the last memos and documents first among equals.
      const edited = stores
        .slice(0, 2)
        .map(([name, stored]): [string, unknown] => [
          name,
          JSON.parse(JSON.stringify(stored).replaceAll('예약', '예약 변경')),
        ]);
      for (const shown of [1, 4]) {
        const inParts = indexOf(edited);
        for (const query of queries) {
          const all = indexOf(edited).search(query);
          const { results, rest } = inParts.searchInParts(query, shown);
          let budget = shown;
          const firstRows = all.groups.map(({ kind, hits }) => {
            const listed = hits.slice(0, budget);
            budget -= listed.length;
            return [kind, listed];
          });
          expect(
            results.groups.map(({ kind, hits }) => [kind, hits]),
            `${query}, ${shown} shown`,
          ).toEqual(firstRows);
          expect(rest ? rest() : results, `${query}, all`).toEqual(all);
        }
      }
    });

    it('forgets what it found in a document that changed between keystrokes', () => {
      const typed = indexOf();
      typed.search('회의');
      typed.search('회의실');
      const changed: [string, unknown][] = [
        ['memo', memo(tab('tab-1', '장보기', '우유'), tab('tab-6', '새 메모', `${filler}회의실 이동`))],
      ];
      for (const [name, stored] of changed) typed.update(name, stored, 5);
      for (const query of ['회의실 ', '회의실 이', '회의실 이동', '회의'])
        expect(typed.search(query), query).toEqual(indexOf(changed).search(query));
    });
  });
});
