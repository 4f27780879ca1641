import { describe, expect, it, beforeAll, afterAll } from "vitest";
import { execFileSync, execFile } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync, unlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  parseBranchHeader,
  parseStatusLine,
  parseStatusOutput,
  unquotePath,
  syncOutcome,
  parseCommitLog,
  repoFilePath,
  getGitStatus,
  getBranchInfo,
  stageFile,
  loadDiffSides,
  listRecentCommits,
  commitStaged,
  type GitRunner,
  type CommandOutput,
} from "./git";

describe("parseBranchHeader", () => {
  it.each([
    ["## main...origin/main [ahead 2, behind 1]", { branch: "main", upstream: "origin/main", ahead: 2, behind: 1 }],
    ["## main...origin/main [behind 3, ahead 4]", { branch: "main", upstream: "origin/main", ahead: 4, behind: 3 }],
    ["## main", { branch: "main", upstream: null, ahead: 0, behind: 0 }],
    ["## No commits yet on main", { branch: "main", upstream: null, ahead: 0, behind: 0 }],
    ["## HEAD (no branch)", { branch: "(detached)", upstream: null, ahead: 0, behind: 0 }],
    ["## main...origin/main [gone]", { branch: "main", upstream: "origin/main", ahead: 0, behind: 0 }],
    ["## feature...", { branch: "feature", upstream: null, ahead: 0, behind: 0 }],
    ["main", { branch: "(unknown)", upstream: null, ahead: 0, behind: 0 }],
    ["", { branch: "(unknown)", upstream: null, ahead: 0, behind: 0 }],
  ])("%j", (line, want) => {
    expect(parseBranchHeader(line)).toEqual(want);
  });
});

describe("status lines", () => {
  it.each([
    ["R  old.ts -> new.ts", { rel: "new.ts", display: "old.ts → new.ts", status: "R ", kind: "renamed", staged: true }],
    ["R  lonely.ts", { rel: "lonely.ts", display: "lonely.ts → lonely.ts", status: "R ", kind: "renamed", staged: true }],
    ["?? notes.txt", { rel: "notes.txt", display: "notes.txt", status: "??", kind: "untracked", staged: false }],
    [" M src/a.ts", { rel: "src/a.ts", display: "src/a.ts", status: " M", kind: "modified", staged: false }],
    ["MD gone.ts", { rel: "gone.ts", display: "gone.ts", status: "MD", kind: "deleted", staged: true }],
    ["AM fresh.ts", { rel: "fresh.ts", display: "fresh.ts", status: "AM", kind: "added", staged: true }],
    ["UU both.ts", { rel: "both.ts", display: "both.ts", status: "UU", kind: "modified", staged: true }],
    ['?? "with space.txt"', { rel: "with space.txt", display: "with space.txt", status: "??", kind: "untracked", staged: false }],
    ['?? "caf\\303\\251.txt"', { rel: "café.txt", display: "café.txt", status: "??", kind: "untracked", staged: false }],
    [
      'R  "a\\tb.txt" -> "caf\\303\\251 \\"q\\".txt"',
      { rel: 'café "q".txt', display: 'a\tb.txt → café "q".txt', status: "R ", kind: "renamed", staged: true },
    ],
  ])("%j", (line, want) => {
    expect(parseStatusLine(line)).toEqual(want);
  });

  it.each([
    ['"back\\\\slash"', "back\\slash"],
    ['"bad \\q escape"', "bad \\q escape"],
    ['"bell\\a"', "bell\u0007"],
    ['"\\400"', "\\400"],
    ['"trailing\\"', "trailing\\"],
    ['"only-open', '"only-open'],
    ["plain", "plain"],
    // Bytes that are not UTF-8 keep their own escape, never one shared U+FFFD.
    ['"a\\377"', "a\u0000FF"],
    ['"a\\376"', "a\u0000FE"],
    ['"a\\357\\277\\275"', "a\uFFFD"],
    ['"\\303\\303\\251"', "\u0000C3é"],
  ])("unquotePath %j", (text, want) => {
    expect(unquotePath(text)).toBe(want);
  });

  it("skips blank and CR-ended lines and sorts by path", () => {
    const out = parseStatusOutput("## main...origin/main [ahead 1]\r\n?? b.txt\r\n\n   \n M a.txt\n");
    expect(out.branch).toEqual({ branch: "main", upstream: "origin/main", ahead: 1, behind: 0 });
    expect(out.changes.map((c) => c.rel)).toEqual(["a.txt", "b.txt"]);
  });
});

describe("syncOutcome and log", () => {
  const out = (code: number, stdout = "", stderr = ""): CommandOutput => ({ code, stdout, stderr });
  it.each([
    [out(0, "", "Everything up-to-date\n"), { ok: true, message: "Already up to date" }],
    [out(0, "Already up to date.\n"), { ok: true, message: "Already up to date" }],
    [out(0, "", "To /r.git\n a..b main -> main"), { ok: true, message: "Pushed ✓" }],
    [out(1, "", "  fatal: Not possible to fast-forward, aborting.\n"), { ok: false, error: "fatal: Not possible to fast-forward, aborting." }],
    [out(1, "stdout only\n", "  "), { ok: false, error: "stdout only" }],
    [out(128), { ok: false, error: "failed text" }],
  ])("%#", (o, want) => {
    expect(syncOutcome(o, "Pushed ✓", "failed text")).toEqual(want);
  });

  it("reads log lines with missing parts", () => {
    expect(parseCommitLog("abc\u001fSubject\u001f2 hours ago\u001fAda\n\ndef\u001fOnly subject\n")).toEqual([
      { hash: "abc", subject: "Subject", relativeDate: "2 hours ago", author: "Ada" },
      { hash: "def", subject: "Only subject", relativeDate: "", author: "" },
    ]);
  });

  it.each([
    ["C:\\repo", "src/a.ts", "C:\\repo\\src\\a.ts"],
    ["C:/repo/", "src/a.ts", "C:\\repo\\src\\a.ts"],
    ["/home/u/r/", "src/a.ts", "/home/u/r/src/a.ts"],
    ["/home/u/r", "a.ts", "/home/u/r/a.ts"],
  ])("repoFilePath(%j, %j)", (root, rel, want) => {
    expect(repoFilePath(root, rel)).toBe(want);
  });
});

// Real git through a runner that behaves as the host's shell service does.
const realGit: GitRunner = (folder, args, env) =>
  new Promise((resolve, reject) => {
    execFile("git", args, { cwd: folder, env: { ...process.env, ...env } }, (err, stdout, stderr) => {
      if (err && (err as NodeJS.ErrnoException).code === "ENOENT") return reject(err);
      const code = err ? (typeof err.code === "number" ? err.code : -1) : 0;
      resolve({ code, stdout: String(stdout), stderr: String(stderr) });
    });
  });

describe("against real git", () => {
  let dir = "";
  const git = (...args: string[]) => execFileSync("git", args, { cwd: dir, encoding: "utf8" });
  beforeAll(() => {
    dir = mkdtempSync(join(tmpdir(), "vantrel-git-"));
    git("init", "-q", "-b", "main");
    git("config", "user.email", "t@example.com");
    git("config", "user.name", "Tester");
    writeFileSync(join(dir, "x*"), "star\n");
    writeFileSync(join(dir, "xa"), "a\n");
    writeFileSync(join(dir, "gone.txt"), "bye\n");
    git("add", "-A");
    git("commit", "-qm", "first");
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it("lists non-ASCII names decoded, and stages a pathspec-like name alone", async () => {
    writeFileSync(join(dir, "café.txt"), "new\n");
    writeFileSync(join(dir, "xa"), "changed\n");
    unlinkSync(join(dir, "x*"));
    const status = await getGitStatus(dir, realGit);
    expect(status.ok).toBe(true);
    if (!status.ok) return;
    expect(status.branch.branch).toBe("main");
    expect(status.changes.map((c) => [c.rel, c.kind])).toEqual([
      ["café.txt", "untracked"],
      ["x*", "deleted"],
      ["xa", "modified"],
    ]);
    expect((await stageFile(status.repoRoot, "x*", realGit)).ok).toBe(true);
    expect((await stageFile(status.repoRoot, "café.txt", realGit)).ok).toBe(true);
    const after = await getGitStatus(dir, realGit);
    if (!after.ok) throw new Error(after.error);
    const staged = Object.fromEntries(after.changes.map((c) => [c.rel, c.staged]));
    expect(staged).toEqual({ "café.txt": true, "x*": true, xa: false });

    const deleted = after.changes.find((c) => c.rel === "x*")!;
    expect(await loadDiffSides(after.repoRoot, deleted, realGit)).toEqual({ original: "star\n", modified: "" });
  });

  it("commits the message as typed, including a leading dash", async () => {
    expect((await commitStaged(dir, "-  dash first\n\nbody", realGit)).ok).toBe(true);
    const log = await listRecentCommits(dir, 30, realGit);
    expect(log[0].subject).toBe("-  dash first");
    expect(log[0].author).toBe("Tester");
    expect(log).toHaveLength(2);
  });

  it("answers the fixed texts outside a repository and when git cannot start", async () => {
    const outside = mkdtempSync(join(tmpdir(), "vantrel-nogit-"));
    try {
      expect(await getGitStatus(outside, realGit)).toEqual({ ok: false, error: "Not a git repository." });
      expect(await getBranchInfo(outside, realGit)).toEqual({ ok: false, error: "Not a git repository." });
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
    const missing: GitRunner = () => Promise.reject(new Error("program not found"));
    expect(await getGitStatus(dir, missing)).toEqual({
      ok: false,
      error: "git not found on PATH. Install Git to view changes.",
    });
    expect(await getBranchInfo(dir, missing)).toEqual({ ok: false, error: "git not found on PATH." });
  });
});
