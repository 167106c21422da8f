// The search index: every record of the searched store documents, prepared for the
// matcher once, and updated record by record when a document changes (a record whose
// texts are unchanged keeps its preparation). A search runs the query's words over the
// prepared texts and ranks what is found.
import type { SearchPlace } from '../shell/events';
import {
  allMatches,
  Column,
  firstOfWords,
  hasWord,
  parseQuery,
  prepare,
  snippet,
  type Marked,
  type PreparedText,
  type QueryWord,
} from './matcher';
import { recordsOf, type Kind, type SearchRecord } from './records';

/** Results shown per kind; the rest are counted. */
export const GROUP_LIMIT = 50;

/** The kinds in the order their groups are shown. */
export const KINDS: readonly Kind[] = ['memo', 'doc', 'day'];

export interface SearchHit {
  kind: Kind;
  key: string;
  title: Marked;
  /** A document's project name. */
  context: Marked | null;
  snippet: Marked;
  place: SearchPlace;
}

export interface SearchGroup {
  kind: Kind;
  hits: SearchHit[];
  /** Found but not listed. */
  more: number;
}

export interface SearchResults {
  query: string;
  /** Only the kinds with something found, in KINDS order. */
  groups: SearchGroup[];
}

interface Entry {
  record: SearchRecord;
  /** Place in its document, for ties. */
  order: number;
  title: PreparedText;
  context: PreparedText | null;
  body: PreparedText;
}

const KIND_OF_STORE: Record<string, Kind> = { memo: 'memo', project: 'doc', calendar: 'day' };

/** The entries of one store document, with their titles (and short bodies) as columns. */
interface Store {
  kind: Kind;
  entries: Entry[];
  byKey: Map<string, Entry>;
  titles: Column;
  /** For calendar items, whose bodies (dates) are short; long bodies are searched one by one. */
  bodies: Column | null;
}

export class SearchIndex {
  /** By store name, the entries of its last readable version. */
  private readonly stores = new Map<string, Store>();

  /**
   * Takes a store document's new version; yields whether anything searchable changed.
   * `now` becomes the change time of records whose texts changed since the last version.
   */
  update(name: string, stored: unknown, now: number): boolean {
    const records = recordsOf(name, stored);
    if (!records) return false;
    const before = this.stores.get(name)?.byKey;
    const after = new Map<string, Entry>();
    let changed = !before || before.size !== records.length;
    records.forEach((record, order) => {
      const old = before?.get(record.key);
      if (
        old &&
        old.record.title === record.title &&
        old.record.context === record.context &&
        old.record.body === record.body
      ) {
        // Calendar items carry their own change time; memos and documents only the time they were made.
        if (record.kind !== 'day') record.changedAt = old.record.changedAt;
        changed ||= old.order !== order || old.record.changedAt !== record.changedAt;
        after.set(record.key, { ...old, record, order });
        return;
      }
      changed = true;
      if (old && record.kind !== 'day') record.changedAt = now;
      after.set(record.key, {
        record,
        order,
        title: prepare(record.title),
        context: record.context === '' ? null : prepare(record.context),
        body: prepare(record.body),
      });
    });
    if (!changed && this.stores.has(name)) return false;
    const entries = [...after.values()];
    const kind = KIND_OF_STORE[name];
    this.stores.set(name, {
      kind,
      entries,
      byKey: after,
      titles: new Column(entries.map(({ record }) => [record.title, record.context])),
      bodies: kind === 'day' ? new Column(entries.map(({ record }) => [record.body])) : null,
    });
    return changed;
  }

  search(query: string, limit = GROUP_LIMIT): SearchResults {
    const words = parseQuery(query);
    const groups: SearchGroup[] = [];
    if (words.length === 0) return { query, groups };
    for (const kind of KINDS) {
      const found: { entry: Entry; missingInTitle: number }[] = [];
      for (const store of this.stores.values()) {
        if (store.kind === kind) collect(store, words, found);
      }
      if (found.length === 0) continue;
      // Title matches first, then the most recently changed, then the document's order.
      found.sort(
        (a, b) =>
          a.missingInTitle - b.missingInTitle ||
          b.entry.record.changedAt - a.entry.record.changedAt ||
          a.entry.order - b.entry.order,
      );
      groups.push({
        kind,
        hits: found.slice(0, limit).map(({ entry }) => hitOf(entry, words)),
        more: Math.max(0, found.length - limit),
      });
    }
    return { query, groups };
  }
}

/** The entries of a store that hold every word, with how many words their titles miss. */
function collect(store: Store, words: readonly QueryWord[], found: { entry: Entry; missingInTitle: number }[]): void {
  const count = store.entries.length;
  const inTitle = words.map((word) => {
    const marks = new Uint8Array(count);
    store.titles.mark(word, marks);
    return marks;
  });
  const inBody = store.bodies
    ? words.map((word) => {
        const marks = new Uint8Array(count);
        store.bodies!.mark(word, marks);
        return marks;
      })
    : null;
  for (let i = 0; i < count; i++) {
    const entry = store.entries[i];
    let missing = 0;
    for (let w = 0; w < words.length; w++) {
      if (inTitle[w][i]) continue;
      if (!(inBody ? inBody[w][i] : hasWord(entry.body, words[w]))) {
        missing = -1;
        break;
      }
      missing++;
    }
    if (missing >= 0) found.push({ entry, missingInTitle: missing });
  }
}

function hitOf(entry: Entry, words: readonly QueryWord[]): SearchHit {
  const { record } = entry;
  const found = firstOfWords(entry.body, words);
  let place = record.place;
  if (found && place.kind !== 'day') place = { ...place, select: found };
  return {
    kind: record.kind,
    key: record.key,
    title: { text: record.title, marks: allMatches(entry.title, words) },
    context: entry.context && { text: record.context, marks: allMatches(entry.context, words) },
    snippet: snippet(record.body, found, words),
    place,
  };
}
