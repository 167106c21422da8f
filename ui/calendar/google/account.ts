// The Google controls of the calendar window: the account button with its menu, the
// "캘린더" button with the calendar panel, and the calendar chooser row of the editor.
// They draw what they are given and report clicks; the Google link keeps the state.
import { h } from '../../shell/dom';
import { focusAmong } from '../../shell/roving';
import { calendarKey, isWritable, type CalendarSelection, type GoogleCalendar } from './selection';

const GREEN = '#4caf7d';
const GREY = '#9aa0ab';
const LIGHT_GREY = '#d5d8dd';

/** A calendar's colour dot; grey for a calendar without a colour. */
function colourDot(colour: string): HTMLElement {
  const dot = h('span', { class: 'cal-calendar-dot', 'aria-hidden': 'true' });
  dot.style.background = colour || GREY;
  return dot;
}

export interface AccountState {
  connected: boolean;
  busy: boolean;
  /** A connect flow is running: the button cancels it. */
  flowRunning: boolean;
  menuOpen: boolean;
  /** The calendar panel is open. */
  panelOpen?: boolean;
}

export interface AccountActions {
  click(): void;
  disconnect(): void;
  /** A click outside the account control, or Escape, while the menu is open. */
  dismissMenu(): void;
  togglePanel(): void;
}

export interface AccountControls {
  /** The account control and the "캘린더" button, for the header. */
  header: HTMLElement[];
  draw(state: AccountState): void;
  /** The e-mail line of the menu. */
  setEmail(text: string): void;
  /** The focus back on the "캘린더" button, as the panel closes by keyboard. */
  focusCalendars(): void;
}

export function buildAccountControls(actions: AccountActions): AccountControls {
  const dot = h('span', { class: 'cal-account-dot', 'aria-hidden': 'true' });
  const label = h('span', { class: 'cal-account-label' });
  const arrow = h('span', { class: 'cal-account-arrow', 'aria-hidden': 'true' });
  const button = h('button', { class: 'cal-pill cal-account-button', type: 'button' }, dot, label, arrow);
  const email = h('div', { class: 'cal-account-email' });
  const disconnect = h('button', { class: 'cal-account-disconnect', type: 'button', role: 'menuitem' }, '연결 해제');
  const menu = h(
    'div',
    { class: 'cal-account-menu', role: 'menu', hidden: true },
    h('div', { class: 'cal-account-caption' }, '연결된 계정'),
    email,
    h('div', { class: 'cal-account-divider', role: 'separator' }),
    disconnect,
  );
  const control = h('div', { class: 'cal-account' }, button, menu);
  const calendars = h(
    'button',
    { class: 'cal-pill cal-calendars-button', type: 'button', hidden: true, 'aria-expanded': 'false' },
    '캘린더',
  );

  button.addEventListener('click', () => actions.click());
  disconnect.addEventListener('click', () => actions.disconnect());
  calendars.addEventListener('click', () => actions.togglePanel());
  document.addEventListener('click', (event) => {
    if (!menu.hidden && !control.contains(event.target as Node)) actions.dismissMenu();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !menu.hidden) actions.dismissMenu();
  });

  return {
    header: [control, calendars],
    draw({ connected, busy, flowRunning, menuOpen, panelOpen = false }) {
      // The focus goes into a menu its button opened, and back to the button as it closes.
      const opening = menuOpen && menu.hidden && document.activeElement === button;
      const closing = !menuOpen && !menu.hidden && menu.contains(document.activeElement);
      label.textContent = busy ? '연결 확인 중...' : connected ? 'Google 연결됨' : 'Google 연결';
      dot.style.background = connected ? GREEN : busy ? GREY : LIGHT_GREY;
      arrow.hidden = busy || !connected;
      arrow.textContent = menuOpen ? '▴' : '▾';
      const disabled = busy && !flowRunning;
      button.disabled = disabled;
      button.classList.toggle('cal-account-busy', disabled);
      button.title = flowRunning ? 'Google 연결 취소' : '';
      button.setAttribute('aria-haspopup', connected && !busy ? 'menu' : 'false');
      button.setAttribute('aria-expanded', String(menuOpen));
      menu.hidden = !menuOpen;
      calendars.hidden = !connected;
      calendars.setAttribute('aria-expanded', String(connected && panelOpen));
      if (opening) disconnect.focus();
      if (closing) button.focus();
    },
    focusCalendars: () => calendars.focus(),
    setEmail(text) {
      email.textContent = text;
      email.title = text;
    },
  };
}

export const PERMISSION_MESSAGE =
  '캘린더 목록을 가져오려면 추가 권한이 필요합니다. "Google 연결 해제" 후 다시 연결해 주세요.';
export const NETWORK_MESSAGE = '캘린더 목록을 불러오지 못했습니다. 네트워크 상태를 확인한 뒤 다시 시도해 주세요.';

/** The message the panel shows for a failed calendar list. */
export function calendarListMessage(error: unknown): string {
  const text = String(error);
  return text.includes('SCOPE_INSUFFICIENT') || text.includes('403') ? PERMISSION_MESSAGE : NETWORK_MESSAGE;
}

export interface PanelActions {
  tick(key: string, ticked: boolean): void;
  chooseWriteTarget(key: string): void;
  /** Whether the calendar's reminders show here. */
  remind(key: string, on: boolean): void;
  /** Escape in the panel. */
  close(): void;
}

export interface CalendarPanel {
  element: HTMLElement;
  setOpen(open: boolean): void;
  /**
   * Draws the rows; an empty list with an error message shows the message. A calendar
   * whose last pull failed (`failures`: calendar key → reason) is marked.
   */
  draw(
    calendars: readonly GoogleCalendar[],
    selection: CalendarSelection | null,
    failures?: ReadonlyMap<string, string>,
    reminded?: (key: string) => boolean,
  ): void;
  setError(message: string): void;
}

export function buildCalendarPanel(actions: PanelActions): CalendarPanel {
  const list = h('ul', { class: 'cal-calendar-list' });
  const error = h('p', { class: 'cal-calendar-error', role: 'alert', hidden: true });
  const element = h(
    'section',
    { class: 'cal-calendar-panel', hidden: true, 'aria-label': '내 캘린더' },
    h('h3', { class: 'cal-calendar-title' }, '내 캘린더'),
    list,
    error,
  );
  element.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    actions.close();
  });

  const calendarRow = (
    calendar: GoogleCalendar,
    selection: CalendarSelection | null,
    failure: string | undefined,
    reminded: boolean,
  ) => {
    const key = calendarKey(calendar);
    const ticked = selection?.selectedCalendarIds.includes(key) ?? false;
    const box = h('input', { type: 'checkbox', class: 'cal-calendar-tick', 'aria-label': calendar.summary });
    box.checked = ticked;
    box.addEventListener('change', () => actions.tick(key, box.checked));
    const item = h(
      'li',
      { class: 'cal-calendar-row', 'data-key': key },
      box,
      colourDot(calendar.backgroundColor),
      h('span', { class: 'cal-calendar-name', title: calendar.summary }, calendar.summary),
    );
    if (failure !== undefined) {
      // The last pull of this calendar failed: marked, with the reason on hover.
      item.classList.add('cal-calendar-failed');
      item.title = failure;
      item.append(h('span', { class: 'cal-calendar-failure', 'aria-label': failure }, '!'));
    }
    if (isWritable(calendar)) {
      const radio = h('input', { type: 'radio', name: 'cal-write-target', class: 'cal-write-radio' });
      radio.checked = selection?.writeCalendarId === key;
      radio.disabled = !ticked;
      radio.addEventListener('change', () => {
        if (radio.checked) actions.chooseWriteTarget(key);
      });
      item.append(h('label', { class: 'cal-write-target' }, radio, '쓰기 대상'));
    }
    const remind = h('input', { type: 'checkbox', class: 'cal-calendar-remind' });
    remind.checked = reminded;
    remind.addEventListener('change', () => actions.remind(key, remind.checked));
    item.append(
      h('label', { class: 'cal-calendar-remind-label', title: '이 캘린더의 알림을 여기서 받기' }, remind, '알림'),
    );
    return item;
  };

  return {
    element,
    setOpen(open) {
      element.hidden = !open;
    },
    draw(calendars, selection, failures = new Map(), reminded = () => true) {
      // The rows are built again: the control that had the focus gets it back in its new row.
      const focused = document.activeElement;
      const row = focused && list.contains(focused) ? focused.closest<HTMLElement>('.cal-calendar-row') : null;
      const refocus = row ? { key: row.dataset.key, className: focused!.className } : null;
      list.replaceChildren(
        ...calendars.map((calendar) => {
          const key = calendarKey(calendar);
          return calendarRow(calendar, selection, failures.get(key), reminded(key));
        }),
      );
      if (refocus) {
        const again = [...list.querySelectorAll<HTMLElement>('.cal-calendar-row')].find(
          (candidate) => candidate.dataset.key === refocus.key,
        );
        (again?.getElementsByClassName(refocus.className)[0] as HTMLElement | undefined)?.focus();
      }
    },
    setError(message) {
      error.textContent = message;
      error.hidden = message === '';
    },
  };
}

export interface CalendarChooser {
  /** Shows the row with nothing chosen and nothing offered yet. */
  reset(): void;
  offer(choices: readonly GoogleCalendar[], chosen: string | null): void;
  hide(): void;
  /** The chosen calendar key; null when the row is hidden or nothing is chosen. */
  chosen(): string | null;
}

/** Fills the editor's chooser row. */
export function buildCalendarChooser(row: HTMLElement): CalendarChooser {
  let choices: readonly GoogleCalendar[] = [];
  let chosen: string | null = null;
  const dot = colourDot('');
  const name = h('span', { class: 'cal-calendar-name' });
  const button = h(
    'button',
    { class: 'cal-chooser-button', type: 'button', 'aria-haspopup': 'listbox', 'aria-expanded': 'false' },
    dot,
    name,
  );
  const list = h('div', { class: 'cal-chooser-list', role: 'listbox', 'aria-label': '캘린더', hidden: true });
  row.replaceChildren(
    h('span', { class: 'cal-editor-label' }, '캘린더'),
    h('div', { class: 'cal-chooser' }, button, list),
  );

  const showList = (open: boolean) => {
    list.hidden = !open;
    button.setAttribute('aria-expanded', String(open));
  };
  const drawButton = () => {
    const calendar = choices.find((choice) => calendarKey(choice) === chosen);
    dot.style.background = calendar?.backgroundColor || GREY;
    name.textContent = calendar ? calendar.summary : '캘린더 선택';
  };
  const drawList = () => {
    list.replaceChildren(
      ...choices.map((calendar) => {
        const key = calendarKey(calendar);
        const option = h(
          'button',
          { class: 'cal-chooser-option', type: 'button', role: 'option', 'aria-selected': String(key === chosen) },
          colourDot(calendar.backgroundColor),
          h('span', { class: 'cal-calendar-name' }, calendar.summary),
        );
        option.addEventListener('click', () => {
          chosen = key;
          drawButton();
          drawList();
          showList(false);
          button.focus();
        });
        return option;
      }),
    );
  };
  button.addEventListener('click', () => showList(Boolean(list.hidden)));
  // Up and Down go through the choices; Escape closes the list, not the editor around it.
  list.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      showList(false);
      button.focus();
    } else {
      focusAmong([...list.querySelectorAll<HTMLElement>('.cal-chooser-option')], event, 'vertical', false);
    }
  });

  return {
    reset() {
      choices = [];
      chosen = null;
      drawButton();
      drawList();
      showList(false);
      row.hidden = false;
    },
    offer(offered, initial) {
      choices = offered;
      chosen = initial;
      drawButton();
      drawList();
    },
    hide() {
      showList(false);
      row.hidden = true;
    },
    chosen: () => (row.hidden ? null : chosen),
  };
}
