// What the search finds, read out of the three store documents: memo tabs, project
// documents and calendar items. Each document is read leniently: an entry without what
// it needs is left out, never the whole document.
import { parseDayKey, WEEKDAY_NAMES } from '../calendar/model';
import type { SearchPlace } from '../shell/events';

export type Kind = 'memo' | 'doc' | 'day';

/** The store documents that hold what the search finds. */
export const SEARCHED_STORES = ['memo', 'project', 'calendar'] as const;

export interface SearchRecord {
  kind: Kind;
  /** Unique among all records. */
  key: string;
  /** Shown as the result's title; a match there ranks first. */
  title: string;
  /** Ranked as the title too, shown beside it: a document's project name. */
  context: string;
  /** The text the snippet comes from: a memo's or document's text, an item's date. */
  body: string;
  /** When it was made or last changed, in ms since the epoch; 0 when unknown. */
  changedAt: number;
  place: SearchPlace;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === 'string' ? value : '');
const id = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

/** The creation time in an id made by the app (`tab-1712345678901`), or 0. */
export function idTime(value: string): number {
  const match = /^[a-z]+-(\d{12,})/.exec(value);
  return match ? Number(match[1]) : 0;
}

/** A day as the calendar writes it: "2026년 3월 5일 (목)". */
export function dayText(dayKey: string): string {
  const day = parseDayKey(dayKey);
  return `${day.getFullYear()}년 ${day.getMonth() + 1}월 ${day.getDate()}일 (${WEEKDAY_NAMES[day.getDay()]})`;
}

function memoRecords(stored: Json): SearchRecord[] {
  if (!Array.isArray(stored.tabs)) return [];
  const records: SearchRecord[] = [];
  for (const tab of stored.tabs) {
    const tabId = isObject(tab) ? id(tab.id) : null;
    if (!tabId) continue;
    const title = text((tab as Json).title).trim() === '' ? '새 탭' : text((tab as Json).title);
    records.push({
      kind: 'memo',
      key: `memo:${tabId}`,
      title,
      context: '',
      body: text((tab as Json).content),
      changedAt: idTime(tabId),
      place: { kind: 'memo', tabId },
    });
  }
  return records;
}

function projectRecords(stored: Json): SearchRecord[] {
  if (!Array.isArray(stored.projects)) return [];
  const records: SearchRecord[] = [];
  for (const project of stored.projects) {
    const projectId = isObject(project) ? id(project.id) : null;
    if (!projectId || !Array.isArray((project as Json).docs)) continue;
    for (const doc of (project as Json).docs as unknown[]) {
      const docId = isObject(doc) ? id(doc.id) : null;
      if (!docId) continue;
      records.push({
        kind: 'doc',
        key: `doc:${projectId}::${docId}`,
        title: text((doc as Json).name),
        context: text((project as Json).name),
        body: text((doc as Json).content),
        changedAt: idTime(docId),
        place: { kind: 'doc', projectId, docId },
      });
    }
  }
  return records;
}

const DAY_KEY = /^\d{1,6}-\d{1,2}-\d{1,2}$/;

function calendarRecords(stored: Json): SearchRecord[] {
  const records: SearchRecord[] = [];
  for (const [dayKey, items] of Object.entries(stored)) {
    if (!DAY_KEY.test(dayKey) || !Array.isArray(items)) continue;
    const date = dayText(dayKey);
    items.forEach((item: unknown, index) => {
      // Items of the oldest shape are plain strings.
      const fields: Json = typeof item === 'string' ? { text: item } : isObject(item) ? item : {};
      const title = text(fields.text);
      if (title === '') return;
      const time = fields.allDay === false && typeof fields.startTime === 'string' ? ` ${fields.startTime}` : '';
      const changed = Date.parse(text(fields.updatedAt));
      records.push({
        kind: 'day',
        key: `day:${dayKey}:${id(fields.id) ?? `#${index}`}`,
        title,
        context: '',
        body: date + time,
        changedAt: Number.isNaN(changed) ? 0 : changed,
        place: { kind: 'day', dayKey },
      });
    });
  }
  return records;
}

/**
 * The records of one store document, in the document's order; null when the name is
 * not searched or the value is not a document of that kind (kept as it was: a document
 * missing or unreadable for a moment is being replaced, not emptied).
 */
export function recordsOf(name: string, stored: unknown): SearchRecord[] | null {
  if (!isObject(stored)) return null;
  switch (name) {
    case 'memo':
      return memoRecords(stored);
    case 'project':
      return projectRecords(stored);
    case 'calendar':
      return calendarRecords(stored);
    default:
      return null;
  }
}
