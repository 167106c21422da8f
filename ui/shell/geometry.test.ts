import { describe, expect, it } from 'vitest';
import { besideDock, dockRect, roundHalfUp } from './geometry';

const fullHd = { width: 1920, height: 1080 };
const memo = { width: 440, height: 560 };
const calendar = { width: 760, height: 760 };

describe('tool windows beside the dock', () => {
  it.each([
    ['memo, dock left', fullHd, 'left', memo, { x: 76, y: 260 }],
    ['memo, dock right', fullHd, 'right', memo, { x: 1404, y: 260 }],
    ['calendar, dock left', fullHd, 'left', calendar, { x: 76, y: 160 }],
    ['screen narrower than window + dock, right', { width: 400, height: 1080 }, 'right', memo, { x: 0, y: 260 }],
    ['screen lower than the window', { width: 1920, height: 500 }, 'left', memo, { x: 76, y: 0 }],
    [
      'odd sizes round halves upward',
      { width: 1365, height: 767 },
      'right',
      { width: 440, height: 560 },
      { x: 849, y: 104 },
    ],
  ] as const)('%s', (_, screen, side, window, expected) => {
    expect(besideDock(screen, side, window)).toEqual(expected);
  });
});

describe('dock geometry', () => {
  it.each([
    ['expanded left', 'left', false, { x: 0, y: 280, width: 64, height: 520 }],
    ['expanded right', 'right', false, { x: 1856, y: 280, width: 64, height: 520 }],
    ['collapsed left', 'left', true, { x: 0, y: 512, width: 22, height: 56 }],
    ['collapsed right', 'right', true, { x: 1898, y: 512, width: 22, height: 56 }],
  ] as const)('%s on 1920×1080', (_, side, collapsed, expected) => {
    expect(dockRect(fullHd, side, collapsed)).toEqual(expected);
  });

  it('stays on screen when the screen is lower than the dock', () => {
    expect(dockRect({ width: 800, height: 400 }, 'left', false).y).toBe(0);
  });

  it('rounds halves upward, also below zero', () => {
    expect([roundHalfUp(2.5), roundHalfUp(3.49), roundHalfUp(-0.5)]).toEqual([3, 3, 0]);
  });
});
