// The code editor component: loaded once a workspace is open, made when its
// host element appears, let go (models kept by the pane) when it goes,
// settings followed live.
import { useCallback, useEffect, useLayoutEffect } from "react";
import { monospaceFontStack, type Settings } from "../shell/settings";
import { configureCodeEditorAssets, editorThemeFor } from "./codeEditor";
import { errorText, type EditorStore } from "./editorStore";

export function useCodeEditor(store: EditorStore, settings: Settings, currentSettings: () => Settings) {
  const rt = store.rt;
  const { workspace, kit, editorReady } = store.get();
  const hasWorkspace = workspace !== null;

  useEffect(() => {
    if (!hasWorkspace || kit) return;
    let alive = true;
    configureCodeEditorAssets().then(
      (k) => {
        if (alive) store.set({ kit: k });
      },
      (e) => {
        if (alive) store.set({ error: `Could not load the code editor: ${errorText(e)}` });
      },
    );
    return () => {
      alive = false;
    };
  }, [store, hasWorkspace, kit]);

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
      if (!kit || rt.editor) return;
      const s = currentSettings();
      rt.editor = kit.createEditor(el, {
        fontFamily: monospaceFontStack(s.fontFamily),
        fontSize: s.editorFontSize,
        theme: editorThemeFor(s.theme),
      });
      store.set({ editorReady: true });
    },
    [rt, store, kit, currentSettings],
  );

  useEffect(() => {
    rt.editor?.updateOptions({
      fontFamily: monospaceFontStack(settings.fontFamily),
      fontSize: settings.editorFontSize,
    });
  }, [rt, settings.fontFamily, settings.editorFontSize, editorReady]);
  // In the frame the page's colours turn.
  useLayoutEffect(() => {
    const theme = editorThemeFor(settings.theme);
    rt.editor?.updateOptions({ theme });
    for (const m of rt.models.values()) if (!m.isDisposed()) m.updateOptions({ theme });
  }, [rt, settings.theme, editorReady]);
  useEffect(() => {
    for (const m of rt.models.values()) if (!m.isDisposed()) m.updateOptions({ tabSize: settings.editorTabSize });
  }, [rt, settings.editorTabSize]);

  return editorHostRef;
}
