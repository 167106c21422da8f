// The rules of the item editor, the day panel's card texts, and the changes the window
// makes to the day map. Each change finds its item by id, so it can be applied again to
// a map that a load has just replaced.
import { isoToDayKey, lastCoveredDay, parseDayKey, sameDay, WEEKDAY_NAMES, type DayItem, type DayMap } from './model';

export interface EditorFields {
  title: string;
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
  /** The "알림" field: minutes before the start; null (or left out) for the default. */
  reminders?: number[] | null;
}

/** The first rule the fields break, as the message the editor shows; null when they pass. */
export function validateEditor(fields: EditorFields): string | null {
  if (fields.title.trim() === '') return '제목을 입력해 주세요.';
  if (fields.startDate === '' || fields.endDate === '') return '날짜를 선택해 주세요.';
  if (fields.allDay) {
    // ISO dates and date-times compare as text in the same order as in time.
    if (fields.endDate < fields.startDate) return '종료일이 시작일보다 앞설 수 없습니다.';
    return null;
  }
  if (fields.startTime === '' || fields.endTime === '') return '시간을 입력해 주세요.';
  if (`${fields.startDate}T${fields.startTime}` > `${fields.endDate}T${fields.endTime}`) {
    return '종료 시각이 시작 시각보다 앞설 수 없습니다.';
  }
  return null;
}

/** The end time that follows a start time: 30 minutes later, wrapping past midnight. */
export function endTimeAfter(startTime: string): string | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(startTime);
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  const total = (hours * 60 + minutes + 30) % (24 * 60);
  return `${String(Math.floor(total / 60)).padStart(2, '0')}:${String(total % 60).padStart(2, '0')}`;
}

export type ItemFields = Pick<DayItem, 'text' | 'allDay' | 'endDate' | 'startTime' | 'endTime' | 'reminders'>;

/** What valid editor fields store: the target day key and the item's fields. */
export function itemFieldsOf(fields: EditorFields): { key: string; fields: ItemFields } {
  const result: ItemFields = { text: fields.title.trim(), allDay: fields.allDay };
  if (fields.endDate !== fields.startDate) result.endDate = fields.endDate;
  if (!fields.allDay) {
    result.startTime = fields.startTime;
    result.endTime = fields.endTime;
  }
  if (fields.reminders) result.reminders = [...fields.reminders];
  return { key: isoToDayKey(fields.startDate), fields: result };
}

// ---- Changes of the day map ----

export type DayMapChange = (map: DayMap) => void;

interface Found {
  key: string;
  list: DayItem[];
  index: number;
}

/** Where the item with this id is stored: under `key` when it is there, else anywhere. */
export function findItem(map: DayMap, id: string, key?: string): Found | null {
  const keys = key !== undefined ? [key, ...map.keys()] : map.keys();
  for (const candidate of keys) {
    const list = map.get(candidate);
    const index = list?.findIndex((item) => item.id === id) ?? -1;
    if (list && index >= 0) return { key: candidate, list, index };
  }
  return null;
}

function append(map: DayMap, key: string, item: DayItem): void {
  const list = map.get(key);
  if (list) list.push(item);
  else map.set(key, [item]);
}

export function addItem(key: string, item: DayItem): DayMapChange {
  return (map) => {
    if (!findItem(map, item.id, key)) append(map, key, { ...item });
  };
}

/** Removes the item from the day it is stored under; the day stays, possibly empty. */
export function removeItem(key: string, id: string): DayMapChange {
  return (map) => {
    const found = findItem(map, id, key);
    if (found) found.list.splice(found.index, 1);
  };
}

/**
 * Sets an item's editor fields (fields left out are removed) and moves it to the end of
 * `targetKey`'s list when that is another day.
 */
export function editItem(
  key: string,
  id: string,
  targetKey: string,
  fields: ItemFields,
  updatedAt: string,
): DayMapChange {
  return (map) => {
    const found = findItem(map, id, key);
    if (!found) return;
    const item = found.list[found.index];
    item.text = fields.text;
    item.allDay = fields.allDay;
    item.updatedAt = updatedAt;
    for (const field of ['endDate', 'startTime', 'endTime'] as const) {
      if (fields[field] === undefined) delete item[field];
      else item[field] = fields[field];
    }
    if (fields.reminders === undefined) delete item.reminders;
    else item.reminders = fields.reminders;
    if (found.key !== targetKey) {
      found.list.splice(found.index, 1);
      append(map, targetKey, item);
    }
  };
}

export function renameItem(key: string, id: string, text: string, updatedAt: string): DayMapChange {
  return (map) => {
    const found = findItem(map, id, key);
    if (!found) return;
    found.list[found.index].text = text;
    found.list[found.index].updatedAt = updatedAt;
  };
}

/** The title an inline rename stores, or null when it leaves the item as it is. */
export function renamedText(item: DayItem, typed: string): string | null {
  const text = typed.trim();
  return text !== '' && text !== item.text ? text : null;
}

// ---- Day panel texts ----

export function dayPanelTitle(day: Date, today: Date): string {
  const title = `${day.getMonth() + 1}월 ${day.getDate()}일 (${WEEKDAY_NAMES[day.getDay()]})`;
  return sameDay(day, today) ? `${title} · 오늘` : title;
}

export interface TimeLine {
  text: string;
  size: 'big' | 'small' | 'small-strong';
}

export interface CardTexts {
  /** The time column, top line first. */
  time: TimeLine[];
  /** The range of a multi-day item, or null. */
  subRange: string | null;
}

const shortDay = (date: Date) => `${date.getDate()}일(${WEEKDAY_NAMES[date.getDay()]})`;
const monthDay = (date: Date) => `${date.getMonth() + 1}/${date.getDate()}`;

/** The time column and sub-range line of the card of an item stored under `key`, shown on `day`. */
export function cardTexts(item: DayItem, key: string, day: Date): CardTexts {
  const start = parseDayKey(key);
  const last = lastCoveredDay(item, start);
  if (sameDay(last, start)) {
    if (item.allDay) return { time: [{ text: '하루종일', size: 'small' }], subRange: null };
    return {
      time: [
        { text: item.startTime ?? '', size: 'big' },
        { text: item.endTime ?? '', size: 'small' },
      ],
      subRange: null,
    };
  }
  const subRange = item.allDay
    ? `${monthDay(start)} ~ ${monthDay(last)}`
    : `${monthDay(start)} ${item.startTime ?? ''} ~ ${monthDay(last)} ${item.endTime ?? ''}`;
  if (sameDay(day, start)) {
    return {
      time: [
        { text: item.allDay ? '종일' : (item.startTime ?? ''), size: 'big' },
        { text: shortDay(last), size: 'small' },
      ],
      subRange,
    };
  }
  if (sameDay(day, last)) {
    return {
      time: [
        { text: shortDay(start), size: 'small' },
        { text: item.allDay ? '종일' : (item.endTime ?? ''), size: 'big' },
      ],
      subRange,
    };
  }
  return { time: [{ text: '계속', size: 'small-strong' }], subRange };
}
