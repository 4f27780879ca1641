// The editor's git client: every run goes through the shell service's "git"
// entry with separate arguments, never through a shell.
import { execute } from "../host/services";
import { nameFromBytes, textOfOutput } from "../shell/paths";
import { readFile } from "../shell/workspace";

export interface CommandOutput {
  code: number;
  stdout: string;
  stderr: string;
}

export type GitResult<T = object> = ({ ok: true } & T) | { ok: false; error: string };

export interface BranchInfo {
  branch: string;
  upstream: string | null;
  ahead: number;
  behind: number;
}

export type ChangeKind = "untracked" | "renamed" | "deleted" | "added" | "modified";

export interface GitChange {
  rel: string;
  display: string;
  status: string;
  kind: ChangeKind;
  staged: boolean;
}

export type GitStatus =
  | { ok: true; repoRoot: string; branch: BranchInfo; changes: GitChange[] }
  | { ok: false; error: string };

export type BranchResult = { ok: true; branch: BranchInfo } | { ok: false; error: string };
export type SyncResult = { ok: true; message: string } | { ok: false; error: string };
export type ActionResult = { ok: true } | { ok: false; error: string };

export interface CommitSummary {
  hash: string;
  subject: string;
  relativeDate: string;
  author: string;
}

export interface DiffSides {
  original: string;
  modified: string;
}

export type GitRunner = (folder: string, args: string[], env?: Record<string, string>) => Promise<CommandOutput>;

export const NO_PROMPT_ENV: Record<string, string> = { GIT_TERMINAL_PROMPT: "0" };
// A file named like a pathspec (":(exclude)x", "x*") must stage only itself.
const LITERAL_PATHS_ENV: Record<string, string> = { GIT_LITERAL_PATHSPECS: "1" };

export const changeKindLabel: Record<ChangeKind, string> = {
  modified: "Modified",
  added: "Added",
  deleted: "Deleted",
  renamed: "Renamed",
  untracked: "Untracked",
};

export const changeKindLetter: Record<ChangeKind, string> = {
  modified: "M",
  added: "A",
  deleted: "D",
  renamed: "R",
  untracked: "U",
};

export const CHANGE_KIND_CLASS: Record<ChangeKind, string> = {
  modified: "vt-chg-sky",
  added: "vt-chg-emerald",
  deleted: "vt-chg-rose",
  renamed: "vt-chg-violet",
  untracked: "vt-chg-faint",
};

function asOutput(out: { code: unknown; stdout?: string; stderr?: string }): CommandOutput {
  return { code: typeof out.code === "number" ? out.code : -1, stdout: out.stdout ?? "", stderr: out.stderr ?? "" };
}

// A read: the host keeps the repository's settings from starting anything.
export async function runGit(folder: string, args: string[], env?: Record<string, string>): Promise<CommandOutput> {
  return asOutput(await execute("git", args, env ? { cwd: folder, env } : { cwd: folder }));
}

// A command the user asked for (stage, commit, push, pull): the repository's
// hooks and filters run as they would in a terminal.
export async function runUserGit(folder: string, args: string[], env?: Record<string, string>): Promise<CommandOutput> {
  const options = { cwd: folder, keepRepoSettings: true };
  return asOutput(await execute("git", args, env ? { ...options, env } : options));
}

export function parseBranchHeader(line: string): BranchInfo {
  if (!line.startsWith("## ")) return { branch: "(unknown)", upstream: null, ahead: 0, behind: 0 };
  const text = line.slice(3);
  if (text.startsWith("No commits yet on ")) {
    return { branch: text.slice(18).trim(), upstream: null, ahead: 0, behind: 0 };
  }
  if (text.startsWith("HEAD (no branch)")) return { branch: "(detached)", upstream: null, ahead: 0, behind: 0 };
  let head = text;
  let ahead = 0;
  let behind = 0;
  const tail = /\s\[([^\]]+)\]$/.exec(text);
  if (tail) {
    head = text.slice(0, tail.index);
    const a = /(?:^|[\s,])ahead (\d+)/.exec(tail[1]);
    const b = /(?:^|[\s,])behind (\d+)/.exec(tail[1]);
    if (a) ahead = Number(a[1]);
    if (b) behind = Number(b[1]);
  }
  head = head.trim();
  const dots = head.indexOf("...");
  if (dots >= 0) {
    const upstream = head.slice(dots + 3);
    return { branch: head.slice(0, dots), upstream: upstream === "" ? null : upstream, ahead, behind };
  }
  return { branch: head, upstream: null, ahead, behind };
}

export function changeKindOf(letters: string): ChangeKind {
  if (letters === "??") return "untracked";
  if (letters.includes("R")) return "renamed";
  if (letters.includes("D")) return "deleted";
  if (letters.includes("A")) return "added";
  return "modified";
}

const SIMPLE_ESCAPES: Record<string, number> = {
  a: 7,
  b: 8,
  t: 9,
  n: 10,
  v: 11,
  f: 12,
  r: 13,
  '"': 34,
  "\\": 92,
};

// git C-quotes names with special or non-ASCII bytes ("caf\303\251.txt"):
// decode the escapes to bytes, then the bytes as the host writes names, so a
// name that is not UTF-8 still leads back to its file. A bad escape keeps its text.
function decodeCQuoted(inner: string): string {
  if (!inner.includes("\\")) return inner;
  const bytes: number[] = [];
  const encoder = new TextEncoder();
  const pushText = (s: string) => {
    for (const b of encoder.encode(s)) bytes.push(b);
  };
  let i = 0;
  while (i < inner.length) {
    const c = inner[i];
    if (c !== "\\" || i + 1 >= inner.length) {
      const cp = inner.codePointAt(i)!;
      const ch = String.fromCodePoint(cp);
      pushText(ch);
      i += ch.length;
      continue;
    }
    const next = inner[i + 1];
    const oct = /^[0-7]{3}/.exec(inner.slice(i + 1, i + 4));
    if (oct && parseInt(oct[0], 8) <= 0xff) {
      bytes.push(parseInt(oct[0], 8));
      i += 4;
    } else if (next in SIMPLE_ESCAPES) {
      bytes.push(SIMPLE_ESCAPES[next]);
      i += 2;
    } else {
      pushText("\\");
      i += 1;
    }
  }
  return nameFromBytes(new Uint8Array(bytes));
}

export function unquotePath(text: string): string {
  if (text.length >= 2 && text.startsWith('"') && text.endsWith('"')) return decodeCQuoted(text.slice(1, -1));
  return text;
}

export function parseStatusLine(line: string): GitChange {
  const status = line.slice(0, 2);
  const pathText = line.slice(3);
  const kind = changeKindOf(status);
  const first = status[0] ?? " ";
  const staged = first !== " " && first !== "?";
  if (kind === "renamed") {
    const at = pathText.indexOf(" -> ");
    const oldPath = unquotePath((at >= 0 ? pathText.slice(0, at) : pathText).trim());
    const newPath = unquotePath((at >= 0 ? pathText.slice(at + 4) : pathText).trim());
    return { rel: newPath, display: `${oldPath} → ${newPath}`, status, kind, staged };
  }
  const rel = unquotePath(pathText.trim());
  return { rel, display: rel, status, kind, staged };
}

const collator = new Intl.Collator();

export function parseStatusOutput(stdout: string): { branch: BranchInfo; changes: GitChange[] } {
  let branch = parseBranchHeader("");
  const changes: GitChange[] = [];
  for (const raw of stdout.split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (line.trim() === "") continue;
    if (line.startsWith("## ")) {
      branch = parseBranchHeader(line);
      continue;
    }
    changes.push(parseStatusLine(line));
  }
  changes.sort((a, b) => collator.compare(a.rel, b.rel));
  return { branch, changes };
}

export async function getGitStatus(folder: string, run: GitRunner = runGit): Promise<GitStatus> {
  let top: CommandOutput;
  try {
    top = await run(folder, ["rev-parse", "--show-toplevel"]);
  } catch {
    return { ok: false, error: "git not found on PATH. Install Git to view changes." };
  }
  if (top.code !== 0) return { ok: false, error: "Not a git repository." };
  const root = top.stdout.trim();
  const status = await run(root, ["status", "--porcelain", "--branch"]);
  if (status.code !== 0) return { ok: false, error: status.stderr.trim() || "git status failed." };
  const { branch, changes } = parseStatusOutput(status.stdout);
  return { ok: true, repoRoot: root, branch, changes };
}

export async function getBranchInfo(folder: string, run: GitRunner = runGit): Promise<BranchResult> {
  let out: CommandOutput;
  try {
    out = await run(folder, ["status", "--porcelain", "--branch"]);
  } catch {
    return { ok: false, error: "git not found on PATH." };
  }
  if (out.code !== 0) return { ok: false, error: "Not a git repository." };
  return { ok: true, branch: parseStatusOutput(out.stdout).branch };
}

export function repoFilePath(root: string, rel: string): string {
  const sep = /^[A-Za-z]:/.test(root) ? "\\" : "/";
  const base = root.replace(/[/\\]+$/, "").replace(/\//g, sep);
  return base + sep + rel.replace(/\//g, sep);
}

export async function loadDiffSides(root: string, change: GitChange, run: GitRunner = runGit): Promise<DiffSides> {
  let original = "";
  let modified = "";
  if (change.kind !== "untracked" && change.kind !== "added") {
    try {
      const out = await run(root, ["show", `HEAD:${change.rel}`]);
      if (out.code === 0) original = textOfOutput(out.stdout);
    } catch {
      original = "";
    }
  }
  if (change.kind !== "deleted") {
    try {
      modified = await readFile(repoFilePath(root, change.rel));
    } catch {
      modified = "";
    }
  }
  return { original, modified };
}

function gitResult(out: CommandOutput, fixed: string): ActionResult {
  if (out.code === 0) return { ok: true };
  return { ok: false, error: out.stderr.trim() || fixed };
}

export async function stageFile(root: string, rel: string, run: GitRunner = runUserGit): Promise<ActionResult> {
  return gitResult(await run(root, ["add", "--", rel], LITERAL_PATHS_ENV), "git add failed.");
}

export async function unstageFile(root: string, rel: string, run: GitRunner = runUserGit): Promise<ActionResult> {
  return gitResult(await run(root, ["restore", "--staged", "--", rel], LITERAL_PATHS_ENV), "git restore --staged failed.");
}

export async function stageAll(root: string, run: GitRunner = runUserGit): Promise<ActionResult> {
  return gitResult(await run(root, ["add", "-A"]), "git add -A failed.");
}

export async function commitStaged(root: string, message: string, run: GitRunner = runUserGit): Promise<ActionResult> {
  return gitResult(await run(root, ["commit", "-m", message]), "git commit failed.");
}

export function syncOutcome(out: CommandOutput, success: string, failure: string): SyncResult {
  if (out.code !== 0) return { ok: false, error: out.stderr.trim() || out.stdout.trim() || failure };
  const all = (out.stdout + out.stderr).toLowerCase();
  if (all.includes("up to date") || all.includes("up-to-date")) return { ok: true, message: "Already up to date" };
  return { ok: true, message: success };
}

export async function pushCurrentBranch(root: string, run: GitRunner = runUserGit): Promise<SyncResult> {
  return syncOutcome(
    await run(root, ["push"], NO_PROMPT_ENV),
    "Pushed ✓",
    "git push failed (no upstream, or credentials not cached).",
  );
}

export async function pullFastForward(root: string, run: GitRunner = runUserGit): Promise<SyncResult> {
  return syncOutcome(
    await run(root, ["pull", "--ff-only"], NO_PROMPT_ENV),
    "Pulled ✓",
    "git pull failed (not fast-forwardable, or credentials not cached).",
  );
}

export function parseCommitLog(stdout: string): CommitSummary[] {
  const list: CommitSummary[] = [];
  for (const line of stdout.split("\n")) {
    if (line === "") continue;
    const [hash = "", subject = "", relativeDate = "", author = ""] = line.split("\u001f");
    list.push({ hash, subject, relativeDate, author });
  }
  return list;
}

export async function listRecentCommits(root: string, count = 30, run: GitRunner = runGit): Promise<CommitSummary[]> {
  const out = await run(root, ["log", "-n", String(count), "--pretty=format:%h%x1f%s%x1f%cr%x1f%an"]);
  if (out.code !== 0) return [];
  return parseCommitLog(out.stdout);
}
