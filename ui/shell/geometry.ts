// Where the dock and the tool windows go on the screen, in logical pixels.

export type DockSide = 'left' | 'right';

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const DOCK_WIDTH = 64;
export const DOCK_HEIGHT = 520;
export const DOCK_EDGE_MARGIN = 0;
export const GRIP_WIDTH = 22;
export const GRIP_HEIGHT = 56;
export const DOCK_GAP = 12;

/** Nearest integer, halves upward. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** The dock's window, expanded or collapsed to its grip, on `side`, vertically centred. */
export function dockRect(screen: Size, side: DockSide, collapsed: boolean): Rect {
  const width = collapsed ? GRIP_WIDTH : DOCK_WIDTH;
  const height = collapsed ? GRIP_HEIGHT : DOCK_HEIGHT;
  const x = side === 'left' ? DOCK_EDGE_MARGIN : roundHalfUp(screen.width - width - DOCK_EDGE_MARGIN);
  const y = Math.max(0, roundHalfUp((screen.height - height) / 2));
  return { x, y, width, height };
}

/** A tool window of the given roster size beside the dock, vertically centred. */
export function besideDock(screen: Size, side: DockSide, window: Size): { x: number; y: number } {
  const x = side === 'left' ? DOCK_WIDTH + DOCK_GAP : roundHalfUp(screen.width - DOCK_WIDTH - DOCK_GAP - window.width);
  return { x: Math.max(0, x), y: Math.max(0, roundHalfUp((screen.height - window.height) / 2)) };
}
