import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Host } from './host';
import { setHost } from './host';
import { installTextFieldMenu } from './text-menu';

let clipboard: () => Promise<unknown>;

function fakeHost(): Host {
  return {
    label: 'memo',
    invoke: async () => null as never,
    platform: (async (operation: string) => {
      if (operation === 'clipboard_read_text') return clipboard();
      throw new Error(`unexpected ${operation}`);
    }) as Host['platform'],
    listen: () => () => {},
  };
}

installTextFieldMenu(document);

function rightClick(target: Element): MouseEvent {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 40 });
  target.dispatchEvent(event);
  return event;
}

const menuItems = () => [...document.querySelectorAll('.text-menu-item')].map((item) => item.textContent);
const choose = (text: string) =>
  ([...document.querySelectorAll('.text-menu-item')].find((item) => item.textContent === text) as HTMLElement).click();
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('text-field menu', () => {
  beforeEach(() => {
    document.body.replaceChildren();
    setHost(fakeHost());
    clipboard = async () => '붙인 글';
  });

  it('opens with its four items on text fields only, and always hides the platform menu', () => {
    const area = document.createElement('textarea');
    const strip = document.createElement('div');
    document.body.append(area, strip);

    const onStrip = rightClick(strip);
    expect(onStrip.defaultPrevented).toBe(true);
    expect(menuItems()).toEqual([]);

    rightClick(area);
    expect(menuItems()).toEqual(['잘라내기', '복사', '붙여넣기', '모두 선택']);
    const menu = document.querySelector<HTMLElement>('.text-menu')!;
    expect([menu.style.left, menu.style.top]).toEqual(['30px', '40px']);

    rightClick(area);
    expect(document.querySelectorAll('.text-menu')).toHaveLength(1);
  });

  it('pastes over the selection, puts the caret after it and raises input', async () => {
    const area = document.createElement('textarea');
    document.body.append(area);
    area.value = '오늘 할 일';
    area.setSelectionRange(3, 4);
    const inputs = vi.fn();
    area.addEventListener('input', inputs);

    rightClick(area);
    choose('붙여넣기');
    await settle();

    expect(area.value).toBe('오늘 붙인 글 일');
    expect([area.selectionStart, area.selectionEnd]).toEqual([7, 7]);
    expect(inputs).toHaveBeenCalledTimes(1);
    expect(document.querySelector('.text-menu')).toBeNull();
  });

  it('leaves the field alone when the clipboard cannot be read', async () => {
    clipboard = async () => {
      throw new Error('clipboard busy');
    };
    const input = document.createElement('input');
    document.body.append(input);
    input.value = '제목';
    const inputs = vi.fn();
    input.addEventListener('input', inputs);

    rightClick(input);
    choose('붙여넣기');
    await settle();

    expect(input.value).toBe('제목');
    expect(inputs).not.toHaveBeenCalled();
  });

  it('selects the whole text of the field', () => {
    const input = document.createElement('input');
    document.body.append(input);
    input.value = 'Daystack';
    rightClick(input);
    choose('모두 선택');
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 8]);
  });

  it('closes on the next click anywhere', async () => {
    const area = document.createElement('textarea');
    document.body.append(area);
    rightClick(area);
    await settle();
    document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(document.querySelector('.text-menu')).toBeNull();
  });

  describe('by keyboard', () => {
    const press = (target: Element, key: string, init: ConstructorParameters<typeof KeyboardEvent>[1] = {}) =>
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
    const focusedItem = () => (document.activeElement as HTMLElement).textContent;

    it.each([
      ['the menu key', 'ContextMenu', {}],
      ['Shift+F10', 'F10', { shiftKey: true }],
    ])(
      '%s opens it on the first item; the arrows, Home and End go around; Escape goes back to the field',
      (_, key, init) => {
        const area = document.createElement('textarea');
        document.body.append(area);
        area.focus();
        press(area, key, init);
        area.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
        expect(focusedItem()).toBe('잘라내기');

        const menu = document.querySelector('.text-menu')!;
        const seen = ['ArrowUp', 'ArrowDown', 'ArrowDown', 'End', 'Home'].map((step) => {
          press(document.activeElement!, step);
          return focusedItem();
        });
        expect(seen).toEqual(['모두 선택', '잘라내기', '복사', '모두 선택', '잘라내기']);
        press(menu.querySelector('.text-menu-item')!, 'Escape');
        expect([document.querySelector('.text-menu'), document.activeElement]).toEqual([null, area]);
      },
    );

    it('leaves the focus in the field for a mouse-opened menu, whose Escape the field does not hear', () => {
      const input = document.createElement('input');
      document.body.append(input);
      input.focus();
      const heard = vi.fn();
      input.addEventListener('keydown', heard);
      rightClick(input);
      expect(document.activeElement).toBe(input);

      press(input, 'Escape');
      expect(document.querySelector('.text-menu')).toBeNull();
      expect(heard).not.toHaveBeenCalled();
      press(input, 'Escape');
      expect(heard).toHaveBeenCalledTimes(1);
    });
  });
});
