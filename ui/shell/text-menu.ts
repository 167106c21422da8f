// The in-page menu for text fields: cut, copy, paste and select all. It replaces the
// platform's own context menu, which is suppressed everywhere in the page.
import { h } from './dom';
import { platform } from './host';
import { focusAmong } from './roving';

type TextField = HTMLInputElement | HTMLTextAreaElement;
type Editable = TextField | HTMLElement;

let openMenu: HTMLElement | null = null;
/** Set by the menu key (or Shift+F10) for the context menu event it brings. */
let openedByKeyboard = false;

/**
 * An editor that draws only part of its text (the lines in view) cannot have its whole
 * text selected or replaced through the page's selection: it pastes and selects all itself.
 */
export interface OwnTextCommands {
  paste(text: string): void;
  selectAll(): void;
}

const ownCommands = new WeakMap<Element, OwnTextCommands>();

/** Lets the editable region `region` paste and select all by its own commands. */
export function setOwnTextCommands(region: HTMLElement, commands: OwnTextCommands): void {
  ownCommands.set(region, commands);
}

function closeMenu(): void {
  openMenu?.remove();
  openMenu = null;
}

function editableAt(target: EventTarget | null): Editable | null {
  if (!(target instanceof Element)) return null;
  const field = target.closest('input, textarea');
  if (field) return field as TextField;
  const region = target.closest('[contenteditable]');
  return region instanceof HTMLElement && region.isContentEditable ? region : null;
}

const isField = (element: Editable): element is TextField =>
  element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement;

/** Inserts pasted text into a field as typing would, so its own input handling runs. */
export function insertIntoField(field: TextField, text: string): void {
  field.focus();
  let start: number | null = null;
  let end: number | null = null;
  try {
    start = field.selectionStart;
    end = field.selectionEnd;
  } catch {
    // Some input types (email, number) report no selection.
  }
  if (start === null || end === null) {
    field.value += text;
  } else {
    field.value = field.value.slice(0, start) + text + field.value.slice(end);
    field.setSelectionRange(start + text.length, start + text.length);
  }
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

async function paste(target: Editable): Promise<void> {
  let text: string;
  try {
    text = await platform<string>('clipboard_read_text');
  } catch {
    return;
  }
  const own = ownCommands.get(target);
  if (own) {
    target.focus();
    own.paste(text);
  } else if (isField(target)) {
    insertIntoField(target, text);
  } else {
    target.focus();
    document.execCommand('insertText', false, text);
  }
}

function selectAll(target: Editable): void {
  target.focus();
  const own = ownCommands.get(target);
  if (own) {
    own.selectAll();
  } else if (isField(target)) {
    target.select();
  } else {
    window.getSelection()?.selectAllChildren(target);
  }
}

/**
 * Keys in the open menu: Up and Down (around), Home and End move among its items;
 * Escape and Tab close it, the focus back in the field.
 */
function menuKey(event: KeyboardEvent, menu: HTMLElement, target: Editable): void {
  if (focusAmong([...menu.querySelectorAll<HTMLElement>('.text-menu-item')], event, 'vertical')) return;
  if (event.key === 'Escape' || event.key === 'Tab') {
    event.preventDefault();
    closeMenu();
    target.focus();
  }
}

function show(doc: Document, target: Editable, x: number, y: number): void {
  closeMenu();
  const item = (text: string, act: () => void | Promise<void>) => {
    const button = h('button', { type: 'button', class: 'text-menu-item', role: 'menuitem', tabindex: '-1' }, text);
    button.addEventListener('click', () => {
      closeMenu();
      void act();
    });
    return button;
  };
  const menu = h(
    'div',
    { class: 'text-menu', role: 'menu' },
    item('잘라내기', () => {
      target.focus();
      doc.execCommand('cut');
    }),
    item('복사', () => {
      target.focus();
      doc.execCommand('copy');
    }),
    item('붙여넣기', () => paste(target)),
    item('모두 선택', () => selectAll(target)),
  );
  menu.style.left = `${x}px`;
  menu.style.top = `${y}px`;
  // Pressing on the menu must not take focus or the selection away from the field.
  menu.addEventListener('mousedown', (event) => event.preventDefault());
  menu.addEventListener('keydown', (event) => menuKey(event, menu, target));
  // In the field's landmark, where a screen reader finds it with the field.
  (target.closest('main') ?? doc.body).append(menu);
  openMenu = menu;
  // Opened from the keyboard, the menu takes the keys; from the mouse, the field keeps them.
  if (openedByKeyboard) menu.querySelector<HTMLElement>('.text-menu-item')?.focus();
  openedByKeyboard = false;
  // The next click or right-click anywhere closes it, once.
  setTimeout(() => {
    const closeOnce = () => {
      doc.removeEventListener('click', closeOnce, true);
      doc.removeEventListener('contextmenu', closeOnce, true);
      if (openMenu === menu) closeMenu();
    };
    doc.addEventListener('click', closeOnce, true);
    doc.addEventListener('contextmenu', closeOnce, true);
  });
}

export function installTextFieldMenu(doc: Document): void {
  doc.addEventListener(
    'keydown',
    (event) => {
      openedByKeyboard = event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10');
      // Escape in the field closes the menu first, before the field or its window hear it.
      if (event.key === 'Escape' && openMenu && !openMenu.contains(event.target as Node)) {
        event.preventDefault();
        event.stopPropagation();
        closeMenu();
      }
    },
    true,
  );
  doc.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    const target = editableAt(event.target);
    if (!target) {
      openedByKeyboard = false;
      return;
    }
    if (openedByKeyboard) {
      // Under the field's top left corner, not wherever the pointer happens to be.
      const box = target.getBoundingClientRect();
      show(doc, target, box.left, box.top + Math.min(box.height, 24));
    } else {
      show(doc, target, event.clientX, event.clientY);
    }
  });
}
