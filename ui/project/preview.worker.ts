// The preview's parser, off the page's thread: the page posts the text (or its edits) with
// its version, the worker answers with how the rendered blocks of that version changed.
import type { ParseRequest } from './blocks';
import { PreviewParser } from './markdown';

const parser = new PreviewParser();

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  self.postMessage(parser.handle(event.data));
};
