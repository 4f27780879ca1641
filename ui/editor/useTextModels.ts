// The text models behind the tabs: one per open tab, made from the tab's own
// text when it is first shown, kept with its view state while that tab is
// open, disposed with it. A model is only ever found again for the tab it
// was made for: a tab opened anew reads the file and gets a fresh model.
import { useCallback, useEffect } from "react";
import { focusWithGrant, type FocusGrant } from "../shell/focusGrant";
import type { EditorRuntime, EditorStore, PendingReveal } from "./editorStore";
import { editorThemeFor, type EditorThemeName, type TextModel } from "./codeEditor";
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
  editorTheme: () => string;
  markDirty: (path: string, dirty: boolean) => void;
  revealNow: (r: PendingReveal) => void;
  noteChange: (path: string, model: TextModel) => void;
}

export function useTextModels(store: EditorStore, { editorTabSize, editorTheme, markDirty, revealNow, noteChange }: ModelDeps) {
  const rt = store.rt;

  const disposeAllModels = useCallback(() => {
    rt.editor?.setModel(null);
    rt.shownPath = null;
    for (const m of rt.models.values()) m.dispose();
    rt.models.clear();
    rt.modelTabs.clear();
    rt.viewStates.clear();
    rt.dirtyPaths.clear();
    rt.pendingReveal = null;
  }, [rt]);

  const disposeModel = useCallback(
    (path: string) => {
      const model = rt.models.get(path);
      if (model && rt.editor?.getModel() === model) {
        rt.editor.setModel(null);
        rt.shownPath = null;
      }
      model?.dispose();
      rt.models.delete(path);
      rt.modelTabs.delete(path);
      rt.viewStates.delete(path);
    },
    [rt],
  );

  // The pane goes (a sign-out, another account): its texts go with it.
  useEffect(() => () => disposeAllModels(), [disposeAllModels]);

  const kit = store.get().kit;
  const modelFor = useCallback(
    (tab: EditorTab): TextModel | null => {
      if (!kit || tab.tooLarge) return null;
      const existing = rt.models.get(tab.path);
      if (existing && !existing.isDisposed() && rt.modelTabs.get(tab.path) === tab.opened) return existing;
      // Left from an earlier tab of the same path: never trusted over this tab's text.
      if (existing) disposeModel(tab.path);
      const theme: EditorThemeName = editorThemeFor(editorTheme());
      const model = kit.createModel(tab.contents, tab.language, tab.name, { tabSize: editorTabSize(), theme });
      model.onDidChangeContent(() => {
        if (!rt.dirtyPaths.has(tab.path)) markDirty(tab.path, true);
        noteChange(tab.path, model);
        // Only the preview needs the live text; nothing else re-renders per keystroke.
        if (rt.previewLive)
          store.set((s) => ({ modelText: s.modelText && s.modelText.path === tab.path ? { path: tab.path, text: model.getValue() } : s.modelText }));
      });
      rt.models.set(tab.path, model);
      rt.modelTabs.set(tab.path, tab.opened);
      return model;
    },
    [rt, store, kit, markDirty, noteChange, editorTabSize, editorTheme, disposeModel],
  );

  // Showing the active file's model.
  const showFileModel = useCallback(() => {
    const ed = rt.editor;
    if (!ed || !kit) return;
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
    const fresh = ed.getModel() !== model;
    if (fresh) ed.setModel(model);
    rt.shownPath = path;
    const state = rt.viewStates.get(path);
    if (state && (fresh || before !== path)) ed.restoreViewState(state);
    store.set({ modelText: { path, text: model.getValue() } });
    const r = rt.pendingReveal;
    if (r && r.path === path) {
      rt.pendingReveal = null;
      revealNow(r);
    }
    takeWantedFocus(rt, path);
  }, [rt, store, kit, modelFor, revealNow]);

  const { active, editorReady, tabs } = store.get();
  // A tab made anew for the same path (read again from disk) is shown anew too.
  const activeOpening = tabs.find((t) => t.path === active)?.opened;
  useEffect(() => {
    if (editorReady) showFileModel();
  }, [active, activeOpening, editorReady, showFileModel]);

  // Models of closed tabs go, with their view states and undo histories.
  useEffect(() => {
    const open = new Map(tabs.map((t) => [t.path, t.opened]));
    for (const path of [...rt.models.keys()]) if (!open.has(path) || open.get(path) !== rt.modelTabs.get(path)) disposeModel(path);
    for (const path of [...rt.viewStates.keys()]) if (!open.has(path)) rt.viewStates.delete(path);
    for (const p of [...rt.dirtyPaths]) if (!open.has(p)) rt.dirtyPaths.delete(p);
  }, [rt, tabs, disposeModel]);

  return { disposeAllModels };
}
