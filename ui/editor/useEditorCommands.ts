// The pane's commands on the command bus and its keys on the window.
import { useCallback, useEffect, useRef, type RefObject } from "react";
import { flushSync } from "react-dom";
import { getActivePane } from "../shell/activePane";
import { onCommand } from "../shell/events";
import { getUiMode } from "../shell/uiMode";
import type { EditorStore } from "./editorStore";
import type { SearchPanelHandle } from "./WorkspaceSearchPanel";

export interface EditorActions {
  openFolderDialog: () => Promise<void>;
  closeWorkspace: () => Promise<void>;
  saveActiveFile: () => Promise<void>;
  saveAllFiles: () => Promise<void>;
  requestCloseTab: (path: string) => Promise<void>;
  rebuildIndex: (path: string) => void;
  // The Search tab lives in the sidebar, which may be hidden.
  revealSidebar: () => void;
}

export function useEditorCommands(store: EditorStore, searchHandle: RefObject<SearchPanelHandle | null>, actions: EditorActions) {
  // Handlers are registered once; they call the latest actions.
  const latest = useRef(actions);
  latest.current = actions;

  // Always the user's own act: the field is drawn and takes the keyboard
  // before the act ends, so the next key already goes into it.
  const showSearch = useCallback(() => {
    flushSync(() => {
      store.set({ sidebar: "search", diff: null });
      latest.current.revealSidebar();
    });
    searchHandle.current?.focus();
    const ws = store.get().workspace;
    if (ws) latest.current.rebuildIndex(ws.path);
  }, [store, searchHandle]);

  useEffect(() => {
    const a = () => latest.current;
    const withWorkspace = (fn: () => void) => () => {
      if (store.get().workspace) fn();
    };
    const offs = [
      onCommand("editor.openFolder", () => void a().openFolderDialog()),
      onCommand("editor.closeWorkspace", () => void a().closeWorkspace()),
      onCommand("editor.newFile", withWorkspace(() => store.set({ newFileText: "" }))),
      onCommand("editor.quickOpen", withWorkspace(() => store.set({ quickOpen: true }))),
      onCommand("editor.findInFiles", withWorkspace(showSearch)),
      onCommand(
        "editor.replaceInFiles",
        withWorkspace(() => {
          showSearch();
          store.set({ replaceOpen: true });
        }),
      ),
      onCommand("editor.save", () => void a().saveActiveFile()),
      onCommand("editor.saveAll", () => void a().saveAllFiles()),
      onCommand("tab.closeActive", () => {
        const active = store.get().active;
        if (getActivePane() === "editor" && active) void a().requestCloseTab(active);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [store, showSearch]);

  // Ctrl/Cmd+S for the page's life, whatever the mode.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "s") return;
      e.preventDefault();
      if (e.shiftKey) void latest.current.saveAllFiles();
      else void latest.current.saveActiveFile();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!store.get().workspace || getUiMode() === "simple" || e.altKey) return;
      if (!(e.ctrlKey || e.metaKey)) return;
      const k = e.key.toLowerCase();
      if (k === "f" && e.shiftKey) {
        e.preventDefault();
        e.stopPropagation();
        showSearch();
      } else if (k === "p" && !e.shiftKey) {
        e.preventDefault();
        e.stopPropagation();
        store.set({ quickOpen: true });
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [store, showSearch]);

  return showSearch;
}
