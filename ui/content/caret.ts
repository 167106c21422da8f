// Keeping a caret where it was when the text around it changes underneath (a change merged
// in from elsewhere): offsets before the changed stretch stay, offsets after it move with
// the text behind them, offsets inside it go to its end.

/** Where `offset` in `before` lands in `after`. */
export function mapOffset(before: string, after: string, offset: number): number {
  let prefix = 0;
  const shorter = Math.min(before.length, after.length);
  while (prefix < shorter && before.charCodeAt(prefix) === after.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    before.charCodeAt(before.length - 1 - suffix) === after.charCodeAt(after.length - 1 - suffix)
  ) {
    suffix++;
  }
  if (offset <= prefix) return offset;
  if (offset >= before.length - suffix) return offset + after.length - before.length;
  return after.length - suffix;
}

/** Puts new text into a text area without moving its caret, selection or scroll position. */
export function replaceKeepingCaret(area: HTMLTextAreaElement, next: string): void {
  const before = area.value;
  if (before === next) return;
  const { selectionStart, selectionEnd, selectionDirection, scrollTop, scrollLeft } = area;
  area.value = next;
  area.setSelectionRange(
    mapOffset(before, next, selectionStart),
    mapOffset(before, next, selectionEnd),
    selectionDirection ?? 'none',
  );
  area.scrollTop = scrollTop;
  area.scrollLeft = scrollLeft;
}
