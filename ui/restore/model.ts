// Rules of the restore window: which documents have backups, how a kept version is
// named and summed up for the person choosing one.

export type BackedUpDocument = 'calendar' | 'memo' | 'project';

export interface RestoreKind {
  /** The store document, and the label of the window that owns it. */
  name: BackedUpDocument;
  title: string;
}

/** In the order of the dock's buttons. */
export const RESTORE_KINDS: readonly RestoreKind[] = [
  { name: 'calendar', title: '캘린더' },
  { name: 'memo', title: '메모' },
  { name: 'project', title: '프로젝트 문서' },
];

export const CONFIRM_TEXT = '이 시점으로 되돌릴까요? 지금 내용도 백업으로 남습니다.';

export interface BackupEntry {
  id: string;
  /** "2026년 12월 14일" */
  date: string;
  /** "16:30:05" */
  time: string;
  summary: string;
  /** A file kept because it could not be read is listed but cannot be put back. */
  restorable: boolean;
}

const ID_PATTERN = /^(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})(?:_\d{2})?$/;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const count = (value: unknown): number => (Array.isArray(value) ? value.length : 0);

/** A short account of what a kept version holds. */
export function summarise(name: BackedUpDocument, value: unknown): string {
  if (!isRecord(value)) return '내용 없음';
  if (name === 'memo') return `탭 ${count(value.tabs)}개`;
  if (name === 'calendar') {
    const items = Object.values(value).reduce<number>((sum, day) => sum + count(day), 0);
    return `일정 ${items}개`;
  }
  const projects = Array.isArray(value.projects) ? value.projects : [];
  const docs = projects.reduce<number>((sum, project) => sum + (isRecord(project) ? count(project.docs) : 0), 0);
  return `프로젝트 ${projects.length}개 · 문서 ${docs}개`;
}

/**
 * The host's list (newest first) as rows to show; anything not of the host's shape is
 * passed over rather than shown wrongly.
 */
export function backupEntries(name: BackedUpDocument, raw: unknown): BackupEntry[] {
  if (!Array.isArray(raw)) return [];
  const entries: BackupEntry[] = [];
  for (const item of raw) {
    if (!isRecord(item) || typeof item.id !== 'string') continue;
    const stamp = ID_PATTERN.exec(item.id);
    if (!stamp) continue;
    const [, year, month, day, hour, minute, second] = stamp;
    const readable = item.readable === true;
    entries.push({
      id: item.id,
      date: `${year}년 ${Number(month)}월 ${Number(day)}일`,
      time: `${hour}:${minute}:${second}`,
      summary: readable ? summarise(name, item.value) : '읽을 수 없는 파일',
      restorable: readable,
    });
  }
  return entries;
}
