// Three-way merges of the store documents, record by record. Another computer's version
// (through the content folder) or another window's write meets this window's working copy;
// the base is the version both last had in common, or null when there is none.
//
// The rules, for memo tabs, projects with their documents and calendar items alike:
// - records are matched by `id`; changed on one side only → that side; on both → field by
//   field, text fields three-way by line; lines both changed differently keep this side's
//   text, and the other side's record is kept as a "(충돌 사본)" copy right after it
//   (memo tabs and documents; a project's name keeps this side's). Calendar items are
//   small: the later `updatedAt` wins the whole item, its Google link fields kept. Two
//   computers that met the same conflict at once settle on one of their two resolutions.
// - added on either side → kept; deleted on one side and unchanged on the other → deleted;
//   deleted on one side and changed on the other → kept, with the change.
// - order: the other side's (the folder's), with this side's new records where they stood.
// - no base: union by id; a default record this side never changed gives way to theirs.
// Every merge says what it did, record by record, beside the merged document.
import { diff3Merge } from 'node-diff3';

export type Took =
  | 'ours' // changed on this side only, or the same on both
  | 'theirs' // changed on the other side only
  | 'merged' // changed on both, merged field by field
  | 'later' // calendar item changed on both: the later update
  | 'added' // added on one side
  | 'deleted' // deleted on one side, unchanged on the other
  | 'kept' // deleted on one side, changed on the other: kept with the change
  | 'conflict-copy' // both changed the same lines: the other side's record kept as a copy
  | 'gave-way'; // this side's untouched default record gave way to the other side's records

export interface Decision {
  id: string;
  took: Took;
  /** The id of the copy, for `conflict-copy`. */
  copy?: string;
}

export interface Merged<D> {
  document: D;
  decisions: Decision[];
}

export const CONFLICT_SUFFIX = ' (충돌 사본)';

type Json = Record<string, unknown>;
type Rec = Json & { id: string };

const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** Structural equality of JSON values (object member order does not count). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a)) {
    return Array.isArray(b) && a.length === b.length && a.every((value, i) => sameJson(value, b[i]));
  }
  if (isObject(a) && isObject(b)) {
    const keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    return keys.every((key) => key in b && sameJson(a[key], b[key]));
  }
  return false;
}

/**
 * Three-way merge of a text by line. `conflict` when both sides changed the same lines
 * differently; the text is then this side's.
 */
export function mergeText(base: string, ours: string, theirs: string): { text: string; conflict: boolean } {
  if (ours === theirs || theirs === base) return { text: ours, conflict: false };
  if (ours === base) return { text: theirs, conflict: false };
  const regions = diff3Merge(ours.split('\n'), base.split('\n'), theirs.split('\n'), { excludeFalseConflicts: true });
  const lines: string[] = [];
  for (const region of regions as { ok?: string[]; conflict?: unknown }[]) {
    if (region.conflict) return { text: ours, conflict: true };
    lines.push(...(region.ok ?? []));
  }
  return { text: lines.join('\n'), conflict: false };
}

/** A short stable hash of a text, for ids of conflict copies both computers agree on. */
function shortHash(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return hash.toString(36);
}

interface RecordRules {
  /** Fields merged three-way by line. */
  text: readonly string[];
  /** The other side's record as a copy beside this side's, when their texts conflict. */
  copy?: (theirs: Rec) => Rec;
  /** Calendar items: one side's whole record wins. */
  whole?: (ours: Rec, theirs: Rec) => { winner: Rec; took: Took };
  /** A field holding a list of records merged by these rules in turn. */
  children?: { field: string; rules: RecordRules };
  /** A default record as it is made, before anyone changed it. */
  pristineDefault?: (record: Rec) => boolean;
}

interface RecordOutcome {
  record: Rec;
  took: Took;
  copy?: Rec;
}

function mergeRecord(
  base: Rec | null,
  ours: Rec,
  theirs: Rec,
  rules: RecordRules,
  decisions: Decision[],
): RecordOutcome {
  if (sameJson(ours, theirs)) return { record: ours, took: 'ours' };
  if (base && sameJson(ours, base)) return { record: theirs, took: 'theirs' };
  if (base && sameJson(theirs, base)) return { record: ours, took: 'ours' };
  if (!base && rules.pristineDefault?.(ours)) return { record: theirs, took: 'gave-way' };
  if (!base && rules.pristineDefault?.(theirs)) return { record: ours, took: 'ours' };
  if (rules.whole) {
    const { winner, took } = rules.whole(ours, theirs);
    return { record: winner, took };
  }
  const record: Rec = { ...ours };
  let conflict = false;
  for (const key of new Set([...Object.keys(ours), ...Object.keys(theirs)])) {
    const o = ours[key];
    const t = theirs[key];
    const b = base ? base[key] : undefined;
    if (sameJson(o, t)) continue;
    if (base && sameJson(o, b)) {
      if (key in theirs) record[key] = t;
      else delete record[key];
      continue;
    }
    if (base && sameJson(t, b)) continue;
    if (rules.children?.field === key && Array.isArray(o) && Array.isArray(t)) {
      record[key] = mergeList(Array.isArray(b) ? (b as unknown[]) : null, o, t, rules.children.rules, decisions);
    } else if (rules.text.includes(key) && typeof o === 'string' && typeof t === 'string') {
      const merged = mergeText(typeof b === 'string' ? b : '', o, t);
      record[key] = merged.text;
      conflict ||= merged.conflict;
    }
    // Anything else changed on both sides (a colour, a pin) keeps this side's value.
  }
  if (conflict && rules.copy) return { record, took: 'conflict-copy', copy: rules.copy(theirs) };
  return { record, took: 'merged' };
}

const recordsOf = (list: readonly unknown[]): Rec[] =>
  list.filter((entry): entry is Rec => isObject(entry) && typeof entry.id === 'string');

/**
 * Records whose conflict both sides met at the same time, each keeping its own text and the
 * other's as the copy: the two lists mirror each other and would stay apart for good, with
 * one text twice. One of the two resolutions is chosen, the same one on both computers (the
 * one whose copy has the lower id); by id, the record that stands, or null for the copy that
 * goes.
 */
function sameConflictSettled(
  ours: readonly Rec[],
  oursById: ReadonlyMap<string, Rec>,
  theirsById: ReadonlyMap<string, Rec>,
  rules: RecordRules,
): Map<string, { record: Rec; took: Took } | null> {
  const settled = new Map<string, { record: Rec; took: Took } | null>();
  if (!rules.copy) return settled;
  for (const o of ours) {
    const t = theirsById.get(o.id);
    if (!t || sameJson(o, t)) continue;
    const copyOfOurs = rules.copy(o);
    const copyOfTheirs = rules.copy(t);
    const mirrored =
      sameJson(theirsById.get(copyOfOurs.id), copyOfOurs) && sameJson(oursById.get(copyOfTheirs.id), copyOfTheirs);
    if (!mirrored || copyOfOurs.id === copyOfTheirs.id) continue;
    const oursStands = copyOfTheirs.id < copyOfOurs.id;
    settled.set(o.id, oursStands ? { record: o, took: 'ours' } : { record: t, took: 'theirs' });
    settled.set(oursStands ? copyOfOurs.id : copyOfTheirs.id, null);
  }
  return settled;
}

/** Whether the records `list` shares with `base` stand in another order there. */
function movedAny(base: ReadonlyMap<string, Rec>, list: readonly Rec[]): boolean {
  const shared = list.filter((r) => base.has(r.id)).map((r) => r.id);
  const before = [...base.keys()].filter((id) => shared.includes(id));
  return shared.some((id, i) => id !== before[i]);
}

/** Merges two lists of records by id against their base list (null when there is none). */
function mergeList(
  baseList: readonly unknown[] | null,
  oursList: readonly unknown[],
  theirsList: readonly unknown[],
  rules: RecordRules,
  decisions: Decision[],
): Rec[] {
  const base = baseList ? new Map(recordsOf(baseList).map((r) => [r.id, r])) : null;
  const ours = recordsOf(oursList);
  const theirs = recordsOf(theirsList);
  const oursById = new Map(ours.map((r) => [r.id, r]));
  const theirsById = new Map(theirs.map((r) => [r.id, r]));

  // What survives of each id, with the copy that follows it.
  const kept = new Map<string, { record: Rec; copy?: Rec }>();
  const decide = (id: string, took: Took, copy?: Rec) =>
    decisions.push(copy ? { id, took, copy: copy.id } : { id, took });

  const settled = sameConflictSettled(ours, oursById, theirsById, rules);
  for (const id of new Set([...theirsById.keys(), ...oursById.keys()])) {
    const o = oursById.get(id);
    const t = theirsById.get(id);
    const b = base?.get(id) ?? null;
    const resolution = settled.get(id);
    if (resolution === null) {
      decide(id, 'deleted');
      continue;
    }
    if (resolution) {
      kept.set(id, { record: resolution.record });
      decide(id, resolution.took);
      continue;
    }
    if (o && t) {
      const outcome = mergeRecord(b, o, t, rules, decisions);
      // The other side met this conflict already and kept this side's record as its copy:
      // its resolution stands, and no second copy is made.
      const mine = outcome.copy && rules.copy ? theirsById.get(rules.copy(o).id) : undefined;
      if (mine && sameJson(mine, rules.copy!(o))) {
        kept.set(id, { record: t });
        decide(id, 'theirs');
        continue;
      }
      kept.set(id, { record: outcome.record, copy: outcome.copy });
      decide(id, outcome.took, outcome.copy);
    } else if (o) {
      if (b && sameJson(o, b)) decide(id, 'deleted');
      else if (!base && rules.pristineDefault?.(o) && theirs.length > 0) decide(id, 'gave-way');
      else {
        kept.set(id, { record: o });
        decide(id, b ? 'kept' : 'added');
      }
    } else if (t) {
      if (b && sameJson(t, b)) decide(id, 'deleted');
      else {
        kept.set(id, { record: t });
        decide(id, b ? 'kept' : 'added');
      }
    }
  }

  // The other side's order, unless only this side moved records: this side's then. The
  // records the first does not have go after the record that stood before them in the other.
  // (Taking the other side's order when it moved nothing would swap two computers' orders
  // back and forth for good.)
  const [first, second] = base && !movedAny(base, theirs) ? [ours, theirs] : [theirs, ours];
  const order: string[] = first.map((r) => r.id).filter((id) => kept.has(id));
  let previous: string | null = null;
  for (const record of second) {
    if (!kept.has(record.id)) continue;
    if (!order.includes(record.id)) {
      const at = previous === null ? 0 : order.indexOf(previous) + 1;
      order.splice(at, 0, record.id);
    }
    previous = record.id;
  }
  const result: Rec[] = [];
  for (const id of order) {
    const entry = kept.get(id)!;
    result.push(entry.record);
    // A copy already in the list (made by the other side's merge) is not made twice.
    if (entry.copy && !kept.has(entry.copy.id)) result.push(entry.copy);
  }
  return result;
}

// ---- Memo ----

const memoTabRules: RecordRules = {
  text: ['title', 'content'],
  copy: (theirs) => ({
    ...theirs,
    id: `${theirs.id}-${shortHash(`${String(theirs.title)}\n${String(theirs.content)}`)}`,
    title: `${String(theirs.title)}${CONFLICT_SUFFIX}`,
    pinned: false,
  }),
  pristineDefault: (tab) =>
    tab.id === 'tab-default' && tab.title === '새 탭' && (tab.content ?? '') === '' && tab.pinned !== true,
};

/** Merges `memo` documents (`{ tabs }`). */
export function mergeMemo(base: unknown, ours: unknown, theirs: unknown): Merged<unknown> {
  return mergeListDocument('tabs', memoTabRules, base, ours, theirs);
}

// ---- Projects ----

const docRules: RecordRules = {
  text: ['name', 'content'],
  copy: (theirs) => ({
    ...theirs,
    id: `${theirs.id}-${shortHash(`${String(theirs.name)}\n${String(theirs.content)}`)}`,
    name: `${String(theirs.name)}${CONFLICT_SUFFIX}`,
    pinned: false,
  }),
  pristineDefault: (doc) =>
    doc.id === 'd-default' && doc.name === '새 문서' && (doc.content ?? '') === '' && !doc.pinned,
};

const projectRules: RecordRules = {
  text: ['name'],
  children: { field: 'docs', rules: docRules },
  pristineDefault: (project) =>
    project.id === 'p-default' &&
    project.name === '새 프로젝트' &&
    Array.isArray(project.docs) &&
    project.docs.length === 1 &&
    isObject(project.docs[0]) &&
    docRules.pristineDefault!(project.docs[0] as Rec),
};

/** Merges `project` documents (`{ projects: [{ id, name, docs }] }`). */
export function mergeProject(base: unknown, ours: unknown, theirs: unknown): Merged<unknown> {
  return mergeListDocument('projects', projectRules, base, ours, theirs);
}

function mergeListDocument(
  field: string,
  rules: RecordRules,
  base: unknown,
  ours: unknown,
  theirs: unknown,
): Merged<unknown> {
  const decisions: Decision[] = [];
  const listOf = (doc: unknown) => (isObject(doc) && Array.isArray(doc[field]) ? (doc[field] as unknown[]) : null);
  const theirsList = listOf(theirs);
  const oursList = listOf(ours);
  // A side that holds no list is nothing to merge: it must not read as "everything deleted".
  if (!theirsList) return { document: ours, decisions };
  if (!oursList) return { document: theirs, decisions };
  const merged = mergeList(listOf(base), oursList, theirsList, rules, decisions);
  return { document: { ...(theirs as Json), ...(ours as Json), [field]: merged }, decisions };
}

// ---- Calendar ----

const LINK_FIELDS = ['googleEventId', 'googleCalendarId'] as const;

const calendarItemRules: RecordRules = {
  text: [],
  whole: (ours, theirs) => {
    const later = Date.parse(String(theirs.updatedAt)) > Date.parse(String(ours.updatedAt));
    const winner = { ...(later ? theirs : ours) };
    const other = later ? ours : theirs;
    // A link made on one side (the item reached Google) is never undone by the other's edit.
    for (const field of LINK_FIELDS) {
      if (winner[field] === undefined && other[field] !== undefined) winner[field] = other[field];
    }
    return { winner, took: 'later' };
  },
};

/** The items of a stored day map, each with its day key, in document order. */
function calendarItems(document: Json): Rec[] {
  const items: Rec[] = [];
  for (const [day, list] of Object.entries(document)) {
    if (!Array.isArray(list)) continue;
    for (const item of recordsOf(list)) items.push({ ...item, day });
  }
  return items;
}

/** Merges `calendar` documents (day key → items); an item may move between days. */
export function mergeCalendar(base: unknown, ours: unknown, theirs: unknown): Merged<unknown> {
  const decisions: Decision[] = [];
  if (!isObject(theirs)) return { document: ours, decisions };
  if (!isObject(ours)) return { document: theirs, decisions };
  const merged = mergeList(
    isObject(base) ? calendarItems(base) : null,
    calendarItems(ours),
    calendarItems(theirs),
    calendarItemRules,
    decisions,
  );
  const document: Record<string, Json[]> = {};
  // Days the other side keeps, even empty, stay; others only while they hold items.
  for (const [day, list] of Object.entries(theirs)) if (Array.isArray(list)) document[day] = [];
  for (const { day, ...item } of merged) (document[String(day)] ??= []).push(item);
  return { document, decisions };
}

/** The merge of each store document, by name. */
export const mergers: Record<string, (base: unknown, ours: unknown, theirs: unknown) => Merged<unknown>> = {
  memo: mergeMemo,
  project: mergeProject,
  calendar: mergeCalendar,
};
