import { describe, expect, it } from 'vitest';
import { shownRange } from './text-range';

describe('a stored range as shown', () => {
  it.each([
    ['text without CR LF', 'ab\ncd 회의', { from: 6, to: 8 }, { from: 6, to: 8 }],
    ['after CR LF line breaks', 'ab\r\ncd\r\n회의', { from: 8, to: 10 }, { from: 6, to: 8 }],
    ['a lone CR counts as one break', 'ab\rcd 회의', { from: 6, to: 8 }, { from: 6, to: 8 }],
    ['a range spanning a CR LF', 'ab\r\ncd', { from: 1, to: 5 }, { from: 1, to: 4 }],
    ['clamped to the text', 'ab\r\n', { from: -3, to: 99 }, { from: 0, to: 3 }],
    ['a range that is not a number', 'abc', { from: Number.NaN, to: 2 }, { from: 0, to: 2 }],
  ])('%s', (_name, stored, range, shown) => {
    expect(shownRange(stored, range)).toEqual(shown);
  });
});
