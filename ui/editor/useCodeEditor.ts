// The code editor component: loaded once a workspace is open, made when its
// host element appears, let go (models kept) when it goes, settings followed live.
import { useCallback, useEffect, useLayoutEffect } from "react";
import { monospaceFontStack, type Settings } from "../shell/settings";
import { errorText, type EditorStore } from "./editorStore";
import { configureCodeEditorAssets, defineEditorThemes, editorThemeFor } from "./monaco";

// Suggestions popping up as one types asked the language service again at
// every key and drew the list each frame, the largest part of the editor's
// lag behind typing on a loaded machine. Off until bench/typing.mjs ("the
// same, quick suggestions on") shows they keep pace with the window at rest;
// then `{ other: true, comments: false, strings: false }`, the component's
// own default. Either way they open on Ctrl+Space and after a trigger
// character such as ".".
export const CODE_EDITOR_QUICK_SUGGESTIONS: boolean | { other: boolean; comments: boolean; strings: boolean } = false;

export function useCodeEditor(store: EditorStore, settings: Settings, currentSettings: () => Settings) {
  const rt = store.rt;
  const { workspace, monaco, editorReady } = store.get();
  const hasWorkspace = workspace !== null;

  useEffect(() => {
    if (!hasWorkspace || monaco) return;
    let alive = true;
    configureCodeEditorAssets().then(
      (m) => {
        if (alive) store.set({ monaco: m });
      },
      (e) => {
        if (alive) store.set({ error: `Could not load the code editor: ${errorText(e)}` });
      },
    );
    return () => {
      alive = false;
    };
  }, [store, hasWorkspace, monaco]);

  const editorHostRef = useCallback(
    (el: HTMLDivElement | null) => {
      if (!el) {
        if (rt.editor) {
          const ed = rt.editor;
          const state = rt.shownPath ? ed.saveViewState() : null;
          if (state && rt.shownPath) rt.viewStates.set(rt.shownPath, state);
          // The pane disposes models itself; the component only lets go.
          ed.setModel(null);
          ed.dispose();
          rt.editor = null;
          rt.shownPath = null;
          store.set({ editorReady: false });
        }
        return;
      }
      if (!monaco || rt.editor) return;
      const s = currentSettings();
      defineEditorThemes(monaco);
      const ed = monaco.editor.create(el, {
        fontFamily: monospaceFontStack(s.fontFamily),
        fontSize: s.editorFontSize,
        minimap: { enabled: false },
        scrollBeyondLastLine: false,
        renderWhitespace: "selection",
        tabSize: s.editorTabSize,
        wordWrap: "off",
        automaticLayout: true,
        quickSuggestions: CODE_EDITOR_QUICK_SUGGESTIONS,
      });
      monaco.editor.setTheme(editorThemeFor(s.theme));
      // The empty model the component starts with is never used.
      const initial = ed.getModel();
      ed.setModel(null);
      initial?.dispose();
      rt.editor = ed;
      store.set({ editorReady: true });
    },
    [rt, store, monaco, currentSettings],
  );

  useEffect(() => {
    rt.editor?.updateOptions({
      fontFamily: monospaceFontStack(settings.fontFamily),
      fontSize: settings.editorFontSize,
    });
  }, [rt, settings.fontFamily, settings.editorFontSize, editorReady]);
  // In the frame the page's colours turn.
  useLayoutEffect(() => {
    monaco?.editor.setTheme(editorThemeFor(settings.theme));
  }, [monaco, settings.theme]);
  useEffect(() => {
    for (const m of rt.models.values()) if (!m.isDisposed()) m.updateOptions({ tabSize: settings.editorTabSize });
  }, [rt, settings.editorTabSize]);

  return editorHostRef;
}
