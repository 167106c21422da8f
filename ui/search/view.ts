// The search window: one field, and what it finds grouped by kind as a list the keys
// walk through. Opening a result hands its place to the dock, which brings up the
// window that shows it. The window hides on Escape and when it loses focus, and keeps
// its query for the next time.
import { h } from '../shell/dom';
import { emitEventTo, listenEvent, type SearchPlace } from '../shell/events';
import { searchIcon } from '../shell/icons';
import { isSearchShortcut } from '../shell/shortcuts';
import { windows } from '../shell/platform';
import { FIRST_DRAWN, SearchClient } from './client';
import type { SearchHit, SearchResults } from './index';
import type { Marked } from './matcher';
import type { Kind } from './records';
import './search.css';

const KIND_TITLES: Record<Kind, string> = { memo: '메모', doc: '문서', day: '일정' };
const NOTHING_FOUND = '검색 결과가 없습니다';

/** A listed result and its option, once drawn. */
interface Shown {
  hit: SearchHit;
  option: HTMLElement | null;
}

const logFailure = (prefix: string) => (error: unknown) => console.error(prefix, error);

/** Text with its marked parts in <mark>, every part as a text node. */
function markedText(marked: Marked): (Node | string)[] {
  const parts: (Node | string)[] = [];
  let at = 0;
  for (const { from, to } of marked.marks) {
    if (from < at || to > marked.text.length) continue;
    if (from > at) parts.push(marked.text.slice(at, from));
    parts.push(h('mark', {}, marked.text.slice(from, to)));
    at = to;
  }
  if (at < marked.text.length) parts.push(marked.text.slice(at));
  return parts;
}

class SearchView {
  private readonly input = h('input', {
    class: 'search-input',
    type: 'text',
    role: 'combobox',
    'aria-label': '검색',
    'aria-controls': 'search-results',
    'aria-autocomplete': 'list',
    'aria-expanded': 'false',
    placeholder: '메모, 문서, 일정에서 찾기',
    spellcheck: 'false',
    autocomplete: 'off',
  });
  private readonly list = h('div', {
    class: 'search-results',
    id: 'search-results',
    role: 'listbox',
    'aria-label': '검색 결과',
  });
  private readonly status = h('p', { class: 'search-status', role: 'status' });
  private readonly client = new SearchClient(
    () => this.run(),
    (results) => {
      if (results.query === this.input.value) this.draw(results);
    },
  );
  private hits: Shown[] = [];
  /** Draws the results of the last query not drawn yet. */
  private drawRest: (() => void) | null = null;
  private active = -1;
  /** The results drawn last. */
  private drawn: SearchResults | null = null;

  constructor(root: HTMLElement) {
    root.replaceChildren(
      h(
        'main',
        { class: 'search-card' },
        // The heading names the window for a screen reader; the design shows none.
        h('h1', { class: 'visually-hidden' }, '검색'),
        h('label', { class: 'search-bar' }, searchIcon(18), this.input),
        this.status,
        this.list,
      ),
    );
    this.input.addEventListener('input', () => this.run());
    this.input.addEventListener('keydown', (event) => this.key(event));
    window.addEventListener('blur', () => void this.hide());
    // Shown again: the field takes the keys, the last query ready to be typed over.
    window.addEventListener('focus', () => this.focusField());
    listenEvent('app://window-shown', () => {
      this.focusField();
      // The index tells of every change, so the results drawn last are current: drawn again
      // at once, they are in place by the time the window shows, with no round trip to the index.
      if (this.drawn?.query === this.input.value) this.draw(this.drawn);
      else this.run();
    });
  }

  async start(): Promise<void> {
    this.draw({ query: '', groups: [] });
    this.focusField();
    await this.client.start();
    this.run();
  }

  private focusField(): void {
    this.input.focus();
    this.input.select();
  }

  private async hide(): Promise<void> {
    if (!(await windows.isVisible().catch(() => false))) return;
    await windows.hide().catch(logFailure('검색 창 숨기기 실패:'));
  }

  private run(): void {
    const query = this.input.value;
    void this.client.search(query).then((results) => {
      if (results && results.query === this.input.value) this.draw(results);
    });
  }

  private draw(results: SearchResults): void {
    const keep = this.drawn?.query === results.query ? this.hits[this.active]?.hit.key : undefined;
    this.hits = [];
    // The first results are drawn at once, the rest (out of view) a moment later: a
    // keystroke costs the same however much is found.
    let budget = FIRST_DRAWN;
    const later: (() => void)[] = [];
    const groups = results.groups.map((group) => {
      const titleId = `search-group-${group.kind}`;
      const element = h(
        'div',
        { class: 'search-group', role: 'group', 'aria-labelledby': titleId },
        h('div', { class: 'search-group-title', id: titleId, role: 'presentation' }, KIND_TITLES[group.kind]),
      );
      const more =
        group.more > 0 ? h('div', { class: 'search-more', role: 'presentation' }, `${group.more}개 더 있음`) : null;
      if (more) element.append(more);
      for (const hit of group.hits) {
        const entry: Shown = { hit, option: null };
        const index = this.hits.push(entry) - 1;
        const add = () => element.insertBefore((entry.option = this.option(hit, index)), more);
        if (budget-- > 0) add();
        else later.push(add);
      }
      return element;
    });
    this.drawRest = later.length > 0 ? () => later.forEach((add) => add()) : null;
    if (this.drawRest) setTimeout(() => this.finishDrawing());
    this.list.replaceChildren(...groups);
    this.list.scrollTop = 0;
    this.drawn = results;
    this.list.dataset.query = results.query;
    const blank = results.query.trim() === '';
    this.status.textContent = !blank && this.hits.length === 0 ? NOTHING_FOUND : '';
    this.input.setAttribute('aria-expanded', String(this.hits.length > 0));
    const kept = keep === undefined ? -1 : this.hits.findIndex((entry) => entry.hit.key === keep);
    this.setActive(kept >= 0 ? kept : this.hits.length > 0 ? 0 : -1);
  }

  /** Draws the results left for later, if any are. */
  private finishDrawing(): void {
    const rest = this.drawRest;
    this.drawRest = null;
    rest?.();
  }

  private option(hit: SearchHit, index: number): HTMLElement {
    const title = h('div', { class: 'search-hit-title' }, ...markedText(hit.title));
    if (hit.context) title.append(h('span', { class: 'search-hit-context' }, ...markedText(hit.context)));
    const option = h(
      'div',
      {
        class: 'search-hit',
        id: `search-hit-${index}`,
        role: 'option',
        'aria-selected': 'false',
        'data-kind': hit.kind,
      },
      title,
      h('div', { class: 'search-hit-snippet' }, ...markedText(hit.snippet)),
    );
    // The field keeps the focus while a result is clicked.
    option.addEventListener('mousedown', (event) => event.preventDefault());
    option.addEventListener('click', () => void this.open(index));
    return option;
  }

  private setActive(index: number): void {
    this.hits[this.active]?.option?.setAttribute('aria-selected', 'false');
    this.active = index;
    const entry = this.hits[index];
    if (entry && !entry.option) this.finishDrawing();
    if (!entry?.option) {
      this.input.removeAttribute('aria-activedescendant');
      return;
    }
    entry.option.setAttribute('aria-selected', 'true');
    this.input.setAttribute('aria-activedescendant', entry.option.id);
    entry.option.scrollIntoView({ block: 'nearest' });
  }

  private key(event: KeyboardEvent): void {
    // Keys that finish a syllable belong to the input method.
    if (event.isComposing) return;
    if (isSearchShortcut(event)) {
      event.preventDefault();
      this.focusField();
      return;
    }
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        event.preventDefault();
        if (this.hits.length === 0) return;
        const step = event.key === 'ArrowDown' ? 1 : -1;
        this.setActive(Math.min(Math.max(this.active + step, 0), this.hits.length - 1));
        return;
      }
      case 'Enter':
        event.preventDefault();
        if (this.active >= 0) void this.open(this.active);
        return;
      case 'Escape':
        event.preventDefault();
        void this.hide();
        return;
    }
  }

  private async open(index: number): Promise<void> {
    const entry = this.hits[index];
    if (!entry) return;
    this.setActive(index);
    const place: SearchPlace = entry.hit.place;
    // Out of the way first: the window always stays on top while it shows.
    await windows.hide().catch(logFailure('검색 창 숨기기 실패:'));
    await emitEventTo('main', 'app://open-place', place).catch(logFailure('검색 결과 열기 실패:'));
  }
}

/** Builds the search window and reads what it searches. */
export async function buildSearchView(root: HTMLElement): Promise<void> {
  document.body.style.background = 'transparent';
  await new SearchView(root).start();
}
