// Helpers the benchmarks share: a repeatable random sequence, the calendar's date forms
// and the median of a run's figures.

/** A small deterministic generator, so every run measures the same workload. */
export function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

export const pad = (n) => String(n).padStart(2, '0');
/** YYYY-MM-DD */
export const isoOf = (date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
/** The calendar's day key: year-month0-day. */
export const keyOf = (date) => `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}`;

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
