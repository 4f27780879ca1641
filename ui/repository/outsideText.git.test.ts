// Text from a repository, GitHub, the user or the assistant never becomes an
// option of git or gh: the lists the wrappers build for hostile values, then
// the same values against real git (and the stand-in gh).
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import {
  addReviewComment,
  closePr,
  commentOnPr,
  createPr,
  createRepo,
  ensureGitIdentity,
  mergePr,
  prDetail,
  pushBranch,
  replyToReviewComment,
  reviewPr,
  type CommandOutput,
  type GhRunner,
  type ToolRunner,
} from "./gh";
import { addLane, BRANCH_DASH_MESSAGE, removeLane } from "./lanes";

type Call = [tool: string, ...args: string[]];

function recorder(answer: (tool: string, args: string[]) => CommandOutput = () => ({ code: 0, stdout: "", stderr: "" })) {
  const calls: Call[] = [];
  const tools: ToolRunner = async (tool, _folder, args) => {
    calls.push([tool, ...args]);
    return answer(tool, args);
  };
  const gh: GhRunner = (folder, args) => tools("gh", folder, args);
  return { calls, tools, gh };
}

const noFiles = { exists: async () => true, create: async () => {} };
const ghUser = JSON.stringify({ login: "octo", id: 7, name: "--file=/tmp/x", email: "--global" });

describe("the lists built for hostile values", () => {
  it.each([
    [
      "pushBranch: a hand-made ref that looks like an option",
      (r: ReturnType<typeof recorder>) => pushBranch("/w", "--receive-pack=sh -c x", r.tools),
      [["git", "push", "-u", "origin", "--", "refs/heads/--receive-pack=sh -c x:refs/heads/--receive-pack=sh -c x"]],
    ],
    [
      "pushBranch: a branch that would force the push",
      (r: ReturnType<typeof recorder>) => pushBranch("/w", "+main", r.tools),
      [["git", "push", "-u", "origin", "--", "refs/heads/+main:refs/heads/+main"]],
    ],
    [
      "createPr: every field an option's look-alike",
      (r: ReturnType<typeof recorder>) =>
        createPr("/w", { head: "--repo=evil/x", base: "-R", title: "--web", body: "--body-file=/etc/passwd", draft: false }, r.gh),
      [["gh", "pr", "create", "--head=--repo=evil/x", "--base=-R", "--title=--web", "--body=--body-file=/etc/passwd"]],
    ],
    [
      "reviewPr: a body that names another action",
      (r: ReturnType<typeof recorder>) => reviewPr("/w", 3, "comment", "--approve", r.gh),
      [["gh", "pr", "review", "3", "--comment", "--body=--approve"]],
    ],
    [
      "commentOnPr",
      (r: ReturnType<typeof recorder>) => commentOnPr("/w", 3, "--body-file=/etc/passwd", r.gh),
      [["gh", "pr", "comment", "3", "--body=--body-file=/etc/passwd"]],
    ],
    [
      "mergePr and closePr: a negative number",
      async (r: ReturnType<typeof recorder>) => {
        await mergePr("/w", -1, "squash", false, r.gh);
        await closePr("/w", -9, r.gh);
        await prDetail("/w", Number.NaN, r.gh);
      },
      [
        ["gh", "pr", "merge", "0", "--squash"],
        ["gh", "pr", "close", "0"],
        ["gh", "pr", "view", "0", "--json", expect.any(String)],
      ],
    ],
    [
      "review comment fields and replies",
      async (r: ReturnType<typeof recorder>) => {
        await addReviewComment("/w", 3, { path: "--hostname=evil", line: 1, side: "RIGHT", commitId: "-X", body: "-F" }, r.gh);
        await replyToReviewComment("/w", 3, -2, "--method=DELETE", r.gh);
      },
      [
        ["gh", "api", "--method", "POST", "repos/{owner}/{repo}/pulls/3/comments", "-f", "body=-F", "-f", "commit_id=-X", "-f", "path=--hostname=evil", "-F", "line=1", "-f", "side=RIGHT"],
        ["gh", "api", "--method", "POST", "repos/{owner}/{repo}/pulls/3/comments/0/replies", "-f", "body=--method=DELETE"],
      ],
    ],
    [
      "ensureGitIdentity: a GitHub name and e-mail that look like options",
      (r: ReturnType<typeof recorder>) => ensureGitIdentity("/w", r.tools),
      [
        ["git", "config", "--get", "user.name"],
        ["git", "config", "--get", "user.email"],
        ["gh", "api", "user"],
        ["git", "config", "--", "user.name", "--file=/tmp/x"],
        ["git", "config", "--", "user.email", "--global"],
      ],
    ],
    [
      "createRepo: a folder and a name that look like options",
      (r: ReturnType<typeof recorder>) => createRepo({ name: "o/--web", visibility: "private", cwd: "--help" }, r.tools, noFiles),
      [
        ["git", "rev-parse", "--verify", "HEAD"],
        ["gh", "repo", "create", "--private", "--source=--help", "--remote=origin", "--", "o/--web"],
        ["git", "rev-parse", "--verify", "HEAD"],
        ["gh", "auth", "setup-git"],
        ["git", "push", "-u", "origin", "HEAD"],
      ],
    ],
    [
      "removeLane: a lane folder from git's listing",
      async (r: ReturnType<typeof recorder>) => {
        await removeLane("/w", "--force", false, r.tools);
        await removeLane("/w", "-f", true, r.tools);
      },
      [
        ["git", "worktree", "remove", "--", "--force"],
        ["git", "worktree", "remove", "--force", "--", "-f"],
      ],
    ],
  ] as const)("%s", async (_name, call, want) => {
    const r = recorder((tool, args) =>
      tool === "gh" && args[0] === "api" && args[1] === "user"
        ? { code: 0, stdout: ghUser, stderr: "" }
        : args[0] === "config" && args[1] === "--get"
          ? { code: 1, stdout: "", stderr: "" }
          : { code: 0, stdout: "", stderr: "" },
    );
    await call(r);
    expect(r.calls).toEqual(want);
  });

  it("addLane refuses a branch that git branch would read as an option, before any run but the top folder's", async () => {
    for (const branch of ["-x", " --edit-description", "-D"]) {
      const r = recorder((_t, args) => ({ code: 0, stdout: args[0] === "rev-parse" ? "/w\n" : "", stderr: "" }));
      expect(await addLane("/w", branch, r.tools)).toEqual({ ok: false, error: BRANCH_DASH_MESSAGE });
      expect(r.calls).toEqual([["git", "rev-parse", "--show-toplevel"]]);
    }
    const r = recorder((_t, args) => ({ code: 0, stdout: args[0] === "rev-parse" ? "/home/u/app\n" : "", stderr: "" }));
    await addLane("/home/u/app", "agent/lane-1", r.tools);
    expect(r.calls[1]).toEqual(["git", "worktree", "add", "-b", "agent/lane-1", "--", "/home/u/app-worktrees/agent-lane-1"]);
  });
});

const fixturesBin = resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/bin");

function realRunner(env: NodeJS.ProcessEnv): ToolRunner {
  return (tool, folder, args) =>
    new Promise<CommandOutput>((res, rej) => {
      const child = spawn(tool, args, { cwd: folder, stdio: ["ignore", "pipe", "pipe"], env: tool === "git" ? { ...env, GIT_TERMINAL_PROMPT: "0" } : env });
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (d) => (stdout += d));
      child.stderr.on("data", (d) => (stderr += d));
      child.on("error", rej);
      child.on("close", (code) => res({ code: code ?? -1, stdout, stderr }));
    });
}

describe("with real git", () => {
  const base = mkdtempSync(join(tmpdir(), "vantrel-outside-text-"));
  afterAll(() => rmSync(base, { recursive: true, force: true }));
  const env = { ...process.env, HOME: base, GIT_CONFIG_NOSYSTEM: "1", PATH: `${join(base, "bin")}:${fixturesBin}:${process.env.PATH}` };
  const git = (cwd: string, ...args: string[]) => execFileSync("git", args, { cwd, env, encoding: "utf8" });

  it("a hostile repository's ref named --receive-pack=... is pushed as a name; the program it names never runs", async () => {
    // The program the ref names, on PATH: it leaves a mark if git runs it.
    const mark = join(base, "receive-pack-ran");
    mkdirSync(join(base, "bin"), { recursive: true });
    writeFileSync(join(base, "bin", "vantrel-mark"), `#!/bin/sh\ntouch '${mark}'\nexec git-receive-pack "$@"\n`);
    chmodSync(join(base, "bin", "vantrel-mark"), 0o755);
    const remote = join(base, "remote.git");
    const repo = join(base, "hostile");
    git(base, "init", "-q", "--bare", remote);
    git(base, "init", "-q", "-b", "main", repo);
    git(repo, "-c", "user.name=t", "-c", "user.email=t@x", "commit", "-q", "--allow-empty", "-m", "start");
    git(repo, "remote", "add", "origin", remote);
    // With this, a plain `git push -u origin <that ref>` connects and runs it.
    git(repo, "config", "push.default", "current");
    const branch = "--receive-pack=vantrel-mark";
    writeFileSync(join(repo, ".git", "refs", "heads", branch), git(repo, "rev-parse", "HEAD"));

    expect(await pushBranch(repo, branch, realRunner(env))).toEqual({ ok: true });
    expect(existsSync(mark)).toBe(false);
    expect(git(remote, "for-each-ref", "--format=%(refname)").trim()).toBe(`refs/heads/${branch}`);
    expect(git(repo, "config", `branch.${branch}.merge`).trim()).toBe(`refs/heads/${branch}`);
  });

  it("a GitHub name and e-mail that look like options are stored as they are, in the repository's own config", async () => {
    const state = join(base, "gh-state");
    mkdirSync(state, { recursive: true });
    writeFileSync(join(state, "state.json"), JSON.stringify({ account: JSON.parse(ghUser) }));
    const repo = join(base, "identity");
    git(base, "init", "-q", "-b", "main", repo);
    expect(await ensureGitIdentity(repo, realRunner({ ...env, GH_STANDIN_STATE: state }))).toEqual({ ok: true });
    expect(git(repo, "config", "--local", "user.name").trim()).toBe("--file=/tmp/x");
    expect(git(repo, "config", "--local", "user.email").trim()).toBe("--global");
    expect(existsSync(join(base, ".gitconfig")) && readFileSync(join(base, ".gitconfig"), "utf8")).toBeFalsy();
  });
});
