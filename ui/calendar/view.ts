// The calendar window: loads the `calendar` document, draws the month and the selected
// day, and saves the whole document after every change.
import { offerRecovery, sayTrouble } from '../content/save-trouble';
import { StoredDocument } from '../content/stored-document';
import { h } from '../shell/dom';
import { listenEvent } from '../shell/events';
import { buildFrame } from '../shell/frame';
import { windows } from '../shell/platform';
import { rosterEntry } from '../shell/roster';
import {
  addItem,
  editItem,
  itemFieldsOf,
  removeItem,
  renamedText,
  renameItem,
  type DayMapChange,
  type EditorFields,
} from './edits';
import { buildItemEditor, type ItemEditor } from './editor';
import { createCalendarLink, type CalendarLink, type LinkServices } from './google/link';
import { buildMonthGrid, type MonthGrid } from './grid';
import {
  allSpans,
  dayKeyToIso,
  dayMapFromDocument,
  dayMapToDocument,
  isoDateOf,
  newItemId,
  nowStamp,
  parseDayKey,
  parseIsoDate,
  shiftMonth,
  type DayItem,
  type DayMap,
  type Span,
} from './model';
import { buildDayPanel, type DayPanel } from './panel';
import { buildReminderSettings, hostReminderSettings } from './reminder-settings';
import './calendar.css';

const DOCUMENT = 'calendar';
const WHEEL_LOCK_MS = 300;

const logFailure = (prefix: string) => (error: unknown) => console.error(prefix, error);

/**
 * The document on disk and the window's working copy of it. A write that finds the file
 * changed merges it in first: `merge` gives the working copy as it is then, and takes the
 * merged document back.
 */
export interface CalendarStore {
  read(): Promise<unknown>;
  write(document: Record<string, DayItem[]>, merge?: MergeHooks): Promise<void>;
  /** A change written elsewhere, merged into the working copy. */
  takeChange?(merge: MergeHooks): Promise<void>;
  /** Tells `show` in words a save the disk refuses, and null once one lands. */
  sayTrouble?(show: (words: string | null) => void): void;
  /** Whether saves are failing: the window then holds the only copy of its changes. */
  failing?(): boolean;
  /** Offers back, at the top of `place`, what an earlier run could not save. */
  offerRecovery?(place: HTMLElement, merge: MergeHooks): Promise<void>;
}

export interface MergeHooks {
  current(): Record<string, DayItem[]>;
  adopt(merged: unknown): void;
}

function hostStore(): CalendarStore {
  const stored = new StoredDocument(DOCUMENT);
  return {
    read: () => stored.read(),
    write: (document, merge) =>
      stored.save(
        () => merge?.current() ?? document,
        (merged) => merge?.adopt(merged),
      ),
    takeChange: (merge) =>
      stored.known
        ? stored.takeChange(
            () => merge.current(),
            (merged) => merge.adopt(merged),
          )
        : Promise.resolve(),
    sayTrouble: (show) => sayTrouble(stored, '캘린더', show),
    failing: () => stored.failing !== null,
    offerRecovery: (place, merge) =>
      offerRecovery(
        stored,
        place,
        () => merge.current(),
        (merged) => merge.adopt(merged),
      ),
  };
}

export class CalendarView {
  private readonly today = new Date();
  private selected = new Date(this.today.getFullYear(), this.today.getMonth(), this.today.getDate());
  private year = this.today.getFullYear();
  private month = this.today.getMonth();
  private map: DayMap = new Map();
  private spans: Span[] | null = null;
  private wheelLocked = false;

  /**
   * Saving is held until a load has succeeded: before that the window does not know
   * what the document holds and must not write over it.
   */
  private loaded = false;
  /** The newest load; an older one that completes later is ignored. */
  private loadTicket = 0;
  private loading = false;
  /**
   * Changes the user made while a load was in flight or saving was held. They are
   * applied again to what the next load reads, so the load does not undo them.
   */
  private unconfirmed: DayMapChange[] = [];

  private readonly link: CalendarLink;
  private readonly grid: MonthGrid;
  private readonly panel: DayPanel;
  private readonly editor: ItemEditor;
  private readonly body: HTMLElement;
  /** The item being edited (by id and the day it was stored under), or null for a new item. */
  private editTarget: { key: string; id: string } | null = null;

  constructor(
    root: HTMLElement,
    private readonly store: CalendarStore = hostStore(),
    services?: LinkServices,
  ) {
    const frame = buildFrame(root, rosterEntry('calendar').title);
    this.grid = buildMonthGrid({
      previous: () => this.showMonth(-1),
      next: () => this.showMonth(1),
      today: () => this.goToday(),
      wheel: (direction) => this.wheel(direction),
      select: (day) => this.select(day),
      create: (day) => {
        this.select(day);
        this.openNew();
      },
      move: (day) => {
        this.year = day.getFullYear();
        this.month = day.getMonth();
        this.select(day);
      },
    });
    this.panel = buildDayPanel({
      add: () => this.openNew(),
      delete: (key, item) => this.deleteItem(key, item),
      rename: (key, item, typed) => this.rename(key, item, typed),
      edit: (key, item) => this.openEdit(key, item),
    });
    this.editor = buildItemEditor((fields) => this.saveEditor(fields));
    this.link = createCalendarLink(
      {
        today: this.today,
        map: () => this.map,
        ready: () => this.loaded,
        apply: (change) => this.apply(change),
        changed: () => this.afterChange(),
        redraw: () => {
          this.spans = null;
          this.drawAll();
        },
      },
      { actions: frame.actions, body: frame.body, chooserRow: this.editor.chooserRow },
      services,
    );
    buildReminderSettings({ actions: frame.actions, body: frame.body }, hostReminderSettings);
    frame.card.classList.add('cal-card-frame');
    frame.body.classList.add('cal-body');
    // Above the month: a save the disk refused, until one lands.
    const trouble = h('p', { class: 'cal-save-trouble', role: 'alert', hidden: '' });
    this.store.sayTrouble?.((words) => {
      trouble.textContent = words ?? '';
      trouble.hidden = words === null;
    });
    frame.body.append(trouble, this.grid.element, this.panel.element, this.editor.element);
    this.body = frame.body;
    void this.link.refreshConnection();
    this.drawAll();
  }

  /** The window was shown from hidden: what changed meanwhile is read again. */
  shown(): Promise<void> {
    void this.link.refreshConnection();
    return this.load();
  }

  // ---- Loading and saving ----

  /** Reads the document and replaces the day map with it; resolves when done or failed. */
  async load(): Promise<void> {
    // While saves fail the window holds the only copy of the changes: they are tried
    // again, never read over.
    if (this.loaded && this.store.failing?.()) {
      void this.save();
      return;
    }
    const ticket = ++this.loadTicket;
    this.loading = true;
    let stored: unknown;
    try {
      stored = await this.store.read();
    } catch (error) {
      if (ticket === this.loadTicket) this.loadFailed(error);
      return;
    }
    if (ticket !== this.loadTicket) return;
    const map = dayMapFromDocument(stored);
    if (map === null) {
      this.loadFailed('저장된 값이 객체가 아닙니다');
      return;
    }
    for (const change of this.unconfirmed) change(map);
    this.unconfirmed = [];
    this.loading = false;
    this.loaded = true;
    this.map = map;
    this.spans = null;
    void this.save();
    this.drawAll();
    void this.link.loaded();
    void this.store.offerRecovery?.(this.body, this.mergeHooks);
  }

  private loadFailed(error: unknown): void {
    this.loading = false;
    // The document stays untouched on disk until a later load succeeds.
    this.loaded = false;
    console.error('캘린더 불러오기 실패:', error);
  }

  private readonly mergeHooks: MergeHooks = {
    current: () => dayMapToDocument(this.map),
    adopt: (merged) => {
      const map = dayMapFromDocument(merged);
      if (map === null) return;
      this.map = map;
      this.spans = null;
      this.drawAll();
    },
  };

  private save(): Promise<void> {
    if (!this.loaded) return Promise.resolve();
    return this.store.write(dayMapToDocument(this.map), this.mergeHooks).catch(logFailure('캘린더 저장 실패:'));
  }

  /** Written elsewhere (another computer, another window): merged into what is shown. */
  takeChange(): Promise<void> {
    if (!this.loaded || this.loading || !this.store.takeChange) return Promise.resolve();
    return this.store.takeChange(this.mergeHooks).catch(logFailure('캘린더 병합 실패:'));
  }

  /** Applies a change of the user to the day map, saves and redraws. */
  private change(change: DayMapChange): void {
    this.apply(change);
    void this.afterChange();
  }

  /** Applies a change to the day map, and again to what a load in flight will bring. */
  private apply(change: DayMapChange): void {
    change(this.map);
    if (this.loading || !this.loaded) this.unconfirmed.push(change);
  }

  private afterChange(): Promise<void> {
    this.spans = null;
    const saved = this.save();
    this.drawAll();
    return saved;
  }

  // ---- Drawing ----

  private drawGrid(): void {
    this.spans ??= allSpans(this.map, this.link.isItemVisible);
    this.grid.draw({
      map: this.map,
      spans: this.spans,
      year: this.year,
      month: this.month,
      selected: this.selected,
      today: this.today,
      isVisible: this.link.isItemVisible,
      colours: this.link.colours,
    });
  }

  private drawPanel(): void {
    this.panel.draw({
      map: this.map,
      selected: this.selected,
      today: this.today,
      isVisible: this.link.isItemVisible,
      colours: this.link.colours,
    });
  }

  private drawAll(): void {
    this.drawGrid();
    this.drawPanel();
  }

  // ---- Navigation and selection ----

  showMonth(by: number): void {
    ({ year: this.year, month: this.month } = shiftMonth(this.year, this.month, by));
    this.drawGrid();
  }

  /** A search result: the month of that day with the day selected, the window shown and focused. */
  async showDay(dayKey: string): Promise<void> {
    if (!/^\d+-\d+-\d+$/.test(dayKey)) return;
    const day = parseDayKey(dayKey);
    if (Number.isNaN(day.getTime())) return;
    this.year = day.getFullYear();
    this.month = day.getMonth();
    this.select(day);
    await windows.show();
    await windows.setFocus();
  }

  private goToday(): void {
    this.year = this.today.getFullYear();
    this.month = this.today.getMonth();
    this.selected = new Date(this.year, this.month, this.today.getDate());
    this.drawAll();
  }

  private wheel(direction: 1 | -1): void {
    if (this.wheelLocked) return;
    this.showMonth(direction);
    this.wheelLocked = true;
    setTimeout(() => (this.wheelLocked = false), WHEEL_LOCK_MS);
  }

  private select(day: Date): void {
    this.selected = new Date(day.getFullYear(), day.getMonth(), day.getDate());
    this.drawAll();
  }

  // ---- Editor ----

  private openNew(): void {
    this.editTarget = null;
    const day = isoDateOf(this.selected);
    this.editor.open({
      editing: false,
      fields: { title: '', allDay: true, startDate: day, startTime: '09:00', endDate: day, endTime: '09:30' },
    });
    this.link.openChooser(null);
  }

  private openEdit(key: string, item: DayItem): void {
    this.editTarget = { key, id: item.id };
    const startDate = dayKeyToIso(key);
    this.editor.open({
      editing: true,
      // The card is drawn again by then; the item may have gone to another day.
      returnFocus: () => this.panel.focusItem(item.id),
      fields: {
        title: item.text,
        allDay: item.allDay,
        startDate,
        startTime: item.startTime ?? '09:00',
        endDate: item.endDate ?? startDate,
        endTime: item.endTime ?? '09:30',
        reminders: item.reminders ?? null,
      },
    });
    this.link.openChooser(item);
  }

  private saveEditor(editorFields: EditorFields): void {
    const { key, fields } = itemFieldsOf(editorFields);
    const target = this.editTarget;
    const chosen = this.link.chosenCalendar();
    if (target === null) {
      const item: DayItem = { id: newItemId(), updatedAt: nowStamp(), ...fields };
      this.selected = parseIsoDate(editorFields.startDate);
      this.change(addItem(key, item));
      void this.link.pushCreate(item.id, chosen);
      return;
    }
    if (key !== target.key) this.selected = parseIsoDate(editorFields.startDate);
    this.change(editItem(target.key, target.id, key, fields, nowStamp()));
    void this.link.pushUpdate(target.id, chosen);
  }

  // ---- Card actions ----

  private deleteItem(key: string, item: DayItem): void {
    this.change(removeItem(key, item.id));
    void this.link.pushDelete(item);
  }

  private rename(key: string, item: DayItem, typed: string): void {
    const text = renamedText(item, typed);
    // A title left as it was changes nothing; the panel draws its cards again by itself.
    if (text === null) return;
    this.change(renameItem(key, item.id, text, nowStamp()));
    void this.link.pushUpdate(item.id, null);
  }
}

/** Builds the calendar view into the window and resolves once its first load was tried. */
export async function buildCalendarView(root: HTMLElement): Promise<void> {
  const view = new CalendarView(root);
  listenEvent('app://window-shown', () => void view.shown());
  listenEvent('app://store-changed', (change) => {
    if (change?.name === DOCUMENT && change.by !== 'calendar') void view.takeChange();
  });
  listenEvent('app://activate-calendar-day', (ref) => {
    if (typeof ref?.dayKey === 'string') void view.showDay(ref.dayKey).catch(logFailure('일정 날짜 열기 실패:'));
  });
  await view.load();
}
