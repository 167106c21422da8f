// The UI's only access to persistence: whole named JSON documents. Failures are passed
// on to the caller as the host's message string.
import { emitEvent } from './events';
import { invoke, invokeText, windowLabel } from './host';

export function readStore<T = unknown>(name: string): Promise<T | null> {
  return invoke<T | null>('read_store', { name }).then((value) => value ?? null);
}

/** A store document as JSON text ("null" when there is none), for a reader that parses it elsewhere. */
export function readStoreText(name: string): Promise<string> {
  return invokeText('read_store', { name });
}

/** Writes a store document, then tells every window that it changed. */
export function writeStore(name: string, value: unknown): Promise<void> {
  return invoke<null>('write_store', { name, value }).then(() => announceStoreChange(name));
}

// The save has landed whatever becomes of the notice: a window that misses it reads the
// document again when it is next shown.
function announceStoreChange(name: string): void {
  try {
    void emitEvent('app://store-changed', { name, by: windowLabel() }).catch(() => {});
  } catch {
    // no host (a test's page): nobody to tell
  }
}

export function readConfig<T = unknown>(name: string): Promise<T | null> {
  return invoke<T | null>('read_config', { name }).then((value) => value ?? null);
}

export function writeConfig(name: string, value: unknown): Promise<void> {
  return invoke<null>('write_config', { name, value }).then(() => undefined);
}
