// The restore window: the kept versions of the calendar, memo and project documents,
// newest first, and one of them put back after the person confirms. Rules live in
// ./model; this file builds DOM and wires events.
import { h } from '../shell/dom';
import { emitEvent, emitEventTo, listenEvent } from '../shell/events';
import { buildFrame } from '../shell/frame';
import { invoke } from '../shell/host';
import { RESTORE_WINDOW } from '../shell/roster';
import { backupEntries, CONFIRM_TEXT, RESTORE_KINDS, type BackupEntry, type RestoreKind } from './model';
import './restore.css';

interface Choice {
  kind: RestoreKind;
  entry: BackupEntry;
  row: HTMLElement;
}

class RestoreView {
  private readonly lists = new Map<RestoreKind['name'], HTMLElement>();
  private readonly confirmBar: HTMLElement;
  private readonly confirmWhat: HTMLElement;
  private readonly confirmButton: HTMLButtonElement;
  private readonly cancelButton: HTMLButtonElement;
  private readonly status: HTMLElement;
  private choice: Choice | null = null;
  private busy = false;

  constructor(root: HTMLElement) {
    const frame = buildFrame(root, RESTORE_WINDOW.title);
    const sections = RESTORE_KINDS.map((kind) => {
      const list = h('ul', { class: 'restore-list', 'data-document': kind.name, 'aria-label': kind.title });
      this.lists.set(kind.name, list);
      return h('section', { class: 'restore-section' }, h('h2', { class: 'restore-heading' }, kind.title), list);
    });

    this.confirmWhat = h('p', { class: 'restore-what' });
    this.confirmButton = h('button', { class: 'restore-confirm', type: 'button' }, '되돌리기');
    this.cancelButton = h('button', { class: 'restore-cancel', type: 'button' }, '취소');
    this.confirmButton.addEventListener('click', () => void this.restore());
    this.cancelButton.addEventListener('click', () => this.cancel());
    this.confirmBar = h(
      'div',
      { class: 'restore-confirm-bar', role: 'alertdialog', 'aria-label': '복원 확인', hidden: true },
      this.confirmWhat,
      h('p', { class: 'restore-question' }, CONFIRM_TEXT),
      h('div', { class: 'restore-buttons' }, this.cancelButton, this.confirmButton),
    );
    this.confirmBar.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') this.cancel();
    });
    this.status = h('p', { class: 'restore-status', role: 'status' });

    frame.body.classList.add('restore-body');
    frame.body.append(h('div', { class: 'restore-scroll' }, ...sections), this.confirmBar, this.status);
  }

  async load(): Promise<void> {
    this.choose(null);
    await Promise.all(RESTORE_KINDS.map((kind) => this.loadKind(kind)));
  }

  private async loadKind(kind: RestoreKind): Promise<void> {
    const list = this.lists.get(kind.name)!;
    let entries: BackupEntry[];
    try {
      entries = backupEntries(kind.name, await invoke('list_store_backups', { name: kind.name }));
    } catch (error) {
      console.error('백업 목록 읽기 실패:', error);
      list.replaceChildren(h('li', { class: 'restore-empty' }, '백업 목록을 읽지 못했습니다'));
      return;
    }
    if (entries.length === 0) {
      list.replaceChildren(h('li', { class: 'restore-empty' }, '백업이 없습니다'));
      return;
    }
    list.replaceChildren(
      ...entries.map((entry) => {
        const row = h(
          'button',
          { class: 'restore-row', type: 'button', 'data-id': entry.id, disabled: !entry.restorable },
          h('span', { class: 'restore-date' }, entry.date),
          h('span', { class: 'restore-time' }, entry.time),
          h('span', { class: 'restore-summary' }, entry.summary),
        );
        row.addEventListener('click', () => this.choose({ kind, entry, row }));
        return h('li', {}, row);
      }),
    );
  }

  /** Nothing is put back without the question below being answered. */
  private choose(choice: Choice | null): void {
    this.choice?.row.classList.remove('chosen');
    this.choice?.row.removeAttribute('aria-pressed');
    this.choice = choice;
    this.confirmBar.hidden = choice === null;
    if (!choice) return;
    choice.row.classList.add('chosen');
    choice.row.setAttribute('aria-pressed', 'true');
    this.confirmWhat.textContent = `${choice.kind.title} · ${choice.entry.date} ${choice.entry.time} · ${choice.entry.summary}`;
    this.status.textContent = '';
    this.confirmButton.focus();
  }

  /** The question answered no: the focus goes back to the version it was asked about. */
  private cancel(): void {
    const row = this.choice?.row;
    this.choose(null);
    row?.focus();
  }

  private async restore(): Promise<void> {
    const choice = this.choice;
    if (!choice || this.busy) return;
    this.busy = true;
    this.confirmButton.disabled = true;
    try {
      await invoke('restore_store_backup', { name: choice.kind.name, id: choice.entry.id });
    } catch (error) {
      this.status.textContent = `되돌리지 못했습니다: ${String(error)}`;
      return;
    } finally {
      this.busy = false;
      this.confirmButton.disabled = false;
    }
    // The owning window reads its document again, as when it is shown.
    void emitEventTo(choice.kind.name, 'app://window-shown', null).catch((error) =>
      console.error('창 다시 읽기 알림 실패:', error),
    );
    void emitEvent('app://store-changed', { name: choice.kind.name, by: 'restore' }).catch((error) =>
      console.error('문서 변경 알림 실패:', error),
    );
    await this.load();
    this.status.textContent = `되돌렸습니다: ${choice.kind.title} (${choice.entry.date} ${choice.entry.time})`;
  }
}

/** Builds the restore window and resolves once its lists were first read. */
export async function buildRestoreView(root: HTMLElement): Promise<void> {
  const view = new RestoreView(root);
  listenEvent('app://window-shown', () => void view.load());
  await view.load();
}
