// Helpers the benchmarks share: a repeatable random sequence, the calendar's date forms,
// the median of a run's figures and the size of a run.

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

/**
 * `make test` runs every benchmark once in quick mode (bench/run.mjs --quick) only to
 * prove that it still runs to the end and prints its figures; the figures mean nothing then.
 */
export const quick = process.env.DAYSTACK_BENCH_QUICK === '1';
/** How many times to repeat a measurement: `full` normally, `short` in quick mode. */
export const repeats = (full, short = 1) => (quick ? short : full);

const fixed = (value) => value.toFixed(2);

/** Prints the ratios of paired runs (subject over baseline, in ms) and both medians. */
export function reportRatios(what, subject, baseline, detail) {
  const ratios = subject.map((value, i) => value / baseline[i]);
  console.log(
    `${what}: ${fixed(median(ratios))}x (median), min ${fixed(Math.min(...ratios))}x, max ${fixed(Math.max(...ratios))}x` +
      ` over ${ratios.length} alternated runs — ${detail}`,
  );
  console.log(`  medians: ${fixed(median(subject))} ms against ${fixed(median(baseline))} ms`);
}
