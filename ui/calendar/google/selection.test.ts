import { describe, expect, it } from 'vitest';
import { primaryCalendar } from './test-fakes';
import {
  chooserChoice,
  defaultSelection,
  isItemVisibleIn,
  tickCalendar,
  type CalendarSelection,
  type GoogleCalendar,
} from './selection';

const calendar = (id: string, fields: Partial<GoogleCalendar> = {}): GoogleCalendar => ({
  id,
  summary: id,
  primary: false,
  selected: false,
  backgroundColor: '',
  accessRole: 'owner',
  ...fields,
});

describe('the default selection', () => {
  it.each([
    {
      case: 'the calendars flagged selected, in list order, with primary as write target',
      list: [calendar('a', { selected: true }), primaryCalendar({ selected: true }), calendar('b')],
      expected: { selectedCalendarIds: ['a', 'primary'], writeCalendarId: 'primary' },
    },
    {
      case: 'none selected: the primary calendar',
      list: [calendar('a'), primaryCalendar({ selected: false })],
      expected: { selectedCalendarIds: ['primary'], writeCalendarId: 'primary' },
    },
    {
      case: 'no primary: the first selected calendar receives new items',
      list: [calendar('a', { selected: true }), calendar('b', { selected: true })],
      expected: { selectedCalendarIds: ['a', 'b'], writeCalendarId: 'a' },
    },
    {
      case: 'nothing selected and no primary',
      list: [calendar('a')],
      expected: { selectedCalendarIds: [], writeCalendarId: 'primary' },
    },
  ])('$case', ({ list, expected }) => {
    expect(defaultSelection(list)).toEqual(expected);
  });
});

describe('ticking calendars', () => {
  const selection: CalendarSelection = { selectedCalendarIds: ['primary', 'a', 'b'], writeCalendarId: 'a' };
  it.each([
    { case: 'ticking appends once', key: 'c', ticked: true, ids: ['primary', 'a', 'b', 'c'], write: 'a' },
    {
      case: 'ticking a ticked calendar changes nothing',
      key: 'a',
      ticked: true,
      ids: ['primary', 'a', 'b'],
      write: 'a',
    },
    { case: 'unticking another calendar keeps the target', key: 'b', ticked: false, ids: ['primary', 'a'], write: 'a' },
    {
      case: 'unticking the target moves it to the first still ticked',
      key: 'a',
      ticked: false,
      ids: ['primary', 'b'],
      write: 'primary',
    },
  ])('$case', ({ key, ticked, ids, write }) => {
    expect(tickCalendar(selection, key, ticked)).toEqual({ selectedCalendarIds: ids, writeCalendarId: write });
  });

  it('unticking every calendar leaves primary as target and hides every item', () => {
    let current: CalendarSelection = { selectedCalendarIds: ['b', 'a'], writeCalendarId: 'a' };
    current = tickCalendar(current, 'a', false);
    expect(current.writeCalendarId).toBe('b');
    current = tickCalendar(current, 'b', false);
    expect(current).toEqual({ selectedCalendarIds: [], writeCalendarId: 'primary' });
    const item = { id: 'x', text: 'x', updatedAt: '', allDay: true };
    expect(isItemVisibleIn(current, item)).toBe(false);
    expect(isItemVisibleIn(current, { ...item, googleCalendarId: 'b' })).toBe(false);
  });
});

describe('item visibility', () => {
  const base = { id: 'x', text: 'x', updatedAt: '', allDay: true };
  const loaded: CalendarSelection = { selectedCalendarIds: ['primary', 'team'], writeCalendarId: 'primary' };
  it.each([
    {
      case: 'before the panel loaded a selection, an unticked calendar shows',
      loaded: null,
      calendarId: 'other',
      visible: true,
    },
    { case: 'an item without calendar counts as primary', loaded, calendarId: undefined, visible: true },
    { case: 'a ticked calendar shows', loaded, calendarId: 'team', visible: true },
    { case: 'an unticked calendar hides', loaded, calendarId: 'other', visible: false },
  ])('$case', ({ loaded, calendarId, visible }) => {
    const item = calendarId ? { ...base, googleCalendarId: calendarId } : base;
    expect(isItemVisibleIn(loaded, item)).toBe(visible);
  });
});

describe('the editor chooser', () => {
  const list = [
    calendar('holidays', { accessRole: 'reader', selected: true }),
    calendar('team', { accessRole: 'writer' }),
    primaryCalendar(),
  ];
  it.each([
    { case: 'a writable target is kept', target: 'primary', chosen: 'primary', rewrite: null },
    { case: 'an unticked writable target is offered too', target: 'team', chosen: 'team', rewrite: null },
    { case: 'a read-only target gives way to the first writable', target: 'holidays', chosen: 'team', rewrite: 'team' },
    { case: 'a target missing from the list gives way too', target: 'gone', chosen: 'team', rewrite: 'team' },
  ])('$case', ({ target, chosen, rewrite }) => {
    const choice = chooserChoice(list, { selectedCalendarIds: ['holidays'], writeCalendarId: target });
    expect(choice.choices.map((c) => c.id)).toEqual(['team', 'me@example.com']);
    expect(choice.chosen).toBe(chosen);
    expect(choice.newWriteTarget).toBe(rewrite);
  });

  it('offers nothing and stores nothing without a writable calendar', () => {
    const choice = chooserChoice([calendar('holidays', { accessRole: 'reader' })], {
      selectedCalendarIds: [],
      writeCalendarId: 'primary',
    });
    expect(choice).toEqual({ choices: [], chosen: null, newWriteTarget: null });
  });
});
