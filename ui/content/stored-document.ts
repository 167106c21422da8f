// A window's link to the one store document it owns (memo, project, calendar): it reads the
// document with its version, writes only over the version it read or wrote, and merges what
// it finds instead when the file holds another (another computer's, or another window's).
//
// Rules that keep this sound:
// - One read or write of the document at a time per window: saves and merges queue.
// - The working copy is asked for (`current`) only after the file's version has arrived,
//   and the merged result is handed to the window (`adopt`) in the same turn: text typed
//   while the read was on its way is part of the merge, never overwritten.
// - The base of a merge is what the window last read or wrote: a version that replaced the
//   file descends from what this computer had there (merge-base.ts). With nothing unsaved
//   the window takes the new version exactly as it is; beside a sync engine's conflict copy
//   the base is what the copy and the version in place both start from.
// - A document that is missing or does not parse while this window holds it is being
//   replaced: it is read again for a few seconds; it is never taken for empty, and nothing
//   is written over it meanwhile.
// - A save that changes one long text only sends that change, made by the host in the bytes
//   it holds of the version this window holds; anything else, or a refusal, writes the
//   whole document.
// - A write that fails (a full disk, a folder that cannot be written or is gone) is said
//   (`onTrouble`), the working copy is left as it is, and the save is tried again by itself
//   with growing waits up to 30 s, and at once with the next save or change that comes.
//   The file on disk is never touched meanwhile (every write replaces it whole or not at
//   all). Quitting meanwhile keeps the unsaved copy in this computer's own data folder
//   (`keepUnsaved`); the window offers it back at its next start (`recovery`, `recover`).
import {
  announceStoreChange,
  isChangedOnDisk,
  readStoreVersion,
  readStoreVersioned,
  writeStoreSplice,
  writeStoreVersioned,
  type StoreRead,
} from '../shell/documents';
import { mergers, sameJson, type Decision } from './merge';
import { conflictBase, mergeStart } from './merge-base';
import { beforeLeaving } from '../shell/debounce';
import { invoke } from '../shell/host';
import { oneTextChanged, plainCopy, spliceOf } from './text-splice';

const SETTLE_TRIES = 16;
const SETTLE_WAIT_MS = 300;
const WRITE_TRIES = 5;
/**
 * A document whose texts come to this length is saved as only the change of the one text that
 * changed, however short that text (a name, a small document beside a large one). Its stored
 * text is then 64 KB or more, the size from which the host keeps the bytes to change; a
 * smaller document costs little to send whole.
 */
const SPLICE_FROM = 64 * 1024;

/** The waits before a failed save is tried again, the last one repeated. */
const RETRY_WAITS_MS = [1000, 2000, 4000, 8000, 16000, 30000];

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export type Adopt = (merged: unknown, decisions: Decision[]) => void;

/** What a window kept of a document it could not save, as the next start finds it. */
export interface Recovery {
  value: unknown;
  /** What the window last read or wrote before it: the base to merge it against. */
  base: unknown;
}

/** The documents whose last write failed: their working copies are kept when the page goes. */
const troubled = new Set<StoredDocument>();
beforeLeaving(async () => {
  await Promise.all([...troubled].map((stored) => stored.keepUnsaved()));
});

function reasonOf(error: unknown): string {
  if (typeof error === 'string') return error;
  return error instanceof Error ? error.message : String(error);
}

export class StoredDocument {
  /** The version on disk this window last read or wrote; null: no file; undefined: not read yet. */
  private version: string | null | undefined;
  /** What this window last read or wrote, as a copy of its own. */
  private synced: unknown;
  private queue: Promise<unknown> = Promise.resolve();
  /** The last save asked for, to try again while writes fail. */
  private wanted: { current: () => unknown; adopt: Adopt } | undefined;
  private trouble: string | null = null;
  private retries = 0;
  private retryTimer: ReturnType<typeof setTimeout> | undefined;
  /** Told the reason a write failed, and null once one succeeded again. */
  onTrouble: (reason: string | null) => void = () => {};

  constructor(
    readonly name: string,
    private readonly merge = mergers[name],
  ) {}

  /** Whether the document was read at least once (its version is known). */
  get known(): boolean {
    return this.version !== undefined;
  }

  /** Reads the document as it is now; the window takes it as its working copy. */
  read(): Promise<unknown> {
    return this.serial(async () => {
      const read = await readStoreVersioned(this.name);
      this.took(read.version, read.value);
      return read.value;
    });
  }

  /**
   * Writes the working copy. When the file holds a version this window has not seen, that
   * version is merged in first (the window adopts the result) and the merge is written.
   */
  save(current: () => unknown, adopt: Adopt): Promise<void> {
    this.wanted = { current, adopt };
    return this.serial(async () => {
      for (let attempt = 0; attempt < WRITE_TRIES; attempt++) {
        const value = current();
        try {
          await this.write(value);
          announceStoreChange(this.name);
          return;
        } catch (error) {
          if (!isChangedOnDisk(error)) throw error;
        }
        await this.mergeIn(current, adopt);
      }
      throw new Error(`${this.name}: 저장하는 동안 문서가 계속 바뀌었습니다`);
    });
  }

  /**
   * A change written by someone else (another computer, another window): merged into the
   * working copy, and the merge written back when it differs from what is stored.
   */
  takeChange(current: () => unknown, adopt: Adopt): Promise<void> {
    this.wanted ??= { current, adopt };
    // Marked for the benchmarks: from the notice to the merge shown.
    const started = performance.now();
    return this.serial(async () => {
      const merged = await this.mergeIn(current, adopt);
      performance.measure(`store-merge:${this.name}`, { start: started, end: performance.now() });
      if (merged === undefined || !merged.changed) return;
      try {
        await this.write(merged.document);
        announceStoreChange(this.name);
      } catch (error) {
        // Changed once more meanwhile: the watch announces that version in turn.
        if (!isChangedOnDisk(error)) throw error;
      }
    });
  }

  private serial<T>(work: () => Promise<T>): Promise<T> {
    const run = this.queue.then(work, work);
    this.queue = run.catch(() => {});
    return run;
  }

  /** The reason the last write failed, or null. */
  get failing(): string | null {
    return this.trouble;
  }

  /** Keeps the working copy for the next start, while writes are failing. */
  async keepUnsaved(): Promise<void> {
    if (this.trouble === null || !this.wanted) return;
    const kept: Recovery = { value: plainCopy(this.wanted.current()), base: this.synced ?? null };
    await invoke('write_recovery', { name: this.name, value: kept });
  }

  /** What an earlier run kept of this document when it could not save it, or null. */
  recovery(): Promise<Recovery | null> {
    return invoke<Recovery | null>('read_recovery', { name: this.name }).then((kept) => kept ?? null);
  }

  /**
   * Merges what an earlier run kept into the working copy (against what that run had last
   * read or wrote, so nothing either side holds is dropped) and saves; the kept copy goes
   * once the save is on disk.
   */
  async recover(current: () => unknown, adopt: Adopt): Promise<void> {
    const kept = await this.recovery();
    if (!kept) return;
    const merged = this.merge(kept.base ?? null, current(), kept.value);
    adopt(merged.document, merged.decisions);
    await this.save(current, adopt);
    if (this.trouble === null) await this.dropRecovery();
  }

  dropRecovery(): Promise<void> {
    return invoke('drop_recovery', { name: this.name }).then(() => undefined);
  }

  private async write(value: unknown): Promise<void> {
    try {
      await this.writeOnce(value);
    } catch (error) {
      if (!isChangedOnDisk(error)) this.failed(reasonOf(error));
      throw error;
    }
    this.succeeded();
  }

  private failed(reason: string): void {
    troubled.add(this);
    const news = reason !== this.trouble;
    this.trouble = reason;
    if (news) this.onTrouble(reason);
    clearTimeout(this.retryTimer);
    const waitMs = RETRY_WAITS_MS[Math.min(this.retries, RETRY_WAITS_MS.length - 1)];
    this.retries += 1;
    this.retryTimer = setTimeout(() => {
      const wanted = this.wanted;
      if (wanted) void this.save(wanted.current, wanted.adopt).catch(() => {});
    }, waitMs);
  }

  private succeeded(): void {
    if (this.trouble === null) return;
    troubled.delete(this);
    clearTimeout(this.retryTimer);
    this.trouble = null;
    this.retries = 0;
    this.onTrouble(null);
  }

  private async writeOnce(value: unknown): Promise<void> {
    // Marked for the benchmarks: a save as the page pays for it.
    const started = performance.now();
    const change = typeof this.version === 'string' ? oneTextChanged(this.synced, value) : null;
    let version: string | undefined;
    if (change && change.textLength >= SPLICE_FROM) {
      // Whatever keeps the host from making the change, the whole document goes instead.
      version = await writeStoreSplice(
        this.name,
        this.version!,
        change.pointer,
        spliceOf(change.before, change.after),
      ).catch(() => undefined);
    }
    version ??= await writeStoreVersioned(this.name, value, this.version ?? null);
    this.took(version, value);
    performance.measure(`store-save:${this.name}`, { start: started, end: performance.now() });
  }

  private took(version: string | null, value: unknown): void {
    this.version = version;
    this.synced = plainCopy(value ?? null);
  }

  /**
   * Reads the version on disk and merges it into the working copy; the window adopts the
   * result. Nothing when the document stayed missing or unreadable (then nothing changes).
   */
  private async mergeIn(
    current: () => unknown,
    adopt: Adopt,
  ): Promise<{ document: unknown; changed: boolean } | undefined> {
    let read: StoreRead | undefined;
    for (let attempt = 0; attempt < SETTLE_TRIES; attempt++) {
      try {
        read = await readStoreVersioned(this.name);
      } catch {
        read = undefined;
      }
      // A document this window held that is now gone is being replaced, not emptied.
      if (read && (read.value !== null || this.synced === undefined || this.synced === null)) break;
      await wait(SETTLE_WAIT_MS);
    }
    if (!read) return undefined;
    if (read.value === null) {
      // Gone for good: this window's copy is written again, over no file.
      this.version = null;
      return { document: current(), changed: true };
    }
    // Found before the working copy is asked for, so that nothing typed meanwhile is missed.
    const copy = read.version !== this.version ? read.copies[0] : undefined;
    const beside = copy
      ? await conflictBase(read.history, read, copy, (version) => readStoreVersion(this.name, version))
      : undefined;
    const ours = current();
    const unsaved = this.synced === undefined || !sameJson(ours, this.synced);
    const start = mergeStart(read.version, this.version, unsaved, read.copies.length);
    let merged: { document: unknown; decisions: Decision[] };
    if ('take' in start) {
      merged = { document: read.value, decisions: [] };
    } else {
      // This window's copy may hold its own writes, which the other side has not seen: the
      // merge always runs against a base, never by taking the other side whole.
      const base = start.base === 'conflict' && beside ? beside.value : plainCopy(this.synced ?? null);
      merged = this.merge(base, ours, read.value);
    }
    this.took(read.version, read.value);
    adopt(merged.document, merged.decisions);
    if (merged.decisions.length > 0) console.info(`${this.name} 병합:`, merged.decisions);
    return { document: merged.document, changed: !sameJson(merged.document, read.value) };
  }
}
