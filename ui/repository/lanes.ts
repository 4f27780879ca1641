// Agent lanes: worktrees beside the project, each on a branch of its own, so
// parallel agents never edit the same files.
import { basename, dirname, joinPath } from "../shell/paths";
import { runGitOrGh, runUserGitOrGh, type ToolRunner } from "./gh";
import { findRepoRoot, type Worktree } from "./worktrees";

export type LaneAdd = { ok: true; path: string; branch: string } | { ok: false; error: string };
export type LaneRemove = { ok: true } | { ok: false; error: string };

export const LANE_BRANCH_PREFIX = "agent/lane-";
export const BRANCH_DASH_MESSAGE = "A branch name can't begin with a dash (-).";
const MAX_NUMBERED_LANE = 999;

// A removed lane keeps its branch, so the repository's branches count as
// taken too; so does a name git could not create beside them (a branch
// "agent/lane-1/x" blocks "agent/lane-1", and "agent" blocks them all).
export function nextLaneBranch(
  worktrees: readonly Pick<Worktree, "branch">[],
  branches: readonly string[] = [],
  now: () => number = Date.now,
): string {
  const taken = [...worktrees.map((w) => w.branch), ...branches].filter((b): b is string => typeof b === "string" && b !== "");
  const exact = new Set(taken);
  const clashes = (name: string) => exact.has(name) || taken.some((b) => b.startsWith(`${name}/`) || name.startsWith(`${b}/`));
  for (let n = 1; n <= MAX_NUMBERED_LANE; n++) {
    const branch = `${LANE_BRANCH_PREFIX}${n}`;
    if (!clashes(branch)) return branch;
  }
  return `${LANE_BRANCH_PREFIX}${now()}`;
}

// The repository's local branch names; none when git cannot say.
export async function listLocalBranches(folder: string, run: ToolRunner = runGitOrGh): Promise<string[]> {
  try {
    const out = await run("git", folder, ["for-each-ref", "--format=%(refname:strip=2)", "--", "refs/heads/"]);
    if (out.code !== 0) return [];
    return out.stdout
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l !== "");
  } catch {
    return [];
  }
}

// "." and ".." would name the worktrees folder itself or its parent.
export function laneDirName(branch: string): string {
  const name = branch.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "");
  return name === "" || name === "." || name === ".." ? "lane" : name;
}

const DRIVE = /^[A-Za-z]:/;

export function laneFolder(top: string, branch: string): string {
  const folder = joinPath(joinPath(dirname(top), `${basename(top)}-worktrees`), laneDirName(branch));
  return DRIVE.test(top) ? folder.replace(/\//g, "\\") : folder;
}

// The "<name>-worktrees/" the dialog's footer names.
export function worktreesFolderName(top: string): string {
  return `${basename(top)}-worktrees/`;
}

// Making and removing a lane is the user's own command: the checkout runs
// the repository's filters and hooks, as git worktree would in a terminal.
export async function addLane(folder: string, branchInput: string, run: ToolRunner = runUserGitOrGh): Promise<LaneAdd> {
  const top = await findRepoRoot(folder, run);
  if (top === null) return { ok: false, error: "Not a git repository." };
  const branch = branchInput.trim();
  if (branch === "") return { ok: false, error: "Branch name is required." };
  // git worktree hands the name on to git branch as it stands, where a
  // leading dash is read as an option.
  if (branch.startsWith("-")) return { ok: false, error: BRANCH_DASH_MESSAGE };
  const path = laneFolder(top, branch);
  try {
    const out = await run("git", top, ["worktree", "add", "-b", branch, "--", path]);
    if (out.code !== 0) return { ok: false, error: out.stderr.trim() || "git worktree add failed." };
  } catch {
    return { ok: false, error: "git worktree add failed." };
  }
  return { ok: true, path, branch };
}

export async function removeLane(top: string, lanePath: string, force: boolean, run: ToolRunner = runUserGitOrGh): Promise<LaneRemove> {
  // The folder comes from git's own listing, which a repository can shape.
  const args = force ? ["worktree", "remove", "--force", "--", lanePath] : ["worktree", "remove", "--", lanePath];
  try {
    const out = await run("git", top, args);
    if (out.code !== 0) return { ok: false, error: out.stderr.trim() || "git worktree remove failed." };
  } catch {
    return { ok: false, error: "git worktree remove failed." };
  }
  return { ok: true };
}
