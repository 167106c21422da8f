// The preview's parser, off the page's thread: the page posts the text with its version,
// the worker answers with the rendered blocks of that version.
import { renderBlocks } from './markdown';

export interface ParseRequest {
  version: number;
  text: string;
}

export interface ParseResult {
  version: number;
  linksKey: string;
  blocks: { raw: string; line: number; html: string }[];
}

const cache = new Map<string, string>();
let linksKey = '';

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  const { version, text } = event.data;
  const rendering = renderBlocks(text, cache, linksKey);
  linksKey = rendering.linksKey;
  const result: ParseResult = { version, ...rendering };
  self.postMessage(result);
};
