// The dock window: roster buttons, memo and document pins, collapse to a grip, side
// switch, and the tray icon. Its page is the only one that runs the roster operations.
import Sortable from 'sortablejs';
import { mergeConflictCopies } from '../content/conflict-copies';
import { readConfig, readStore, updateStore, writeConfig } from '../shell/documents';
import { h } from '../shell/dom';
import { invoke } from '../shell/host';
import { emitEvent, listenEvent, type SearchPlace } from '../shell/events';
import { dockRect, type DockSide, type Size } from '../shell/geometry';
import { readableInk } from '../shell/contrast';
import { calendarIcon, folderIcon, pageIcon, searchIcon } from '../shell/icons';
import {
  defaultDockConfig,
  docPinsFrom,
  isDocPinChange,
  isMemoPinChange,
  memoPinsFrom,
  movePin,
  orderPins,
  parseDockConfig,
  PinMap,
  shortLabel,
  unpinMemoTab,
  unpinProjectDoc,
  type DocPin,
  type DockConfig,
  type MemoPin,
} from './dock-model';
import { popupMenu, windows } from '../shell/platform';
import {
  ensureToolWindow,
  hideToolWindow,
  logicalScreenSize,
  placeAllBesideDock,
  preCreateToolWindows,
  ROSTER,
  rosterEntry,
  setDockSide,
  showSearchWindow,
  showToolWindow,
  toggleToolWindow,
  type ToolLabel,
} from '../shell/roster';
import { toolShortcut } from '../shell/shortcuts';
import { createTray } from './tray';

const ROSTER_ICONS: Record<ToolLabel, () => SVGSVGElement> = {
  calendar: () => calendarIcon(),
  memo: () => pageIcon(),
  project: () => folderIcon(),
};

/** Resolves at the next display frame; a frame that never comes (hidden page) does not hold it up. */
function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => resolve());
    setTimeout(resolve, 100);
  });
}

const logFailure = (prefix: string) => (error: unknown) => console.error(prefix, error);

/**
 * A pill's short label as its name: a screen reader says what the pill shows, and the
 * whole title comes after as its description (the tooltip). The ".." of a cut label is
 * left unsaid.
 */
function pillLabel(text: string): (Node | string)[] {
  const label = shortLabel(text);
  if (label === text) return [label];
  return [label.slice(0, -2), h('span', { 'aria-hidden': 'true' }, '..')];
}

/** The screen point of a mouse event, for a native menu opened there. */
const screenPoint = (event: MouseEvent) => ({ x: Math.round(event.screenX), y: Math.round(event.screenY) });

class Dock {
  private config: DockConfig = defaultDockConfig();
  private collapsed = false;
  private readonly memoPins = new PinMap<MemoPin>();
  private readonly docPins = new PinMap<DocPin>();
  private memoColumn: HTMLElement | null = null;
  private docColumn: HTMLElement | null = null;
  private readonly sortables: Sortable[] = [];
  private readonly saveMemoOrder = (order: string[]) => (this.config.memoPinOrder = order);
  private readonly saveDocOrder = (order: string[]) => (this.config.docPinOrder = order);

  constructor(private readonly root: HTMLElement) {}

  /** Everything the dock shows, read at once: its layout and the pins of both stores. */
  async start(): Promise<void> {
    // The screen's size is asked for alongside the documents: placing the dock then waits
    // for no further round trip to the host but its own move and resize.
    const [config, memo, project, screen] = await Promise.all([
      readConfig('dock').catch(logFailure('독 설정 읽기 실패:')),
      readStore('memo').catch(logFailure('메모 고정 읽기 실패:')),
      readStore('project').catch(logFailure('문서 고정 읽기 실패:')),
      logicalScreenSize(),
    ]);
    this.config = parseDockConfig(config);
    setDockSide(this.config.side);
    for (const pin of memoPinsFrom(memo)) this.memoPins.set(pin.tabId, pin);
    for (const pin of docPinsFrom(project)) this.docPins.set(pin.key, pin);
    this.render();
    await this.applyGeometry(screen);
    this.subscribe();
  }

  /** Once the dock is on screen: the tray icon, then the hidden tool windows. */
  async afterShown(): Promise<void> {
    await createTray().catch(logFailure('트레이 아이콘 생성 실패:'));
    await preCreateToolWindows().catch(logFailure('도구 창 미리 만들기 실패:'));
    await this.showRecoveries().catch(logFailure('저장하지 못한 내용 확인 실패:'));
  }

  /**
   * A window whose document the last run could not save comes up, asking to bring it back
   * (each tool window is named after its document).
   */
  private async showRecoveries(): Promise<void> {
    for (const entry of ROSTER) {
      if ((await invoke('read_recovery', { name: entry.label })) !== null) await showToolWindow(entry);
    }
  }

  private subscribe(): void {
    listenEvent('app://open-search', () => void showSearchWindow().catch(logFailure('검색 창 열기 실패:')));
    listenEvent('app://open-tool', (label) => {
      const entry = ROSTER.find((candidate) => candidate.label === label);
      if (entry) void showToolWindow(entry).catch(logFailure('창 열기 실패:'));
    });
    listenEvent('app://open-place', (place) => void this.openPlace(place));
    listenEvent('app://memo-pin-changed', (change) => {
      if (!isMemoPinChange(change)) return;
      const changed = change.pinned
        ? this.memoPins.set(change.tabId, { tabId: change.tabId, title: change.title, color: change.color })
        : this.memoPins.delete(change.tabId);
      // Redrawing would also break off a drag in the column.
      if (changed) this.drawPins();
    });
    listenEvent('app://doc-pin-changed', (change) => {
      if (!isDocPinChange(change)) return;
      const { pinned, ...pin } = change;
      const changed = pinned ? this.docPins.set(change.key, pin) : this.docPins.delete(change.key);
      if (changed) this.drawPins();
    });
    // A document written elsewhere (another computer, through the content folder) or by a
    // window: its pins are read again.
    listenEvent('app://store-changed', (change) => {
      // The windows' own saves announce their pins themselves.
      const outside = change?.by === 'folder' || change?.by === 'restore';
      if (outside && (change.name === 'memo' || change.name === 'project')) void this.reloadPins(change.name);
      if (change?.by === 'folder') void mergeConflictCopies().catch(logFailure('충돌 사본 병합 실패:'));
    });
    void mergeConflictCopies().catch(logFailure('충돌 사본 병합 실패:'));
  }

  private async reloadPins(name: 'memo' | 'project'): Promise<void> {
    const stored = await readStore(name).catch(logFailure(`${name} 고정 다시 읽기 실패:`));
    // A document being replaced reads as nothing for a moment: the pins shown stay.
    if (stored === undefined || stored === null) return;
    const changed =
      name === 'memo'
        ? this.memoPins.replaceAll(memoPinsFrom(stored), (pin) => pin.tabId)
        : this.docPins.replaceAll(docPinsFrom(stored), (pin) => pin.key);
    if (changed) this.drawPins();
  }

  private async applyGeometry(screen?: Size): Promise<void> {
    const rect = dockRect(screen ?? (await logicalScreenSize()), this.config.side, this.collapsed);
    await Promise.all([windows.setPosition(rect.x, rect.y), windows.setSize(rect.width, rect.height)]);
  }

  /** Fades the dock out around a change of its geometry and view. */
  private async fade(change: () => Promise<void>): Promise<void> {
    this.root.style.opacity = '0';
    await nextFrame();
    try {
      await change();
    } finally {
      this.render();
      await nextFrame();
      this.root.style.opacity = '1';
    }
  }

  private render(): void {
    for (const sortable of this.sortables.splice(0)) sortable.destroy();
    this.memoColumn = this.docColumn = null;
    this.root.dataset.side = this.config.side;
    // The heading names the window for a screen reader; the design shows none.
    this.root.replaceChildren(
      h(
        'main',
        { class: 'dock-main' },
        h('h1', { class: 'visually-hidden' }, '독'),
        this.collapsed ? this.grip() : this.panel(),
      ),
    );
    if (!this.collapsed) this.drawPins();
  }

  private grip(): HTMLElement {
    const arrow = this.config.side === 'left' ? '›' : '‹';
    const grip = h(
      'button',
      { class: 'dock-grip', type: 'button', 'aria-label': '독 펼치기', title: '독 펼치기' },
      arrow,
    );
    grip.addEventListener('click', () => void this.expand());
    grip.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      event.stopPropagation();
    });
    return grip;
  }

  private panel(): HTMLElement {
    const buttons = ROSTER.map((entry) => {
      const shortcut = toolShortcut(entry.label);
      const button = h(
        'button',
        {
          class: 'dock-button',
          type: 'button',
          title: `${entry.title} (${shortcut})`,
          'aria-label': entry.title,
          'aria-keyshortcuts': shortcut,
          'data-label': entry.label,
        },
        ROSTER_ICONS[entry.label](),
      );
      button.addEventListener('click', () => void toggleToolWindow(entry).catch(logFailure('창 전환 실패:')));
      return button;
    });
    const search = h(
      'button',
      {
        class: 'dock-button dock-search',
        type: 'button',
        title: '검색 (Ctrl+K)',
        'aria-label': '검색',
        'aria-keyshortcuts': 'Control+K',
        'data-label': 'search',
      },
      searchIcon(),
    );
    search.addEventListener('click', () => void showSearchWindow().catch(logFailure('검색 창 열기 실패:')));
    this.memoColumn = h('div', {
      class: 'dock-pins',
      'data-column': 'memo',
      role: 'group',
      'aria-label': '고정된 메모',
    });
    this.docColumn = h('div', { class: 'dock-pins', 'data-column': 'doc', role: 'group', 'aria-label': '고정된 문서' });
    this.moveByKeys(this.memoColumn, this.saveMemoOrder);
    this.moveByKeys(this.docColumn, this.saveDocOrder);
    const collapse = h(
      'button',
      { class: 'dock-collapse', type: 'button', 'aria-label': '독 줄이기', title: '독 줄이기' },
      this.config.side === 'left' ? '‹' : '›',
    );
    collapse.addEventListener('click', () => void this.collapse());
    collapse.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      event.stopPropagation();
    });

    const panel = h(
      'nav',
      { class: 'dock-panel', 'aria-label': '독' },
      h('div', { class: 'dock-roster' }, search, ...buttons),
      h('hr', { class: 'dock-divider' }),
      this.memoColumn,
      h('hr', { class: 'dock-divider' }),
      this.docColumn,
      collapse,
    );
    panel.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      event.stopPropagation();
      void this.offerSideSwitch(event);
    });
    return panel;
  }

  private drawPins(): void {
    const memoColumn = this.memoColumn;
    const docColumn = this.docColumn;
    if (!memoColumn || !docColumn) return;
    for (const sortable of this.sortables.splice(0)) sortable.destroy();

    const memoPins = orderPins(this.memoPins.values(), (pin) => pin.tabId, this.config.memoPinOrder);
    memoColumn.replaceChildren(...memoPins.map((pin) => this.memoPill(pin)));
    const docPins = orderPins(this.docPins.values(), (pin) => pin.key, this.config.docPinOrder);
    docColumn.replaceChildren(...docPins.map((pin) => this.docPill(pin)));

    this.sortables.push(
      this.sortable(memoColumn, 'memo-pins', this.saveMemoOrder),
      this.sortable(docColumn, 'doc-pins', this.saveDocOrder),
    );
  }

  /** Alt+Up and Alt+Down move the focused pill within its column, as a drag would. */
  private moveByKeys(column: HTMLElement, saveOrder: (order: string[]) => void): void {
    column.addEventListener('keydown', (event) => {
      if (!event.altKey || (event.key !== 'ArrowUp' && event.key !== 'ArrowDown')) return;
      const key = (event.target as HTMLElement).dataset.key;
      if (key === undefined) return;
      event.preventDefault();
      const order = [...column.children].map((pill) => (pill as HTMLElement).dataset.key ?? '');
      const moved = movePin(order, key, event.key === 'ArrowUp' ? -1 : 1);
      if (!moved) return;
      saveOrder(moved);
      void writeConfig('dock', this.config).catch(logFailure('독 설정 저장 실패:'));
      this.drawPins();
      column.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`)?.focus();
    });
  }

  private sortable(column: HTMLElement, group: string, saveOrder: (order: string[]) => void): Sortable {
    const sortable: Sortable = Sortable.create(column, {
      group,
      animation: 150,
      forceFallback: true,
      fallbackOnBody: true,
      fallbackClass: 'pin-dragged',
      ghostClass: 'pin-ghost',
      chosenClass: 'pin-chosen',
      dataIdAttr: 'data-key',
      onEnd: () => {
        saveOrder(sortable.toArray());
        void writeConfig('dock', this.config).catch(logFailure('독 설정 저장 실패:'));
        // Redrawn after the click that may follow this mouse-up has reached its pill.
        setTimeout(() => this.drawPins());
      },
    });
    return sortable;
  }

  private memoPill(pin: MemoPin): HTMLElement {
    const pill = h(
      'button',
      {
        class: 'pin pin-memo',
        type: 'button',
        title: pin.title,
        'data-key': pin.tabId,
      },
      ...pillLabel(pin.title),
    );
    pill.style.background = pin.color;
    pill.style.color = readableInk(pin.color);
    pill.addEventListener('click', () => void this.activateMemo(pin.tabId));
    pill.addEventListener('contextmenu', (event) => void this.offerUnpin(event, () => this.unpinMemo(pin.tabId)));
    return pill;
  }

  private docPill(pin: DocPin): HTMLElement {
    const tooltip = `${pin.projectName} / ${pin.fileName}.md`;
    const pill = h(
      'button',
      {
        class: 'pin pin-doc',
        type: 'button',
        title: tooltip,
        'data-key': pin.key,
      },
      pageIcon(13),
      h('span', {}, ...pillLabel(pin.fileName)),
    );
    pill.addEventListener('click', () => void this.activateDoc(pin));
    pill.addEventListener('contextmenu', (event) => void this.offerUnpin(event, () => this.unpinDoc(pin)));
    return pill;
  }

  private async activateMemo(tabId: string): Promise<void> {
    try {
      await ensureToolWindow(rosterEntry('memo'));
      await emitEvent('app://activate-memo-tab', tabId);
    } catch (error) {
      console.error('메모 열기 실패:', error);
    }
  }

  private async activateDoc(pin: DocPin): Promise<void> {
    try {
      await ensureToolWindow(rosterEntry('project'));
      await emitEvent('app://activate-project-doc', { projectId: pin.projectId, docId: pin.docId });
    } catch (error) {
      console.error('문서 열기 실패:', error);
    }
  }

  /** A search result: its window, brought up at the place the result points to. */
  private async openPlace(place: SearchPlace): Promise<void> {
    try {
      switch (place?.kind) {
        case 'memo':
          await ensureToolWindow(rosterEntry('memo'));
          await emitEvent('app://activate-memo-tab', { tabId: place.tabId, select: place.select });
          return;
        case 'doc':
          await ensureToolWindow(rosterEntry('project'));
          await emitEvent('app://activate-project-doc', {
            projectId: place.projectId,
            docId: place.docId,
            select: place.select,
          });
          return;
        case 'day':
          await ensureToolWindow(rosterEntry('calendar'));
          await emitEvent('app://activate-calendar-day', { dayKey: place.dayKey });
          return;
      }
    } catch (error) {
      console.error('검색 결과 열기 실패:', error);
    }
  }

  private async offerUnpin(event: MouseEvent, unpin: () => Promise<void>): Promise<void> {
    event.preventDefault();
    event.stopPropagation();
    const choice = await popupMenu([{ id: 'unpin-from-dock', text: '독에서 빼기' }], screenPoint(event));
    if (choice === 'unpin-from-dock') await unpin().catch(logFailure('독에서 빼기 실패:'));
  }

  private async unpinMemo(tabId: string): Promise<void> {
    let updated: ReturnType<typeof unpinMemoTab> = null;
    await updateStore('memo', (value) => (updated = unpinMemoTab(value, tabId)));
    if (!updated) return;
    const tab = ((updated as { tabs: unknown[] }).tabs as { id: string; title?: string; color?: string }[]).find(
      (t) => t.id === tabId,
    );
    this.memoPins.delete(tabId);
    this.drawPins();
    // The memo window keeps its own copy; without this its next save would pin the tab again.
    await emitEvent('app://memo-pin-changed', {
      tabId,
      title: tab?.title ?? '',
      color: tab?.color ?? '',
      pinned: false,
    });
  }

  private async unpinDoc(pin: DocPin): Promise<void> {
    const updated = await updateStore('project', (value) => unpinProjectDoc(value, pin.projectId, pin.docId));
    if (!updated) return;
    this.docPins.delete(pin.key);
    this.drawPins();
    await emitEvent('app://doc-pin-changed', { ...pin, pinned: false });
  }

  private async offerSideSwitch(event: MouseEvent): Promise<void> {
    const next: DockSide = this.config.side === 'left' ? 'right' : 'left';
    const text = next === 'right' ? '우측으로 이동' : '좌측으로 이동';
    if ((await popupMenu([{ id: 'switch-dock-side', text }], screenPoint(event))) !== 'switch-dock-side') return;
    const updated = { ...this.config, side: next };
    try {
      await writeConfig('dock', updated);
    } catch (error) {
      console.error('독 위치 저장 실패:', error);
      return;
    }
    this.config = updated;
    setDockSide(next);
    await this.fade(() => this.applyGeometry());
    await placeAllBesideDock().catch(logFailure('도구 창 배치 실패:'));
  }

  private async collapse(): Promise<void> {
    await this.fade(async () => {
      this.collapsed = true;
      await Promise.all(ROSTER.map((entry) => hideToolWindow(entry.label)));
      await this.applyGeometry();
    }).catch(logFailure('독 줄이기 실패:'));
  }

  private async expand(): Promise<void> {
    await this.fade(async () => {
      this.collapsed = false;
      await this.applyGeometry();
    }).catch(logFailure('독 펼치기 실패:'));
  }
}

/**
 * Dock start-up: layout, pins, view, geometry and events; the tray and the tool windows
 * follow once the dock has been drawn, so that nothing holds up its first frame.
 */
export async function buildDock(root: HTMLElement): Promise<void> {
  const dock = new Dock(root);
  await dock.start();
  void nextFrame().then(() => dock.afterShown());
}
