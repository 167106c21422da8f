// The memo window: a strip of coloured tabs over one text panel, autosaved into the
// store document `memo`. Rules live in ./model; this file builds DOM and wires events.
import { debounce } from '../shell/debounce';
import { replaceKeepingCaret } from '../content/caret';
import { h } from '../shell/dom';
import { emitEvent, listenEvent, type TextRange } from '../shell/events';
import { isMemoPinChange } from '../dock/dock-model';
import { buildFrame } from '../shell/frame';
import { pushpinIcon } from '../shell/icons';
import { windows } from '../shell/platform';
import { rosterEntry } from '../shell/roster';
import { offerRecovery, sayTrouble } from '../content/save-trouble';
import { StoredDocument } from '../content/stored-document';
import { shownRange } from '../shell/text-range';
import { activation, MemoBook, pinChangeOf, stripKeyTarget, tabsFromDocument, type MemoTab } from './model';
import './memo.css';

const logFailure = (prefix: string) => (error: unknown) => console.error(prefix, error);

const SAVED_HINT = '입력하면 자동 저장';
const HELD_HINT = '메모를 불러오지 못해 저장하지 않고 있습니다';
const MEMO_PANEL_ID = 'memo-panel';

class MemoView {
  private readonly book = new MemoBook();
  private readonly strip: HTMLElement;
  private readonly panel: HTMLElement;
  private readonly panelTitle: HTMLElement;
  private readonly text: HTMLTextAreaElement;
  private readonly pinToggle: HTMLButtonElement;
  private readonly footer: HTMLElement;
  private readonly body: HTMLElement;
  private readonly hint: HTMLElement;
  private readonly colorInput: HTMLInputElement;
  /** The tab whose colour the picker is changing. */
  private colorTabId: string | null = null;
  /** Commits the rename in progress, if any, before a redraw takes its field away. */
  private commitRename: (() => void) | null = null;
  private readonly saveSoon = debounce(() => this.save());
  private readonly stored = new StoredDocument('memo');

  constructor(root: HTMLElement) {
    const frame = buildFrame(root, rosterEntry('memo').title);

    // Its text says what pressing it does, so it carries no pressed state besides.
    this.pinToggle = h('button', { class: 'frame-pill memo-pin-toggle', type: 'button' });
    this.pinToggle.addEventListener('click', () => this.togglePin());
    frame.actions.append(this.pinToggle);

    this.strip = h('div', { class: 'memo-strip' });
    // A vertical wheel moves the strip sideways, and nothing else.
    this.strip.addEventListener(
      'wheel',
      (event) => {
        if (event.deltaY === 0 || Math.abs(event.deltaX) > Math.abs(event.deltaY)) return;
        event.preventDefault();
        this.strip.scrollLeft += event.deltaY;
      },
      { passive: false },
    );

    this.panelTitle = h('h2', { class: 'memo-title', title: '두 번 눌러 이름 바꾸기' });
    this.panelTitle.addEventListener('dblclick', () => this.startRename(this.book.activeId, this.panelTitle));
    this.text = h('textarea', { class: 'memo-text', spellcheck: 'false' });
    this.text.addEventListener('input', () => {
      this.book.type(this.text.value);
      this.saveSoon();
    });

    // One hidden picker for every tab: the system's colour dialog opens from it.
    this.colorInput = h('input', { class: 'memo-color-input', type: 'color', tabindex: '-1', 'aria-hidden': 'true' });
    this.colorInput.addEventListener('input', () => this.pickColor());
    this.colorInput.addEventListener('change', () => this.pickColor());

    // Said aloud when it changes: saving held back is news a person needs to hear.
    this.hint = h('span', { class: 'memo-hint', role: 'status' }, SAVED_HINT);
    this.footer = h(
      'footer',
      { class: 'memo-footer' },
      h('span', { class: 'memo-check', 'aria-hidden': 'true' }, '✓'),
      this.hint,
    );
    this.panel = h('section', { class: 'memo-panel', role: 'tabpanel', id: MEMO_PANEL_ID }, this.panelTitle, this.text);
    frame.body.classList.add('memo-body');
    frame.body.append(this.strip, this.panel, this.footer, this.colorInput);
    this.body = frame.body;
    // Under the text: a save the disk refused, until one lands.
    sayTrouble(this.stored, '메모', (words) => {
      this.hint.textContent = words ?? (this.book.canSave ? SAVED_HINT : HELD_HINT);
      this.footer.classList.toggle('failing', words !== null);
    });
  }

  async start(): Promise<void> {
    this.draw();
    listenEvent('app://activate-memo-tab', (ref) => {
      const target = typeof ref === 'string' ? { tabId: ref } : ref;
      if (typeof target?.tabId !== 'string') return;
      void this.activate(target.tabId, target.select).catch(logFailure('메모 탭 열기 실패:'));
    });
    listenEvent('app://memo-pin-changed', (change) => {
      if (isMemoPinChange(change) && this.book.heardPinChange(change)) this.drawPinToggle();
    });
    await this.load();
    listenEvent('app://window-shown', () => void this.load());
    // Written elsewhere (another computer, another window): merged into what is shown.
    listenEvent('app://store-changed', (change) => {
      if (change?.name !== 'memo' || change.by === 'memo' || !this.book.canSave || !this.stored.known) return;
      void this.stored
        .takeChange(
          () => this.book.document(),
          (merged) => this.adopt(merged),
        )
        .catch(logFailure('메모 병합 실패:'));
    });
  }

  /** A merged document replaces the working copy; the caret and the scroll stay where they were. */
  private adopt(merged: unknown): void {
    const before = this.book.document();
    this.book.adopt(tabsFromDocument(merged).tabs);
    // A title being renamed is committed by its own field; redrawing now would take it away.
    if (!this.commitRename) this.drawStrip();
    const tab = this.book.active;
    this.panelTitle.textContent = tab.title;
    this.text.setAttribute('aria-label', tab.title);
    replaceKeepingCaret(this.text, tab.content);
    this.drawPinToggle();
    const wasPinned = new Map(before.tabs.map((t) => [t.id, t.pinned]));
    for (const t of this.book.tabs) if (t.pinned !== (wasPinned.get(t.id) ?? false)) this.announce(t);
  }

  private async load(): Promise<void> {
    // Text typed just before the window was hidden is written before the stored copy
    // is read back, or the reload would put the older text over it.
    await this.saveSoon.flush();
    // While saves fail the window holds the only copy of what was typed: it is tried
    // again, never read over.
    if (this.stored.failing !== null) {
      void this.save();
      return;
    }
    let read: { ok: true; value: unknown } | { ok: false };
    try {
      read = { ok: true, value: await this.stored.read() };
    } catch (error) {
      console.error('메모 읽기 실패:', error);
      read = { ok: false };
    }
    const { save, announce } = this.book.loaded(read);
    this.hint.textContent = this.book.canSave ? SAVED_HINT : HELD_HINT;
    this.footer.classList.toggle('held', !this.book.canSave);
    if (!read.ok) return;
    if (save) void this.save();
    this.draw();
    for (const tab of announce) this.announce(tab);
    if (this.book.canSave) {
      void offerRecovery(
        this.stored,
        this.body,
        () => this.book.document(),
        (merged) => this.adopt(merged),
      );
    }
  }

  private save(): Promise<void> {
    if (!this.book.canSave) return Promise.resolve();
    return this.stored
      .save(
        () => this.book.document(),
        (merged) => this.adopt(merged),
      )
      .catch(logFailure('메모 저장 실패:'));
  }

  private announce(tab: MemoTab, pinned = tab.pinned): void {
    void emitEvent('app://memo-pin-changed', pinChangeOf(tab, pinned)).catch((error) => {
      if (!pinned) this.book.unpinNotSent(tab.id);
      console.error('독 고정 알림 실패:', error);
    });
  }

  /** A change to a tab's title or colour reaches the dock only when the tab is pinned there. */
  private changed(tab: MemoTab): void {
    void this.save();
    this.draw();
    if (tab.pinned) this.announce(tab);
  }

  private draw(): void {
    this.commitRename?.();
    this.drawStrip();
    this.drawPanel();
    this.revealActive();
  }

  private drawStrip(): void {
    // A redraw replaces the strip's controls: the focus goes back to the same control of
    // the same tab (a removed tab's to the active tab).
    const focused = this.strip.contains(document.activeElement) ? (document.activeElement as HTMLElement) : null;
    const focusedPart = focused?.dataset.part;
    const focusedId = focused?.closest<HTMLElement>('.memo-tab')?.dataset.id;
    const single = this.book.tabs.length <= 1;
    const items = this.book.tabs.map((tab, index) => {
      const dot = h('button', {
        class: 'memo-dot',
        type: 'button',
        title: '색상 선택',
        'aria-label': '색상 선택',
        'data-part': 'color',
      });
      dot.style.setProperty('--tab-color', tab.color);
      dot.addEventListener('click', (event) => {
        event.stopPropagation();
        this.openColorPicker(tab.id);
      });
      const title = h('span', { class: 'memo-tab-title' }, tab.title);
      // The tab itself holds only its title; its buttons sit beside it, outside the
      // element a screen reader announces as the tab.
      const tabElement = h(
        'div',
        {
          class: 'memo-tab-name',
          role: 'tab',
          id: `memo-tab-${index}`,
          'aria-controls': MEMO_PANEL_ID,
          'data-part': 'tab',
          title: tab.title,
        },
        title,
      );
      const remove = h(
        'button',
        {
          class: 'memo-tab-delete',
          type: 'button',
          'aria-label': '탭 삭제',
          title: '탭 삭제',
          'data-part': 'delete',
          disabled: single,
          'aria-hidden': single ? 'true' : null,
        },
        '×',
      );
      remove.addEventListener('click', (event) => {
        event.stopPropagation();
        this.remove(tab.id);
      });
      const item = h('div', { class: 'memo-tab', 'data-id': tab.id }, dot, tabElement, remove);
      item.addEventListener('click', () => this.select(tab.id));
      item.addEventListener('dblclick', (event) => {
        if ((event.target as Element).closest('button')) return;
        this.startRename(tab.id, tabElement);
      });
      tabElement.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          this.select(tab.id);
        } else if (event.key === 'F2') {
          event.preventDefault();
          this.startRename(tab.id, tabElement);
        } else {
          const target = stripKeyTarget(event.key, index, this.book.tabs.length);
          if (target === null) return;
          event.preventDefault();
          // Focus and selection move together: the panel shows the tab the focus is on.
          this.select(this.book.tabs[target].id);
          this.focusStrip(this.book.tabs[target].id, 'tab');
        }
      });
      return item;
    });
    const add = h('button', { class: 'memo-add', type: 'button', 'aria-label': '탭 추가', title: '탭 추가' }, '+');
    add.addEventListener('click', () => this.add());
    // The tabs' list for assistive technology: it owns the tab elements, which the
    // strip lays out among their buttons.
    const tablist = h('div', {
      class: 'memo-tablist',
      role: 'tablist',
      'aria-label': '메모 탭',
      'aria-owns': this.book.tabs.map((_, index) => `memo-tab-${index}`).join(' '),
    });
    this.strip.replaceChildren(tablist, ...items, add);
    this.markActive();
    if (focused && focusedPart) {
      const id = this.book.find(focusedId ?? '') ? focusedId! : this.book.activeId;
      this.focusStrip(id, focusedPart === 'delete' && single ? 'tab' : focusedPart);
    } else if (focused) {
      add.focus();
    }
  }

  private focusStrip(tabId: string, part: string): void {
    this.strip.querySelector<HTMLElement>(`.memo-tab[data-id="${CSS.escape(tabId)}"] [data-part="${part}"]`)?.focus();
  }

  private revealActive(): void {
    this.strip.querySelector('.memo-tab.active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  /**
   * Selection changes only classes and attributes, so a double-click's second click finds
   * the same tab. The strip is one stop of the Tab key: the active tab and its buttons.
   */
  private markActive(): void {
    for (const item of this.strip.querySelectorAll<HTMLElement>('.memo-tab')) {
      const active = item.dataset.id === this.book.activeId;
      item.classList.toggle('active', active);
      const tab = item.querySelector<HTMLElement>('[role="tab"]')!;
      tab.setAttribute('aria-selected', String(active));
      for (const control of item.querySelectorAll<HTMLElement>('[data-part]')) {
        control.tabIndex = active ? 0 : -1;
      }
      if (active) this.panel.setAttribute('aria-labelledby', tab.id);
    }
  }

  private drawPanel(): void {
    const tab = this.book.active;
    this.panelTitle.textContent = tab.title;
    this.text.setAttribute('aria-label', tab.title);
    // Assigning the same text would still move the caret to the end.
    if (this.text.value !== tab.content) this.text.value = tab.content;
    this.drawPinToggle();
  }

  private drawPinToggle(): void {
    const pinned = this.book.active.pinned;
    const text = pinned ? '독에서 빼기' : '독에 올리기';
    this.pinToggle.replaceChildren(pushpinIcon(), text);
    this.pinToggle.title = text;
    this.pinToggle.classList.toggle('active', pinned);
  }

  private select(id: string): void {
    this.commitRename?.();
    if (!this.book.select(id)) return;
    this.markActive();
    this.drawPanel();
  }

  /**
   * Replaces a title by a one-line field; leaving the field commits it, Escape leaves the
   * title as it was. After Enter or Escape the focus goes back: to the tab, or from the
   * panel's title to the text.
   */
  private startRename(id: string, shown: HTMLElement): void {
    const tab = this.book.find(id);
    if (!tab || this.commitRename) return;
    const field = h('input', { class: 'memo-rename', type: 'text', 'aria-label': '탭 이름', value: tab.title });
    if (shown === this.panelTitle) field.classList.add('memo-rename-title');
    let ending: 'keep' | 'cancel' | null = null;
    const commit = () => {
      if (this.commitRename !== commit) return;
      this.commitRename = null;
      field.remove();
      shown.hidden = false;
      const renamed = ending === 'cancel' ? null : this.book.rename(id, field.value);
      if (renamed) this.changed(renamed);
      if (!ending) return;
      if (shown === this.panelTitle) this.text.focus();
      else this.focusStrip(id, 'tab');
    };
    this.commitRename = commit;
    field.addEventListener('keydown', (event) => {
      event.stopPropagation();
      if (event.isComposing || (event.key !== 'Enter' && event.key !== 'Escape')) return;
      event.preventDefault();
      ending = event.key === 'Enter' ? 'keep' : 'cancel';
      field.blur();
    });
    field.addEventListener('click', (event) => event.stopPropagation());
    field.addEventListener('dblclick', (event) => event.stopPropagation());
    field.addEventListener('blur', commit);
    shown.hidden = true;
    shown.after(field);
    field.focus();
    field.select();
  }

  private openColorPicker(id: string): void {
    const tab = this.book.find(id);
    if (!tab) return;
    this.colorTabId = id;
    this.colorInput.value = tab.color;
    this.colorInput.click();
  }

  private pickColor(): void {
    if (!this.colorTabId) return;
    const tab = this.book.setColor(this.colorTabId, this.colorInput.value);
    if (tab) this.changed(tab);
  }

  private remove(id: string): void {
    const removed = this.book.remove(id);
    if (!removed) return;
    void this.save();
    this.draw();
    if (removed.pinned) this.announce(removed, false);
  }

  private add(): void {
    this.book.add(Date.now());
    void this.save();
    this.draw();
    // The new tab is the last one: show it together with the add button after it.
    this.strip.scrollLeft = this.strip.scrollWidth;
    this.text.focus();
  }

  private togglePin(): void {
    const tab = this.book.togglePin();
    void this.save();
    this.drawPinToggle();
    this.announce(tab);
  }

  /** A pin toggles the window; a search result (`select`) always shows it, the match selected. */
  private async activate(id: string, select?: TextRange): Promise<void> {
    const visible = await windows.isVisible().catch(() => false);
    const decided = activation(this.book.tabs, this.book.activeId, id, visible);
    if (decided === 'ignore') return;
    if (decided === 'hide' && !select) {
      await windows.hide();
      return;
    }
    this.select(id);
    this.revealActive();
    await windows.show();
    await windows.setFocus();
    if (select) this.selectText(select);
  }

  /** Selects part of the text and scrolls it into the middle of the text area. */
  private selectText(range: TextRange): void {
    const { from, to } = shownRange(this.book.active.content, range);
    this.text.focus();
    this.text.setSelectionRange(from, to);
    this.text.scrollTop = textHeightBefore(this.text, from) - this.text.clientHeight / 2;
  }
}

/**
 * How far down a text area the line holding `offset` lies: a hidden copy with the same
 * width and type, holding the text up to there, is measured (a text area tells only its
 * whole height).
 */
function textHeightBefore(area: HTMLTextAreaElement, offset: number): number {
  const style = getComputedStyle(area);
  const copy = h('div', { 'aria-hidden': 'true' }, area.value.slice(0, offset), '\u200b');
  for (const name of ['font', 'letterSpacing', 'wordSpacing', 'lineHeight', 'padding', 'tabSize'] as const) {
    copy.style[name] = style[name];
  }
  const inner = area.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  Object.assign(copy.style, {
    position: 'absolute',
    visibility: 'hidden',
    boxSizing: 'content-box',
    border: '0',
    width: `${inner}px`,
    whiteSpace: 'pre-wrap',
    overflowWrap: 'break-word',
  });
  document.body.append(copy);
  const height = copy.offsetHeight;
  copy.remove();
  return height;
}

/** Builds the memo window and waits for its first load. */
export async function buildMemoView(root: HTMLElement): Promise<void> {
  document.body.style.background = 'transparent';
  await new MemoView(root).start();
}
