// The text models behind the tabs: one per open file, made when it is first
// shown, kept with its view state while the tab is open, disposed after.
import { useCallback, useEffect } from "react";
import { focusWithGrant, type FocusGrant } from "../shell/focusGrant";
import type { EditorRuntime, EditorStore, PendingReveal } from "./editorStore";
import { fileUri, type TextModel } from "./monaco";
import type { EditorTab } from "./tabs";

// The user asked for `path` (a press on its tab or tree row, a quick open or
// search result): the editor may take the keyboard once it shows that file.
export function wantFocus(rt: EditorRuntime, path: string, grant: FocusGrant): void {
  rt.focusWant = { path, grant };
  if (rt.shownPath === path) takeWantedFocus(rt, path);
}

// Called whenever `path` is shown: only a standing grant for it moves focus.
export function takeWantedFocus(rt: EditorRuntime, path: string): void {
  const want = rt.focusWant;
  const ed = rt.editor;
  if (!want || want.path !== path || !ed) return;
  rt.focusWant = null;
  focusWithGrant(want.grant, ed.getDomNode(), () => ed.focus());
}

interface ModelDeps {
  editorTabSize: () => number;
  markDirty: (path: string, dirty: boolean) => void;
  revealNow: (r: PendingReveal) => void;
  noteChange: (path: string, model: TextModel) => void;
}

export function useTextModels(store: EditorStore, { editorTabSize, markDirty, revealNow, noteChange }: ModelDeps) {
  const rt = store.rt;

  const disposeAllModels = useCallback(() => {
    rt.editor?.setModel(null);
    rt.shownPath = null;
    for (const m of rt.models.values()) m.dispose();
    rt.models.clear();
    rt.viewStates.clear();
    rt.dirtyPaths.clear();
  }, [rt]);

  const monaco = store.get().monaco;
  const modelFor = useCallback(
    (tab: EditorTab): TextModel | null => {
      if (!monaco || tab.tooLarge) return null;
      const existing = rt.models.get(tab.path);
      if (existing && !existing.isDisposed()) return existing;
      const uri = fileUri(monaco, tab.path);
      const found = monaco.editor.getModel(uri);
      const model = found ?? monaco.editor.createModel(tab.contents, tab.language, uri);
      model.updateOptions({ tabSize: editorTabSize() });
      model.onDidChangeContent(() => {
        if (!rt.dirtyPaths.has(tab.path)) markDirty(tab.path, true);
        noteChange(tab.path, model);
        // Only the preview needs the live text; nothing else re-renders per keystroke.
        if (rt.previewLive)
          store.set((s) => ({ modelText: s.modelText && s.modelText.path === tab.path ? { path: tab.path, text: model.getValue() } : s.modelText }));
      });
      rt.models.set(tab.path, model);
      return model;
    },
    [rt, store, monaco, markDirty, noteChange, editorTabSize],
  );

  // Showing the active file's model.
  const showFileModel = useCallback(() => {
    const ed = rt.editor;
    if (!ed || !monaco) return;
    const { active: path, tabs } = store.get();
    const before = rt.shownPath;
    if (before && before !== path) {
      const state = ed.saveViewState();
      if (state) rt.viewStates.set(before, state);
    }
    if (!path) {
      ed.setModel(null);
      rt.shownPath = null;
      store.set({ modelText: null });
      return;
    }
    const tab = tabs.find((t) => t.path === path);
    if (!tab) return;
    if (tab.tooLarge) {
      ed.setModel(null);
      rt.shownPath = null;
      store.set({ modelText: null });
      return;
    }
    const model = modelFor(tab);
    if (!model) return;
    if (ed.getModel() !== model) ed.setModel(model);
    rt.shownPath = path;
    const state = rt.viewStates.get(path);
    if (state && before !== path) ed.restoreViewState(state);
    store.set({ modelText: { path, text: model.getValue() } });
    const r = rt.pendingReveal;
    if (r && r.path === path) {
      rt.pendingReveal = null;
      revealNow(r);
    }
    takeWantedFocus(rt, path);
  }, [rt, store, monaco, modelFor, revealNow]);

  const { active, editorReady, tabs } = store.get();
  useEffect(() => {
    if (editorReady) showFileModel();
  }, [active, editorReady, showFileModel]);

  // Models of closed tabs go (the shown one at the next change).
  useEffect(() => {
    const open = new Set(tabs.map((t) => t.path));
    for (const [path, model] of rt.models) {
      if (open.has(path)) continue;
      if (rt.editor?.getModel() === model) continue;
      model.dispose();
      rt.models.delete(path);
      rt.viewStates.delete(path);
    }
    for (const p of [...rt.dirtyPaths]) if (!open.has(p)) rt.dirtyPaths.delete(p);
  }, [rt, tabs]);

  return { disposeAllModels };
}
