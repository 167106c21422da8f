// The item editor: a dialog over a dimmed backdrop, for a new item or an existing one.
import { h } from '../shell/dom';
import { endTimeAfter, validateEditor, type EditorFields } from './edits';
import { REMINDER_CHOICES, remindersLabel } from './reminder-times';

/** The select's value for a list of reminders: its text, "default" for the default. */
const choiceValue = (minutes: number[] | null | undefined) => (minutes ? minutes.join(',') : 'default');

export interface EditorOpening {
  /** True when editing an existing item: the save button reads "수정". */
  editing: boolean;
  fields: EditorFields;
  /** Where the focus goes once the dialog closed; by default back where it was. */
  returnFocus?: () => void;
}

export interface ItemEditor {
  element: HTMLElement;
  /** The row where the Google link offers a choice of calendar; hidden at every opening. */
  chooserRow: HTMLElement;
  isOpen(): boolean;
  open(opening: EditorOpening): void;
  close(): void;
}

/** `save` receives fields that passed every rule; the dialog is closed by then. */
export function buildItemEditor(save: (fields: EditorFields) => void): ItemEditor {
  const title = h('input', { class: 'cal-editor-title', type: 'text', placeholder: '제목 추가', 'aria-label': '제목' });
  const allDay = h('input', { type: 'checkbox', class: 'cal-editor-allday' });
  const startDate = h('input', { type: 'date', class: 'cal-start-date', 'aria-label': '시작 날짜' });
  const startTime = h('input', { type: 'time', step: 900, class: 'cal-start-time', 'aria-label': '시작 시간' });
  const endDate = h('input', { type: 'date', class: 'cal-end-date', 'aria-label': '종료 날짜' });
  const endTime = h('input', { type: 'time', step: 900, class: 'cal-end-time', 'aria-label': '종료 시간' });
  const error = h('p', { class: 'cal-editor-error', role: 'alert' });
  const saveButton = h('button', { class: 'cal-editor-save', type: 'button' }, '저장');
  const cancelButton = h('button', { class: 'cal-editor-cancel', type: 'button' }, '취소');
  const chooserRow = h('div', { class: 'cal-editor-chooser', hidden: true });
  const reminders = h('select', { class: 'cal-editor-reminders', 'aria-label': '알림' });
  /** The item's own reminders when no choice matches them (from Google): kept unless changed. */
  let ownChoice: number[] | null = null;
  const fillReminders = (current: number[] | null | undefined) => {
    const options = REMINDER_CHOICES.map(({ label, minutes }) => ({ label, minutes }));
    ownChoice = null;
    if (current && !options.some((choice) => choiceValue(choice.minutes) === choiceValue(current))) {
      ownChoice = current;
      options.push({ label: remindersLabel(current), minutes: current });
    }
    reminders.replaceChildren(
      ...options.map((choice) => h('option', { value: choiceValue(choice.minutes) }, choice.label)),
    );
    reminders.value = choiceValue(current);
  };
  const chosenReminders = (): number[] | null => {
    const value = reminders.value;
    if (value === 'default') return null;
    if (ownChoice && value === choiceValue(ownChoice)) return ownChoice;
    return value === '' ? [] : value.split(',').map(Number);
  };

  const dialog = h(
    'div',
    { class: 'cal-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': '일정' },
    title,
    h('label', { class: 'cal-editor-allday-row' }, allDay, '종일'),
    h('div', { class: 'cal-editor-row' }, h('span', { class: 'cal-editor-label' }, '시작'), startDate, startTime),
    h('div', { class: 'cal-editor-row' }, h('span', { class: 'cal-editor-label' }, '종료'), endDate, endTime),
    h('label', { class: 'cal-editor-row' }, h('span', { class: 'cal-editor-label' }, '알림'), reminders),
    chooserRow,
    error,
    h('div', { class: 'cal-editor-buttons' }, cancelButton, saveButton),
  );
  const backdrop = h('div', { class: 'cal-backdrop', hidden: true }, dialog);

  const showTimes = () => {
    startTime.hidden = allDay.checked;
    endTime.hidden = allDay.checked;
  };
  const setError = (message: string) => {
    error.textContent = message;
    error.hidden = message === '';
  };
  let returnFocus = () => {};
  const close = () => {
    if (backdrop.hidden) return;
    backdrop.hidden = true;
    returnFocus();
  };
  const fields = (): EditorFields => ({
    title: title.value,
    allDay: allDay.checked,
    startDate: startDate.value,
    startTime: startTime.value,
    endDate: endDate.value,
    endTime: endTime.value,
    reminders: chosenReminders(),
  });
  const trySave = () => {
    const current = fields();
    const message = validateEditor(current);
    if (message !== null) {
      setError(message);
      return;
    }
    // Saved before the focus goes back: the save draws again what it goes back to.
    backdrop.hidden = true;
    save(current);
    returnFocus();
  };

  allDay.addEventListener('change', showTimes);
  startTime.addEventListener('input', () => {
    const end = endTimeAfter(startTime.value);
    if (end !== null) endTime.value = end;
  });
  title.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      trySave();
    }
  });
  saveButton.addEventListener('click', trySave);
  cancelButton.addEventListener('click', close);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) close();
  });
  // A modal dialog: Escape closes it, and Tab goes round its own controls.
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented) {
      event.preventDefault();
      close();
    } else if (event.key === 'Tab') {
      const stops = [...dialog.querySelectorAll<HTMLElement>('input, select, button')].filter(
        (stop) => !(stop as HTMLInputElement).disabled && stop.getClientRects().length > 0,
      );
      const [first, last] = [stops[0], stops[stops.length - 1]];
      const at = document.activeElement;
      if (event.shiftKey ? at === first : at === last) {
        event.preventDefault();
        (event.shiftKey ? last : first)?.focus();
      }
    }
  });

  return {
    element: backdrop,
    chooserRow,
    isOpen: () => !backdrop.hidden,
    open({ editing, fields: initial, returnFocus: back }) {
      const from = document.activeElement;
      returnFocus =
        back ??
        (() => {
          if (from instanceof HTMLElement && from.isConnected) from.focus();
        });
      setError('');
      saveButton.textContent = editing ? '수정' : '저장';
      title.value = initial.title;
      allDay.checked = initial.allDay;
      startDate.value = initial.startDate;
      startTime.value = initial.startTime;
      endDate.value = initial.endDate;
      endTime.value = initial.endTime;
      fillReminders(initial.reminders);
      showTimes();
      chooserRow.hidden = true;
      backdrop.hidden = false;
      title.focus();
    },
    close,
  };
}
