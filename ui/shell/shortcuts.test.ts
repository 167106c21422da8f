import { describe, expect, it } from 'vitest';
import { isSearchShortcut, toolOfShortcut } from './shortcuts';

const key = (code: string, modifiers: ConstructorParameters<typeof KeyboardEvent>[1] = {}) =>
  new KeyboardEvent('keydown', { code, key: code.replace(/^(Digit|Key)/, ''), ...modifiers });

describe('shortcuts', () => {
  it.each([
    ['Alt+1', key('Digit1', { altKey: true }), 'calendar'],
    ['Alt+2', key('Digit2', { altKey: true }), 'memo'],
    ['Alt+3', key('Digit3', { altKey: true }), 'project'],
    ['Alt+4, past the tools', key('Digit4', { altKey: true }), null],
    ['Ctrl+Alt+1', key('Digit1', { altKey: true, ctrlKey: true }), null],
    ['Alt+Shift+1', key('Digit1', { altKey: true, shiftKey: true }), null],
    ['1 alone', key('Digit1'), null],
    ['Alt+1 on the keypad', key('Numpad1', { altKey: true }), null],
  ])('%s opens %s', (_, event, tool) => {
    expect(toolOfShortcut(event)).toBe(tool);
  });

  it.each([
    ['Ctrl+K', key('KeyK', { ctrlKey: true }), true],
    ['Ctrl+K in Korean mode', new KeyboardEvent('keydown', { code: 'KeyK', key: 'ㅏ', ctrlKey: true }), true],
    ['Ctrl+Shift+K', key('KeyK', { ctrlKey: true, shiftKey: true }), false],
    ['Alt+K', key('KeyK', { altKey: true }), false],
  ])('%s is the search: %s', (_, event, expected) => {
    expect(isSearchShortcut(event)).toBe(expected);
  });
});
