// The Files tab's tree and file operations: each goes through the file
// service, re-lists the folder it changed and keeps the open tabs in step.
import { useCallback } from "react";
import { grantFocus, type FocusGrant } from "../shell/focusGrant";
import {
  basename,
  createDirectory,
  createEmptyFile,
  dirname,
  joinPath,
  listDirectory,
  removePath,
  renamePathNoReplace,
  type DirectoryEntry,
} from "../shell/workspace";
import { errorText, type EditorStore } from "./editorStore";
import { closeTabs } from "./tabs";
import { isPathWithin, mergeTreeChildren, samePath, updateTreeNode, type FileTreeNode } from "./tree";

export const toNodes = (entries: DirectoryEntry[]): FileTreeNode[] =>
  entries.map((e) => ({ name: e.name, path: e.path, isDirectory: e.isDirectory, expanded: false }));

interface TreeDeps {
  openFileTab: (path: string, name: string, grant?: FocusGrant | null) => Promise<void>;
  rebuildIndex: (path: string) => void;
}

// Listing folders into the tree: a folder's first expansion, and the re-list
// after each operation, keeping expanded folders expanded.
function useTreeListing(store: EditorStore) {
  const rt = store.rt;
  const fail = useCallback((error: string) => store.set({ error }), [store]);
  const setTree = useCallback((change: (root: FileTreeNode[]) => FileTreeNode[]) => store.set((s) => ({ tree: change(s.tree) })), [store]);

  const refreshTreeFolder = useCallback(
    async (folder: string) => {
      const ws = store.get().workspace;
      if (!ws) return;
      const gen = rt.generation;
      let listing: FileTreeNode[];
      try {
        listing = toNodes(await listDirectory(folder));
      } catch (e) {
        if (gen === rt.generation) fail(`Could not list ${folder}: ${errorText(e)}`);
        return;
      }
      if (gen !== rt.generation) return;
      if (samePath(folder, ws.path)) setTree((root) => mergeTreeChildren(root, listing));
      else setTree((root) => updateTreeNode(root, folder, (n) => ({ ...n, expanded: true, children: mergeTreeChildren(n.children, listing) })));
    },
    [rt, store, fail, setTree],
  );

  const toggleFolder = useCallback(
    async (node: FileTreeNode) => {
      const expanded = !node.expanded;
      setTree((root) => updateTreeNode(root, node.path, (n) => ({ ...n, expanded })));
      if (!expanded || node.children) return;
      const gen = rt.generation;
      try {
        const listing = toNodes(await listDirectory(node.path));
        if (gen === rt.generation) setTree((root) => updateTreeNode(root, node.path, (n) => ({ ...n, children: listing })));
      } catch (e) {
        if (gen !== rt.generation) return;
        fail(`Could not list ${node.path}: ${errorText(e)}`);
        setTree((root) => updateTreeNode(root, node.path, (n) => ({ ...n, expanded: true, children: [] })));
      }
    },
    [rt, fail, setTree],
  );

  return { refreshTreeFolder, toggleFolder };
}

export function useTreeOperations(store: EditorStore, { openFileTab, rebuildIndex }: TreeDeps) {
  const rt = store.rt;
  const fail = useCallback((error: string) => store.set({ error }), [store]);

  const { refreshTreeFolder, toggleFolder } = useTreeListing(store);

  const createFileIn = useCallback(
    async (folder: string, name: string) => {
      const grant = grantFocus();
      const ws = store.get().workspace;
      if (!ws) return;
      store.set({ error: null });
      const path = joinPath(folder, name);
      try {
        await createEmptyFile(path);
      } catch (e) {
        fail(`Could not create ${path}: ${errorText(e)}`);
        return;
      }
      await refreshTreeFolder(folder);
      rebuildIndex(ws.path);
      await openFileTab(path, basename(path), grant);
    },
    [store, fail, refreshTreeFolder, rebuildIndex, openFileTab],
  );

  const createFolderIn = useCallback(
    async (folder: string, name: string) => {
      if (!store.get().workspace) return;
      const path = joinPath(folder, name);
      store.set({ error: null });
      try {
        await createDirectory(path);
      } catch (e) {
        fail(`Could not create folder ${path}: ${errorText(e)}`);
        return;
      }
      await refreshTreeFolder(folder);
    },
    [store, fail, refreshTreeFolder],
  );

  const renameTreeEntry = useCallback(
    async (node: FileTreeNode, name: string) => {
      const ws = store.get().workspace;
      if (!ws) return;
      const parent = dirname(node.path);
      const newPath = joinPath(parent, name);
      if (samePath(newPath, node.path)) return;
      store.set({ error: null });
      const affected = store.get().tabs.filter((t) => isPathWithin(node.path, t.path));
      if (affected.some((t) => t.dirty)) {
        fail("Save or discard changes in the affected file(s) before renaming.");
        return;
      }
      try {
        await renamePathNoReplace(node.path, newPath);
      } catch (e) {
        fail(`Could not rename to ${newPath}: ${errorText(e)}`);
        return;
      }
      const gone = new Set(affected.map((t) => t.path));
      store.set((s) => {
        const left = s.tabs.filter((t) => !gone.has(t.path));
        return { tabs: left, active: s.active && !gone.has(s.active) ? s.active : left[0]?.path ?? null };
      });
      for (const t of affected) {
        const moved = newPath + t.path.slice(node.path.length);
        // Reopened where they moved; the keyboard stays where it is.
        await openFileTab(moved, basename(moved), null);
      }
      await refreshTreeFolder(parent);
      rebuildIndex(ws.path);
    },
    [store, fail, openFileTab, refreshTreeFolder, rebuildIndex],
  );

  const deleteTreeEntry = useCallback(
    async (node: FileTreeNode) => {
      const ws = store.get().workspace;
      if (!ws) return;
      store.set({ error: null });
      try {
        await removePath(node.path, node.isDirectory);
      } catch (e) {
        fail(`Could not delete ${node.path}: ${errorText(e)}`);
        return;
      }
      const inside = store.get().tabs.filter((t) => isPathWithin(node.path, t.path)).map((t) => t.path);
      for (const p of inside) rt.dirtyPaths.delete(p);
      if (inside.length > 0) store.set((s) => closeTabs(s.tabs, s.active, inside));
      await refreshTreeFolder(dirname(node.path));
      rebuildIndex(ws.path);
    },
    [rt, store, fail, refreshTreeFolder, rebuildIndex],
  );

  const createFileFromBar = useCallback(async () => {
    const grant = grantFocus();
    const { workspace: ws, newFileText } = store.get();
    const text = (newFileText ?? "").trim();
    if (!ws || text === "") return;
    store.set({ error: null });
    const path = ws.path.replace(/[/\\]+$/, "") + "/" + text.replace(/^[/\\]+/, "");
    try {
      await createEmptyFile(path);
    } catch (e) {
      fail(`Could not create ${path}: ${errorText(e)}`);
      return;
    }
    store.set({ newFileText: null });
    const gen = rt.generation;
    try {
      const listing = toNodes(await listDirectory(ws.path));
      if (gen === rt.generation) store.set({ tree: listing });
    } catch {
      // the tree stays as it was
    }
    rebuildIndex(ws.path);
    await openFileTab(path, basename(path), grant);
  }, [rt, store, fail, rebuildIndex, openFileTab]);

  return { toggleFolder, createFileIn, createFolderIn, renameTreeEntry, deleteTreeEntry, createFileFromBar };
}
