import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import type { CommandOutput, ToolRunner } from "./gh";
import { addLane, laneDirName, laneFolder, listLocalBranches, nextLaneBranch, removeLane } from "./lanes";
import { listWorktrees } from "./worktrees";

const wt = (...branches: (string | null)[]) => branches.map((branch) => ({ branch }));

describe("lane naming", () => {
  it.each([
    [wt("main", "agent/lane-1", "agent/lane-2"), "agent/lane-3"],
    [wt("main", "agent/lane-2"), "agent/lane-1"],
    [wt(null, "agent/lane-10"), "agent/lane-1"],
  ])("next branch after %j is %s", (list, next) => {
    expect(nextLaneBranch(list)).toBe(next);
  });

  // A removed lane's branch stays in the repository; git also refuses a name
  // beside a branch one folder level above or below it.
  it.each([
    [["main", "agent/lane-1"], "agent/lane-2"],
    [["agent/lane-1/wip"], "agent/lane-2"],
    [["agent/lane-2", "agent/lane-10"], "agent/lane-1"],
    [["agent/lane-1x"], "agent/lane-1"],
  ])("with the branches %j besides main's worktree: %s", (branches, next) => {
    expect(nextLaneBranch(wt("main"), branches)).toBe(next);
  });

  it("uses the milliseconds once 1..999 are taken, or a branch named agent blocks them all", () => {
    const all = wt(...Array.from({ length: 999 }, (_, i) => `agent/lane-${i + 1}`));
    expect(nextLaneBranch(all, [], () => 1700000000123)).toBe("agent/lane-1700000000123");
    expect(nextLaneBranch([], ["agent"], () => 1700000000123)).toBe("agent/lane-1700000000123");
  });

  it.each([
    ["agent/lane-3", "agent-lane-3"],
    ["///", "lane"],
    [".", "lane"],
    ["..", "lane"],
    ["#.#", "lane"],
    ["feat/ünïcode fix", "feat-n-code-fix"],
    ["-x-", "x"],
    ["v1.2_rc", "v1.2_rc"],
  ])("folder name of %j is %s", (branch, name) => {
    expect(laneDirName(branch)).toBe(name);
  });

  it.each([
    ["/home/u/app", "agent/lane-1", "/home/u/app-worktrees/agent-lane-1"],
    ["/home/u/app/", "agent/lane-1", "/home/u/app-worktrees/agent-lane-1"],
    ["C:/code/app", "agent/lane-1", "C:\\code\\app-worktrees\\agent-lane-1"],
    ["C:\\code\\app", "..", "C:\\code\\app-worktrees\\lane"],
  ])("lane folder of %s on %s", (top, branch, folder) => {
    expect(laneFolder(top, branch)).toBe(folder);
  });
});

// Runs git as the host's shell service does: the folder as cwd, no stdin, both pipes read.
const realGit: ToolRunner = (tool, folder, args) =>
  new Promise<CommandOutput>((resolve, reject) => {
    const child = spawn(tool, args, {
      cwd: folder,
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_TERMINAL_PROMPT: "0" },
    });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    child.on("error", reject);
    child.on("close", (code) => resolve({ code: code ?? -1, stdout, stderr }));
  });

describe("lanes on a real repository", () => {
  const base = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-lanes-")));
  afterAll(() => rmSync(base, { recursive: true, force: true }));
  const repo = join(base, "app");
  const git = (cwd: string, ...args: string[]) =>
    execFileSync("git", args, { cwd, encoding: "utf8", env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1" } });
  execFileSync("git", ["init", "-q", "-b", "main", repo]);
  git(repo, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "--allow-empty", "-m", "start");

  it("adds a lane beside the project on a new branch, then lists it", async () => {
    const added = await addLane(repo, "  agent/lane-1 ", realGit);
    const lane = join(base, "app-worktrees", "agent-lane-1");
    expect(added).toEqual({ ok: true, path: lane, branch: "agent/lane-1" });
    expect(git(lane, "rev-parse", "--abbrev-ref", "HEAD").trim()).toBe("agent/lane-1");
    const listing = await listWorktrees(repo, realGit);
    expect(listing.ok && listing.worktrees.map((w) => [w.path, w.branch, w.isMain])).toEqual([
      [repo, "main", true],
      [lane, "agent/lane-1", false],
    ]);
  });

  it.each([["a..b"], ["-x"], ["agent/lane-1"]])("refuses branch %j with git's text and creates nothing", async (branch) => {
    const before = git(repo, "branch", "--list").trim();
    const added = await addLane(repo, branch, realGit);
    expect(added.ok).toBe(false);
    expect(!added.ok && added.error).toMatch(/not a valid branch name|can't begin with a dash|already exists/);
    expect(git(repo, "branch", "--list").trim()).toBe(before);
    expect(existsSync(join(base, "app-worktrees", laneDirName(branch)))).toBe(branch === "agent/lane-1");
  });

  it("answers plainly outside a repository and for a blank branch", async () => {
    expect(await addLane(base, "x", realGit)).toEqual({ ok: false, error: "Not a git repository." });
    expect(await addLane(repo, "   ", realGit)).toEqual({ ok: false, error: "Branch name is required." });
  });

  it("refuses to remove a changed lane with git's text, then forces it and keeps the branch", async () => {
    const lane = join(base, "app-worktrees", "agent-lane-1");
    writeFileSync(join(lane, "new.txt"), "work\n");
    const refused = await removeLane(repo, lane, false, realGit);
    expect(refused.ok).toBe(false);
    expect(!refused.ok && refused.error).toMatch(/contains modified or untracked files/);
    expect(existsSync(lane)).toBe(true);
    expect(await removeLane(repo, lane, true, realGit)).toEqual({ ok: true });
    expect(existsSync(lane)).toBe(false);
    expect(git(repo, "branch", "--list", "agent/lane-1").trim()).toBe("agent/lane-1");
    // The kept branch is listed, so the next suggestion passes it by.
    const branches = await listLocalBranches(repo, realGit);
    expect(branches.sort()).toEqual(["agent/lane-1", "main"]);
    const listing = await listWorktrees(repo, realGit);
    expect(listing.ok && nextLaneBranch(listing.worktrees, branches)).toBe("agent/lane-2");
    expect(await listLocalBranches(base, realGit)).toEqual([]);
  });

  it("a lane deleted by hand is still removed from git's list", async () => {
    const added = await addLane(repo, "agent/lane-2", realGit);
    expect(added.ok).toBe(true);
    const lane = join(base, "app-worktrees", "agent-lane-2");
    rmSync(lane, { recursive: true });
    expect(await removeLane(repo, lane, false, realGit)).toEqual({ ok: true });
    const listing = await listWorktrees(repo, realGit);
    expect(listing.ok && listing.worktrees.map((w) => w.path)).toEqual([repo]);
  });
});
