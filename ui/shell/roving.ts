// Arrow keys within a group of controls (a tab strip, a menu, a list of choices): which one
// a key moves to. The arrows step and wrap around; Home and End, where the group takes
// them, go to the ends.

export type Axis = 'horizontal' | 'vertical';

const STEPS: Record<Axis, Record<string, number>> = {
  horizontal: { ArrowLeft: -1, ArrowRight: 1 },
  vertical: { ArrowUp: -1, ArrowDown: 1 },
};

/** The place a key moves to from `index` of `count`; null for a key the group does not take. */
export function rovingTarget(key: string, index: number, count: number, axis: Axis, ends = true): number | null {
  if (count <= 0) return null;
  const step = STEPS[axis][key];
  if (step !== undefined) return (index + step + count) % count;
  if (ends && key === 'Home') return 0;
  if (ends && key === 'End') return count - 1;
  return null;
}

/** Moves the focus among `items` for an arrow key; whether the key was taken. */
export function focusAmong(items: readonly HTMLElement[], event: KeyboardEvent, axis: Axis, ends = true): boolean {
  const target = rovingTarget(
    event.key,
    items.indexOf(document.activeElement as HTMLElement),
    items.length,
    axis,
    ends,
  );
  if (target === null) return false;
  event.preventDefault();
  items[target].focus();
  return true;
}
