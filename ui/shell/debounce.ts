// Trailing debounce for autosave. Every pending run is also known page-wide, so that
// quitting can write what is still pending instead of losing it; and what a page must keep
// when a save did not go through (`beforeLeaving`) is kept after them.

export interface Debounced {
  (): void;
  /** Runs a pending action now (and waits for it); nothing happens when none is pending. */
  flush(): Promise<void>;
}

const pending = new Set<Debounced>();

export function debounce(action: () => void | Promise<void>, delayMs = 500): Debounced {
  let timer: ReturnType<typeof setTimeout> | undefined;

  const run = async () => {
    timer = undefined;
    pending.delete(trigger);
    await action();
  };

  const trigger = (() => {
    if (timer !== undefined) clearTimeout(timer);
    timer = setTimeout(() => void run().catch((error) => console.error('지연 저장 실패:', error)), delayMs);
    pending.add(trigger);
  }) as Debounced;

  trigger.flush = async () => {
    if (timer === undefined) return;
    clearTimeout(timer);
    await run();
  };
  return trigger;
}

const keepers = new Set<() => Promise<void>>();

/** `keep` runs when the page goes (quit or discard), after every pending save was tried. */
export function beforeLeaving(keep: () => Promise<void>): void {
  keepers.add(keep);
}

/**
 * Runs every pending debounced action of this page now, then what must be kept before it
 * goes; failures are logged, not thrown.
 */
export async function flushPending(): Promise<void> {
  const results = await Promise.allSettled([...pending].map((trigger) => trigger.flush()));
  results.push(...(await Promise.allSettled([...keepers].map((keep) => keep()))));
  for (const result of results) {
    if (result.status === 'rejected') console.error('저장 대기 작업 실패:', result.reason);
  }
}
