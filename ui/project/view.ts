// The project documents window: the sidebar of projects and documents, the editor with
// its live preview, saving, loading, pins and the Markdown file import and export.
import type { ChangeSet } from '@codemirror/state';
import { debounce } from '../shell/debounce';
import { offerRecovery, sayTrouble } from '../content/save-trouble';
import { StoredDocument } from '../content/stored-document';
import { h } from '../shell/dom';
import { emitEvent, listenEvent, type DocPinChange, type ProjectDocRef } from '../shell/events';
import { buildFrame } from '../shell/frame';
import { fileDialogs, pickedFiles, windows } from '../shell/platform';
import { rosterEntry } from '../shell/roster';
import { shownRange } from '../shell/text-range';
import {
  characterCount,
  checkDocName,
  checkProjectName,
  decodeMarkdown,
  docPinKey,
  importedName,
  MD_EXTENSION,
  pinnedChanges,
  ProjectSet,
  projectsFrom,
  type ProjectDoc,
  type RenameResult,
  type SnippetKind,
} from './model';
import { DocEditor } from './editor';
import { PreviewPane } from './preview';
import {
  drawSidebar,
  focusKey,
  sameItem,
  type FocusPart,
  type Item,
  type SidebarActions,
  type SidebarState,
} from './sidebar';
import './project.css';

type Mode = 'edit' | 'split' | 'preview';

const MODES: [Mode, string][] = [
  ['edit', '편집'],
  ['split', '나란히'],
  ['preview', '미리보기'],
];

const SNIPPET_BUTTONS: [SnippetKind, string][] = [
  ['heading', '+ 제목'],
  ['list', '+ 목록'],
  ['check', '+ 체크'],
  ['quote', '+ 인용'],
  ['code', '+ 코드'],
];

const MARKDOWN_FILTER = { name: 'Markdown', extensions: ['md'] };
const EXPORT_LABEL = 'md 내보내기';
const EXPORT_FAILED_LABEL = '내보내기 실패';
const EXPORT_FAILED_MS = 3000;

const logFailure = (prefix: string) => (error: unknown) => console.error(prefix, error);

const isDocRef = (value: unknown): value is ProjectDocRef =>
  typeof value === 'object' &&
  value !== null &&
  typeof (value as ProjectDocRef).projectId === 'string' &&
  typeof (value as ProjectDocRef).docId === 'string';

class ProjectView implements SidebarActions {
  private readonly state: SidebarState = {
    set: new ProjectSet(),
    folded: new Set(),
    menu: null,
    confirming: false,
    renaming: null,
  };
  private mode: Mode = 'split';
  /** Saves wait until the stored set has been read once, so a failed read never leads to overwriting it. */
  private loaded = false;
  /** The load in flight (or the last one), which an activation waits for. */
  private loading: Promise<void> = Promise.resolve();
  private readonly saveLater = debounce(() => this.save());

  private readonly sidebar = h('nav', { class: 'project-sidebar', 'aria-label': '프로젝트' });
  private readonly modeButtons = new Map<Mode, HTMLButtonElement>();
  private readonly exportButton = h('button', { class: 'tool-button export-button', type: 'button' }, EXPORT_LABEL);
  private readonly pinButton = h('button', { class: 'tool-button', type: 'button' });
  private readonly titleName = h('span', { class: 'doc-title-name' });
  private readonly insertRow = h('div', { class: 'insert-row', role: 'toolbar', 'aria-label': '넣기' });
  private readonly content = h('div', { class: 'doc-content' });
  private readonly count = h('span', { class: 'char-count' });
  // Not a live region: it turns over with every pause in typing, which nobody needs to hear.
  private readonly saveStatus = h('span', { class: 'save-status' });
  private readonly editor = new DocEditor({
    changed: (changes) => this.edited(changes),
    scrolled: () => this.follow('editor'),
  });
  private readonly preview = new PreviewPane(() => this.shownText());
  /** The document in the editor, and whether the editor holds newer text than the document. */
  private shownDoc: ProjectDoc | null = null;
  private textAhead = false;
  /** In split mode, the pane the user last worked in leads the scrolling; the other follows. */
  private scrollLeader: 'editor' | 'preview' = 'editor';
  private followFrame = 0;
  private exportTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly stored = new StoredDocument('project');
  /** The words for saves the disk refuses, while it does. */
  private trouble: string | null = null;
  /** The main column, where an offer of what an earlier run could not save appears. */
  private main: HTMLElement | null = null;

  constructor(private readonly root: HTMLElement) {
    sayTrouble(this.stored, '프로젝트 문서', (words) => {
      this.trouble = words;
      this.setSaving(false);
    });
  }

  get set(): ProjectSet {
    return this.state.set;
  }

  async start(): Promise<void> {
    const { body } = buildFrame(this.root, rosterEntry('project').title);
    body.classList.add('project-body');
    this.main = this.mainColumn();
    body.append(this.sidebar, this.main);
    this.wirePanes();
    this.redraw();
    this.wireDocument();
    listenEvent('app://activate-project-doc', (ref) => void this.activate(ref));
    listenEvent('app://doc-pin-changed', (change) => this.pinChangedElsewhere(change));
    await (this.loading = this.load());
    listenEvent('app://window-shown', () => {
      this.loading = this.loading.then(() => this.load());
    });
    // Written elsewhere (another computer, another window): merged into what is shown.
    listenEvent('app://store-changed', (change) => {
      if (change?.name !== 'project' || change.by === 'project' || !this.loaded || !this.stored.known) return;
      void this.stored
        .takeChange(this.current, (merged) => this.adopt(merged))
        .catch(logFailure('프로젝트 병합 실패:'));
    });
  }

  /** The working copy as it is now, the editor's text included. */
  private readonly current = () => {
    this.syncText();
    return this.set.toStore();
  };

  /** A merged set replaces the working copy; the editor keeps its caret, selection and scroll. */
  private adopt(merged: unknown): void {
    const shownId = this.shownDoc?.id;
    this.set.adopt(projectsFrom(merged));
    const doc = this.set.currentDoc;
    if (this.shownDoc && doc.id === shownId) {
      this.editor.replaceText(doc.content);
      this.textAhead = false;
      this.shownDoc = doc;
    }
    // A name being typed keeps its field and what was typed in it: the sidebar is drawn
    // again when the rename ends, which redraws in any case.
    if (this.state.renaming) this.rebuildEditor();
    else this.redraw();
  }

  // ---- Layout ----

  private mainColumn(): HTMLElement {
    const modes = h('div', { class: 'mode-group', role: 'group', 'aria-label': '보기' });
    for (const [mode, text] of MODES) {
      const button = h('button', { class: 'tool-button', type: 'button', 'data-mode': mode }, text);
      button.addEventListener('click', () => {
        if (mode === this.mode) return;
        // The preview is not kept up while only the editor shows: it is drawn anew when it shows again.
        const redraw = this.mode === 'edit';
        this.mode = mode;
        this.rebuildEditor();
        if (redraw) this.preview.reset();
      });
      this.modeButtons.set(mode, button);
      modes.append(button);
    }
    const importButton = h('button', { class: 'tool-button import-button', type: 'button' }, 'md 가져오기');
    importButton.addEventListener('click', () => void this.importFile().catch(logFailure('md 가져오기 실패:')));
    this.exportButton.addEventListener('click', () => void this.exportFile());
    this.pinButton.classList.add('pin-button');
    this.pinButton.addEventListener('click', () => {
      const { currentProject, currentDoc } = this.set;
      this.togglePinOf(currentProject.id, currentDoc.id);
      this.updatePinButton();
    });
    for (const [kind, text] of SNIPPET_BUTTONS) {
      const button = h('button', { class: 'tool-button', type: 'button', 'data-snippet': kind }, text);
      button.addEventListener('click', () => this.editor.insert(kind));
      this.insertRow.append(button);
    }
    const { minWidth, minHeight } = rosterEntry('project');
    return h(
      'div',
      { class: 'project-main' },
      h(
        'div',
        { class: 'project-toolbar', role: 'toolbar' },
        modes,
        h('div', { class: 'toolbar-files' }, importButton, this.exportButton, this.pinButton),
      ),
      h('div', { class: 'doc-title' }, this.titleName, h('span', { class: 'ext' }, MD_EXTENSION)),
      this.insertRow,
      this.content,
      h(
        'div',
        { class: 'status-bar' },
        this.count,
        this.saveStatus,
        h('span', {}, `최소 크기 제한 적용됨 (${minWidth}×${minHeight})`),
      ),
    );
  }

  /** Outside clicks and Escape close the open menu. */
  private wireDocument(): void {
    document.addEventListener('click', (event) => {
      if (!this.state.menu) return;
      const target = event.target as Element | null;
      if (target?.closest?.('.row-menu, .row-more')) return;
      this.closeMenu();
    });
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.state.menu) this.closeMenu();
    });
  }

  private redraw(): void {
    this.drawSidebar();
    this.rebuildEditor();
  }

  /** Where the focus goes with the next drawing of the sidebar, when an action moves it on. */
  private focusNext: { item: Item; part: FocusPart } | null = null;

  /**
   * The sidebar is drawn anew on every change; the focus that was in it goes to where an
   * action sent it, else to the same control of the same row, else to the row's name.
   */
  private drawSidebar(): void {
    const active = document.activeElement;
    const had = active instanceof HTMLElement && this.sidebar.contains(active) ? (active.dataset.focus ?? '') : null;
    const next = this.focusNext;
    this.focusNext = null;
    this.sidebar.replaceChildren(...drawSidebar(this.state, this));
    // Focus outside the sidebar (a click into the editor, say) stays where it is.
    if (had === null) return;
    const find = (key: string | undefined) =>
      key
        ? [...this.sidebar.querySelectorAll<HTMLElement>('[data-focus]')].find((e) => e.dataset.focus === key)
        : undefined;
    const named = (key: string | null | undefined) => (key ? key.replace(/:[a-z]+$/, ':name') : undefined);
    const wanted = next ? focusKey(next.item, next.part) : had;
    for (const target of [
      find(wanted ?? undefined),
      find(named(wanted)),
      this.sidebar.querySelector<HTMLElement>('[data-focus]'),
    ]) {
      target?.focus();
      if (target && document.activeElement === target) return;
    }
  }

  private rebuildEditor(): void {
    const doc = this.set.currentDoc;
    this.titleName.textContent = doc.name;
    this.updatePinButton();
    for (const [mode, button] of this.modeButtons) {
      button.classList.toggle('active', mode === this.mode);
      button.setAttribute('aria-pressed', String(mode === this.mode));
    }
    this.insertRow.hidden = this.mode === 'preview';

    if (doc !== this.shownDoc) {
      // Another document, or the same one loaded again: a fresh history, and the preview drawn anew.
      this.syncText();
      this.shownDoc = doc;
      this.editor.show(docPinKey(this.set.currentProject.id, doc.id), doc.content);
      if (this.mode !== 'edit') this.preview.reset();
    }
    const children: HTMLElement[] = [];
    if (this.mode !== 'preview') children.push(this.editor.view.dom);
    if (this.mode !== 'edit') children.push(this.preview.element);
    this.content.dataset.mode = this.mode;
    // Taking the editor out of the page would lose its scroll position and focus: it stays when it can.
    const shown = [...this.content.children];
    if (shown.length !== children.length || shown.some((child, i) => child !== children[i])) {
      this.content.replaceChildren(...children);
    }
    this.updateCount();
    this.setSaving(false);
  }

  /** What the editor shows: the document's text as stored until it is edited (line breaks may differ). */
  private shownText(): string {
    return this.textAhead ? this.editor.text : (this.shownDoc?.content ?? '');
  }

  /** Puts the editor's text into the document, which the editor updates only when it is needed. */
  private syncText(): void {
    if (!this.textAhead || !this.shownDoc) return;
    this.shownDoc.content = this.editor.text;
    this.textAhead = false;
  }

  // ---- Scroll following ----

  private wirePanes(): void {
    const lead = (pane: 'editor' | 'preview') => () => (this.scrollLeader = pane);
    for (const type of ['wheel', 'pointerdown', 'keydown', 'touchstart']) {
      this.editor.view.dom.addEventListener(type, lead('editor'), { capture: true, passive: true });
      this.preview.element.addEventListener(type, lead('preview'), { capture: true, passive: true });
    }
    this.preview.element.addEventListener('scroll', () => this.follow('preview'), { passive: true });
  }

  /**
   * The other pane follows a scroll of the leading one, once per frame: the block at the
   * top of one is brought to the top of the other. Scrolls of the following pane (the
   * ones this makes) lead nowhere, so the two never drive each other round.
   */
  private follow(from: 'editor' | 'preview'): void {
    if (this.mode !== 'split' || from !== this.scrollLeader || this.followFrame) return;
    this.followFrame = requestAnimationFrame(() => {
      this.followFrame = 0;
      if (this.mode !== 'split' || from !== this.scrollLeader) return;
      if (from === 'editor') this.preview.scrollToLine(this.editor.topLine());
      else this.editor.scrollToLine(this.preview.topLine());
    });
  }

  private updatePinButton(): void {
    this.pinButton.textContent = this.set.currentDoc.pinned ? '독에서 빼기' : '독에 올리기';
  }

  private updateCount(): void {
    const count = this.textAhead ? this.editor.length : characterCount(this.set.currentDoc.content);
    this.count.textContent = `글자 수: ${count}`;
  }

  private setSaving(saving: boolean): void {
    // A save the disk refuses is said until one lands, whatever comes meanwhile.
    this.saveStatus.classList.toggle('failing', this.trouble !== null);
    if (this.trouble !== null) {
      this.saveStatus.setAttribute('role', 'alert');
      this.saveStatus.replaceChildren(this.trouble);
      return;
    }
    this.saveStatus.removeAttribute('role');
    if (saving) {
      this.saveStatus.replaceChildren('저장 중…');
    } else {
      this.saveStatus.replaceChildren(
        '저장 완료 ',
        h('span', { class: 'save-check', 'aria-hidden': 'true' }, '\u2713'),
      );
    }
  }

  // ---- Editing ----

  private edited(changes: ChangeSet): void {
    this.textAhead = true;
    this.updateCount();
    this.setSaving(true);
    this.saveLater();
    if (this.mode === 'split') this.preview.changed(changes);
  }

  // ---- Saving and loading ----

  private saveNow(): void {
    this.setSaving(true);
    void this.write();
  }

  private async save(): Promise<void> {
    this.setSaving(true);
    await this.write();
  }

  private async write(): Promise<void> {
    this.syncText();
    if (!this.loaded) {
      console.warn('프로젝트 문서를 아직 읽지 못해 저장을 미룹니다');
      return;
    }
    try {
      await this.stored.save(this.current, (merged) => this.adopt(merged));
      this.setSaving(false);
    } catch (error) {
      // The status stays at saving; the set is written again with the next save.
      console.error('프로젝트 문서 저장 실패:', error);
    }
  }

  private async load(): Promise<void> {
    // Edits typed just before the window was hidden reach the disk before it is read back.
    await this.saveLater.flush().catch(logFailure('프로젝트 문서 저장 실패:'));
    // While saves fail the window holds the only copy of what was typed: it is tried
    // again, never read over.
    if (this.stored.failing !== null) {
      void this.write();
      return;
    }
    let stored: unknown;
    try {
      stored = await this.stored.read();
    } catch (error) {
      console.error('프로젝트 문서 읽기 실패:', error);
      return;
    }
    this.loaded = true;
    if (stored === null) {
      this.saveNow();
    } else {
      this.set.replace(projectsFrom(stored));
    }
    this.state.menu = null;
    this.state.confirming = false;
    this.state.renaming = null;
    this.redraw();
    this.announce(pinnedChanges(this.set.projects));
    if (this.main) void offerRecovery(this.stored, this.main, this.current, (merged) => this.adopt(merged));
  }

  private announce(changes: DocPinChange[]): void {
    for (const change of changes) void emitEvent('app://doc-pin-changed', change).catch(logFailure('고정 알림 실패:'));
  }

  // ---- Events from other windows ----

  private async activate(ref: unknown): Promise<void> {
    if (!isDocRef(ref)) return;
    // The dock announces the window before asking for the document; the reload that
    // announcement started resets the selection, so the asked-for document comes after it.
    await this.loading;
    if (!this.set.doc(ref.projectId, ref.docId)) return;
    // A pin toggles the window; a search result (`select`) always shows it, the match selected.
    const select = ref.select;
    try {
      if (!select && (await windows.isVisible()) && this.set.isCurrent(ref.projectId, ref.docId)) {
        await windows.hide();
        return;
      }
      this.set.select(ref.projectId, ref.docId);
      this.state.menu = null;
      this.state.renaming = null;
      // The match is shown in the editor, which the preview mode hides.
      if (select && this.mode === 'preview') this.mode = 'split';
      this.redraw();
      await windows.show();
      await windows.setFocus();
      if (select) {
        const { from, to } = shownRange(this.set.currentDoc.content, select);
        this.editor.select(from, to);
      }
    } catch (error) {
      console.error('문서 열기 실패:', error);
    }
  }

  /** An unpin made on the dock: the working copy follows, so the next save keeps it unpinned. */
  private pinChangedElsewhere(change: unknown): void {
    const { projectId, docId, pinned } = (change ?? {}) as Partial<DocPinChange>;
    if (pinned !== false || typeof projectId !== 'string' || typeof docId !== 'string') return;
    if (!this.set.applyUnpin(projectId, docId)) return;
    this.drawSidebar();
    if (this.set.isCurrent(projectId, docId)) this.updatePinButton();
  }

  // ---- Sidebar actions ----

  selectDoc(projectId: string, docId: string): void {
    if (!this.set.select(projectId, docId)) return;
    this.redraw();
  }

  toggleFold(projectId: string): void {
    if (!this.state.folded.delete(projectId)) this.state.folded.add(projectId);
    this.drawSidebar();
  }

  addDoc(projectId: string): void {
    this.set.addDoc(projectId);
    this.state.menu = null;
    this.saveNow();
    this.redraw();
  }

  addProject(): void {
    this.set.addProject();
    this.saveNow();
    this.redraw();
  }

  toggleMenu(item: Item): void {
    this.state.menu = sameItem(this.state.menu, item) ? null : item;
    this.state.confirming = false;
    this.focusNext = this.state.menu ? { item, part: 'menu' } : null;
    this.drawSidebar();
  }

  openMenu(item: Item): void {
    this.state.menu = item;
    this.state.confirming = false;
    this.focusNext = { item, part: 'menu' };
    this.drawSidebar();
  }

  closeMenu(): void {
    const item = this.state.menu;
    this.state.menu = null;
    this.state.confirming = false;
    // A closed menu gives the focus back to its row, whose buttons hide again.
    if (item) this.focusNext = { item, part: 'name' };
    this.drawSidebar();
  }

  startRename(item: Item): void {
    this.state.menu = null;
    this.state.confirming = false;
    this.state.renaming = item;
    this.drawSidebar();
  }

  commitRename(item: Item, typed: string): RenameResult {
    const project = this.set.project(item.projectId);
    if (!project) return { ok: false, message: '' };
    const result = item.docId ? checkDocName(typed, project, item.docId) : checkProjectName(typed);
    if (!result.ok) return result;
    const changes = item.docId
      ? this.set.renameDoc(item.projectId, item.docId, result.name)
      : this.set.renameProject(item.projectId, result.name);
    this.state.renaming = null;
    this.focusNext = { item, part: 'name' };
    this.saveNow();
    this.announce(changes);
    this.redraw();
    return result;
  }

  cancelRename(): void {
    const item = this.state.renaming;
    if (!item) return;
    this.state.renaming = null;
    this.focusNext = { item, part: 'name' };
    this.drawSidebar();
  }

  togglePin(projectId: string, docId: string): void {
    this.togglePinOf(projectId, docId);
    this.state.menu = null;
    this.focusNext = { item: { projectId, docId }, part: 'name' };
    if (this.set.isCurrent(projectId, docId)) {
      this.redraw();
    } else {
      this.drawSidebar();
    }
  }

  private togglePinOf(projectId: string, docId: string): void {
    const change = this.set.togglePin(projectId, docId);
    if (!change) return;
    this.saveNow();
    this.announce([change]);
  }

  askDelete(): void {
    this.state.confirming = true;
    if (this.state.menu) this.focusNext = { item: this.state.menu, part: 'confirm' };
    this.drawSidebar();
  }

  confirmDelete(item: Item): void {
    const unpins = item.docId ? this.set.deleteDoc(item.projectId, item.docId) : this.set.deleteProject(item.projectId);
    if (!unpins) return;
    this.announce(unpins);
    this.state.menu = null;
    this.state.confirming = false;
    this.saveNow();
    this.redraw();
  }

  // ---- Markdown files ----

  private async importFile(): Promise<void> {
    const path = await fileDialogs.open('md 가져오기', MARKDOWN_FILTER);
    if (!path) return;
    const text = decodeMarkdown(await pickedFiles.read(path));
    this.set.addImported(importedName(path), text);
    this.saveNow();
    this.redraw();
  }

  private async exportFile(): Promise<void> {
    this.syncText();
    const doc = this.set.currentDoc;
    try {
      const path = await fileDialogs.save('md 내보내기', `${doc.name}${MD_EXTENSION}`, MARKDOWN_FILTER);
      if (!path) return;
      await pickedFiles.write(path, new TextEncoder().encode(doc.content));
    } catch (error) {
      console.error('md 내보내기 실패:', error);
      this.exportButton.textContent = EXPORT_FAILED_LABEL;
      clearTimeout(this.exportTimer);
      this.exportTimer = setTimeout(() => (this.exportButton.textContent = EXPORT_LABEL), EXPORT_FAILED_MS);
    }
  }
}

/** The window's view: built with the default set, then loaded from the store. */
export async function buildProjectView(root: HTMLElement): Promise<void> {
  await new ProjectView(root).start();
}
