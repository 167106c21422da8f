import { describe, expect, it } from 'vitest';
import { oneTextChanged, plainCopy, spliceOf } from './text-splice';

describe('the splice between two texts', () => {
  it.each([
    ['a change in the middle', 'abcXdef', 'abcYZdef', 3, 4, 'YZ'],
    ['an insertion at the start', 'abc', 'xabc', 0, 0, 'x'],
    ['a deletion at the end', 'abcdef', 'abc', 3, 6, ''],
    ['nothing changed', 'abc', 'abc', 3, 3, ''],
    ['a repeated letter', 'aaa', 'aaaa', 3, 3, 'a'],
    // Emoji that share their first half (a surrogate pair's high unit): whole pairs only.
    ['one emoji for another', 'x😀y', 'x😁y', 1, 3, '😁'],
    ['an emoji at the start', '😀abc', '😁abc', 0, 2, '😁'],
    ['an emoji at the end', 'abc😀', 'abc😁', 3, 5, '😁'],
    ['an emoji after another', '😀', '😀😀', 2, 2, '😀'],
    // U+1F300 is D83C DF00, U+1F700 D83D DF00: the same second half.
    ['emoji sharing a low half', 'a\u{1F300}b', 'a\u{1F700}b', 1, 3, '\u{1F700}'],
    ['an emoji inserted between emoji', '😀🙀', '😀😀🙀', 2, 2, '😀'],
    ['a line separator', 'a\u2028b', 'a\u2029b', 1, 2, '\u2029'],
    [
      'a long shared run',
      `${'가'.repeat(1000)}x${'나'.repeat(999)}`,
      `${'가'.repeat(1000)}yz${'나'.repeat(999)}`,
      1000,
      1001,
      'yz',
    ],
  ])('%s', (_what, before, after, from, to, insert) => {
    const splice = spliceOf(before, after);
    expect(splice).toEqual({ from, to, insert });
    expect(before.slice(0, splice.from) + splice.insert + before.slice(splice.to)).toBe(after);
  });
});

describe('the one text that changed', () => {
  const project = (content: string, extra: Record<string, unknown> = {}) => ({
    projects: [{ id: 'p-1', name: '계획', docs: [{ id: 'd-1', name: '회의', content, ...extra }] }],
  });

  it.each([
    [
      'a document text',
      project('old'),
      project('new'),
      { pointer: '/projects/0/docs/0/content', before: 'old', after: 'new' },
    ],
    [
      'a name',
      { tabs: [{ title: 'a' }] },
      { tabs: [{ title: 'b' }] },
      { pointer: '/tabs/0/title', before: 'a', after: 'b' },
    ],
    ['two texts', project('old'), { projects: [{ ...project('new').projects[0], name: '다른' }] }, null],
    ['a member added', project('old'), project('new', { pinned: true }), null],
    ['a member gone', project('old', { pinned: true }), project('new'), null],
    ['a record added', { tabs: [{ title: 'a' }] }, { tabs: [{ title: 'b' }, { title: 'c' }] }, null],
    ['a number', project('old', { at: 1 }), project('new', { at: 2 }), null],
    ['a text that became a number', { t: 'a' }, { t: 1 }, null],
    ['nothing', project('same'), project('same'), null],
    ['a member name the pointer would have to escape', { 'a/b': 'x' }, { 'a/b': 'y' }, null],
  ])('%s', (_what, before, after, change) => {
    expect(oneTextChanged(before, after)).toEqual(change && { ...change, textLength: expect.any(Number) });
  });

  it("measures the document by all of its texts, not the changed one's alone", () => {
    const before = { tabs: [{ id: 't-1', title: '짧은 글', content: '가'.repeat(20000) }] };
    const after = { tabs: [{ id: 't-1', title: '긴 글', content: before.tabs[0].content }] };
    expect(oneTextChanged(before, after)).toMatchObject({ before: '짧은 글', textLength: 3 + 4 + 20000 });
  });

  it('is found against a copy that the working copy changed in place does not reach', () => {
    const working = project('old');
    const copy = plainCopy(working);
    working.projects[0].docs[0].content = 'new';
    expect(oneTextChanged(copy, working)?.after).toBe('new');
    expect(plainCopy({ a: undefined, b: [1, { c: 'x' }] })).toEqual({ b: [1, { c: 'x' }] });
  });
});
