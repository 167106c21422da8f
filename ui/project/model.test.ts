import { describe, expect, it } from 'vitest';
import {
  characterCount,
  checkDocName,
  checkProjectName,
  decodeMarkdown,
  deleteDocQuestion,
  deleteProjectQuestion,
  importedName,
  ProjectSet,
  projectsFrom,
  type Project,
} from './model';

const doc = (id: string, name: string, pinned?: boolean) => ({ id, name, content: '', ...(pinned ? { pinned } : {}) });

/** Two projects; the first holds "Notes", "Plan" (pinned) and "todo". */
function fixture(): Project[] {
  return [
    { id: 'p-1', name: '일', docs: [doc('d-1', 'Notes'), doc('d-2', 'Plan', true), doc('d-3', 'todo')] },
    { id: 'p-2', name: '이', docs: [doc('d-4', 'Other')] },
  ];
}

function setOf(projects: Project[] = fixture()): ProjectSet {
  const set = new ProjectSet(() => 1700000000000);
  set.replace(projects);
  return set;
}

describe('renaming', () => {
  const project = fixture()[0]!;

  it.each([
    ['capital extension is dropped', 'Report.MD', { ok: true, name: 'Report' }],
    ['only one extension is dropped', 'a.md.md', { ok: true, name: 'a.md' }],
    ['a space before the extension stays', 'Report .md', { ok: true, name: 'Report ' }],
    ['surrounding white space is trimmed', '  Report  ', { ok: true, name: 'Report' }],
    ['the extension alone is empty', '.md', { ok: false, message: '이름을 입력하세요' }],
    ['spaces only are empty', '   ', { ok: false, message: '이름을 입력하세요' }],
    ['another document in other letter case', 'NOTES', { ok: false, message: '같은 프로젝트에 이미 있는 이름이에요' }],
    [
      'another document named with the extension',
      'todo.Md',
      { ok: false, message: '같은 프로젝트에 이미 있는 이름이에요' },
    ],
    ['its own name in other letter case', 'PLAN', { ok: true, name: 'PLAN' }],
    ['a name used in another project', 'Other', { ok: true, name: 'Other' }],
  ])('document: %s', (_case, typed, expected) => {
    expect(checkDocName(typed, project, 'd-2')).toEqual(expected);
  });

  it.each([
    ['spaces only', '  ', { ok: false, message: '이름을 입력하세요' }],
    ['the name of another project', '이', { ok: true, name: '이' }],
    ['an extension is part of a project name', ' 자료.md ', { ok: true, name: '자료.md' }],
  ])('project: %s', (_case, typed, expected) => {
    expect(checkProjectName(typed)).toEqual(expected);
  });

  it('announces the pinned documents of a renamed project with the new name', () => {
    const set = setOf();
    expect(set.renameProject('p-1', '새 이름')).toEqual([
      { key: 'p-1::d-2', projectId: 'p-1', docId: 'd-2', projectName: '새 이름', fileName: 'Plan', pinned: true },
    ]);
    expect(set.renameDoc('p-1', 'd-1', 'Memo')).toEqual([]);
    expect(set.renameDoc('p-1', 'd-2', 'Goal')).toMatchObject([{ fileName: 'Goal', pinned: true }]);
  });
});

describe('counting and imported files', () => {
  it.each([
    ['', 0],
    ['가나\n다', 4],
    ['😀', 2],
  ])('counts %j as %i', (text, count) => {
    expect(characterCount(text)).toBe(count);
  });

  it.each([
    ['/home/me/X.MD', 'X'],
    ['C:\\docs\\a.md.md', 'a.md'],
    ['/mixed\\path/notes.Md', 'notes'],
    ['/home/me/readme.txt', 'readme.txt'],
  ])('names %s as %s', (path, name) => {
    expect(importedName(path)).toBe(name);
  });

  it.each([
    ['drops a leading byte-order mark', [0xef, 0xbb, 0xbf, 0x23, 0x20, 0xea, 0xb0, 0x80], '# 가'],
    ['replaces invalid bytes', [0x61, 0xff, 0x62, 0xc3], 'a\ufffdb\ufffd'],
    ['keeps line breaks as they are', [0x61, 0x0d, 0x0a, 0x62, 0x0a], 'a\r\nb\n'],
  ])('%s', (_case, bytes, text) => {
    expect(decodeMarkdown(new Uint8Array(bytes))).toBe(text);
  });
});

describe('adding and deleting', () => {
  it('makes a new project and its first document with the same time', () => {
    const set = setOf();
    set.addProject();
    expect(set.projects[2]).toEqual({
      id: 'p-1700000000000',
      name: '새 프로젝트',
      docs: [{ id: 'd-1700000000000', name: '새 문서', content: '' }],
    });
    expect([set.currentProject.id, set.currentDoc.id]).toEqual(['p-1700000000000', 'd-1700000000000']);
  });

  it('adds an imported document to the current project without a pin field', () => {
    const set = setOf();
    set.select('p-2', 'd-4');
    set.addImported('Notes', '# 가');
    expect(set.currentProject.docs[1]).toEqual({ id: 'd-1700000000000', name: 'Notes', content: '# 가' });
    expect(set.currentDoc.name).toBe('Notes');
  });

  it('announces both pinned documents of a deleted project as unpinned', () => {
    const projects = fixture();
    projects[0]!.docs[0]!.pinned = true;
    const set = setOf(projects);
    expect(set.deleteProject('p-1')).toEqual([
      { key: 'p-1::d-1', projectId: 'p-1', docId: 'd-1', projectName: '일', fileName: 'Notes', pinned: false },
      { key: 'p-1::d-2', projectId: 'p-1', docId: 'd-2', projectName: '일', fileName: 'Plan', pinned: false },
    ]);
    expect(set.projects.map((p) => p.id)).toEqual(['p-2']);
    expect([set.currentProject.id, set.currentDoc.id]).toEqual(['p-2', 'd-4']);
  });

  it.each([
    ['the current document selects its project’s first', 'd-3', 'd-3', 'd-1', []],
    ['another document keeps the selection', 'd-3', 'd-1', 'd-3', []],
    ['a pinned document announces its unpin', 'd-3', 'd-2', 'd-3', [{ key: 'p-1::d-2', pinned: false }]],
  ])('deleting %s', (_case, selected, deleted, after, events) => {
    const set = setOf();
    set.select('p-1', selected);
    expect(set.deleteDoc('p-1', deleted)).toMatchObject(events);
    expect(set.currentDoc.id).toBe(after);
  });

  it('refuses to delete the last project or a project’s last document', () => {
    const set = setOf();
    expect(set.deleteDoc('p-2', 'd-4')).toBeNull();
    set.deleteProject('p-2');
    expect(set.deleteProject('p-1')).toBeNull();
    expect(set.projects).toHaveLength(1);
  });

  it.each([
    ['project', (p: Project) => deleteProjectQuestion(p), '"일" 프로젝트를 지울까요? (문서 3개 포함)'],
    ['document', (p: Project) => deleteDocQuestion(p.docs[1]!), '"Plan.md" 문서를 지울까요?'],
  ])('asks before deleting a %s', (_case, question, text) => {
    expect(question(fixture()[0]!)).toBe(text);
  });
});

describe('selection and loading', () => {
  it('falls back to the first project and its first document', () => {
    const set = setOf();
    expect(set.select('p-2', 'd-1')).toBe(false);
    set.select('p-1', 'd-3');
    set.deleteProject('p-1');
    expect([set.currentProject.id, set.currentDoc.id]).toEqual(['p-2', 'd-4']);
  });

  it('starts at the first document again when a set is loaded', () => {
    const set = setOf();
    set.select('p-2', 'd-4');
    set.replace(fixture());
    expect([set.currentProject.id, set.currentDoc.id]).toEqual(['p-1', 'd-1']);
  });

  it.each([
    ['nothing stored', null],
    ['no projects', {}],
    ['an empty list', { projects: [] }],
    ['only broken entries', { projects: [3, null] }],
  ])('uses the default set for %s', (_case, stored) => {
    expect(projectsFrom(stored)).toEqual([
      { id: 'p-default', name: '새 프로젝트', docs: [{ id: 'd-default', name: '새 문서', content: '' }] },
    ]);
  });

  it('gives a project without documents an empty one and keeps fields it does not know', () => {
    const loaded = projectsFrom({ projects: [{ id: 'p-1', name: 'a', docs: [], color: 'red' }] }, 5);
    expect(loaded).toEqual([
      { id: 'p-1', name: 'a', color: 'red', docs: [{ id: 'd-5', name: '새 문서', content: '' }] },
    ]);
  });

  it('takes an unpin made elsewhere so the next save keeps it unpinned', () => {
    const set = setOf();
    expect(set.applyUnpin('p-1', 'd-2')).toBe(true);
    expect(set.toStore().projects[0]!.docs[1]).toEqual({ id: 'd-2', name: 'Plan', content: '', pinned: false });
    expect(set.applyUnpin('p-1', 'd-2')).toBe(false);
  });
});
