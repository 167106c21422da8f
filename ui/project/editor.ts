// The document editor: a CodeMirror view, which draws only the lines in view and keeps
// the text in a tree made for edits, so a keystroke costs the same in a long document as
// in a short one. One view serves the window; each document shown gets a fresh state
// (undo never reaches past the document as it was loaded or switched to), and the
// selection and scroll position of each document are kept while switching between them.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { EditorSelection, EditorState, Transaction, type ChangeSet, type StateEffect } from '@codemirror/state';
import { highlightSelectionMatches, openSearchPanel, search, searchKeymap } from '@codemirror/search';
import { EditorView, drawSelection, keymap } from '@codemirror/view';
import { tags } from '@lezer/highlight';
import { setOwnTextCommands } from '../shell/text-menu';
import { snippetChange, type SnippetKind } from './model';

/** The editor's own texts, in the window's language. */
const PHRASES: Record<string, string> = {
  Find: '찾기',
  Replace: '바꾸기',
  next: '다음',
  previous: '이전',
  all: '모두 선택',
  'match case': '대소문자 구분',
  regexp: '정규식',
  'by word': '단어 단위',
  replace: '바꾸기',
  'replace all': '모두 바꾸기',
  close: '닫기',
  'current match': '현재 일치 항목',
  'on line': '줄',
  'replaced match on line $': '$번째 줄의 일치 항목을 바꿨습니다',
  'replaced $ matches': '일치 항목 $개를 바꿨습니다',
  'Go to line': '줄로 이동',
  go: '이동',
  'Selection deleted': '선택 영역을 지웠습니다',
  'Control character': '제어 문자',
  'folded code': '접힌 코드',
  unfold: '펼치기',
  to: '~',
};

const markdownColours = HighlightStyle.define([
  { tag: tags.heading, color: '#1d4ed8', fontWeight: 'bold' },
  { tag: tags.strong, fontWeight: 'bold' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strikethrough, textDecoration: 'line-through' },
  { tag: [tags.link, tags.url], color: '#0e7490' },
  { tag: tags.monospace, color: '#b45309' },
  { tag: tags.quote, color: '#6b7280' },
  { tag: [tags.list, tags.processingInstruction, tags.contentSeparator], color: '#7c3aed' },
  { tag: tags.meta, color: '#9aa0ab' },
]);

/** The text area's look: the window's monospace text on its pale ground, wrapped lines. */
const look = EditorView.theme({
  '&': {
    boxSizing: 'border-box',
    height: '100%',
    border: '1px solid #e2e5eb',
    borderRadius: '8px',
    background: '#fbfbfc',
    color: '#0f0f0f',
    fontSize: '0.8em',
  },
  '&.cm-focused': { outline: 'none', borderColor: '#396cd8' },
  '.cm-scroller': {
    fontFamily: "'Cascadia Code', Consolas, monospace",
    lineHeight: '1.5',
    borderRadius: '8px',
  },
  '.cm-content': { padding: '8px 0' },
  '.cm-line': { padding: '0 8px' },
  '.cm-panels': { background: '#f3f4f6', color: '#0f0f0f', fontSize: '12px', borderRadius: '0 0 8px 8px' },
});

/** Where a document was left: its selection and scroll position. */
interface Place {
  anchor: number;
  head: number;
  scroll: StateEffect<unknown>;
}

export interface EditorHooks {
  /** The text changed by the user (typing, pasting, a snippet, undo, replace), by `changes`. */
  changed(changes: ChangeSet): void;
  /** The view scrolled (by the user or by an edit). */
  scrolled(): void;
}

export class DocEditor {
  readonly view: EditorView;
  /** The key of the document shown, and the places of documents shown before in this run. */
  private shownKey: string | null = null;
  private readonly places = new Map<string, Place>();
  /**
   * The text as one string, as it was last asked for, and the changes made since: writing
   * out the editor's tree costs about as much as saving a long document, where making the
   * changes in the last string costs little.
   */
  private written: { text: string; since: ChangeSet | null } | null = null;

  constructor(private readonly hooks: EditorHooks) {
    this.view = new EditorView({ state: this.freshState('') });
    this.view.scrollDOM.addEventListener('scroll', () => this.hooks.scrolled(), { passive: true });
    setOwnTextCommands(this.view.contentDOM, {
      paste: (text) =>
        this.view.dispatch(this.view.state.replaceSelection(text), { userEvent: 'input.paste', scrollIntoView: true }),
      selectAll: () => this.view.dispatch({ selection: EditorSelection.single(0, this.view.state.doc.length) }),
    });
  }

  get text(): string {
    const { doc } = this.view.state;
    const written = this.written;
    if (written?.since) {
      const parts: string[] = [];
      let at = 0;
      written.since.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
        parts.push(written.text.slice(at, fromA), inserted.sliceString(0));
        at = toA;
      });
      parts.push(written.text.slice(at));
      const text = parts.join('');
      this.written = text.length === doc.length ? { text, since: null } : null;
    }
    if (!this.written) this.written = { text: doc.toString(), since: null };
    return this.written.text;
  }

  /** UTF-16 code units, line breaks counting one each. */
  get length(): number {
    return this.view.state.doc.length;
  }

  /**
   * Shows a document with a fresh undo history. A document shown before in this run gets
   * its selection and scroll position back (clamped, its text may have changed since).
   */
  show(key: string, text: string): void {
    this.remember();
    this.shownKey = key;
    this.written = null;
    const place = this.places.get(key);
    const state = this.freshState(text);
    if (!place) {
      this.view.setState(state);
      return;
    }
    const length = state.doc.length;
    const clamp = (at: number) => Math.min(Math.max(at, 0), length);
    this.view.setState(
      state.update({ selection: EditorSelection.single(clamp(place.anchor), clamp(place.head)) }).state,
    );
    this.view.dispatch({ effects: place.scroll });
  }

  /**
   * Puts text merged in from elsewhere in place of the shown text as one change over the
   * stretch that differs: the selection moves with the text around it, the view stays
   * where it is, and undo does not take the other side's change back.
   */
  replaceText(next: string): void {
    const before = this.text;
    if (before === next) return;
    let from = 0;
    const shorter = Math.min(before.length, next.length);
    while (from < shorter && before.charCodeAt(from) === next.charCodeAt(from)) from++;
    let tail = 0;
    while (
      tail < shorter - from &&
      before.charCodeAt(before.length - 1 - tail) === next.charCodeAt(next.length - 1 - tail)
    ) {
      tail++;
    }
    this.view.dispatch({
      changes: { from, to: before.length - tail, insert: next.slice(from, next.length - tail) },
      annotations: Transaction.addToHistory.of(false),
    });
  }

  /** Puts a snippet in place of the selection as one undoable step, the caret after it, the focus in the text. */
  insert(kind: SnippetKind): void {
    const { state } = this.view;
    const { from, to } = state.selection.main;
    const change = snippetChange(state.doc.sliceString(Math.max(from - 1, 0), from), from, to, kind);
    this.view.dispatch({
      changes: { from: change.from, to: change.to, insert: change.insert },
      selection: EditorSelection.cursor(change.caret),
      scrollIntoView: true,
      userEvent: 'input.snippet',
    });
    this.view.focus();
  }

  /** Selects part of the text, scrolls it into the middle of the view and focuses the editor. */
  select(from: number, to: number): void {
    const length = this.view.state.doc.length;
    const clamp = (at: number) => Math.min(Math.max(at, 0), length);
    this.view.dispatch({
      selection: EditorSelection.single(clamp(from), clamp(to)),
      effects: EditorView.scrollIntoView(clamp(from), { y: 'center' }),
    });
    this.view.focus();
  }

  /** The line number (1-based) at the top of the view. */
  topLine(): number {
    const { view } = this;
    const top = view.scrollDOM.getBoundingClientRect().top;
    const block = view.lineBlockAtHeight(top - view.documentTop + 1);
    return view.state.doc.lineAt(block.from).number;
  }

  /** Scrolls so that the line (1-based) is at the top of the view. */
  scrollToLine(line: number): void {
    const { doc } = this.view.state;
    const at = doc.line(Math.min(Math.max(line, 1), doc.lines)).from;
    this.view.dispatch({ effects: EditorView.scrollIntoView(at, { y: 'start' }) });
  }

  private remember(): void {
    if (this.shownKey === null) return;
    const { main } = this.view.state.selection;
    this.places.set(this.shownKey, { anchor: main.anchor, head: main.head, scroll: this.view.scrollSnapshot() });
  }

  private freshState(text: string): EditorState {
    return EditorState.create({
      doc: text,
      extensions: [
        history(),
        drawSelection(),
        EditorView.lineWrapping,
        EditorState.phrases.of(PHRASES),
        markdown(),
        syntaxHighlighting(markdownColours),
        search({ top: true }),
        highlightSelectionMatches(),
        keymap.of([
          { key: 'Mod-h', run: openReplace, scope: 'editor search-panel', preventDefault: true },
          ...searchKeymap,
          ...historyKeymap,
          ...defaultKeymap,
          indentWithTab,
        ]),
        look,
        EditorView.editorAttributes.of({ class: 'doc-text' }),
        // The explicit Tab stop tells accessibility tools that the scroller around it is reachable.
        EditorView.contentAttributes.of({ spellcheck: 'false', 'aria-label': '문서 내용', tabindex: '0' }),
        EditorView.updateListener.of((update) => {
          // A new state comes through setState, not as an update: every change seen here is the user's.
          if (!update.docChanged) return;
          if (this.written) this.written.since = this.written.since?.compose(update.changes) ?? update.changes;
          this.hooks.changed(update.changes);
        }),
      ],
    });
  }
}

/** Ctrl+H: the find panel with the caret in its replace field. */
function openReplace(view: EditorView): boolean {
  openSearchPanel(view);
  const field = view.dom.querySelector<HTMLInputElement>('.cm-search input[name="replace"]');
  field?.focus();
  field?.select();
  return true;
}
