// The page's side of the search index: the worker that holds it, fed with the store
// documents as they are now and again whenever a window announces a change (or one
// arrives from outside), so a search never reads a document of its own.
// Rules: a document is read again at most once at a time, a change announced during a
// read reads it once more afterwards; a query's results are delivered only when no
// newer query was asked meanwhile. They mostly come in two parts: those
// drawn at once (the answer to `search`), then all of them (to `completed`).
import { readStoreText } from '../shell/documents';
import { listenEvent } from '../shell/events';
import type { SearchResults } from './index';
import { SEARCHED_STORES } from './records';

export type WorkerRequest =
  { type: 'document'; name: string; json: string } | { type: 'search'; id: number; query: string };

export type WorkerReply =
  | { type: 'updated'; name: string; changed: boolean }
  /** `final`: nothing more follows for this query. */
  | { type: 'results'; id: number; results: SearchResults; final: boolean };

/** Results drawn with the keystroke; the others follow a moment later. */
export const FIRST_DRAWN = 12;

/** What the client needs of a worker (a fake one in tests). */
export interface IndexPort {
  postMessage(request: WorkerRequest): void;
  onmessage: ((event: MessageEvent<WorkerReply>) => void) | null;
}

const startWorker = (): IndexPort =>
  new Worker(new URL('./search.worker.ts', import.meta.url), {
    type: 'module',
    name: 'search',
  }) as unknown as IndexPort;

export class SearchClient {
  private lastId = 0;
  private readonly waiting = new Map<number, (results: SearchResults | null) => void>();
  /** The query whose first results were delivered and whose others are still to come. */
  private completing: number | null = null;
  /** Per document: whether a read is running, and whether another must follow it. */
  private readonly reading = new Map<string, { again: boolean }>();

  constructor(
    /** Called when the index changed: results shown may be out of date. */
    private readonly changed: () => void,
    /** Called with all the results of the last query when its first ones came on their own. */
    private readonly completed: (results: SearchResults) => void,
    private readonly worker: IndexPort = startWorker(),
    private readonly read: (name: string) => Promise<string> = readStoreText,
  ) {
    this.worker.onmessage = (event) => this.received(event.data);
  }

  /** Reads every searched document, and again each one a window says has changed. */
  start(): Promise<void> {
    listenEvent('app://store-changed', (change) => {
      const name = (change as { name?: unknown } | null)?.name;
      if (typeof name === 'string' && (SEARCHED_STORES as readonly string[]).includes(name)) void this.refresh(name);
    });
    return Promise.all(SEARCHED_STORES.map((name) => this.refresh(name))).then(() => undefined);
  }

  /** The results of a query; null when a newer query was asked before they came. */
  search(query: string): Promise<SearchResults | null> {
    const id = ++this.lastId;
    this.completing = null;
    for (const [older, resolve] of this.waiting) {
      resolve(null);
      this.waiting.delete(older);
    }
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.worker.postMessage({ type: 'search', id, query });
    });
  }

  private async refresh(name: string): Promise<void> {
    const running = this.reading.get(name);
    if (running) {
      running.again = true;
      return;
    }
    const state = { again: true };
    this.reading.set(name, state);
    try {
      while (state.again) {
        state.again = false;
        try {
          this.worker.postMessage({ type: 'document', name, json: await this.read(name) });
        } catch (error) {
          console.error('검색할 문서 읽기 실패:', name, error);
        }
      }
    } finally {
      this.reading.delete(name);
    }
  }

  private received(reply: WorkerReply): void {
    if (reply.type === 'updated') {
      if (reply.changed) this.changed();
      return;
    }
    if (reply.id === this.completing && reply.final) {
      this.completing = null;
      this.completed(reply.results);
      return;
    }
    const resolve = this.waiting.get(reply.id);
    if (!resolve) return;
    this.waiting.delete(reply.id);
    if (!reply.final) this.completing = reply.id;
    resolve(reply.results);
  }
}
