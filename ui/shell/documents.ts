// The UI's only access to persistence: whole named JSON documents. Failures are passed
// on to the caller as the host's message string.
import { invoke } from './host';

export function readStore<T = unknown>(name: string): Promise<T | null> {
  return invoke<T | null>('read_store', { name }).then((value) => value ?? null);
}

export function writeStore(name: string, value: unknown): Promise<void> {
  return invoke<null>('write_store', { name, value }).then(() => undefined);
}

export function readConfig<T = unknown>(name: string): Promise<T | null> {
  return invoke<T | null>('read_config', { name }).then((value) => value ?? null);
}

export function writeConfig(name: string, value: unknown): Promise<void> {
  return invoke<null>('write_config', { name, value }).then(() => undefined);
}
