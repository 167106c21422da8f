// The search index, off the page's thread: the page posts each store document as it was
// read (JSON text, parsed here) and each query; the worker answers in the same order.
import { SearchIndex } from './index';
import type { WorkerReply, WorkerRequest } from './client';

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
    reply = { type: 'results', id: request.id, results: index.search(request.query) };
  }
  self.postMessage(reply);
};
