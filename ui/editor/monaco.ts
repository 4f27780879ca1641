// The code editor component, loaded from the program's own files: its AMD
// loader is pointed at the embedded "monaco/vs" folder before first use, so
// nothing is fetched from elsewhere. The bundle imports only its types.
import type * as MonacoApi from "monaco-editor";

export type Monaco = typeof MonacoApi;
export type CodeEditor = MonacoApi.editor.IStandaloneCodeEditor;
export type DiffEditor = MonacoApi.editor.IStandaloneDiffEditor;
export type TextModel = MonacoApi.editor.ITextModel;
export type ViewState = MonacoApi.editor.ICodeEditorViewState;

export const MONACO_FOLDER = "monaco/vs";

interface AmdRequire {
  (deps: string[], ok: (...mods: unknown[]) => void, fail?: (err: unknown) => void): void;
  config(options: { paths: Record<string, string> }): void;
}

let loading: Promise<Monaco> | null = null;

function baseUrl(): string {
  return new URL(MONACO_FOLDER, document.baseURI).href;
}

export function configureCodeEditorAssets(): Promise<Monaco> {
  if (loading) return loading;
  loading = new Promise<Monaco>((resolve, reject) => {
    const w = window as unknown as { monaco?: Monaco; require?: AmdRequire };
    if (w.monaco) {
      configureLanguageChecks(w.monaco);
      return resolve(w.monaco);
    }
    const script = document.createElement("script");
    script.src = `${baseUrl()}/loader.js`;
    script.async = true;
    script.onerror = () => {
      loading = null;
      reject(new Error("the code editor could not be loaded"));
    };
    script.onload = () => {
      const req = w.require;
      if (!req) {
        loading = null;
        reject(new Error("the code editor loader did not start"));
        return;
      }
      req.config({ paths: { vs: baseUrl() } });
      req(
        ["vs/editor/editor.main"],
        () => {
          if (w.monaco) {
            configureLanguageChecks(w.monaco);
            resolve(w.monaco);
          } else reject(new Error("the code editor did not load"));
        },
        (err) => {
          loading = null;
          reject(err instanceof Error ? err : new Error(String(err)));
        },
      );
    };
    document.head.appendChild(script);
  });
  return loading;
}

// The TypeScript worker sees only the files open in tabs, so every import of
// another workspace file or a package would be marked as missing. Semantic
// checks stay off for TypeScript and JavaScript; syntax errors are still shown.
export function configureLanguageChecks(monaco: Pick<Monaco, "typescript">): void {
  for (const defaults of [monaco.typescript.typescriptDefaults, monaco.typescript.javascriptDefaults]) {
    defaults.setDiagnosticsOptions({ ...defaults.getDiagnosticsOptions(), noSemanticValidation: true, noSyntaxValidation: false });
  }
}

export const EDITOR_THEMES: Record<"vantrel-dark" | "vantrel-light", { base: "vs-dark" | "vs"; colors: Record<string, string> }> = {
  "vantrel-dark": {
    base: "vs-dark",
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
    base: "vs",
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

export function defineEditorThemes(monaco: Monaco): void {
  for (const [name, t] of Object.entries(EDITOR_THEMES)) {
    monaco.editor.defineTheme(name, { base: t.base, inherit: true, rules: [], colors: t.colors });
  }
}

export function editorThemeFor(theme: string): "vantrel-light" | "vantrel-dark" {
  return theme === "light" ? "vantrel-light" : "vantrel-dark";
}

// The model URI of an open file; diff sides use their own scheme so they never
// collide with a tab's model.
export function fileUri(monaco: Monaco, path: string): MonacoApi.Uri {
  return monaco.Uri.file(path);
}
