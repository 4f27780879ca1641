// Which git runs the host may let the repository's own settings act in:
// only those the user asked for. Every other run is a read the host guards.
import { beforeEach, describe, expect, it, vi } from "vitest";

const runs: { args: string[]; keep: boolean }[] = [];

vi.mock("../host/services", async (original) => ({
  ...(await original<typeof import("../host/services")>()),
  execute: vi.fn(async (program: string, args: string[], options: { keepRepoSettings?: boolean } = {}) => {
    if (program === "git") runs.push({ args, keep: options.keepRepoSettings === true });
    const stdout = args[0] === "rev-parse" ? "/repo\n" : args[0] === "status" ? "## main\n M a.txt\n" : "";
    return { code: 0, signal: null, stdout, stderr: "" };
  }),
}));

const git = await import("../editor/git");
const gh = await import("./gh");
const lanes = await import("./lanes");
const worktrees = await import("./worktrees");
const pty = await import("../terminals/pty");
const { fetchGitHubStatus } = await import("./repoStatus");

const change = { rel: "a.txt", display: "a.txt", status: " M", kind: "modified", staged: false } as const;
const noFiles = { exists: async () => true, create: async () => {} };

beforeEach(() => {
  runs.length = 0;
});

describe("git runs", () => {
  it.each<[string, () => Promise<unknown>, boolean]>([
    ["status", () => git.getGitStatus("/repo"), false],
    ["branch info", () => git.getBranchInfo("/repo"), false],
    ["a diff's original side", () => git.loadDiffSides("/repo", change), false],
    ["history", () => git.listRecentCommits("/repo", 30), false],
    ["the status store", () => fetchGitHubStatus("/repo"), false],
    ["worktree list", () => worktrees.listWorktrees("/repo"), false],
    ["last commit subject", () => gh.lastCommitSubject("/repo"), false],
    ["a terminal's git roots", () => pty.resolveGitRoots("/repo"), false],
    ["stage", () => git.stageFile("/repo", "a.txt"), true],
    ["unstage", () => git.unstageFile("/repo", "a.txt"), true],
    ["stage all", () => git.stageAll("/repo"), true],
    ["commit", () => git.commitStaged("/repo", "msg"), true],
    ["push", () => git.pushCurrentBranch("/repo"), true],
    ["pull", () => git.pullFastForward("/repo"), true],
    ["push a branch", () => gh.pushBranch("/repo", "feature"), true],
    ["remove a lane", () => lanes.removeLane("/repo", "/repo-worktrees/x", false), true],
  ])("%s", async (_what, run, keep) => {
    await run();
    expect(runs.length).toBeGreaterThan(0);
    expect(runs.map((r) => [r.args[0], r.keep])).toEqual(runs.map((r) => [r.args[0], keep]));
  });

  it("publishing a folder is the user's: its first commit runs the repository's hooks", async () => {
    await gh.createRepo({ name: "app", visibility: "private", cwd: "/repo" }, undefined, noFiles);
    const commit = runs.find((r) => r.args[0] === "commit" || r.args[0] === "push");
    expect(commit?.keep).toBe(true);
  });

  it("making a lane is the user's: its checkout runs the repository's filters and hooks", async () => {
    await lanes.addLane("/repo", "agent/lane-1");
    const add = runs.find((r) => r.args[0] === "worktree");
    expect(add?.args.slice(0, 4)).toEqual(["worktree", "add", "-b", "agent/lane-1"]);
    expect(add?.keep).toBe(true);
  });
});
