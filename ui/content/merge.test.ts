import { describe, expect, it } from 'vitest';
import { mergeCalendar, mergeMemo, mergeProject, mergeText } from './merge';

const tab = (id: string, content: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `탭 ${id}`,
  color: '#5b8def',
  content,
  pinned: false,
  ...extra,
});
const memo = (...tabs: ReturnType<typeof tab>[]) => ({ tabs });
const titles = (document: unknown) => (document as { tabs: { title: string }[] }).tabs.map((t) => t.title);
const contents = (document: unknown) => (document as { tabs: { content: string }[] }).tabs.map((t) => t.content);

describe('mergeText', () => {
  it.each([
    ['one side changed', 'a\nb\nc', 'a\nB\nc', 'a\nb\nc', 'a\nB\nc', false],
    ['other side changed', 'a\nb\nc', 'a\nb\nc', 'a\nb\nC', 'a\nb\nC', false],
    ['different lines on both', 'a\nb\nc\nd\ne', 'A\nb\nc\nd\ne', 'a\nb\nc\nd\nE', 'A\nb\nc\nd\nE', false],
    ['the same change on both', 'a\nb', 'a\nX', 'a\nX', 'a\nX', false],
    ['the same line changed differently keeps this side', 'a\nb\nc', 'a\nmine\nc', 'a\ntheirs\nc', 'a\nmine\nc', true],
  ])('%s', (_, base, ours, theirs, text, conflict) => {
    expect(mergeText(base, ours, theirs)).toEqual({ text, conflict });
  });
});

describe('mergeMemo', () => {
  const base = memo(tab('tab-1', 'one\ntwo\nthree\nfour\nfive'), tab('tab-2', 'x'));

  it.each([
    {
      what: 'one side changed a tab',
      ours: memo(tab('tab-1', 'one\ntwo\nthree\nfour\nfive'), tab('tab-2', 'x mine')),
      theirs: base,
      contents: ['one\ntwo\nthree\nfour\nfive', 'x mine'],
    },
    {
      what: 'both sides changed different tabs',
      ours: memo(tab('tab-1', 'one\ntwo\nthree\nfour\nfive'), tab('tab-2', 'x mine')),
      theirs: memo(tab('tab-1', 'ONE\ntwo\nthree\nfour\nfive'), tab('tab-2', 'x')),
      contents: ['ONE\ntwo\nthree\nfour\nfive', 'x mine'],
    },
    {
      what: 'both sides changed different fields of one tab',
      ours: memo(tab('tab-1', 'one\ntwo\nthree\nfour\nfive', { color: '#e5484d' }), tab('tab-2', 'x')),
      theirs: memo(tab('tab-1', 'one\ntwo\nthree\nfour\nFIVE'), tab('tab-2', 'x')),
      contents: ['one\ntwo\nthree\nfour\nFIVE', 'x'],
    },
    {
      what: 'both sides changed different lines of one text',
      ours: memo(tab('tab-1', 'one mine\ntwo\nthree\nfour\nfive'), tab('tab-2', 'x')),
      theirs: memo(tab('tab-1', 'one\ntwo\nthree\nfour\nfive theirs'), tab('tab-2', 'x')),
      contents: ['one mine\ntwo\nthree\nfour\nfive theirs', 'x'],
    },
  ])('$what', ({ ours, theirs, contents: expected }) => {
    expect(contents(mergeMemo(base, ours, theirs).document)).toEqual(expected);
  });

  it('keeps the other side of the same lines as a conflict copy right after the tab', () => {
    const ours = memo(tab('tab-1', 'one\nmine\nthree\nfour\nfive'), tab('tab-2', 'x'));
    const theirs = memo(tab('tab-1', 'one\ntheirs\nthree\nfour\nfive', { pinned: true }), tab('tab-2', 'x'));
    const { document, decisions } = mergeMemo(base, ours, theirs);
    expect(titles(document)).toEqual(['탭 tab-1', '탭 tab-1 (충돌 사본)', '탭 tab-2']);
    expect(contents(document).slice(0, 2)).toEqual(['one\nmine\nthree\nfour\nfive', 'one\ntheirs\nthree\nfour\nfive']);
    const copy = (document as { tabs: { id: string; pinned: boolean }[] }).tabs[1];
    expect(copy.pinned).toBe(false);
    expect(decisions).toContainEqual({ id: 'tab-1', took: 'conflict-copy', copy: copy.id });
    // The other computer merging the same versions makes the same copy, which is kept once.
    const again = mergeMemo(base, document, theirs).document;
    expect(titles(again)).toEqual(titles(document));
  });

  it("takes the other side's resolution when it already kept this side's text as its copy", () => {
    const mine = memo(tab('tab-1', 'one\nmine\nthree\nfour\nfive'), tab('tab-2', 'x'));
    const other = memo(tab('tab-1', 'one\ntheirs\nthree\nfour\nfive'), tab('tab-2', 'x'));
    // The other computer merged first: its text in the tab, this side's as the copy.
    const resolved = mergeMemo(base, other, mine).document;
    const { document } = mergeMemo(base, mine, resolved);
    expect(document).toEqual(resolved);
  });

  it('brings two computers that met the same conflict at once to one resolution, each text once', () => {
    const mine = memo(tab('tab-1', 'one\nmine\nthree\nfour\nfive'), tab('tab-2', 'x'));
    const other = memo(tab('tab-1', 'one\ntheirs\nthree\nfour\nfive'), tab('tab-2', 'x'));
    // Each merged the other's version before seeing the other's merge.
    const here = mergeMemo(base, mine, other).document;
    const there = mergeMemo(base, other, mine).document;
    // Then each merges the other's merge, against the version that came in before it.
    const hereNext = mergeMemo(other, here, there).document;
    const thereNext = mergeMemo(mine, there, here).document;
    expect(hereNext).toEqual(thereNext);
    expect(contents(hereNext).sort()).toEqual(['one\nmine\nthree\nfour\nfive', 'one\ntheirs\nthree\nfour\nfive', 'x']);
    expect(titles(hereNext)).toEqual(['탭 tab-1', '탭 tab-1 (충돌 사본)', '탭 tab-2']);
    // And it stays so.
    expect(mergeMemo(there, hereNext, thereNext).document).toEqual(hereNext);
  });

  it.each([
    ['deleted here, unchanged there → deleted', memo(tab('tab-1', base.tabs[0].content)), base, ['탭 tab-1']],
    ['deleted there, unchanged here → deleted', base, memo(tab('tab-2', 'x')), ['탭 tab-2']],
    [
      'deleted there, changed here → kept with the change',
      memo(tab('tab-1', base.tabs[0].content), tab('tab-2', 'x changed')),
      memo(tab('tab-1', base.tabs[0].content)),
      ['탭 tab-1', '탭 tab-2'],
    ],
    [
      'deleted here, changed there → kept with the change',
      memo(tab('tab-2', 'x')),
      memo(tab('tab-1', 'changed'), tab('tab-2', 'x')),
      ['탭 tab-1', '탭 tab-2'],
    ],
  ])('%s', (_, ours, theirs, expected) => {
    expect(titles(mergeMemo(base, ours, theirs).document)).toEqual(expected);
  });

  it("keeps the folder's order with this side's new tabs where they stood", () => {
    const ours = memo(tab('tab-1', base.tabs[0].content), tab('tab-new', 'n'), tab('tab-2', 'x'));
    const theirs = memo(tab('tab-2', 'x'), tab('tab-3', 'y'), tab('tab-1', base.tabs[0].content));
    expect(titles(mergeMemo(base, ours, theirs).document)).toEqual(['탭 tab-2', '탭 tab-3', '탭 tab-1', '탭 tab-new']);
  });

  it('without a base, unites by id: an untouched default tab gives way, differing tabs are both kept', () => {
    const untouched = { id: 'tab-default', title: '새 탭', color: '#5b8def', content: '', pinned: false };
    const ours = memo(untouched, tab('tab-5', 'mine'), tab('tab-6', 'same'));
    const theirs = memo(tab('tab-7', 'theirs'), tab('tab-5', 'not mine'), tab('tab-6', 'same'));
    const { document } = mergeMemo(null, ours, theirs);
    expect(titles(document)).toEqual(['탭 tab-7', '탭 tab-5', '탭 tab-5 (충돌 사본)', '탭 tab-6']);
    expect(contents(document)).toEqual(['theirs', 'mine', 'not mine', 'same']);
  });

  it('a changed default tab is merged like any other', () => {
    const ours = memo(tab('tab-default', 'written here'));
    const theirs = memo({ id: 'tab-default', title: '새 탭', color: '#5b8def', content: '', pinned: false });
    expect(contents(mergeMemo(null, ours, theirs).document)).toEqual(['written here']);
  });

  it('takes a side without a tab list for no change rather than for everything deleted', () => {
    expect(mergeMemo(base, base, { broken: true }).document).toBe(base);
  });
});

describe('mergeProject', () => {
  const doc = (id: string, content: string, name = `${id}.md`) => ({ id, name, content });
  const project = (id: string, name: string, ...docs: ReturnType<typeof doc>[]) => ({ id, name, docs });
  const names = (document: unknown) =>
    (document as { projects: { name: string; docs: { name: string }[] }[] }).projects.map(
      (p) => `${p.name}: ${p.docs.map((d) => d.name).join(', ')}`,
    );
  const base = { projects: [project('p-1', '일', doc('d-1', 'a\nb\nc\nd\ne'), doc('d-2', 'x'))] };

  it.each([
    [
      'documents changed on different lines and a renamed project',
      { projects: [project('p-1', '일', doc('d-1', 'A\nb\nc\nd\ne'), doc('d-2', 'x'))] },
      { projects: [project('p-1', '업무', doc('d-1', 'a\nb\nc\nd\nE'), doc('d-2', 'x'))] },
      ['업무: d-1.md, d-2.md'],
      'A\nb\nc\nd\nE',
    ],
    [
      'the same lines of a document: a copy named after it, right after it',
      { projects: [project('p-1', '일', doc('d-1', 'a\nmine\nc\nd\ne'), doc('d-2', 'x'))] },
      { projects: [project('p-1', '일', doc('d-1', 'a\ntheirs\nc\nd\ne'), doc('d-2', 'x'))] },
      ['일: d-1.md, d-1.md (충돌 사본), d-2.md'],
      'a\nmine\nc\nd\ne',
    ],
    [
      'a document added on each side, one deleted there',
      { projects: [project('p-1', '일', doc('d-1', 'a\nb\nc\nd\ne'), doc('d-2', 'x'), doc('d-3', 'mine'))] },
      { projects: [project('p-1', '일', doc('d-4', 'theirs'), doc('d-1', 'a\nb\nc\nd\ne'))] },
      ['일: d-4.md, d-1.md, d-3.md'],
      'a\nb\nc\nd\ne',
    ],
  ])('%s', (_, ours, theirs, expected, firstContent) => {
    const { document } = mergeProject(base, ours, theirs);
    expect(names(document)).toEqual(expected);
    const docs = (document as typeof base).projects[0].docs;
    expect(docs.find((d) => d.id === 'd-1')?.content).toBe(firstContent);
  });

  it('without a base, the untouched default project gives way to the folder’s', () => {
    const untouched = { projects: [project('p-default', '새 프로젝트', doc('d-default', '', '새 문서'))] };
    expect(names(mergeProject(null, untouched, base).document)).toEqual(['일: d-1.md, d-2.md']);
  });
});

describe('mergeCalendar', () => {
  const item = (id: string, text: string, updatedAt: string, extra: Record<string, unknown> = {}) => ({
    id,
    text,
    updatedAt,
    allDay: true,
    ...extra,
  });
  const base = {
    '2026-11-1': [item('ev-1', '회의', '2026-12-01T10:00:00.000Z'), item('ev-2', '점심', '2026-12-01T10:00:00.000Z')],
  };

  it('takes the later update of an item changed on both sides, keeping a link made on the other', () => {
    const ours = { '2026-11-1': [item('ev-1', '회의 A', '2026-12-02T10:00:00.000Z'), base['2026-11-1'][1]] };
    const theirs = {
      '2026-11-1': [
        item('ev-1', '회의 B', '2026-12-01T11:00:00.000Z', { googleEventId: 'g1', googleCalendarId: 'primary' }),
        base['2026-11-1'][1],
      ],
    };
    const { document, decisions } = mergeCalendar(base, ours, theirs);
    expect(document).toEqual({
      '2026-11-1': [
        item('ev-1', '회의 A', '2026-12-02T10:00:00.000Z', { googleEventId: 'g1', googleCalendarId: 'primary' }),
        base['2026-11-1'][1],
      ],
    });
    expect(decisions).toContainEqual({ id: 'ev-1', took: 'later' });
  });

  it('follows an item moved to another day on one side, and keeps items added on both', () => {
    const ours = {
      '2026-11-1': [base['2026-11-1'][0]],
      '2026-11-3': [base['2026-11-1'][1], item('ev-3', '새 일정', '2026-12-02T00:00:00.000Z')],
    };
    const theirs = { ...base, '2026-11-5': [item('ev-4', '그쪽 일정', '2026-12-02T00:00:00.000Z')] };
    expect(mergeCalendar(base, ours, theirs).document).toEqual({
      '2026-11-1': [base['2026-11-1'][0]],
      '2026-11-3': [base['2026-11-1'][1], item('ev-3', '새 일정', '2026-12-02T00:00:00.000Z')],
      '2026-11-5': [item('ev-4', '그쪽 일정', '2026-12-02T00:00:00.000Z')],
    });
  });

  it('deletes an item deleted on one side and unchanged on the other, keeps one changed meanwhile', () => {
    const ours = { '2026-11-1': [item('ev-1', '회의 바뀜', '2026-12-02T00:00:00.000Z')] };
    const theirs = { '2026-11-1': [base['2026-11-1'][1]] };
    expect(mergeCalendar(base, ours, theirs).document).toEqual({
      '2026-11-1': [item('ev-1', '회의 바뀜', '2026-12-02T00:00:00.000Z')],
    });
  });
});
