// The tab set and its text models: opening, showing, closing and the dirty
// flags, one model per open file made on first display.
import { useCallback, useEffect } from "react";
import { readFile } from "../shell/workspace";
import { confirmDiscardUnsaved, registerUnsavedFiles } from "../shell/unsavedGuard";
import { errorText, type EditorStore, type PendingReveal } from "./editorStore";
import { fileUri, type TextModel } from "./monaco";
import { closeTab, makeTab, type EditorTab } from "./tabs";

export function useTabModels(store: EditorStore, editorTabSize: () => number) {
  const rt = store.rt;

  const isDirty = useCallback(
    (path: string) => rt.dirtyPaths.has(path) || store.get().tabs.some((t) => t.path === path && t.dirty),
    [rt, store],
  );

  const markDirty = useCallback(
    (path: string, dirty: boolean) => {
      if (dirty) rt.dirtyPaths.add(path);
      else rt.dirtyPaths.delete(path);
      store.set((s) => ({ tabs: s.tabs.map((t) => (t.path === path && t.dirty !== dirty ? { ...t, dirty } : t)) }));
    },
    [rt, store],
  );

  const disposeAllModels = useCallback(() => {
    rt.editor?.setModel(null);
    rt.shownPath = null;
    for (const m of rt.models.values()) m.dispose();
    rt.models.clear();
    rt.viewStates.clear();
    rt.dirtyPaths.clear();
  }, [rt]);

  const openFileTab = useCallback(
    async (path: string, name: string) => {
      store.set({ error: null });
      if (store.get().tabs.some((t) => t.path === path)) {
        store.set({ active: path });
        return;
      }
      const gen = rt.generation;
      let contents: string;
      try {
        contents = await readFile(path);
      } catch (e) {
        if (gen === rt.generation) store.set({ error: `Could not open ${path}: ${errorText(e)}` });
        return;
      }
      if (!rt.mounted || gen !== rt.generation) return;
      store.set((s) => ({
        tabs: s.tabs.some((t) => t.path === path) ? s.tabs : [...s.tabs, makeTab(path, name, contents)],
        active: path,
      }));
    },
    [rt, store],
  );

  const revealNow = useCallback(
    (r: PendingReveal) => {
      const ed = rt.editor;
      if (!ed) return;
      ed.revealLineInCenter(r.line);
      ed.setPosition({ lineNumber: r.line, column: r.column });
      ed.focus();
    },
    [rt],
  );

  const openFileAtLine = useCallback(
    async (path: string, name: string, line: number, column: number) => {
      const wasActive = store.get().active === path && rt.shownPath === path;
      rt.pendingReveal = { path, line, column };
      await openFileTab(path, name);
      if (wasActive) {
        const r = rt.pendingReveal;
        rt.pendingReveal = null;
        if (r) revealNow(r);
      }
    },
    [rt, store, openFileTab, revealNow],
  );

  // Closes without asking; the user's own closes go through requestCloseTab.
  const closeEditorTab = useCallback(
    (path: string) => {
      rt.dirtyPaths.delete(path);
      store.set((s) => closeTab(s.tabs, s.active, path));
    },
    [rt, store],
  );

  // A tab's "×", Ctrl/Cmd+W and "Close tab": unsaved text is dropped only
  // when the user says so; Cancel keeps the tab as it is.
  const requestCloseTab = useCallback(
    async (path: string) => {
      if (isDirty(path)) {
        const gen = rt.generation;
        if (!(await confirmDiscardUnsaved([path]))) return;
        if (!rt.mounted || gen !== rt.generation) return;
      }
      closeEditorTab(path);
    },
    [rt, isDirty, closeEditorTab],
  );

  const monaco = store.get().monaco;
  const modelFor = useCallback(
    (tab: EditorTab): TextModel | null => {
      if (!monaco) return null;
      const existing = rt.models.get(tab.path);
      if (existing && !existing.isDisposed()) return existing;
      const uri = fileUri(monaco, tab.path);
      const found = monaco.editor.getModel(uri);
      const model = found ?? monaco.editor.createModel(tab.contents, tab.language, uri);
      model.updateOptions({ tabSize: editorTabSize() });
      model.onDidChangeContent(() => {
        if (!rt.dirtyPaths.has(tab.path)) markDirty(tab.path, true);
        // Only the preview needs the live text; nothing else re-renders per keystroke.
        if (rt.previewLive)
          store.set((s) => ({ modelText: s.modelText && s.modelText.path === tab.path ? { path: tab.path, text: model.getValue() } : s.modelText }));
      });
      rt.models.set(tab.path, model);
      return model;
    },
    [rt, store, monaco, markDirty, editorTabSize],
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
    ed.focus();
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

  // The shell's guard asks before anything drops these.
  useEffect(() => registerUnsavedFiles(() => store.get().tabs.filter((t) => isDirty(t.path)).map((t) => t.path)), [store, isDirty]);

  return { markDirty, disposeAllModels, openFileTab, openFileAtLine, closeEditorTab, requestCloseTab };
}
