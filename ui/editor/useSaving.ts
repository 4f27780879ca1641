// Saving the active file or every unsaved one from its model's text.
import { useCallback, useEffect } from "react";
import { registerUnsavedSaver } from "../shell/unsavedGuard";
import { writeFile } from "../shell/workspace";
import { errorText, modelOf, type EditorStore } from "./editorStore";
import type { TextModel } from "./codeEditor";

export function useSaving(store: EditorStore, markDirty: (path: string, dirty: boolean) => void) {
  const rt = store.rt;

  const saveActiveFile = useCallback(async () => {
    const { active: path, tabs } = store.get();
    const tab = path ? tabs.find((t) => t.path === path) : undefined;
    const model = modelOf(rt, tab);
    if (!path || !tab || !rt.editor || !model) return;
    // A clean tab holds what the disk had when it was read or saved; writing
    // it would only undo a change made to the file outside since.
    if (!tab.dirty && !rt.dirtyPaths.has(path)) return;
    store.set({ saving: true, error: null });
    const version = model.getVersionId();
    try {
      await writeFile(path, model.getValue());
      // Typing during the write keeps the tab dirty.
      if (!model.isDisposed() && model.getVersionId() === version) markDirty(path, false);
    } catch (e) {
      store.set({ error: `Could not save ${path}: ${errorText(e)}` });
    } finally {
      store.set({ saving: false });
    }
  }, [rt, store, markDirty]);

  const saveAllFiles = useCallback(async () => {
    if (!rt.editor) return;
    const dirty = store.get().tabs.filter((t) => t.dirty);
    if (dirty.length === 0) return;
    store.set({ saving: true, error: null });
    const written: { path: string; model: TextModel | null; version: number }[] = [];
    try {
      for (const t of dirty) {
        const model = modelOf(rt, t);
        if (!model) {
          // Text brought back after a crash, in a tab not shown since: its contents are that text.
          if (t.tooLarge) continue;
          await writeFile(t.path, t.contents);
          written.push({ path: t.path, model: null, version: 0 });
          continue;
        }
        const version = model.getVersionId();
        await writeFile(t.path, model.getValue());
        written.push({ path: t.path, model, version });
      }
      for (const w of written)
        if (!w.model || (!w.model.isDisposed() && w.model.getVersionId() === w.version)) markDirty(w.path, false);
    } catch (e) {
      store.set({ error: `Save all failed: ${errorText(e)}` });
    } finally {
      store.set({ saving: false });
    }
  }, [rt, store, markDirty]);

  // The unsaved-changes question's Save: one file's text written as it is
  // now, a failure thrown to the question, which names the file.
  const saveForQuestion = useCallback(
    async (path: string) => {
      const tab = store.get().tabs.find((t) => t.path === path);
      if (!tab) return false;
      const model = modelOf(rt, tab);
      const live = model && !model.isDisposed() ? model : null;
      if (!live && tab.tooLarge) return false;
      const version = live ? live.getVersionId() : 0;
      await writeFile(path, live ? live.getValue() : tab.contents);
      if (!live || (!live.isDisposed() && live.getVersionId() === version)) markDirty(path, false);
      return true;
    },
    [rt, store, markDirty],
  );
  useEffect(() => registerUnsavedSaver(saveForQuestion), [saveForQuestion]);

  return { saveActiveFile, saveAllFiles };
}
