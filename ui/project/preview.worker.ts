// The preview's parser, off the page's thread: the page posts the text with its version,
// the worker answers with the rendered blocks of that version.
import { relex, renderBlocks, type Lexed } from './markdown';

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
/** The text lexed last: the next text is lexed again only around what changed. */
let lexed: Lexed | null = null;

self.onmessage = (event: MessageEvent<ParseRequest>) => {
  const { version, text } = event.data;
  lexed = relex(lexed, text);
  const rendering = renderBlocks(lexed, cache, linksKey);
  linksKey = rendering.linksKey;
  const result: ParseResult = { version, ...rendering };
  self.postMessage(result);
};
