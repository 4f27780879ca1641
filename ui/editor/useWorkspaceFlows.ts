// Opening, restoring and closing the workspace, recording its open files,
// and the one "vantrel:workspace-open" listener of the page.
import { useCallback, useEffect } from "react";
import { emitWorkspaceChanged, emitWorkspaceClosed, onOpenWorkspace } from "../shell/events";
import { unsavedQuestionAnswered } from "../shell/openQuestions";
import { claimRecoveredFiles, settleRecovered } from "../shell/recovery";
import { confirmDiscardUnsaved } from "../shell/unsavedGuard";
import {
  basename,
  clearActiveWorkspace,
  clearOpenEditorTabs,
  listDirectory,
  loadActiveWorkspace,
  loadOpenEditorTabs,
  pickWorkspaceFolder,
  readFile,
  saveActiveWorkspace,
  saveOpenEditorTabs,
  touchRecent,
  type WorkspaceRef,
} from "../shell/workspace";
import { errorText, type EditorStore } from "./editorStore";
import { buildFileIndex, type FileIndexEntry } from "./fileIndex";
import { makeTab, type EditorTab } from "./tabs";
import { toNodes } from "./useTreeOperations";
import { mergeRecovered } from "./useUnsavedKeeper";

// Everything of the open workspace goes: models, tabs, git, diff, tree.
function resetEditing(store: EditorStore, disposeAllModels: () => void): void {
  disposeAllModels();
  store.rt.pendingReveal = null;
  store.set({ tabs: [], active: null, git: null, diff: null, sidebar: "files", tree: [] });
}

export function useIndexBuilder(store: EditorStore) {
  return useCallback(
    (path: string) => {
      const rt = store.rt;
      const gen = rt.generation;
      const build = ++rt.indexBuilds;
      void buildFileIndex(path)
        .catch(() => [] as FileIndexEntry[])
        .then((list) => {
          // Only the open workspace's, and never an older list over a newer one.
          if (!rt.mounted || gen !== rt.generation || build < rt.indexShown) return;
          rt.indexShown = build;
          store.set({ index: list, indexing: false });
        });
    },
    [store],
  );
}

// The stored tabs of a restored workspace, those that still read, in order.
async function readStoredTabs(paths: readonly string[], stillCurrent: () => boolean): Promise<EditorTab[] | null> {
  const read: EditorTab[] = [];
  for (const p of paths) {
    try {
      read.push(makeTab(p, basename(p), await readFile(p)));
    } catch {
      // dropped without a message
    }
    if (!stillCurrent()) return null;
  }
  return read;
}

export function useWorkspaceFlows(store: EditorStore, disposeAllModels: () => void, rebuildIndex: (path: string) => void) {
  const rt = store.rt;

  const listRoot = useCallback(
    async (ref: WorkspaceRef, stillCurrent: () => boolean) => {
      try {
        const listing = toNodes(await listDirectory(ref.path));
        if (stillCurrent()) store.set({ tree: listing });
      } catch (e) {
        if (stillCurrent()) store.set({ error: `Could not list ${ref.path}: ${errorText(e)}` });
      }
    },
    [store],
  );

  const applyWorkspace = useCallback(
    async (ref: WorkspaceRef) => {
      const gen = ++rt.generation;
      const current = () => gen === rt.generation;
      // An open during the start-up restore ends it: this workspace's files are recorded.
      store.set({ restored: true, error: null, workspace: ref, index: [], indexing: true });
      resetEditing(store, disposeAllModels);
      // The folder opens though its record for the next start could not be
      // written: the rest of the interface follows, and the user is told.
      let unsaved: string | null = null;
      try {
        await saveActiveWorkspace(ref);
      } catch (e) {
        console.error("[editor] saving the active workspace failed:", e);
        unsaved = `Could not save ${ref.path} as the open workspace: ${errorText(e)}`;
      }
      if (!current() || !rt.mounted) return;
      rebuildIndex(ref.path);
      await listRoot(ref, current);
      if (!current()) return;
      await touchRecent(ref.path, ref.name).catch((e) => console.error("[editor] recording the recent workspace failed:", e));
      if (!current()) return;
      emitWorkspaceChanged({ path: ref.path, name: ref.name });
      if (unsaved && !store.get().error) store.set({ error: unsaved });
    },
    [rt, store, disposeAllModels, rebuildIndex, listRoot],
  );

  const guardDirty = useCallback(async () => {
    if (!store.get().tabs.some((t) => t.dirty)) return true;
    return confirmDiscardUnsaved();
  }, [store]);

  const openFolderDialog = useCallback(async () => {
    const picked = await pickWorkspaceFolder().catch(() => null);
    if (!picked) return;
    if (!(await guardDirty())) return;
    await applyWorkspace(picked);
  }, [applyWorkspace, guardDirty]);

  const closeWorkspace = useCallback(async () => {
    const ws = store.get().workspace;
    if (!ws) return;
    if (!(await guardDirty())) return;
    const noted = ws.path;
    const gen = ++rt.generation;
    // As at an open: the close happens though the store keeps the old record.
    let kept: string | null = null;
    await clearActiveWorkspace().catch((e) => {
      console.error("[editor] clearing the active workspace failed:", e);
      kept = `Could not save that ${noted} is closed; it may open again at the next start: ${errorText(e)}`;
    });
    await clearOpenEditorTabs();
    if (gen !== rt.generation) return;
    store.set({ workspace: null, index: [], indexing: false, newFileText: null, quickOpen: false, ...(kept ? { error: kept } : {}) });
    resetEditing(store, disposeAllModels);
    emitWorkspaceChanged({ path: null, name: null });
    emitWorkspaceClosed(noted);
  }, [rt, store, guardDirty, disposeAllModels]);

  // Restore at start, once.
  useEffect(() => {
    let alive = true;
    void (async () => {
      const gen = rt.generation;
      const current = () => alive && gen === rt.generation;
      const ref = await loadActiveWorkspace().catch(() => null);
      if (!current()) return;
      if (!ref) {
        settleRecovered([], (await claimRecoveredFiles()).map((f) => f.path));
        store.set({ restored: true });
        return;
      }
      store.set({ workspace: ref, indexing: true });
      await listRoot(ref, current);
      if (!current()) return;
      rebuildIndex(ref.path);
      await touchRecent(ref.path, ref.name);
      if (!current()) return;
      emitWorkspaceChanged({ path: ref.path, name: ref.name });
      const stored = await loadOpenEditorTabs(ref.path);
      if (!current()) return;
      let read: EditorTab[] = [];
      let activePath: string | null = null;
      if (stored && stored.paths.length > 0) {
        const got = await readStoredTabs(stored.paths, current);
        if (!got) return;
        read = got;
        if (read.length > 0) activePath = read.some((t) => t.path === stored.activePath) ? stored.activePath : read[0].path;
      }
      // After a crash of the page the unsaved text comes back, still unsaved.
      const kept = await claimRecoveredFiles();
      const back = mergeRecovered(read, current() ? kept : [], ref.path);
      settleRecovered(back.recovered, kept.map((f) => f.path));
      if (!current()) return;
      for (const p of back.recovered) rt.dirtyPaths.add(p);
      if (back.tabs.length > 0) store.set({ tabs: back.tabs, active: activePath ?? back.tabs[0].path });
      store.set({ restored: true });
    })();
    return () => {
      alive = false;
    };
    // once per mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Recording the open files once restored.
  const { restored, workspace, tabs, active } = store.get();
  const tabPaths = tabs.map((t) => t.path).join("\u0000");
  useEffect(() => {
    if (!restored || !workspace) return;
    void saveOpenEditorTabs({ workspacePath: workspace.path, paths: tabPaths === "" ? [] : tabPaths.split("\u0000"), activePath: active });
  }, [restored, workspace, tabPaths, active]);

  // One listener for "vantrel:workspace-open" for the page's life.
  useEffect(
    () =>
      onOpenWorkspace((path) => {
        if (typeof path !== "string" || path === "") return;
        if (store.get().workspace?.path === path) return;
        // The new-workspace wizard asks before it sends its layout and the open.
        const asked = unsavedQuestionAnswered(path);
        void (async () => {
          if (!asked && !(await guardDirty())) return;
          await applyWorkspace({ path, name: basename(path) });
        })();
      }),
    [store, applyWorkspace, guardDirty],
  );

  return { openFolderDialog, closeWorkspace };
}
