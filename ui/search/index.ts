// The search index: every record of the searched store documents, prepared for the
// matcher once, and updated record by record when a document changes (a record whose
// texts are unchanged keeps its preparation). A search runs the query's words over the
// prepared texts and ranks what is found.
import type { SearchPlace } from '../shell/events';
import {
  allMatches,
  Column,
  findWord,
  firstOfWords,
  follows,
  hasWord,
  implies,
  parseQuery,
  prepare,
  snippet,
  UNKNOWN,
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

/** The entries that held every word of a recent query, by their place in `Store.entries`. */
interface Matched {
  words: readonly QueryWord[];
  entries: Uint32Array;
  /** Per word, where its probes' places start in a row of `starts`. */
  slotOf: number[];
  /** Places per entry: one per probe of every word. */
  slots: number;
  /**
   * Per entry found (a row of `slots`), where each probe was first found in its body: a
   * folded offset, NOWHERE, or UNKNOWN when the body was not searched for it.
   */
  starts: Int32Array;
  /** Per entry found (a row of one per word), whether its title or context holds the word. */
  inTitle: Uint8Array;
}

/** The entries of one store document, with their titles (and short bodies) as columns. */
interface Store {
  kind: Kind;
  entries: Entry[];
  byKey: Map<string, Entry>;
  titles: Column;
  /** For calendar items, whose bodies (dates) are short; long bodies are searched one by one. */
  bodies: Column | null;
  /** What the last queries found in this version of the document, the newest first. */
  recent: Matched[];
  /** The entries' places, the most recently changed first (then in the document's order). */
  byChange: Uint32Array;
}

/** Queries remembered per store: enough for a word typed on after a few keys that went elsewhere. */
const RECENT_QUERIES = 8;

/** Calendar items are looked at one by one when a recent query found fewer than one in this many. */
const COLUMNS_FROM = 4;

/** An entry holding every word, and how many of them its title misses. */
interface Found {
  entry: Entry;
  missingInTitle: number;
}

/** What a query found, ranked per kind. */
type Ranked = { kind: Kind; entries: Entry[]; more: number }[];

export class SearchIndex {
  /** By store name, the entries of its last readable version. */
  private readonly stores = new Map<string, Store>();
  /** Counts the changes, so what was found before a change is not taken for after it. */
  private version = 0;
  /**
   * The last query's words and what they found: the same words again (a space typed, the
   * window shown again with its query) are answered without searching.
   */
  private last: { key: string; version: number; ranked: Ranked } | null = null;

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
    this.version++;
    const entries = [...after.values()];
    const kind = KIND_OF_STORE[name];
    this.stores.set(name, {
      kind,
      entries,
      byKey: after,
      titles: new Column(entries.map(({ record }) => [record.title, record.context])),
      bodies: kind === 'day' ? new Column(entries.map(({ record }) => [record.body])) : null,
      recent: [],
      byChange: Uint32Array.from(entries.keys()).sort(
        // The same order as the ranking's within a level of title misses, or the first
        // results would not be the first of all of them.
        (a, b) => entries[b].record.changedAt - entries[a].record.changedAt || entries[a].order - entries[b].order,
      ),
    });
    return changed;
  }

  search(query: string, limit = GROUP_LIMIT): SearchResults {
    return this.searchInParts(query, Infinity, limit).results;
  }

  /**
   * The results of a query with only the first `shown` hits (over all groups, in order)
   * made yet, and what makes all of them; null when nothing is left. What is drawn at
   * once is all the page needs straight away, so it is found on its own: each kind's
   * entries are looked at in rank order until its first hits are known (and one, for a
   * kind with none of them shown, to know it has any). Its counts of the rest are 0
   * until all are made.
   */
  searchInParts(
    query: string,
    shown: number,
    limit = GROUP_LIMIT,
  ): { results: SearchResults; rest: (() => SearchResults) | null } {
    const words = parseQuery(query);
    const key = `${limit} ${words.map(({ word }) => word).join(' ')}`;
    if (this.cached(key) !== null || words.length === 0 || shown >= limit)
      return this.drawnInParts(query, words, shown, this.rankAll(key, words, limit));
    let budget = shown;
    const groups: SearchGroup[] = [];
    for (const kind of KINDS) {
      const found: Found[] = [];
      for (const store of this.stores.values()) {
        if (store.kind === kind) found.push(...firstFound(store, words, Math.max(1, budget)));
      }
      if (found.length === 0) continue;
      const hits = (budget > 0 ? best(found, budget) : []).map(({ entry }) => hitOf(entry, words));
      budget -= hits.length;
      groups.push({ kind, hits, more: 0 });
    }
    return {
      results: { query, groups },
      rest: () => this.drawnInParts(query, words, Infinity, this.rankAll(key, words, limit)).results,
    };
  }

  /** The last query's ranking, when it had these words and no document changed since. */
  private cached(key: string): Ranked | null {
    const { last } = this;
    return last !== null && last.key === key && last.version === this.version ? last.ranked : null;
  }

  /** What a query finds, ranked per kind: the last query's when it had the same words. */
  private rankAll(key: string, words: readonly QueryWord[], limit: number): Ranked {
    const cached = this.cached(key);
    if (cached !== null) return cached;
    const ranked: Ranked = [];
    if (words.length > 0) {
      for (const kind of KINDS) {
        const found: Found[] = [];
        for (const store of this.stores.values()) {
          if (store.kind === kind) found.push(...collect(store, words));
        }
        if (found.length === 0) continue;
        ranked.push({
          kind,
          entries: best(found, limit).map(({ entry }) => entry),
          more: Math.max(0, found.length - limit),
        });
      }
    }
    this.last = { key, version: this.version, ranked };
    return ranked;
  }

  /** Ranked results with the first `shown` hits made, and what makes the others. */
  private drawnInParts(
    query: string,
    words: readonly QueryWord[],
    shown: number,
    ranked: Ranked,
  ): { results: SearchResults; rest: (() => SearchResults) | null } {
    let budget = shown;
    const groups = ranked.map(({ kind, entries, more }) => {
      const made = entries.slice(0, Math.max(0, budget)).map((entry) => hitOf(entry, words));
      budget -= made.length;
      return { kind, hits: made, more };
    });
    const left = ranked.some(({ entries }, i) => entries.length > groups[i].hits.length);
    return {
      results: { query, groups },
      rest: left
        ? () => ({
            query,
            groups: groups.map((group, i) => ({
              ...group,
              hits: [...group.hits, ...ranked[i].entries.slice(group.hits.length).map((entry) => hitOf(entry, words))],
            })),
          })
        : null,
    };
  }
}

/** Title matches first, then the most recently changed, then the document's order. */
const ranked = (a: Found, b: Found) =>
  a.missingInTitle - b.missingInTitle ||
  b.entry.record.changedAt - a.entry.record.changedAt ||
  a.entry.order - b.entry.order;

/**
 * The first `limit` of what was found, in rank order: kept in a short sorted list as
 * they come, so thousands found cost one comparison each rather than a sort of them all.
 */
function best(found: readonly Found[], limit: number): Found[] {
  const top: Found[] = [];
  for (const candidate of found) {
    if (top.length === limit && ranked(candidate, top[limit - 1]) >= 0) continue;
    let low = 0;
    let high = top.length;
    while (low < high) {
      const mid = (low + high) >>> 1;
      if (ranked(top[mid], candidate) <= 0) low = mid + 1;
      else high = mid;
    }
    top.splice(low, 0, candidate);
    if (top.length > limit) top.pop();
  }
  return top;
}

/**
 * The entries of a store that hold every word. A query whose words each imply a word of
 * a recent query (it was typed on) is looked for only among what that query found, each
 * body searched from where the recent query's words were found in it; calendar items are
 * scanned as columns instead when that is more than a few of them.
 */
function collect(store: Store, words: readonly QueryWord[]): Found[] {
  const older = narrowest(store, words);
  const among =
    older && (store.bodies === null || older.entries.length * COLUMNS_FROM < store.entries.length) ? older : null;
  const { found, matched } = among ? checkEach(store, words, among) : scan(store, words);
  const remembered = store.recent.findIndex((recent) => sameWords(recent.words, words));
  if (remembered >= 0) store.recent.splice(remembered, 1);
  store.recent.unshift(matched);
  store.recent.length = Math.min(store.recent.length, RECENT_QUERIES);
  return found;
}

const sameWords = (a: readonly QueryWord[], b: readonly QueryWord[]) =>
  a.length === b.length && a.every((word, i) => word.word === b[i].word);

/** The recent query with the fewest entries found whose every word the new words imply. */
function narrowest(store: Store, words: readonly QueryWord[]): Matched | null {
  let fewest: Matched | null = null;
  for (const matched of store.recent) {
    if (fewest && matched.entries.length >= fewest.entries.length) continue;
    if (matched.words.every((older) => words.some((word) => implies(word, older)))) fewest = matched;
  }
  return fewest;
}

/** Room for what a search finds: the places of every probe of every word per entry. */
function matchedFor(words: readonly QueryWord[], rows: number): Matched {
  const slotOf: number[] = [];
  let slots = 0;
  for (const word of words) {
    slotOf.push(slots);
    slots += word.probes.length;
  }
  return {
    words,
    entries: new Uint32Array(rows),
    slotOf,
    slots,
    starts: new Int32Array(rows * slots),
    inTitle: new Uint8Array(rows * words.length),
  };
}

/** Keeps the first `count` rows. */
function trimmed(matched: Matched, count: number): Matched {
  return {
    ...matched,
    entries: matched.entries.slice(0, count),
    starts: matched.starts.slice(0, count * matched.slots),
    inTitle: matched.inTitle.slice(0, count * matched.words.length),
  };
}

/** What a search of a store finds, gathered entry by entry; the next entry's row is `found.length`. */
function gathering(words: readonly QueryWord[], rows: number) {
  const found: Found[] = [];
  const matched = matchedFor(words, rows);
  return {
    found,
    matched,
    /** Keeps the entry at `index` when it holds every word (`missing` ≥ 0): its row as written. */
    add(index: number, entry: Entry, missing: number): void {
      if (missing < 0) return;
      matched.entries[found.length] = index;
      found.push({ entry, missingInTitle: missing });
    },
    done: () => ({ found, matched: trimmed(matched, found.length) }),
  };
}

/** Per probe of every word: the recent query's probe it follows, as a place in that query's rows (-1: none). */
const earlierSlots = (words: readonly QueryWord[], older: Matched) =>
  words.map((word) =>
    word.probes.map((probe) => {
      for (let w = 0; w < older.words.length; w++) {
        const at = older.words[w].probes.findIndex((other) => follows(probe, other));
        if (at >= 0) return older.slotOf[w] + at;
      }
      return -1;
    }),
  );

/** The entries a recent query found that hold every word, each looked at on its own. */
function checkEach(store: Store, words: readonly QueryWord[], older: Matched): { found: Found[]; matched: Matched } {
  const gathered = gathering(words, older.entries.length);
  const { found, matched } = gathered;
  const earlier = earlierSlots(words, older);
  // Per word, a word of the recent query it implies: a title without that one lacks it too.
  const implied = words.map((word) => older.words.findIndex((other) => implies(word, other)));
  const from: number[] = [];
  for (let row = 0; row < older.entries.length; row++) {
    const index = older.entries[row];
    const entry = store.entries[index];
    const at = found.length * matched.slots;
    let missing = 0;
    for (let w = 0; w < words.length; w++) {
      const word = words[w];
      const slot = at + matched.slotOf[w];
      const titled =
        (implied[w] < 0 || older.inTitle[row * older.words.length + implied[w]] === 1) &&
        (hasWord(entry.title, word) || (entry.context !== null && hasWord(entry.context, word)));
      matched.inTitle[found.length * words.length + w] = titled ? 1 : 0;
      if (titled) {
        matched.starts.fill(UNKNOWN, slot, slot + word.probes.length);
        continue;
      }
      const slots = earlier[w];
      for (let p = 0; p < slots.length; p++)
        from[p] = slots[p] < 0 ? UNKNOWN : older.starts[row * older.slots + slots[p]];
      if (!findWord(entry.body, word, from, matched.starts, slot)) {
        missing = -1;
        break;
      }
      missing++;
    }
    gathered.add(index, entry, missing);
  }
  return gathered.done();
}

/** The entries of a store that hold every word, the titles (and short bodies) scanned as columns. */
function scan(store: Store, words: readonly QueryWord[]): { found: Found[]; matched: Matched } {
  const count = store.entries.length;
  const gathered = gathering(words, count);
  const { found, matched } = gathered;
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
    const at = found.length * matched.slots;
    let missing = 0;
    for (let w = 0; w < words.length; w++) {
      const slot = at + matched.slotOf[w];
      matched.inTitle[found.length * words.length + w] = inTitle[w][i];
      if (inTitle[w][i] || inBody?.[w][i]) {
        matched.starts.fill(UNKNOWN, slot, slot + words[w].probes.length);
        if (inTitle[w][i]) continue;
      } else if (inBody || !findWord(entry.body, words[w], null, matched.starts, slot)) {
        missing = -1;
        break;
      }
      missing++;
    }
    gathered.add(i, entry, missing);
  }
  return gathered.done();
}

/**
 * The first `count` entries of a store in rank order that hold every word: those whose
 * titles hold the most words first, each level in the order of their changes, so bodies
 * are searched only until enough are found. A recent query the words imply narrows the
 * entries looked at; what is found here is not remembered, as not all was looked for.
 */
function firstFound(store: Store, words: readonly QueryWord[], count: number): Found[] {
  const total = store.entries.length;
  const older = narrowest(store, words);
  const oneByOne = older !== null && older.entries.length * COLUMNS_FROM < total;
  // Per entry: how many words its title misses; OUT for one the recent query did not find.
  const missing = new Uint16Array(total);
  // Per entry the recent query found, its row there: its body is searched from where that query's words were.
  const rowOf = new Int32Array(older ? total : 0);
  if (older) {
    missing.fill(OUT);
    older.entries.forEach((index, row) => {
      missing[index] = 0;
      rowOf[index] = row;
    });
  }
  const earlier = older && earlierSlots(words, older);
  const from: number[] = [];
  const inTitle = words.map(() => new Uint8Array(total));
  words.forEach((word, w) => {
    if (oneByOne) {
      for (const index of older.entries) {
        const { title, context } = store.entries[index];
        if (hasWord(title, word) || (context !== null && hasWord(context, word))) inTitle[w][index] = 1;
      }
    } else store.titles.mark(word, inTitle[w]);
    for (let i = 0; i < total; i++) if (inTitle[w][i] === 0 && missing[i] !== OUT) missing[i]++;
  });
  // Short bodies (calendar items) as columns, once needed.
  let inBody: Uint8Array[] | null = null;
  const starts = new Int32Array(Math.max(...words.map((word) => word.probes.length)));
  const inBodyOf = (index: number, w: number) => {
    if (oneByOne || !store.bodies) {
      if (!earlier) return findWord(store.entries[index].body, words[w], null, starts, 0);
      const slots = earlier[w];
      for (let p = 0; p < slots.length; p++)
        from[p] = slots[p] < 0 ? UNKNOWN : older!.starts[rowOf[index] * older!.slots + slots[p]];
      return findWord(store.entries[index].body, words[w], from, starts, 0);
    }
    inBody ??= words.map((word) => {
      const marks = new Uint8Array(total);
      store.bodies!.mark(word, marks);
      return marks;
    });
    return inBody[w][index] === 1;
  };
  const found: Found[] = [];
  for (let level = 0; level <= words.length; level++) {
    for (const index of store.byChange) {
      if (missing[index] !== level) continue;
      let holds = true;
      for (let w = 0; w < words.length && holds && level > 0; w++)
        holds = inTitle[w][index] === 1 || inBodyOf(index, w);
      if (!holds) continue;
      found.push({ entry: store.entries[index], missingInTitle: level });
      if (found.length === count) return found;
    }
  }
  return found;
}

/** Not among what a recent query found. */
const OUT = 0xffff;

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
