import { describe, expect, it } from 'vitest';
import { contrastRatio, parseHex, readableInk, TEXT_CONTRAST } from './contrast';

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

  it('finds ink that reaches 4.5:1 on any colour, the mid tones included', () => {
    const steps = Array.from({ length: 18 }, (_, i) => i * 15);
    const hex = (value: number) => value.toString(16).padStart(2, '0');
    const failing = steps.flatMap((r) =>
      steps.flatMap((g) =>
        steps
          .map((b) => `#${hex(r)}${hex(g)}${hex(b)}`)
          .filter((colour) => contrastRatio(readableInk(colour), colour) < TEXT_CONTRAST),
      ),
    );
    expect(failing).toEqual([]);
    // A grey where both inks stay near 4.4: black takes it to 4.7.
    expect(readableInk('#797979')).toBe('#000000');
  });
});
