// The UI's only access to persistence: whole named JSON documents. Failures are passed
// on to the caller as the host's message string.
import { emitEvent } from './events';
import { invoke, invokeText, windowLabel } from './host';
import type { HadVersion } from '../content/merge-base';
import type { Splice } from '../content/text-splice';

export function readStore<T = unknown>(name: string): Promise<T | null> {
  return invoke<T | null>('read_store', { name }).then((value) => value ?? null);
}

/** A store document with its version (null: no file), the versions this computer had in
 * its file (oldest first), and the sync engines' conflict copies beside it. */
export interface StoreRead {
  value: unknown;
  version: string | null;
  history: HadVersion[];
  copies: { file: string; version: string; value: unknown }[];
}

export function readStoreVersioned(name: string): Promise<StoreRead> {
  return invoke<StoreRead>('read_store', { name, versioned: true });
}

/** A version this computer had in the document's file, for a merge; undefined when its
 * bytes are no longer at hand. */
export function readStoreVersion(name: string, version: string): Promise<unknown> {
  return invoke<unknown>('read_store_version', { name, version }).then((value) => value ?? undefined);
}

/**
 * Writes a store document over the version `version` (null: there must be no file yet)
 * and yields the version written. Rejects with the host's changed-on-disk message when
 * the file holds another version.
 */
export function writeStoreVersioned(name: string, value: unknown, version: string | null): Promise<string> {
  return invoke<string>('write_store', { name, version, value });
}

/**
 * Writes a document whose only change since `version` is one of its texts, as only that
 * change; the host makes it in the bytes it wrote of that version. Refused when the host
 * does not hold those bytes (a small document, or a version it did not write): the caller
 * writes the whole document then.
 */
export function writeStoreSplice(name: string, version: string, pointer: string, splice: Splice): Promise<string> {
  return invoke<string>('write_store_splice', { name, version, pointer, ...splice });
}

const CHANGED_ON_DISK = '저장소 문서가 그사이 바뀌었습니다: ';

export function isChangedOnDisk(error: unknown): boolean {
  return typeof error === 'string' && error.startsWith(CHANGED_ON_DISK);
}

/**
 * Reads a store document, changes it and writes it back over the version read, again
 * from the read when another write came in between. `change` yields null for nothing to
 * write; the result is whether something was written.
 */
export async function updateStore(
  name: string,
  change: (value: unknown, read: StoreRead) => unknown | Promise<unknown>,
): Promise<boolean> {
  for (let attempt = 0; ; attempt++) {
    const read = await readStoreVersioned(name);
    const changed = await change(read.value, read);
    if (changed === null || changed === undefined) return false;
    try {
      await writeStoreVersioned(name, changed, read.version);
      announceStoreChange(name);
      return true;
    } catch (error) {
      if (!isChangedOnDisk(error) || attempt >= 4) throw error;
    }
  }
}

/** A store document as JSON text ("null" when there is none), for a reader that parses it elsewhere. */
export function readStoreText(name: string): Promise<string> {
  return invokeText('read_store', { name });
}

// The save has landed whatever becomes of the notice: a window that misses it reads the
// document again when it is next shown.
export function announceStoreChange(name: string): void {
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
