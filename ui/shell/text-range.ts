// Ranges of stored text in the views that show it. A text area and the editor hold each
// CR LF of a stored text as one line break, so offsets after one move back by one.
import type { TextRange } from './events';

/** `range` of the stored text, as offsets into the text as shown; clamped to it. */
export function shownRange(stored: string, range: TextRange): TextRange {
  const shownLength = stored.length - countCrLf(stored, stored.length);
  const at = (offset: number) => {
    const clamped = Math.min(Math.max(Math.trunc(offset) || 0, 0), stored.length);
    return Math.min(clamped - countCrLf(stored, clamped), shownLength);
  };
  const from = at(range.from);
  return { from, to: Math.max(from, at(range.to)) };
}

function countCrLf(text: string, end: number): number {
  let count = 0;
  for (let at = text.indexOf('\r\n'); at >= 0 && at + 1 < end; at = text.indexOf('\r\n', at + 2)) count++;
  return count;
}
