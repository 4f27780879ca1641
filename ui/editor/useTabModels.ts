// The tab set: opening, closing (asking first for unsaved text) and the
// dirty flags; the text models behind the tabs are useTextModels'.
import { useCallback, useEffect } from "react";
import { grantFocus, type FocusGrant } from "../shell/focusGrant";
import { FileTooLargeError, readFile } from "../shell/workspace";
import { confirmDiscardUnsaved, registerUnsavedFiles } from "../shell/unsavedGuard";
import { errorText, modelOf, type EditorStore, type PendingReveal } from "./editorStore";
import { closeTab, makeTab, makeTooLargeTab, type EditorTab } from "./tabs";
import { useTextModels, wantFocus } from "./useTextModels";
import { useUnsavedKeeper } from "./useUnsavedKeeper";

export function useTabModels(store: EditorStore, editorTabSize: () => number, editorTheme: () => string) {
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

  // The text a tab holds that nothing unsaved is in: a clean tab's, or a
  // dirty one's edited back to what was read (kept text after a crash is
  // never the disk's). Null when the tab holds the user's typing.
  const untouchedText = useCallback(
    (tab: EditorTab): string | null => {
      if (tab.tooLarge) return null;
      const model = modelOf(rt, tab);
      const text = model ? model.getValue() : tab.contents;
      if (!isDirty(tab.path)) return text;
      return !tab.recovered && text === tab.contents ? text : null;
    },
    [rt, isDirty],
  );

  // Opening a file whose tab is open and untouched reads it again: changed
  // on disk, the tab becomes a fresh opening of the disk's text (a new
  // model, so undo can't bring the old text back). Typing is never dropped.
  const refreshUntouched = useCallback(
    async (path: string) => {
      const tab = store.get().tabs.find((t) => t.path === path);
      if (!tab || untouchedText(tab) === null) return;
      const gen = rt.generation;
      const version = modelOf(rt, tab)?.getVersionId();
      let disk: string;
      try {
        disk = await readFile(path);
      } catch {
        return; // the tab stays as it is; a save says what is wrong
      }
      if (!rt.mounted || gen !== rt.generation) return;
      const now = store.get().tabs.find((t) => t.path === path);
      if (!now || now.opened !== tab.opened || modelOf(rt, now)?.getVersionId() !== version) return;
      const text = untouchedText(now);
      if (text === null || text === disk) return;
      rt.dirtyPaths.delete(path);
      rt.viewStates.delete(path);
      const fresh = makeTab(path, now.name, disk);
      store.set((s) => ({ tabs: s.tabs.map((t) => (t === now ? fresh : t)) }));
    },
    [rt, store, untouchedText],
  );

  // `grant`: the user's act that opens it (taken here when called from the
  // act's own handler); null for opens that must leave the keyboard alone.
  const openFileTab = useCallback(
    async (path: string, name: string, grant: FocusGrant | null = grantFocus()) => {
      if (grant) wantFocus(rt, path, grant);
      store.set({ error: null });
      if (store.get().tabs.some((t) => t.path === path)) {
        store.set({ active: path });
        await refreshUntouched(path);
        return;
      }
      const gen = rt.generation;
      let tab: EditorTab;
      try {
        tab = makeTab(path, name, await readFile(path));
      } catch (e) {
        if (!(e instanceof FileTooLargeError)) {
          if (gen === rt.generation) store.set({ error: `Could not open ${path}: ${errorText(e)}` });
          return;
        }
        tab = makeTooLargeTab(path, name);
      }
      if (!rt.mounted || gen !== rt.generation) return;
      store.set((s) => ({
        tabs: s.tabs.some((t) => t.path === path) ? s.tabs : [...s.tabs, tab],
        active: path,
      }));
    },
    [rt, store, refreshUntouched],
  );

  const revealNow = useCallback(
    (r: PendingReveal) => {
      const ed = rt.editor;
      if (!ed) return;
      ed.revealPosition(r.line, r.column);
    },
    [rt],
  );

  const openFileAtLine = useCallback(
    async (path: string, name: string, line: number, column: number) => {
      const grant = grantFocus();
      const wasActive = store.get().active === path && rt.shownPath === path;
      const opening = store.get().tabs.find((t) => t.path === path)?.opened;
      const reveal = { path, line, column };
      rt.pendingReveal = reveal;
      await openFileTab(path, name, wasActive ? null : grant);
      const now = store.get().tabs.find((t) => t.path === path);
      if (opening !== undefined && now && now.opened !== opening) {
        // Read again from disk meanwhile: the line is the new text's, revealed
        // once its model shows (an older model may have taken the reveal).
        const model = modelOf(rt, now);
        if (model && rt.editor?.getModel() === model) revealNow(reveal);
        else rt.pendingReveal = reveal;
        if (wasActive) wantFocus(rt, path, grant);
      } else if (wasActive) {
        const r = rt.pendingReveal;
        rt.pendingReveal = null;
        if (r) revealNow(r);
        wantFocus(rt, path, grant);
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

  // The shell's guard asks before anything drops these.
  useEffect(() => registerUnsavedFiles(() => store.get().tabs.filter((t) => isDirty(t.path)).map((t) => t.path)), [store, isDirty]);

  const { noteChange } = useUnsavedKeeper(store);
  const { disposeAllModels } = useTextModels(store, { editorTabSize, editorTheme, markDirty, revealNow, noteChange });

  return { markDirty, disposeAllModels, openFileTab, openFileAtLine, closeEditorTab, requestCloseTab };
}
