// The rules of the project documents window: the stored set and its defaults, ids and
// pin keys, the selection, every operation on the set with the pin events it owes the
// dock, the naming rules, snippet insertion and imported file names. Pure; the view only
// draws what this holds and sends what it returns.
import type { DocPinChange } from '../shell/events';

export interface ProjectDoc {
  id: string;
  name: string;
  content: string;
  /** Absent until the document is first pinned or unpinned. */
  pinned?: boolean;
}

export interface Project {
  id: string;
  name: string;
  docs: ProjectDoc[];
}

/** The store document `project`. */
export interface ProjectStore {
  projects: Project[];
}

export interface Selection {
  projectId: string;
  docId: string;
}

export const NEW_PROJECT_NAME = '새 프로젝트';
export const NEW_DOC_NAME = '새 문서';
export const MD_EXTENSION = '.md';

export const EMPTY_NAME_MESSAGE = '이름을 입력하세요';
export const DUPLICATE_NAME_MESSAGE = '같은 프로젝트에 이미 있는 이름이에요';

/** `prefix-{milliseconds since the epoch}`; a project and its first document made together share the time. */
export const newId = (prefix: 'p' | 'd', now: number = Date.now()) => `${prefix}-${now}`;

export const docPinKey = (projectId: string, docId: string) => `${projectId}::${docId}`;

const newDoc = (id: string): ProjectDoc => ({ id, name: NEW_DOC_NAME, content: '' });

export function defaultProjects(): Project[] {
  return [{ id: 'p-default', name: NEW_PROJECT_NAME, docs: [newDoc('d-default')] }];
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The set held by a stored `project` document. Nothing the window cannot work with gets
 * through: without projects it falls back to the default set, a project without
 * documents gets a new empty one, and missing fields get their defaults. Fields this
 * window does not know are kept, so saving the set back does not drop them.
 */
export function projectsFrom(stored: unknown, now: number = Date.now()): Project[] {
  if (!isObject(stored) || !Array.isArray(stored.projects)) return defaultProjects();
  const projects = stored.projects.filter(isObject).map((project, index): Project => {
    const docs = Array.isArray(project.docs)
      ? project.docs.filter(isObject).map((doc, docIndex): ProjectDoc => ({
          ...doc,
          id: typeof doc.id === 'string' ? doc.id : newId('d', now + docIndex),
          name: typeof doc.name === 'string' ? doc.name : NEW_DOC_NAME,
          content: typeof doc.content === 'string' ? doc.content : '',
        }))
      : [];
    return {
      ...project,
      id: typeof project.id === 'string' ? project.id : newId('p', now + index),
      name: typeof project.name === 'string' ? project.name : NEW_PROJECT_NAME,
      docs: docs.length > 0 ? docs : [newDoc(newId('d', now + index))],
    };
  });
  return projects.length > 0 ? projects : defaultProjects();
}

export function pinChange(project: Project, doc: ProjectDoc, pinned: boolean): DocPinChange {
  return {
    key: docPinKey(project.id, doc.id),
    projectId: project.id,
    docId: doc.id,
    projectName: project.name,
    fileName: doc.name,
    pinned,
  };
}

/** The announcement of every pinned document, project by project. */
export function pinnedChanges(projects: readonly Project[]): DocPinChange[] {
  return projects.flatMap((project) =>
    project.docs.filter((doc) => doc.pinned === true).map((doc) => pinChange(project, doc, true)),
  );
}

export type RenameResult = { ok: true; name: string } | { ok: false; message: string };

/** Checks a project's new name as typed: only an empty one is refused. */
export function checkProjectName(typed: string): RenameResult {
  const name = typed.trim();
  return name ? { ok: true, name } : { ok: false, message: EMPTY_NAME_MESSAGE };
}

/**
 * Checks a document's new name as typed: one trailing `.md` in any letter case is dropped
 * (a space before it stays), and the name may not match another document of the same
 * project in any letter case.
 */
export function checkDocName(typed: string, project: Project, docId: string): RenameResult {
  const trimmed = typed.trim();
  const name = trimmed.toLowerCase().endsWith(MD_EXTENSION) ? trimmed.slice(0, -MD_EXTENSION.length) : trimmed;
  if (!name) return { ok: false, message: EMPTY_NAME_MESSAGE };
  const wanted = name.trim().toLowerCase();
  if (project.docs.some((doc) => doc.id !== docId && doc.name.trim().toLowerCase() === wanted)) {
    return { ok: false, message: DUPLICATE_NAME_MESSAGE };
  }
  return { ok: true, name };
}

export function deleteProjectQuestion(project: Project): string {
  return `"${project.name}" 프로젝트를 지울까요? (문서 ${project.docs.length}개 포함)`;
}

export function deleteDocQuestion(doc: ProjectDoc): string {
  return `"${doc.name}${MD_EXTENSION}" 문서를 지울까요?`;
}

/** The name of a document imported from `path`: the file name with one trailing `.md` in any letter case removed. */
export function importedName(path: string): string {
  const fileName = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return fileName.toLowerCase().endsWith(MD_EXTENSION) ? fileName.slice(0, -MD_EXTENSION.length) : fileName;
}

/** A file's bytes as text: a leading byte-order mark is dropped, invalid sequences become U+FFFD. */
export function decodeMarkdown(bytes: Uint8Array): string {
  return new TextDecoder('utf-8').decode(bytes);
}

/** Characters as the status bar counts them: UTF-16 code units. */
export const characterCount = (text: string) => text.length;

export type SnippetKind = 'heading' | 'list' | 'check' | 'quote' | 'code';

export const SNIPPETS: Record<SnippetKind, string> = {
  heading: '# ',
  list: '- ',
  check: '- [ ] ',
  quote: '> ',
  code: '```\n\n```',
};

/**
 * Puts a snippet in place of the selection `start`–`end`, on a line of its own (a line
 * break goes first unless `before`, the character just before the selection, is empty or
 * ends a line). The caret lands after it.
 */
export function snippetChange(
  before: string,
  start: number,
  end: number,
  kind: SnippetKind,
): { from: number; to: number; insert: string; caret: number } {
  const insert = (before && before !== '\n' ? '\n' : '') + SNIPPETS[kind];
  return { from: start, to: end, insert, caret: start + insert.length };
}

/**
 * The window's working copy of the set with its selection. Operations change the set
 * in place and return the pin events to send; saving and drawing are the view's part.
 */
export class ProjectSet {
  projects: Project[] = defaultProjects();
  private selection: Selection = { projectId: 'p-default', docId: 'd-default' };

  constructor(private readonly clock: () => number = Date.now) {}

  /** Takes a loaded set; the selection starts again at the first project's first document. */
  replace(projects: Project[]): void {
    this.projects = projects;
    this.selectFirst();
  }

  /** Takes a merged set; the selection stays while its document is there. */
  adopt(projects: Project[]): void {
    const { projectId, docId } = this.selection;
    this.projects = projects;
    if (!this.doc(projectId, docId)) this.selectFirst();
  }

  get currentProject(): Project {
    return this.project(this.selection.projectId) ?? this.projects[0]!;
  }

  get currentDoc(): ProjectDoc {
    const project = this.currentProject;
    return project.docs.find((doc) => doc.id === this.selection.docId) ?? project.docs[0]!;
  }

  project(projectId: string): Project | undefined {
    return this.projects.find((project) => project.id === projectId);
  }

  doc(projectId: string, docId: string): ProjectDoc | undefined {
    return this.project(projectId)?.docs.find((doc) => doc.id === docId);
  }

  isCurrent(projectId: string, docId: string): boolean {
    return this.currentProject.id === projectId && this.currentDoc.id === docId;
  }

  /** Selects a document; false when it does not exist. */
  select(projectId: string, docId: string): boolean {
    if (!this.doc(projectId, docId)) return false;
    this.selection = { projectId, docId };
    return true;
  }

  addProject(): void {
    const now = this.clock();
    const project: Project = { id: newId('p', now), name: NEW_PROJECT_NAME, docs: [newDoc(newId('d', now))] };
    this.projects.push(project);
    this.selection = { projectId: project.id, docId: project.docs[0]!.id };
  }

  addDoc(projectId: string): void {
    this.addToProject(projectId, newDoc(newId('d', this.clock())));
  }

  addImported(name: string, content: string): void {
    this.addToProject(this.currentProject.id, { id: newId('d', this.clock()), name, content });
  }

  private addToProject(projectId: string, doc: ProjectDoc): void {
    const project = this.project(projectId);
    if (!project) return;
    project.docs.push(doc);
    this.selection = { projectId, docId: doc.id };
  }

  /** Names a project; its pinned documents are announced again so the dock shows the new name. */
  renameProject(projectId: string, name: string): DocPinChange[] {
    const project = this.project(projectId);
    if (!project) return [];
    project.name = name;
    return pinnedChanges([project]);
  }

  renameDoc(projectId: string, docId: string, name: string): DocPinChange[] {
    const project = this.project(projectId);
    const doc = this.doc(projectId, docId);
    if (!project || !doc) return [];
    doc.name = name;
    return doc.pinned ? [pinChange(project, doc, true)] : [];
  }

  togglePin(projectId: string, docId: string): DocPinChange | null {
    const project = this.project(projectId);
    const doc = this.doc(projectId, docId);
    if (!project || !doc) return null;
    doc.pinned = !doc.pinned;
    return pinChange(project, doc, doc.pinned);
  }

  /** Keeps the set in step with an unpin made elsewhere (the dock), so a later save does not pin again. */
  applyUnpin(projectId: string, docId: string): boolean {
    const doc = this.doc(projectId, docId);
    if (!doc?.pinned) return false;
    doc.pinned = false;
    return true;
  }

  canDeleteProject(): boolean {
    return this.projects.length > 1;
  }

  canDeleteDoc(projectId: string): boolean {
    return (this.project(projectId)?.docs.length ?? 0) > 1;
  }

  /** Removes a project unless it is the last; yields the unpin events of its pinned documents, or null when refused. */
  deleteProject(projectId: string): DocPinChange[] | null {
    const project = this.project(projectId);
    if (!project || !this.canDeleteProject()) return null;
    const wasCurrent = this.currentProject.id === projectId;
    const unpins = project.docs.filter((doc) => doc.pinned).map((doc) => pinChange(project, doc, false));
    this.projects = this.projects.filter((other) => other !== project);
    if (wasCurrent) this.selectFirst();
    return unpins;
  }

  /** Removes a document unless it is its project's last; yields its unpin event if pinned, or null when refused. */
  deleteDoc(projectId: string, docId: string): DocPinChange[] | null {
    const project = this.project(projectId);
    const doc = this.doc(projectId, docId);
    if (!project || !doc || !this.canDeleteDoc(projectId)) return null;
    const wasCurrent = this.isCurrent(projectId, docId);
    project.docs = project.docs.filter((other) => other !== doc);
    if (wasCurrent) this.selection = { projectId, docId: project.docs[0]!.id };
    return doc.pinned ? [pinChange(project, doc, false)] : [];
  }

  toStore(): ProjectStore {
    return { projects: this.projects };
  }

  private selectFirst(): void {
    const first = this.projects[0]!;
    this.selection = { projectId: first.id, docId: first.docs[0]!.id };
  }
}
