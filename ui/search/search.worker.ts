// The search index, off the page's thread: the page posts each store document as it was
// read (JSON text, parsed here) and each query; the worker answers in the same order. A
// query is answered first with the results the page draws at once, then with all of them.
import { SearchIndex } from './index';
import { FIRST_DRAWN, type WorkerReply, type WorkerRequest } from './client';

const index = new SearchIndex();

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  const request = event.data;
  let reply: WorkerReply;
  if (request.type === 'document') {
    let stored: unknown = null;
    try {
      stored = JSON.parse(request.json);
    } catch {
      // unreadable for now: the version indexed before stays
    }
    reply = { type: 'updated', name: request.name, changed: index.update(request.name, stored, Date.now()) };
  } else {
    const { results, rest } = index.searchInParts(request.query, FIRST_DRAWN);
    self.postMessage({ type: 'results', id: request.id, results, final: rest === null } satisfies WorkerReply);
    if (!rest) return;
    reply = { type: 'results', id: request.id, results: rest(), final: true };
  }
  self.postMessage(reply);
};
