// The Changes tab: the git status of the workspace, the diff selection, and
// the stage, commit, push and pull actions, each followed by a fresh status.
import { useCallback } from "react";
import { errorText, type EditorStore } from "./editorStore";
import {
  commitStaged,
  getGitStatus,
  listRecentCommits,
  loadDiffSides,
  pullFastForward,
  pushCurrentBranch,
  stageAll,
  stageFile,
  unstageFile,
  type GitChange,
  type SyncResult,
} from "./git";

export function useGitChanges(store: EditorStore) {
  const rt = store.rt;
  const git = store.get().git;
  const gitRoot = git?.ok ? git.repoRoot : null;

  const refreshGit = useCallback(async () => {
    const ws = store.get().workspace;
    if (!ws) return;
    const gen = rt.generation;
    store.set({ gitLoading: true });
    try {
      const result = await getGitStatus(ws.path);
      if (gen === rt.generation) store.set({ git: result });
    } catch (e) {
      if (gen === rt.generation) store.set({ git: { ok: false, error: errorText(e) } });
    } finally {
      if (gen === rt.generation) store.set({ gitLoading: false });
    }
  }, [rt, store]);

  const chooseChange = useCallback(
    async (change: GitChange) => {
      if (!gitRoot) return;
      const sides = await loadDiffSides(gitRoot, change);
      store.set({ diff: { change, ...sides } });
    },
    [store, gitRoot],
  );

  const runAction = useCallback(
    async (action: () => Promise<{ ok: boolean; error?: string }>) => {
      try {
        const out = await action();
        if (!out.ok) store.set({ error: out.error ?? "" });
      } catch (e) {
        store.set({ error: errorText(e) });
      }
      await refreshGit();
    },
    [store, refreshGit],
  );

  // A remote action: its message on success, its error in the pane's bar.
  const remote = useCallback(
    async (action: (root: string) => Promise<SyncResult>): Promise<string | null> => {
      if (!gitRoot) return null;
      const out = await action(gitRoot).catch((e): SyncResult => ({ ok: false, error: errorText(e) }));
      store.set({ error: out.ok ? null : out.error });
      await refreshGit();
      return out.ok ? out.message : null;
    },
    [store, gitRoot, refreshGit],
  );

  const changesProps = {
    onRefresh: () => void refreshGit(),
    onChoose: (c: GitChange) => void chooseChange(c),
    onToggleStage: (c: GitChange) => {
      if (!gitRoot) return;
      void runAction(() => (c.staged ? unstageFile(gitRoot, c.rel) : stageFile(gitRoot, c.rel)));
    },
    onStageAll: () => {
      if (gitRoot) void runAction(() => stageAll(gitRoot));
    },
    onCommit: async (message: string) => {
      if (!gitRoot) return false;
      const out = await commitStaged(gitRoot, message).catch((e) => ({ ok: false as const, error: errorText(e) }));
      if (!out.ok) {
        store.set({ error: out.error });
        await refreshGit();
        return false;
      }
      store.set({ error: null, diff: null });
      await refreshGit();
      return true;
    },
    onPush: () => remote(pushCurrentBranch),
    onPull: () => remote(pullFastForward),
    loadHistory: () => (gitRoot ? listRecentCommits(gitRoot, 30) : Promise.resolve([])),
  };

  return { refreshGit, changesProps };
}
