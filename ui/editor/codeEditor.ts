// The code editor component as the pane sees it. The component itself lives
// in its own chunk of the embedded bundle (./codemirror), loaded on first use
// once a workspace is open; nothing is fetched from elsewhere.
//
// Every text model is made by the pane and held by it alone: there is no
// registry of models anywhere, so nothing typed outlives the pane that owns it.

export interface Disposable {
  dispose(): void;
}

export type EditorThemeName = "vantrel-dark" | "vantrel-light";

export interface ModelOptions {
  tabSize: number;
  theme: EditorThemeName;
}

// One open file's text, undo history, selection and language.
export interface TextModel {
  getValue(): string;
  // Bumped by every change of the text.
  getVersionId(): number;
  isDisposed(): boolean;
  dispose(): void;
  onDidChangeContent(listener: () => void): Disposable;
  // One undoable edit replacing the whole text.
  replaceAll(text: string): void;
  updateOptions(options: Partial<ModelOptions>): void;
}

// Where the user was in a file: restored when the file is shown again.
export interface ViewState {
  scrollTop: number;
  scrollLeft: number;
}

export interface EditorLayout {
  // The margin before the text (line numbers, folding) and the scrollbar.
  contentLeft: number;
  verticalScrollbarWidth: number;
  charWidth: number;
}

export interface EditorOptions {
  fontFamily: string;
  fontSize: number;
  theme: EditorThemeName;
}

export interface CodeEditor {
  getModel(): TextModel | null;
  setModel(model: TextModel | null): void;
  saveViewState(): ViewState | null;
  restoreViewState(state: ViewState): void;
  // Scrolls the line to the middle and puts the cursor at (line, column), both from 1.
  revealPosition(line: number, column: number): void;
  updateOptions(options: Partial<EditorOptions>): void;
  layout(): EditorLayout;
  onDidLayoutChange(listener: () => void): Disposable;
  getDomNode(): HTMLElement;
  focus(): void;
  dispose(): void;
}

export interface DiffEditorOptions extends EditorOptions {
  original: string;
  modified: string;
  // File name, for the language.
  name: string;
  language: string;
  sideBySide: boolean;
}

export interface DiffEditor {
  dispose(): void;
}

export interface CodeEditorKit {
  createEditor(host: HTMLElement, options: EditorOptions): CodeEditor;
  // `name` picks a language's dialect (TypeScript with JSX for a .tsx file).
  createModel(text: string, language: string, name: string, options: ModelOptions): TextModel;
  createDiffEditor(host: HTMLElement, options: DiffEditorOptions): DiffEditor;
}

let loading: Promise<CodeEditorKit> | null = null;

export function configureCodeEditorAssets(): Promise<CodeEditorKit> {
  if (loading) return loading;
  loading = import("./codemirror").then(
    (m) => m.codeEditorKit,
    (e: unknown) => {
      loading = null;
      throw e instanceof Error ? e : new Error(String(e));
    },
  );
  return loading;
}

// Completion popping up while typing. The component asks its sources only
// for the word under the cursor, in the key's own task; bench/typing.mjs
// ("the same, quick suggestions on") weighs it against the pane at rest.
// Either way it opens on Ctrl+Space.
export const CODE_EDITOR_QUICK_SUGGESTIONS = false;

export const EDITOR_THEMES: Record<EditorThemeName, { dark: boolean; colors: Record<string, string> }> = {
  "vantrel-dark": {
    dark: true,
    colors: {
      "editor.background": "#0A0A0A",
      "editor.foreground": "#FAFAFA",
      "editorLineNumber.foreground": "#52525B",
      "editorCursor.foreground": "#34D399",
      "editor.selectionBackground": "#FFFFFF1F",
      "editor.lineHighlightBackground": "#FFFFFF08",
      "editorIndentGuide.background": "#FFFFFF0A",
    },
  },
  "vantrel-light": {
    dark: false,
    colors: {
      "editor.background": "#FFFFFF",
      "editor.foreground": "#18181B",
      "editorLineNumber.foreground": "#A1A1AA",
      "editorCursor.foreground": "#059669",
      "editor.selectionBackground": "#0000001F",
      "editor.lineHighlightBackground": "#00000008",
      "editorIndentGuide.background": "#0000000A",
    },
  },
};

export function editorThemeFor(theme: string): EditorThemeName {
  return theme === "light" ? "vantrel-light" : "vantrel-dark";
}
