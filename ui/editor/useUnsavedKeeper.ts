// Unsaved text survives a crash of the page: every change of an unsaved
// file is handed to the host's keeping (ui/shell/recovery), and let go as
// soon as the tab is clean or closed. After a crash the restore puts the
// kept text back into its tabs, still unsaved; the files on disk are not
// touched.
import { useCallback, useEffect } from "react";
import { basename } from "../shell/paths";
import { dropUnsaved, heldPaths, keepUnsaved, type KeptText } from "../shell/recovery";
import type { EditorStore } from "./editorStore";
import type { TextModel } from "./codeEditor";
import { makeTab, type EditorTab } from "./tabs";

// The restored tabs with the kept texts of this workspace put back: a tab
// that is open takes its text, any other file gets a tab at the end. The
// texts of other workspaces are answered as left over.
export function mergeRecovered(
  tabs: readonly EditorTab[],
  files: readonly KeptText[],
  workspace: string,
): { tabs: EditorTab[]; recovered: string[]; leftOver: string[] } {
  const out = [...tabs];
  const recovered: string[] = [];
  const leftOver: string[] = [];
  for (const f of files) {
    if (f.workspace !== workspace) {
      leftOver.push(f.path);
      continue;
    }
    const at = out.findIndex((t) => t.path === f.path);
    if (at >= 0 && out[at].tooLarge) {
      leftOver.push(f.path);
      continue;
    }
    const tab = at >= 0 ? out[at] : makeTab(f.path, basename(f.path), f.text);
    const back = { ...tab, contents: f.text, dirty: true, recovered: true };
    if (at >= 0) out[at] = back;
    else out.push(back);
    recovered.push(f.path);
  }
  return { tabs: out, recovered, leftOver };
}

export function useUnsavedKeeper(store: EditorStore) {
  const rt = store.rt;

  // Called by a text model on every change.
  const noteChange = useCallback(
    (path: string, model: TextModel) => {
      const ws = store.get().workspace;
      if (!ws) return;
      keepUnsaved(ws.path, path, () => (model.isDisposed() || !rt.dirtyPaths.has(path) ? null : model.getValue()));
    },
    [rt, store],
  );

  // Saved, closed, replaced, another workspace: the host lets the text go.
  const { tabs } = store.get();
  useEffect(() => {
    const unsaved = new Set(tabs.filter((t) => t.dirty).map((t) => t.path));
    for (const p of heldPaths()) if (!unsaved.has(p)) dropUnsaved(p);
  }, [tabs]);
  // The pane goes (a sign-out, a switch of account) only once the user let the text go.
  useEffect(
    () => () => {
      for (const p of heldPaths()) dropUnsaved(p);
    },
    [],
  );

  return { noteChange };
}
