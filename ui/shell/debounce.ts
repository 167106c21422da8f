// Trailing debounce for autosave. Every pending run is also known page-wide, so that
// quitting can write what is still pending instead of losing it.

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

/** Runs every pending debounced action of this page now; failures are logged, not thrown. */
export async function flushPending(): Promise<void> {
  const results = await Promise.allSettled([...pending].map((trigger) => trigger.flush()));
  for (const result of results) {
    if (result.status === 'rejected') console.error('저장 대기 작업 실패:', result.reason);
  }
}
