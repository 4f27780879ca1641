// The repository's worktree list: the main folder and every agent lane.
import { runGitOrGh, type ToolRunner } from "./gh";

export interface Worktree {
  path: string;
  branch: string | null;
  head: string;
  isMain: boolean;
}

export type WorktreeListing = { ok: true; repoRoot: string; worktrees: Worktree[] } | { ok: false; error: string };

// Paths compared as git may print them: separators and trailing slashes
// normalised. Letter case is kept, since Linux file names are case-sensitive.
export function pathKey(path: string): string {
  return path.replace(/[/\\]+$/, "").replace(/\\/g, "/");
}

export async function findRepoRoot(folder: string, run: ToolRunner = runGitOrGh): Promise<string | null> {
  try {
    const out = await run("git", folder, ["rev-parse", "--show-toplevel"]);
    return out.code === 0 && out.stdout.trim() !== "" ? out.stdout.trim() : null;
  } catch {
    return null;
  }
}

export function parseWorktreeList(stdout: string, repoRoot: string): Worktree[] {
  const out: Worktree[] = [];
  let block: { path: string | null; branch: string | null; head: string } = { path: null, branch: null, head: "" };
  const finish = () => {
    if (block.path !== null && block.path !== "") {
      out.push({ path: block.path, branch: block.branch, head: block.head, isMain: pathKey(block.path) === pathKey(repoRoot) });
    }
    block = { path: null, branch: null, head: "" };
  };
  for (const line of String(stdout ?? "").split("\n")) {
    const l = line.replace(/\r$/, "");
    if (l.trim() === "") {
      finish();
      continue;
    }
    if (l.startsWith("worktree ")) block.path = l.slice(9).trim();
    else if (l.startsWith("HEAD ")) block.head = l.slice(5, 12);
    else if (l.startsWith("branch ")) {
      const b = l.slice(7).replace("refs/heads/", "").trim();
      block.branch = b === "" ? null : b;
    } else if (l === "detached") block.branch = null;
  }
  finish();
  return out;
}

export async function listWorktrees(folder: string, run: ToolRunner = runGitOrGh): Promise<WorktreeListing> {
  const root = await findRepoRoot(folder, run);
  if (root === null) return { ok: false, error: "Not a git repository." };
  try {
    const out = await run("git", root, ["worktree", "list", "--porcelain"]);
    if (out.code !== 0) return { ok: false, error: out.stderr.trim() || "git worktree list failed." };
    return { ok: true, repoRoot: root, worktrees: parseWorktreeList(out.stdout, root) };
  } catch {
    return { ok: false, error: "git worktree list failed." };
  }
}
