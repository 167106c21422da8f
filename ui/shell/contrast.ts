// Contrast as WCAG 2.x measures it: relative luminance of sRGB colours and the ratio between
// two of them. Text drawn on a colour the user or a calendar chose takes its ink from here.

/** The ratio text needs against what it is drawn on (large text and controls' parts: 3). */
export const TEXT_CONTRAST = 4.5;
export const DARK_INK = '#0f0f0f';
export const LIGHT_INK = '#ffffff';

/** `#rrggbb` or `#rgb` as [r, g, b] in 0–255; null for anything else. */
export function parseHex(colour: string): [number, number, number] | null {
  const hex = colour.trim().replace(/^#/, '');
  const full = /^[0-9a-f]{3}$/i.test(hex) ? [...hex].map((c) => c + c).join('') : hex;
  if (!/^[0-9a-f]{6}$/i.test(full)) return null;
  return [0, 2, 4].map((at) => parseInt(full.slice(at, at + 2), 16)) as [number, number, number];
}

export function relativeLuminance([red, green, blue]: readonly [number, number, number]): number {
  const linear = (channel: number) => {
    const c = channel / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

/** The contrast ratio of two colours, from 1 (the same) to 21 (black on white). */
export function contrastRatio(a: string, b: string): number {
  const [first, second] = [parseHex(a), parseHex(b)];
  if (!first || !second) return 1;
  const [light, dark] = [relativeLuminance(first), relativeLuminance(second)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

/**
 * The ink, dark or light, that reads better on this background; light for an unreadable
 * colour. On the mid tones where neither reaches TEXT_CONTRAST, pure black does: between
 * black and white one always reaches 4.58.
 */
export function readableInk(background: string): string {
  if (!parseHex(background)) return LIGHT_INK;
  const dark = contrastRatio(DARK_INK, background);
  const light = contrastRatio(LIGHT_INK, background);
  if (Math.max(dark, light) < TEXT_CONTRAST) return '#000000';
  return dark >= light ? DARK_INK : LIGHT_INK;
}
