// Keys that work the same in every window. Each is matched by the key's place, so it
// works with the keyboard in Korean mode too.
import { emitEventTo } from './events';
import { ROSTER, type ToolLabel } from './roster';

const noOtherModifier = (event: KeyboardEvent, held: 'ctrlKey' | 'altKey') =>
  (['ctrlKey', 'altKey', 'shiftKey', 'metaKey'] as const).every((key) => event[key] === (key === held));

/** Ctrl+K: the search window. */
export function isSearchShortcut(event: KeyboardEvent): boolean {
  return noOtherModifier(event, 'ctrlKey') && event.code === 'KeyK';
}

/** Alt+1, Alt+2, …: the tool windows in the order of the dock's buttons. */
export const toolShortcut = (label: ToolLabel) => `Alt+${ROSTER.findIndex((entry) => entry.label === label) + 1}`;

/** The tool window a key asks for, or null. */
export function toolOfShortcut(event: KeyboardEvent): ToolLabel | null {
  if (!noOtherModifier(event, 'altKey')) return null;
  const digit = /^Digit([1-9])$/.exec(event.code);
  return digit ? (ROSTER[Number(digit[1]) - 1]?.label ?? null) : null;
}

const asked = (what: string) => (error: unknown) => console.error(`${what} 열기 실패:`, error);

/**
 * Ctrl+K asks the dock for the search window, Alt+N for a tool window. They are taken
 * before any view sees them (the editor has its own keys); the search window's own field
 * handles Ctrl+K there.
 */
export function installShortcuts(doc: Document, label: string): void {
  doc.addEventListener(
    'keydown',
    (event) => {
      const tool = toolOfShortcut(event);
      if (tool) {
        event.preventDefault();
        event.stopPropagation();
        void emitEventTo('main', 'app://open-tool', tool).catch(asked('창'));
      } else if (label !== 'search' && isSearchShortcut(event)) {
        event.preventDefault();
        event.stopPropagation();
        void emitEventTo('main', 'app://open-search', null).catch(asked('검색 창'));
      }
    },
    true,
  );
}
