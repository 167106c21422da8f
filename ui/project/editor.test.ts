import { EditorSelection, Text } from '@codemirror/state';
import { undo } from '@codemirror/commands';
import { describe, expect, it, vi } from 'vitest';
import { setHost, type Host } from '../shell/host';
import { installTextFieldMenu } from '../shell/text-menu';
import { DocEditor } from './editor';
import type { SnippetKind } from './model';

// happy-dom sends selectionchange from inside the call that moved the selection (even
// from inside an editor update); a browser sends it later, as a task of its own.
const dispatchEvent = document.dispatchEvent.bind(document);
document.dispatchEvent = (event: Event) => {
  if (event.type !== 'selectionchange') return dispatchEvent(event);
  setTimeout(() => dispatchEvent(event));
  return true;
};

function editorWith(text: string, key = 'p::d') {
  const hooks = { changed: vi.fn(), scrolled: vi.fn() };
  const editor = new DocEditor(hooks);
  document.body.append(editor.view.dom);
  editor.show(key, text);
  return { editor, hooks };
}

describe('snippets', () => {
  it.each<[string, string, number, number, SnippetKind, string, number]>([
    ['heading into an empty document', '', 0, 0, 'heading', '# ', 2],
    ['list at the end of a non-empty line', 'abc', 3, 3, 'list', 'abc\n- ', 6],
    ['check at the start of a line', 'abc\n', 4, 4, 'check', 'abc\n- [ ] ', 10],
    ['quote before existing text at the start', 'abc', 0, 0, 'quote', '> abc', 2],
    ['code replacing a word mid-line', 'one two three', 4, 7, 'code', 'one \n```\n\n``` three', 13],
  ])('%s: the caret lands after it, one undo takes it back', (_case, text, start, end, kind, expected, caret) => {
    const { editor, hooks } = editorWith(text);
    const focus = vi.spyOn(editor.view, 'focus');
    editor.view.dispatch({ selection: EditorSelection.single(start, end) });
    editor.insert(kind);
    expect(focus).toHaveBeenCalled();
    expect(editor.text).toBe(expected);
    expect(editor.view.state.selection.main.head).toBe(caret);
    expect(hooks.changed).toHaveBeenCalledTimes(1);
    undo(editor.view);
    expect(editor.text).toBe(text);
  });
});

describe('documents in one editor', () => {
  it('never undoes past the document as it was switched to', () => {
    const { editor } = editorWith('first');
    editor.view.dispatch({ changes: { from: 5, insert: '!' }, userEvent: 'input.type' });
    editor.show('p::other', 'second');
    expect(undo(editor.view)).toBe(false);
    expect(editor.text).toBe('second');
  });

  it('gives each document back its selection, clamped to a text that got shorter', () => {
    const { editor } = editorWith('0123456789', 'p::a');
    editor.view.dispatch({ selection: EditorSelection.single(2, 7) });
    editor.show('p::b', 'other text');
    editor.view.dispatch({ selection: EditorSelection.cursor(4) });
    editor.show('p::a', '0123456789');
    expect(editor.view.state.selection.main).toMatchObject({ anchor: 2, head: 7 });
    editor.show('p::b', 'ot');
    expect(editor.view.state.selection.main).toMatchObject({ anchor: 2, head: 2 });
  });

  it('counts UTF-16 code units, a line break as one', () => {
    const { editor } = editorWith('가😀\r\nb');
    expect(editor.length).toBe(5);
    expect(editor.text).toBe('가😀\nb');
  });
});

describe('the text as one string', () => {
  it('follows every kind of edit made since it was last asked for', () => {
    const { editor } = editorWith('첫 줄\n둘째 줄 😀\n셋째 줄');
    const random = (() => {
      let state = 7;
      return (below: number) => {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        return state % below;
      };
    })();
    const place = () => random(editor.length + 1);
    const edits = [
      // Typing, deleting, and several changes in one step (as replace-all makes them).
      () => editor.view.dispatch({ changes: { from: place(), insert: '가' }, userEvent: 'input.type' }),
      () => {
        const from = place();
        editor.view.dispatch({ changes: { from, to: Math.min(from + random(4), editor.length) } });
      },
      () => {
        const [a, b] = [place(), place()].sort((x, y) => x - y);
        editor.view.dispatch({
          changes: [
            { from: a, insert: 'x\n' },
            { from: b, to: b, insert: '😀' },
          ],
        });
      },
      () => undo(editor.view),
      () => editor.replaceText(`${editor.text.slice(0, 3)}밖에서 온 글${editor.text.slice(3)}`),
    ];
    const written = () => editor.view.state.doc.sliceString(0);
    expect(editor.text).toBe(written());
    // From here on the string is made from the last one, never written out of the tree again.
    const wholeWritings = vi.spyOn(Text.prototype, 'toString');
    for (let step = 0; step < 200; step++) {
      edits[random(edits.length)]();
      // Asked for now and then: changes pile up between the asks.
      if (random(3) === 0) expect(editor.text).toBe(written());
    }
    expect(editor.text).toBe(written());
    expect(wholeWritings).not.toHaveBeenCalled();
    wholeWritings.mockRestore();
    editor.show('p::other', 'other');
    expect(editor.text).toBe('other');
  });
});

describe('the text-field menu on the editor', () => {
  installTextFieldMenu(document);
  setHost({
    label: 'project',
    invoke: async () => null as never,
    platform: (async () => '붙인 글') as Host['platform'],
    listen: () => () => {},
  });
  const choose = (line: Element, item: string) => {
    line.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    [...document.querySelectorAll<HTMLElement>('.text-menu-item')].find((b) => b.textContent === item)!.click();
  };

  it('selects the whole document and pastes over the selection as an edit of the document', async () => {
    const { editor, hooks } = editorWith('첫 줄\n둘째 줄\n셋째 줄');
    const line = editor.view.contentDOM.querySelector('.cm-line')!;
    choose(line, '모두 선택');
    expect(editor.view.state.selection.main).toMatchObject({ from: 0, to: editor.length });
    choose(line, '붙여넣기');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(editor.text).toBe('붙인 글');
    expect(hooks.changed).toHaveBeenCalled();
  });
});
