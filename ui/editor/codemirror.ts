// The code editor component: CodeMirror set up as the pane uses it. Its own
// chunk of the bundle, loaded by configureCodeEditorAssets.
import { autocompletion, closeBrackets, closeBracketsKeymap, completeAnyWord, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { css } from "@codemirror/lang-css";
import { go } from "@codemirror/lang-go";
import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { markdown } from "@codemirror/lang-markdown";
import { python } from "@codemirror/lang-python";
import { rust } from "@codemirror/lang-rust";
import { sass } from "@codemirror/lang-sass";
import { sql } from "@codemirror/lang-sql";
import { xml } from "@codemirror/lang-xml";
import { yaml } from "@codemirror/lang-yaml";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  indentOnInput,
  indentUnit,
  StreamLanguage,
  syntaxHighlighting,
  syntaxTree,
} from "@codemirror/language";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import { toml } from "@codemirror/legacy-modes/mode/toml";
import { forEachDiagnostic, linter, lintKeymap, type Diagnostic } from "@codemirror/lint";
import { MergeView, unifiedMergeView } from "@codemirror/merge";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, RangeSetBuilder, type Extension, type StateEffect, type TransactionSpec } from "@codemirror/state";
import { oneDarkHighlightStyle } from "@codemirror/theme-one-dark";
import {
  crosshairCursor,
  Decoration,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
  ViewPlugin,
  type DecorationSet,
  type ViewUpdate,
} from "@codemirror/view";
import {
  CODE_EDITOR_QUICK_SUGGESTIONS,
  EDITOR_THEMES,
  type CodeEditor,
  type CodeEditorKit,
  type DiffEditor,
  type DiffEditorOptions,
  type Disposable,
  type EditorLayout,
  type EditorOptions,
  type EditorThemeName,
  type ModelOptions,
  type TextModel,
  type ViewState,
} from "./codeEditor";

// Shared slots; each state holds its own values in them.
const themeSlot = new Compartment();
const tabSlot = new Compartment();
const languageSlot = new Compartment();
const completionSlot = new Compartment();

function themeExtension(name: EditorThemeName): Extension {
  const t = EDITOR_THEMES[name];
  const c = t.colors;
  return [
    EditorView.theme(
      {
        "&": { color: c["editor.foreground"], backgroundColor: c["editor.background"], fontSize: "var(--vt-code-size, 13px)" },
        ".cm-scroller": { fontFamily: "var(--vt-code-font, monospace)", lineHeight: "1.5" },
        ".cm-content": { caretColor: c["editorCursor.foreground"] },
        ".cm-cursor, .cm-dropCursor": { borderLeftColor: c["editorCursor.foreground"], borderLeftWidth: "2px" },
        "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
          backgroundColor: c["editor.selectionBackground"],
        },
        ".cm-activeLine": { backgroundColor: c["editor.lineHighlightBackground"] },
        ".cm-gutters": { backgroundColor: c["editor.background"], color: c["editorLineNumber.foreground"], border: "none" },
        ".cm-activeLineGutter": { backgroundColor: c["editor.lineHighlightBackground"] },
      },
      { dark: t.dark },
    ),
    syntaxHighlighting(t.dark ? oneDarkHighlightStyle : defaultHighlightStyle),
  ];
}

function tabExtension(size: number): Extension {
  const n = Math.max(1, Math.min(16, Math.floor(size) || 4));
  return [EditorState.tabSize.of(n), indentUnit.of(" ".repeat(n))];
}

// Words of the file, for languages without completions of their own.
const wordCompletion = EditorState.languageData.of(() => [{ autocomplete: completeAnyWord }]);

export function languageExtension(language: string, name: string): Extension {
  const lower = name.toLowerCase();
  switch (language) {
    case "typescript":
      return javascript({ typescript: true, jsx: lower.endsWith(".tsx") });
    case "javascript":
      return javascript({ jsx: !lower.endsWith(".cjs") && !lower.endsWith(".mjs") });
    case "json":
      return [json(), wordCompletion];
    case "markdown":
      return [markdown(), wordCompletion];
    case "css":
      return css();
    case "scss":
      return sass({ indented: false });
    case "html":
      return html();
    case "rust":
      return [rust(), wordCompletion];
    case "python":
      return python();
    case "go":
      return go();
    case "yaml":
      return [yaml(), wordCompletion];
    case "ini":
      return [StreamLanguage.define(toml), wordCompletion];
    case "shell":
      return [StreamLanguage.define(shell), wordCompletion];
    case "sql":
      return sql();
    case "xml":
      return [xml(), wordCompletion];
    default:
      return wordCompletion;
  }
}

// Syntax errors the parser found in the lines on view (looked at again
// when the view moves), so a long file costs what its visible part does; a
// stream-parsed language has none.
function syntaxDiagnostics(view: EditorView): Diagnostic[] {
  const out: Diagnostic[] = [];
  const { from, to } = view.viewport;
  syntaxTree(view.state).iterate({
    from,
    to,
    enter: (node) => {
      if (!node.type.isError || out.length >= 100) return;
      const end = node.to > node.from ? node.to : Math.min(view.state.doc.length, node.from + 1);
      out.push({ from: node.from, to: end, severity: "error", message: "Syntax error" });
    },
  });
  return out;
}

// Spaces and tabs drawn only inside the selection.
const spaceMark = Decoration.mark({ class: "cm-highlightSpace" });
const tabMark = Decoration.mark({ class: "cm-highlightTab" });

function selectionWhitespace(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  const sel = view.state.selection.ranges.filter((r) => !r.empty);
  if (sel.length === 0) return Decoration.none;
  for (const vis of view.visibleRanges) {
    for (const r of sel) {
      const from = Math.max(vis.from, r.from);
      const to = Math.min(vis.to, r.to);
      if (from >= to) continue;
      const text = view.state.doc.sliceString(from, to);
      for (let i = 0; i < text.length; i++) {
        const ch = text.charCodeAt(i);
        if (ch === 32) b.add(from + i, from + i + 1, spaceMark);
        else if (ch === 9) b.add(from + i, from + i + 1, tabMark);
      }
    }
  }
  return b.finish();
}

const whitespaceInSelection = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = selectionWhitespace(view);
    }
    update(u: ViewUpdate) {
      if (u.selectionSet || u.docChanged || u.viewportChanged) this.decorations = selectionWhitespace(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

function editingExtensions(): Extension {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    foldGutter(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    bracketMatching(),
    closeBrackets(),
    rectangularSelection(),
    crosshairCursor(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    whitespaceInSelection,
    linter(syntaxDiagnostics, { needsRefresh: (u) => u.viewportChanged }),
    keymap.of([
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
      ...lintKeymap,
      indentWithTab,
    ]),
  ];
}

function completionExtension(onTyping: boolean): Extension {
  return autocompletion({ activateOnTyping: onTyping });
}

let quickSuggestions = CODE_EDITOR_QUICK_SUGGESTIONS;

// A file whose every line break is CRLF keeps them: the component splits
// lines on any break and joins them with LF, so without this one typed key
// and a save would rewrite every line of it. Mixed breaks become LF.
export function lineBreakOf(text: string): "\r\n" | "\n" {
  return text.includes("\r\n") && !/(?:^|[^\r])\n/.test(text) ? "\r\n" : "\n";
}

class Model implements TextModel {
  private state: EditorState;
  view: EditorView | null = null;
  private version = 1;
  private disposed = false;
  private readonly listeners = new Set<() => void>();
  private readonly lineBreak: string;

  constructor(text: string, language: string, name: string, options: ModelOptions) {
    this.lineBreak = lineBreakOf(text);
    this.state = EditorState.create({
      doc: text,
      extensions: [
        editingExtensions(),
        completionSlot.of(completionExtension(quickSuggestions)),
        languageSlot.of(languageExtension(language, name)),
        tabSlot.of(tabExtension(options.tabSize)),
        themeSlot.of(themeExtension(options.theme)),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) this.changed();
        }),
      ],
    });
  }

  current(): EditorState {
    return this.view ? this.view.state : this.state;
  }
  // The editor shows this model: its state is the editor's from now on.
  attach(view: EditorView): void {
    this.view = view;
    view.setState(this.state);
  }
  detach(): void {
    if (!this.view) return;
    this.state = this.view.state;
    this.view = null;
  }
  private apply(spec: TransactionSpec): void {
    if (this.disposed) return;
    if (this.view) this.view.dispatch(spec);
    else {
      const tr = this.state.update(spec);
      this.state = tr.state;
      if (tr.docChanged) this.changed();
    }
  }
  private changed(): void {
    this.version++;
    for (const l of [...this.listeners]) l();
  }
  getValue(): string {
    if (this.disposed) return "";
    const doc = this.current().doc;
    return doc.sliceString(0, doc.length, this.lineBreak);
  }
  getVersionId(): number {
    return this.version;
  }
  isDisposed(): boolean {
    return this.disposed;
  }
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.listeners.clear();
    const view = this.view;
    this.view = null;
    // Nothing of the text, its history or selection stays reachable.
    this.state = emptyState("vantrel-dark");
    if (view) view.setState(emptyState(currentTheme(view)));
  }
  onDidChangeContent(listener: () => void): Disposable {
    this.listeners.add(listener);
    return { dispose: () => this.listeners.delete(listener) };
  }
  replaceAll(text: string): void {
    this.apply({ changes: { from: 0, to: this.current().doc.length, insert: text } });
  }
  updateOptions(options: Partial<ModelOptions>): void {
    const effects: StateEffect<unknown>[] = [];
    if (options.tabSize !== undefined) effects.push(tabSlot.reconfigure(tabExtension(options.tabSize)));
    if (options.theme !== undefined) effects.push(themeSlot.reconfigure(themeExtension(options.theme)));
    if (effects.length) this.apply({ effects });
  }
}

const themeOfView = new WeakMap<EditorView, EditorThemeName>();
function currentTheme(view: EditorView): EditorThemeName {
  return themeOfView.get(view) ?? "vantrel-dark";
}

function emptyState(theme: EditorThemeName): EditorState {
  return EditorState.create({ doc: "", extensions: [EditorState.readOnly.of(true), EditorView.editable.of(false), themeSlot.of(themeExtension(theme))] });
}

function setFont(el: HTMLElement, o: Partial<EditorOptions>): void {
  if (o.fontFamily !== undefined) el.style.setProperty("--vt-code-font", o.fontFamily);
  if (o.fontSize !== undefined) el.style.setProperty("--vt-code-size", `${o.fontSize}px`);
}

interface Snapshot extends ViewState {
  effect: StateEffect<{ range: { from: number; to: number } }>;
  length: number;
}

class Editor implements CodeEditor {
  readonly view: EditorView;
  private model: Model | null = null;
  private readonly layoutListeners = new Set<() => void>();
  private readonly resize: ResizeObserver | null;

  constructor(host: HTMLElement, options: EditorOptions) {
    setFont(host, options);
    this.view = new EditorView({ parent: host, state: emptyState(options.theme) });
    themeOfView.set(this.view, options.theme);
    this.resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => this.fireLayout());
    this.resize?.observe(this.view.dom);
  }
  private fireLayout(): void {
    for (const l of [...this.layoutListeners]) l();
  }
  getModel(): TextModel | null {
    return this.model && !this.model.isDisposed() ? this.model : null;
  }
  setModel(model: TextModel | null): void {
    const next = model as Model | null;
    if (next === this.model && next?.view === this.view) return;
    this.model?.detach();
    this.model = null;
    if (next && !next.isDisposed()) {
      if (next.view && next.view !== this.view) next.detach();
      next.attach(this.view);
      this.model = next;
      void warmTypingPath(currentTheme(this.view));
    } else this.view.setState(emptyState(currentTheme(this.view)));
    this.view.requestMeasure({ read: () => this.fireLayout() });
  }
  saveViewState(): ViewState | null {
    if (!this.model) return null;
    const snap: Snapshot = {
      scrollTop: this.view.scrollDOM.scrollTop,
      scrollLeft: this.view.scrollDOM.scrollLeft,
      effect: this.view.scrollSnapshot() as Snapshot["effect"],
      length: this.view.state.doc.length,
    };
    return snap;
  }
  restoreViewState(state: ViewState): void {
    const snap = state as Partial<Snapshot>;
    if (snap.effect && snap.effect.value.range.to <= this.view.state.doc.length) this.view.dispatch({ effects: snap.effect });
    else {
      this.view.scrollDOM.scrollTop = state.scrollTop;
      this.view.scrollDOM.scrollLeft = state.scrollLeft;
    }
  }
  revealPosition(line: number, column: number): void {
    const doc = this.view.state.doc;
    const l = doc.line(Math.max(1, Math.min(doc.lines, Math.floor(line) || 1)));
    const pos = l.from + Math.max(0, Math.min(l.length, (Math.floor(column) || 1) - 1));
    this.view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: "center" }) });
  }
  updateOptions(options: Partial<EditorOptions>): void {
    setFont(this.view.dom.parentElement ?? this.view.dom, options);
    if (options.theme !== undefined) {
      themeOfView.set(this.view, options.theme);
      if (!this.model) this.view.setState(emptyState(options.theme));
    }
    this.view.requestMeasure({ read: () => this.fireLayout() });
  }
  layout(): EditorLayout {
    const gutters = this.view.dom.querySelector<HTMLElement>(".cm-gutters");
    const scroller = this.view.scrollDOM;
    return {
      contentLeft: gutters?.offsetWidth ?? 0,
      verticalScrollbarWidth: Math.max(0, scroller.offsetWidth - scroller.clientWidth),
      charWidth: this.view.defaultCharacterWidth,
    };
  }
  onDidLayoutChange(listener: () => void): Disposable {
    this.layoutListeners.add(listener);
    return { dispose: () => this.layoutListeners.delete(listener) };
  }
  getDomNode(): HTMLElement {
    return this.view.dom;
  }
  focus(): void {
    this.view.focus();
  }
  dispose(): void {
    this.resize?.disconnect();
    this.layoutListeners.clear();
    this.model?.detach();
    this.model = null;
    this.view.destroy();
  }
}

// The first keys typed after the page loads run the editing path for the
// first time, before the engine has compiled it: the first key took about
// 80 ms and the first forty twice the rest (bench/typing.mjs). Once the
// first file shows, typing into a throwaway editor out of sight, a few keys
// in each idle moment, moves most of that cost off the user's keys.
const WARM_KEYS = 120;
const WARM_KEYS_A_TURN = 8;
const WARM_TEXT = Array.from({ length: 40 }, (_, i) => `export function item${i}(value: number): string { return \`\${value}\`; } // ${i}`).join("\n");
let warmed = false;

// Idle: no key, press or wheel for a moment (the engine has no idle
// callback), so the warm-up never stands in the way of the user's own keys.
const IDLE_AFTER_MS = 500;
let lastInput = 0;
const noteInput = () => {
  lastInput = performance.now();
};
function whenIdle(fn: () => void): void {
  setTimeout(() => {
    // The page is gone (a test's environment torn down): nothing to warm.
    if (typeof document === "undefined") return;
    if (performance.now() - lastInput < IDLE_AFTER_MS) whenIdle(fn);
    else fn();
  }, 60);
}

// Answers whether it ran (once a page) and settles when it has left nothing behind.
export function warmTypingPath(theme: EditorThemeName): Promise<boolean> {
  if (warmed || typeof document === "undefined" || !document.body) return Promise.resolve(false);
  warmed = true;
  const watched = ["keydown", "pointerdown", "wheel"] as const;
  for (const e of watched) window.addEventListener(e, noteInput, { capture: true, passive: true });
  return new Promise((done) => {
    // Made in the first idle moment too: opening the file pays nothing for it.
    whenIdle(() => {
      const host = document.createElement("div");
      // Out of the tab order and of reach: a Tab must never land in it.
      host.setAttribute("inert", "");
      host.setAttribute("aria-hidden", "true");
      host.style.cssText = "position:absolute;left:-10000px;top:0;width:480px;height:240px;overflow:hidden;pointer-events:none";
      document.body.append(host);
      const model = new Model(WARM_TEXT, "typescript", "warm.ts", { tabSize: 4, theme });
      const view = new EditorView({ parent: host, state: model.current() });
      view.dispatch({ selection: { anchor: view.state.doc.line(20).to } });
      let typed = 0;
      const turn = () => {
        for (let i = 0; i < WARM_KEYS_A_TURN && typed < WARM_KEYS; i++, typed++) {
          const ch = typed % 20 === 19 ? "\n" : String.fromCharCode(97 + (typed % 26));
          view.dispatch(view.state.replaceSelection(ch), { userEvent: "input.type", scrollIntoView: true });
        }
        // One key as the engine types it: into the text node, read back by
        // the editor's own observer, the path a real key takes.
        const at = view.domAtPos(view.state.selection.main.head);
        if (at.node.nodeType === Node.TEXT_NODE) (at.node as Text).insertData(at.offset, "x");
        if (typed < WARM_KEYS) whenIdle(turn);
        else
          whenIdle(() => {
            view.destroy();
            host.remove();
            model.dispose();
            for (const e of watched) window.removeEventListener(e, noteInput, { capture: true });
            done(true);
          });
      };
      whenIdle(turn);
    });
  });
}

function diffExtensions(o: DiffEditorOptions): Extension {
  return [
    lineNumbers(),
    highlightSpecialChars(),
    drawSelection(),
    EditorState.readOnly.of(true),
    keymap.of([...defaultKeymap, ...searchKeymap]),
    languageExtension(o.language, o.name),
    themeExtension(o.theme),
  ];
}

class Diff implements DiffEditor {
  private merge: MergeView | null = null;
  private view: EditorView | null = null;
  constructor(host: HTMLElement, o: DiffEditorOptions) {
    setFont(host, o);
    if (o.sideBySide) {
      this.merge = new MergeView({
        a: { doc: o.original, extensions: diffExtensions(o) },
        b: { doc: o.modified, extensions: diffExtensions(o) },
        parent: host,
        gutter: true,
      });
      this.merge.a.dom.dataset.side = "original";
      this.merge.b.dom.dataset.side = "modified";
    } else {
      this.view = new EditorView({
        parent: host,
        state: EditorState.create({
          doc: o.modified,
          extensions: [diffExtensions(o), unifiedMergeView({ original: o.original, mergeControls: false, gutter: true })],
        }),
      });
      this.view.dom.dataset.side = "modified";
    }
  }
  dispose(): void {
    this.merge?.destroy();
    this.view?.destroy();
    this.merge = null;
    this.view = null;
  }
}

export const codeEditorKit: CodeEditorKit = {
  createEditor: (host, options) => new Editor(host, options),
  createModel: (text, language, name, options) => new Model(text, language, name, options),
  createDiffEditor: (host, options) => new Diff(host, options),
};

// End-to-end checks and bench/ read the editors through this, never through
// the component's DOM; put on the page only while a WebDriver session drives
// it (the host allows that only with --automation).
function viewIn(selector: string): EditorView | null {
  const el = document.querySelector<HTMLElement>(`${selector} .cm-editor`);
  return el ? EditorView.findFromDOM(el) : null;
}

if (typeof navigator !== "undefined" && navigator.webdriver === true) {
  const pane = () => viewIn("[data-testid=code-editor]");
  (window as unknown as { __VANTREL_EDITOR__: unknown }).__VANTREL_EDITOR__ = {
    text: () => pane()?.state.doc.toString() ?? null,
    position: () => {
      const v = pane();
      if (!v) return null;
      const head = v.state.selection.main.head;
      const line = v.state.doc.lineAt(head);
      return { lineNumber: line.number, column: head - line.from + 1 };
    },
    setPosition: (lineNumber: number, column: number) => {
      const v = pane();
      if (!v) return false;
      const line = v.state.doc.line(Math.min(lineNumber, v.state.doc.lines));
      v.dispatch({ selection: { anchor: Math.min(line.to, line.from + column - 1) }, scrollIntoView: true });
      return true;
    },
    tabSize: () => pane()?.state.tabSize ?? null,
    diagnostics: () => {
      const v = pane();
      const out: string[] = [];
      if (v) forEachDiagnostic(v.state, (d) => out.push(d.message));
      return out;
    },
    // Replaces line `line` (from 1) of the pane's editor: the bench's reset between rounds.
    setLine: (line: number, text: string) => {
      const v = pane();
      if (!v) return false;
      const l = v.state.doc.line(line);
      v.dispatch({ changes: { from: l.from, to: l.to, insert: text } });
      return true;
    },
    // Completion while typing, for the bench's variant: the shown file and those made after.
    quickSuggestions: (on: boolean | null) => {
      quickSuggestions = on ?? CODE_EDITOR_QUICK_SUGGESTIONS;
      pane()?.dispatch({ effects: completionSlot.reconfigure(completionExtension(quickSuggestions)) });
      return true;
    },
    lines: (selector: string) => {
      const v = viewIn(selector);
      return v ? v.state.doc.lines : 0;
    },
  };
}
