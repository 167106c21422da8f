import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debounce, flushPending } from './debounce';

describe('debounce', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs once, the delay after the last pull', () => {
    const action = vi.fn();
    const save = debounce(action, 500);
    save();
    vi.advanceTimersByTime(400);
    save();
    vi.advanceTimersByTime(499);
    expect(action).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(action).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(2000);
    expect(action).toHaveBeenCalledTimes(1);
  });

  it('defaults to 500 ms', () => {
    const action = vi.fn();
    debounce(action)();
    vi.advanceTimersByTime(499);
    expect(action).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(action).toHaveBeenCalledTimes(1);
  });

  it('flushes pending runs when quitting, and only those', async () => {
    const memo = vi.fn();
    const project = vi.fn();
    const idle = vi.fn();
    debounce(memo)();
    debounce(project)();
    debounce(idle);
    await flushPending();
    expect([memo.mock.calls.length, project.mock.calls.length, idle.mock.calls.length]).toEqual([1, 1, 0]);
    vi.advanceTimersByTime(1000);
    expect(memo).toHaveBeenCalledTimes(1);
  });

  it('waits for the flushed action and survives one that fails', async () => {
    const order: string[] = [];
    const slow = debounce(async () => {
      await Promise.resolve();
      order.push('written');
    });
    const broken = debounce(() => {
      throw new Error('disk full');
    });
    slow();
    broken();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await flushPending();
    order.push('flushed');
    expect(order).toEqual(['written', 'flushed']);
    expect(errors).toHaveBeenCalledTimes(1);
  });
});
