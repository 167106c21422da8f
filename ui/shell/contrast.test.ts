import { describe, expect, it } from 'vitest';
import { contrastRatio, parseHex, readableInk } from './contrast';

describe('contrast', () => {
  it.each([
    ['#000000', '#ffffff', 21],
    ['#ffffff', '#ffffff', 1],
    ['#777777', '#ffffff', 4.48],
    ['#767676', '#ffffff', 4.54],
  ])('contrastRatio(%s, %s) is %s', (a, b, ratio) => {
    expect(contrastRatio(a, b)).toBeCloseTo(ratio, 2);
    expect(contrastRatio(b, a)).toBeCloseTo(ratio, 2);
  });

  it.each([
    ['#abc', [170, 187, 204]],
    ['#A0B1C2', [160, 177, 194]],
    ['red', null],
    ['#12345', null],
  ])('parseHex(%s)', (colour, rgb) => {
    expect(parseHex(colour)).toEqual(rgb);
  });

  it.each([
    ['#ffeb3b', '#0f0f0f'],
    ['#1a237e', '#ffffff'],
    // Mid tones where the two inks are close: the better of the two is taken.
    ['#e53935', '#0f0f0f'],
    ['not a colour', '#ffffff'],
  ])('readableInk(%s) is %s', (background, ink) => {
    expect(readableInk(background)).toBe(ink);
  });
});
