import { describe, expect, it } from 'vitest';
import { makeSingleFlight } from './roster';

function deferred() {
  let resolve!: () => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('singleFlight', () => {
  it('absorbs a second request for a label while the first runs, and runs later ones', async () => {
    const singleFlight = makeSingleFlight();
    const runs: string[] = [];
    const gate = deferred();
    const first = singleFlight('memo', async () => {
      runs.push('first');
      await gate.promise;
    });
    const second = singleFlight('memo', async () => void runs.push('second'));
    const other = singleFlight('calendar', async () => void runs.push('calendar'));
    await other;
    expect(runs).toEqual(['first', 'calendar']);

    gate.resolve();
    await Promise.all([first, second]);
    expect(runs).toEqual(['first', 'calendar']);

    await singleFlight('memo', async () => void runs.push('third'));
    expect(runs).toEqual(['first', 'calendar', 'third']);
  });

  it('frees the label after a failure; the absorbed request does not fail', async () => {
    const singleFlight = makeSingleFlight();
    const gate = deferred();
    const failing = singleFlight('memo', () => gate.promise);
    const absorbed = singleFlight('memo', async () => {});
    gate.reject(new Error('창을 만들 수 없음'));
    await expect(failing).rejects.toThrow('창을 만들 수 없음');
    await expect(absorbed).resolves.toBeUndefined();

    let ran = false;
    await singleFlight('memo', async () => void (ran = true));
    expect(ran).toBe(true);
  });
});
