// Keys that work the same in every window.
import { emitEventTo } from './events';

/** Ctrl+K, by the key's place, so it works with the keyboard in Korean mode too. */
export function isSearchShortcut(event: KeyboardEvent): boolean {
  return event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey && event.code === 'KeyK';
}

/**
 * Ctrl+K asks the dock for the search window. It is taken before any view sees it (the
 * editor has its own keys); the search window's own field handles it there.
 */
export function installSearchShortcut(doc: Document, label: string): void {
  if (label === 'search') return;
  doc.addEventListener(
    'keydown',
    (event) => {
      if (!isSearchShortcut(event)) return;
      event.preventDefault();
      event.stopPropagation();
      void emitEventTo('main', 'app://open-search', null).catch((error) => console.error('검색 창 열기 실패:', error));
    },
    true,
  );
}
