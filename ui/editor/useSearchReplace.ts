// The Search tab's replacements, respecting files open in tabs: an unsaved
// one is skipped, a clean one changes in its model as one undoable edit.
import { useCallback } from "react";
import { readFileStrict, writeFile } from "../shell/workspace";
import { modelOf, type EditorStore } from "./editorStore";
import { replaceInFile, type FileReplaceOutcome, type Transform } from "./replaceInFile";
import {
  buildReplaceRegex,
  replaceAllInText,
  replaceMatchAt,
  type ReplaceMatchReport,
  type ReplaceMatchRequest,
  type ReplaceReport,
  type ReplaceRequest,
} from "./search";

export function useSearchReplace(store: EditorStore, markDirty: (path: string, dirty: boolean) => void) {
  const rt = store.rt;

  const replaceInOneFile = useCallback(
    (path: string, transform: Transform): Promise<FileReplaceOutcome> => {
      const tab = store.get().tabs.find((t) => t.path === path) ?? null;
      const model = modelOf(rt, tab);
      return replaceInFile(
        {
          tab: tab ? { dirty: tab.dirty || rt.dirtyPaths.has(path), contents: tab.contents } : null,
          model: model && {
            getValue: () => model.getValue(),
            getVersionId: () => model.getVersionId(),
            replaceAll: (text) => model.replaceAll(text),
          },
          readStrict: readFileStrict,
          write: writeFile,
          markClean: (p, contents) => {
            if (contents === undefined) markDirty(p, false);
            else store.set((s) => ({ tabs: s.tabs.map((t) => (t.path === p ? { ...t, contents, dirty: false } : t)) }));
          },
        },
        path,
        transform,
      );
    },
    [rt, store, markDirty],
  );

  const replaceAllInFiles = useCallback(
    async (req: ReplaceRequest): Promise<ReplaceReport> => {
      const pattern = buildReplaceRegex(req.query, req.mode);
      if (!pattern) return { filesChanged: 0, replacements: 0, skipped: 0, invalidRegex: true };
      const report: ReplaceReport = { filesChanged: 0, replacements: 0, skipped: 0 };
      for (const path of req.paths) {
        const out = await replaceInOneFile(path, (text) => replaceAllInText(text, pattern, req.replacement, req.mode.regex));
        if (out.skipped) report.skipped += 1;
        else if (out.changed) {
          report.filesChanged += 1;
          report.replacements += out.count;
        }
      }
      return report;
    },
    [replaceInOneFile],
  );

  const replaceOneMatch = useCallback(
    async (req: ReplaceMatchRequest): Promise<ReplaceMatchReport> => {
      const pattern = buildReplaceRegex(req.query, req.mode);
      if (!pattern) return { changed: false, skipped: false, invalidRegex: true };
      const out = await replaceInOneFile(req.path, (text) =>
        replaceMatchAt(text, pattern, req.replacement, req.mode.regex, req.line, req.column),
      );
      return { changed: out.changed, skipped: out.skipped, invalidRegex: false };
    },
    [replaceInOneFile],
  );

  return { replaceAllInFiles, replaceOneMatch };
}
