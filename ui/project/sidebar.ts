// The sidebar of the project documents window: project and document rows, their menus
// with the delete confirmation, and the rename field. It draws from the window's state
// and hands every action back to the window.
import { h } from '../shell/dom';
import { folderIcon, pageIcon } from '../shell/icons';
import { focusAmong } from '../shell/roving';
import { deleteDocQuestion, deleteProjectQuestion, MD_EXTENSION, type ProjectSet, type RenameResult } from './model';

/** A project (no `docId`) or one of its documents. */
export interface Item {
  projectId: string;
  docId?: string;
}

export const sameItem = (a: Item | null, b: Item | null) =>
  a !== null && b !== null && a.projectId === b.projectId && a.docId === b.docId;

/** The controls of a row the focus can be on, each marked so it is found again in a new drawing. */
export type FocusPart = 'name' | 'add' | 'more' | 'menu' | 'confirm';

export const focusKey = (item: Item, part: FocusPart) => `${item.projectId}/${item.docId ?? ''}:${part}`;

export interface SidebarState {
  set: ProjectSet;
  folded: Set<string>;
  /** The item whose menu is open; at most one. */
  menu: Item | null;
  /** The open menu shows the delete confirmation instead of its entries. */
  confirming: boolean;
  renaming: Item | null;
}

export interface SidebarActions {
  selectDoc(projectId: string, docId: string): void;
  toggleFold(projectId: string): void;
  addDoc(projectId: string): void;
  addProject(): void;
  toggleMenu(item: Item): void;
  openMenu(item: Item): void;
  closeMenu(): void;
  startRename(item: Item): void;
  /** Checks the typed name; on success the rename is done and the field goes. */
  commitRename(item: Item, typed: string): RenameResult;
  cancelRename(): void;
  togglePin(projectId: string, docId: string): void;
  askDelete(): void;
  confirmDelete(item: Item): void;
}

export function drawSidebar(state: SidebarState, actions: SidebarActions): HTMLElement[] {
  const rows: HTMLElement[] = [];
  for (const project of state.set.projects) {
    const item: Item = { projectId: project.id };
    const folded = state.folded.has(project.id);
    const add = h(
      'button',
      {
        class: 'row-action',
        type: 'button',
        title: '새 문서 추가',
        'aria-label': '새 문서 추가',
        'data-focus': focusKey(item, 'add'),
      },
      '+',
    );
    add.addEventListener('click', (event) => {
      event.stopPropagation();
      actions.addDoc(project.id);
    });
    const name = rowName(item, project.name);
    name.setAttribute('aria-expanded', String(!folded));
    const row = itemRow(state, actions, item, 'project-row', [
      h('span', { class: 'row-caret', 'aria-hidden': 'true' }, folded ? '\u25b8' : '\u25be'),
      folderIcon(16),
      nameOrField(state, actions, item, name),
      h('span', { class: 'row-actions' }, add, moreButton(state, actions, item)),
    ]);
    row.addEventListener('click', () => actions.toggleFold(project.id));
    if (sameItem(state.menu, item)) {
      row.append(
        menu(state, actions, item, deleteProjectQuestion(project), [
          entry('이름 변경', () => actions.startRename(item)),
          entry('삭제', () => actions.askDelete(), { danger: true, disabled: !state.set.canDeleteProject() }),
        ]),
      );
    }
    rows.push(row);
    if (folded) continue;

    const docRows = project.docs.map((doc) => {
      const docItem: Item = { projectId: project.id, docId: doc.id };
      const current = state.set.isCurrent(project.id, doc.id);
      const name = rowName(docItem, doc.name, h('span', { class: 'ext' }, MD_EXTENSION));
      if (current) name.setAttribute('aria-current', 'true');
      const docRow = itemRow(state, actions, docItem, current ? 'doc-row current' : 'doc-row', [
        pageIcon(15),
        nameOrField(state, actions, docItem, name),
        h('span', { class: 'row-actions' }, moreButton(state, actions, docItem)),
      ]);
      docRow.addEventListener('click', () => actions.selectDoc(project.id, doc.id));
      if (sameItem(state.menu, docItem)) {
        docRow.append(
          menu(state, actions, docItem, deleteDocQuestion(doc), [
            entry('이름 변경', () => actions.startRename(docItem)),
            entry(doc.pinned ? '독에서 빼기' : '독에 올리기', () => actions.togglePin(project.id, doc.id)),
            entry('삭제', () => actions.askDelete(), { danger: true, disabled: !state.set.canDeleteDoc(project.id) }),
          ]),
        );
      }
      return docRow;
    });
    rows.push(h('div', { class: 'doc-list', role: 'group', 'aria-label': project.name }, ...docRows));
  }
  const addProject = h('button', { class: 'add-project', type: 'button' }, '+ 새 프로젝트');
  addProject.addEventListener('click', () => actions.addProject());
  rows.push(addProject);
  return rows;
}

function itemRow(
  state: SidebarState,
  actions: SidebarActions,
  item: Item,
  className: string,
  children: (Node | string)[],
): HTMLElement {
  const open = sameItem(state.menu, item);
  const row = h('div', { class: open ? `${className} row menu-open` : `${className} row` });
  row.append(...children);
  // The context-menu key and Shift+F10 on the focused name open the menu as a right click does.
  row.addEventListener('contextmenu', (event) => {
    // The rename field keeps the text-field menu of the page.
    if ((event.target as Element).closest('input')) return;
    event.preventDefault();
    event.stopPropagation();
    actions.openMenu(item);
  });
  return row;
}

/**
 * The row's name: the one control of the row the Tab key stops at first; Enter and Space on it
 * do what a click on the row does. The row's buttons show while the focus is in the row.
 */
function rowName(item: Item, ...children: (Node | string)[]): HTMLElement {
  const name = h('span', { class: 'row-name', role: 'button', tabindex: 0, 'data-focus': focusKey(item, 'name') });
  name.append(...children);
  name.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    name.click();
  });
  return name;
}

function moreButton(state: SidebarState, actions: SidebarActions, item: Item): HTMLElement {
  const more = h(
    'button',
    {
      class: 'row-action row-more',
      type: 'button',
      title: '더보기',
      'aria-label': '더보기',
      'aria-haspopup': 'menu',
      'aria-expanded': String(sameItem(state.menu, item)),
      'data-focus': focusKey(item, 'more'),
    },
    '\u22ef',
  );
  more.addEventListener('click', (event) => {
    event.stopPropagation();
    actions.toggleMenu(item);
  });
  return more;
}

interface EntryOptions {
  danger?: boolean;
  disabled?: boolean;
}

function entry(text: string, run: () => void, { danger = false, disabled = false }: EntryOptions = {}): HTMLElement {
  const button = h(
    'button',
    { class: danger ? 'menu-entry danger' : 'menu-entry', type: 'button', role: 'menuitem', disabled },
    text,
  );
  button.addEventListener('click', (event) => {
    event.stopPropagation();
    run();
  });
  return button;
}

function menu(
  state: SidebarState,
  actions: SidebarActions,
  item: Item,
  question: string,
  entries: HTMLElement[],
): HTMLElement {
  const box = h('div', { class: 'row-menu', role: 'menu' });
  // Clicks inside the menu are its own; they neither select nor fold the row under it.
  box.addEventListener('click', (event) => event.stopPropagation());
  if (!state.confirming) {
    entries.find((entry) => !(entry as HTMLButtonElement).disabled)?.setAttribute('data-focus', focusKey(item, 'menu'));
    box.append(...entries);
    // Up and Down go through the entries, as in any menu.
    box.addEventListener('keydown', (event) => {
      focusAmong(
        entries.filter((entry) => !(entry as HTMLButtonElement).disabled),
        event,
        'vertical',
        false,
      );
    });
    return box;
  }
  const yes = h('button', { class: 'confirm-yes', type: 'button' }, '예');
  yes.addEventListener('click', () => actions.confirmDelete(item));
  // The question opens on "아니오": Enter right after asking deletes nothing.
  const no = h('button', { class: 'confirm-no', type: 'button', 'data-focus': focusKey(item, 'confirm') }, '아니오');
  no.addEventListener('click', () => actions.closeMenu());
  box.setAttribute('role', 'alertdialog');
  const text = h('p', { class: 'confirm-text', id: `confirm-${focusKey(item, 'confirm')}` }, question);
  box.setAttribute('aria-describedby', text.id);
  box.setAttribute('aria-label', '삭제 확인');
  box.append(text, h('div', { class: 'confirm-buttons' }, yes, no));
  return box;
}

/** The item's name, or the rename field in its place while it is being renamed. */
function nameOrField(state: SidebarState, actions: SidebarActions, item: Item, name: HTMLElement): HTMLElement {
  if (!sameItem(state.renaming, item)) return name;
  const current = item.docId
    ? state.set.doc(item.projectId, item.docId)?.name
    : state.set.project(item.projectId)?.name;
  const input = h('input', { class: 'rename-input', type: 'text', 'aria-label': '새 이름', value: current ?? '' });
  const error = h('div', { class: 'rename-error', role: 'alert', hidden: true });
  let finished = false;
  input.addEventListener('click', (event) => event.stopPropagation());
  input.addEventListener('keydown', (event) => {
    event.stopPropagation();
    if (finished) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      finished = true;
      actions.cancelRename();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const result = actions.commitRename(item, input.value);
      if (result.ok) {
        finished = true;
      } else {
        error.textContent = result.message;
        error.hidden = false;
      }
    }
  });
  input.addEventListener('blur', () => {
    if (finished) return;
    finished = true;
    actions.cancelRename();
  });
  // Focused and selected once it is in the page.
  queueMicrotask(() => {
    input.focus();
    input.select();
  });
  return h('span', { class: 'rename-field' }, input, error);
}
