// The sync engines' conflict copies beside the store documents: each is merged into its
// document like any other version (record by record, against the version both it and the
// one in place start from) and then moved into this computer's backups, so they stop
// piling up. The dock does this: it is the one page that is always there.
import { readStoreVersion, updateStore } from '../shell/documents';
import { invoke } from '../shell/host';
import { mergers } from './merge';
import { conflictBase } from './merge-base';

interface ConflictCopy {
  name: string;
  file: string;
  value: unknown;
  version: string;
}

let running: Promise<void> = Promise.resolve();

async function mergeAll(): Promise<void> {
  const copies = await invoke<ConflictCopy[]>('list_conflict_copies');
  for (const copy of copies) {
    const merge = mergers[copy.name];
    if (!merge) continue;
    await updateStore(copy.name, async (current, read) => {
      if (current === null) return copy.value;
      const base = await conflictBase(read.history, read, copy, (version) => readStoreVersion(copy.name, version));
      // The version in place is this side: it wins what both changed but a text.
      return merge(base.value, current, copy.value).document;
    });
    await invoke('retire_conflict_copy', { name: copy.name, file: copy.file });
  }
}

/** Merges every conflict copy there is now; one run at a time. */
export function mergeConflictCopies(): Promise<void> {
  running = running.then(mergeAll, mergeAll);
  return running;
}
