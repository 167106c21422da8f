import { describe, expect, it } from 'vitest';
import { mapOffset } from './caret';

describe('mapOffset', () => {
  it.each([
    ['a line added above moves the caret down with its text', 'one\ntwo', 'zero\none\ntwo', 5, 10],
    ['a change below leaves the caret', 'one\ntwo', 'one\ntwo and more', 2, 2],
    ['a change right before the caret moves it by the change', 'ab|cd', 'aXYb|cd', 3, 5],
    ['a caret inside a replaced stretch goes to its end', 'abcdef', 'abXYZf', 3, 5],
    ['text removed above moves the caret up', 'x\ny\nz', 'y\nz', 4, 2],
    ['the end stays the end', 'abc', 'zabc', 3, 4],
  ])('%s', (_, before, after, offset, expected) => {
    expect(mapOffset(before, after, offset)).toBe(expected);
  });
});
