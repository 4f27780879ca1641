// The interface's only road to `gh`, plus the few git runs GitHub work needs.
// Every operation runs one fixed argument list and answers a plain record;
// nothing here throws. A value from the user, the repository, GitHub or the
// assistant is one argument that is never read as an option: it stands
// joined to its flag (`--title=...`), after `--`, or behind a fixed prefix.
import { execute, fs } from "../host/services";
import { parseReviewComments, parseTimeline, timelineElementCount, type ReviewComment, type TimelineEvent } from "./reviewData";

export interface CommandOutput {
  code: number;
  stdout: string;
  stderr: string;
}

export type GitResult<T extends object = object> = ({ ok: true } & T) | { ok: false; error: string; needsAuth?: boolean };

export type ChecksState = "none" | "passing" | "pending" | "failing";
export type CheckState = "passing" | "failing" | "pending" | "neutral";

export interface CheckRun {
  name: string;
  state: CheckState;
  url: string | null;
}

export interface PullRequestSummary {
  number: number;
  title: string;
  headRefName: string;
  baseRefName: string;
  isDraft: boolean;
  reviewDecision: string | null;
  mergeStateStatus: string;
  checks: ChecksState;
  url: string;
  // A fork's PR can share the local branch's name; these tell it apart.
  isCrossRepository: boolean;
  headRepositoryOwner: string;
}

export interface PrFile {
  path: string;
  additions: number;
  deletions: number;
}

export interface PullRequestDetail extends PullRequestSummary {
  body: string;
  author: string;
  additions: number;
  deletions: number;
  mergeable: string;
  headSha: string;
  createdAt: string;
  files: PrFile[];
  checkRuns: CheckRun[];
  // "OPEN", "MERGED" or "CLOSED"; read as open when gh names none.
  state: string;
}

export interface GhAuthStatus {
  installed: boolean;
  loggedIn: boolean;
  account: string | null;
}

export interface RepoInfo {
  nameWithOwner: string;
  defaultBranch: string;
}

export interface NewPullRequest {
  head: string;
  base: string;
  title: string;
  body: string;
  draft: boolean;
}

export type MergeMethod = "squash" | "merge" | "rebase";
export type ReviewAction = "approve" | "request-changes" | "comment";

export interface LineComment {
  path: string;
  line: number;
  side: "LEFT" | "RIGHT";
  commitId: string;
  body: string;
}

export interface CreateRepoRequest {
  name: string;
  visibility: "private" | "public";
  cwd: string;
}

export const GH_NOT_FOUND_MESSAGE = "GitHub CLI (gh) not found on PATH.";
export const GIT_NOT_FOUND_MESSAGE = "git not found on PATH.";
export const TOOLS_NOT_FOUND_MESSAGE = "git or gh not found on PATH.";
export const NOT_SIGNED_IN_MESSAGE = "You're not signed in to GitHub. Sign in and try again.";
export const DASH_NAME_MESSAGE = "A repository name can't begin with a dash (-). Choose another name.";

export const PR_LIST_FIELDS =
  "number,title,headRefName,baseRefName,isDraft,reviewDecision,mergeStateStatus,statusCheckRollup,url,isCrossRepository,headRepositoryOwner";
export const PR_VIEW_FIELDS =
  "number,title,headRefName,baseRefName,isDraft,reviewDecision,mergeStateStatus,statusCheckRollup,url,body,author,additions,deletions,files,mergeable,headRefOid,createdAt,state";
// gh lists 30 by default; a busy repository would hide the branch's PR.
export const PR_LIST_LIMIT = "1000";

export const FAILING_CHECK_STATES = ["FAILURE", "TIMED_OUT", "CANCELLED", "ERROR", "ACTION_REQUIRED", "STARTUP_FAILURE"];
export const PENDING_CHECK_STATES = ["PENDING", "EXPECTED", "QUEUED", "IN_PROGRESS"];

const NO_PROMPT = { GIT_TERMINAL_PROMPT: "0" };

// ---- runners ----

export type GhRunner = (folder: string, args: string[]) => Promise<CommandOutput>;
export type ToolRunner = (tool: "gh" | "git", folder: string, args: string[]) => Promise<CommandOutput>;

function toOutput(out: { code?: unknown; stdout?: unknown; stderr?: unknown }): CommandOutput {
  return {
    code: typeof out?.code === "number" ? out.code : -1,
    stdout: typeof out?.stdout === "string" ? out.stdout : "",
    stderr: typeof out?.stderr === "string" ? out.stderr : "",
  };
}

export async function runGh(folder: string, args: string[]): Promise<CommandOutput> {
  const out = await execute("github", args, folder ? { cwd: folder } : {});
  return toOutput(out);
}

// git runs here are reads: the host keeps the repository's settings from
// starting anything (ui/host/services.ts).
export async function runGitOrGh(tool: "gh" | "git", folder: string, args: string[]): Promise<CommandOutput> {
  if (tool === "gh") return runGh(folder, args);
  const out = await execute("git", args, folder ? { cwd: folder, env: NO_PROMPT } : { env: NO_PROMPT });
  return toOutput(out);
}

// For what the user asked for (publishing, pushing, a lane): the
// repository's hooks and filters run as they would in a terminal.
export async function runUserGitOrGh(tool: "gh" | "git", folder: string, args: string[]): Promise<CommandOutput> {
  if (tool === "gh") return runGh(folder, args);
  const options = { env: NO_PROMPT, keepRepoSettings: true };
  return toOutput(await execute("git", args, folder ? { cwd: folder, ...options } : options));
}

// ---- value readers ----

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown, d = ""): string => (typeof v === "string" ? v : d);
const int = (v: unknown, d = 0): number => (typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : d);
const upper = (v: unknown): string => (typeof v === "string" ? v.toUpperCase() : "");

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

// ---- parsers ----

export function checksRollup(rollup: unknown): ChecksState {
  if (!Array.isArray(rollup) || rollup.length === 0) return "none";
  let failing = false;
  let pending = false;
  for (const entry of rollup) {
    const e = isObj(entry) ? entry : {};
    const status = upper(e.status);
    if (status !== "" && status !== "COMPLETED") {
      pending = true;
      continue;
    }
    const value = upper(e.conclusion) || upper(e.state);
    if (FAILING_CHECK_STATES.includes(value)) failing = true;
    else if (PENDING_CHECK_STATES.includes(value)) pending = true;
  }
  return failing ? "failing" : pending ? "pending" : "passing";
}

export function parseCheckRuns(rollup: unknown): CheckRun[] {
  if (!Array.isArray(rollup)) return [];
  return rollup.map((entry) => {
    const e = isObj(entry) ? entry : {};
    const name = str(e.name) || str(e.context) || "check";
    const status = upper(e.status);
    let state: CheckState;
    if (status !== "" && status !== "COMPLETED") state = "pending";
    else {
      const value = upper(e.conclusion) || upper(e.state);
      if (FAILING_CHECK_STATES.includes(value)) state = "failing";
      else if (PENDING_CHECK_STATES.includes(value)) state = "pending";
      else if (value === "SUCCESS") state = "passing";
      else state = "neutral";
    }
    const url = str(e.detailsUrl) || str(e.targetUrl) || null;
    return { name, state, url };
  });
}

function readSummary(e: Obj): PullRequestSummary {
  const decision = str(e.reviewDecision);
  const owner = isObj(e.headRepositoryOwner) ? str(e.headRepositoryOwner.login) : str(e.headRepositoryOwner);
  return {
    number: int(e.number),
    title: str(e.title),
    headRefName: str(e.headRefName),
    baseRefName: str(e.baseRefName),
    isDraft: e.isDraft === true,
    reviewDecision: decision === "" ? null : decision,
    mergeStateStatus: str(e.mergeStateStatus, "UNKNOWN"),
    checks: checksRollup(e.statusCheckRollup),
    url: str(e.url),
    isCrossRepository: e.isCrossRepository === true,
    headRepositoryOwner: owner,
  };
}

export function parsePrList(stdout: string): PullRequestSummary[] {
  const parsed = parseJson(stdout);
  if (!parsed.ok || !Array.isArray(parsed.value)) return [];
  return parsed.value.map((e) => readSummary(isObj(e) ? e : {}));
}

export function parsePrDetail(stdout: string): PullRequestDetail | null {
  const parsed = parseJson(stdout);
  if (!parsed.ok || !isObj(parsed.value)) return null;
  const e = parsed.value;
  if (typeof e.number !== "number") return null;
  const author = isObj(e.author) ? str(e.author.login) : str(e.author);
  const files = Array.isArray(e.files)
    ? e.files.map((f) => {
        const o = isObj(f) ? f : {};
        return { path: str(o.path), additions: int(o.additions), deletions: int(o.deletions) };
      })
    : [];
  return {
    ...readSummary(e),
    body: str(e.body),
    author,
    additions: int(e.additions),
    deletions: int(e.deletions),
    mergeable: str(e.mergeable, "UNKNOWN"),
    headSha: str(e.headRefOid),
    createdAt: str(e.createdAt),
    files,
    checkRuns: parseCheckRuns(e.statusCheckRollup),
    state: upper(e.state) || "OPEN",
  };
}

export function parseAuthStatus(code: number, stdout: string, stderr: string): { loggedIn: boolean; account: string | null } {
  const text = `${stdout}\n${stderr}`;
  const loggedIn = code === 0 && /logged in to/i.test(text);
  const m = /logged in to\s+\S+\s+account\s+(\S+)/i.exec(text) ?? /logged in to\s+\S+\s+as\s+(\S+)/i.exec(text);
  return { loggedIn, account: m ? m[1] : null };
}

export function firstUrl(text: string): string {
  const m = /https?:\/\/[^\s)>"]*/.exec(text);
  return m ? m[0] : "";
}

export function parseGhUser(stdout: string): { name: string; email: string } | null {
  const parsed = parseJson(stdout);
  if (!parsed.ok || !isObj(parsed.value)) return null;
  const u = parsed.value;
  const login = str(u.login).trim();
  if (login === "") return null;
  const name = str(u.name).trim() !== "" ? str(u.name).trim() : login;
  const email = str(u.email).trim();
  if (email !== "") return { name, email };
  const id = typeof u.id === "number" && Number.isFinite(u.id) ? String(Math.trunc(u.id)) : null;
  return { name, email: `${id !== null ? `${id}+` : ""}${login}@users.noreply.github.com` };
}

export function parseRepoInfo(stdout: string): RepoInfo | null {
  const parsed = parseJson(stdout);
  if (!parsed.ok || !isObj(parsed.value)) return null;
  const v = parsed.value;
  const ref = isObj(v.defaultBranchRef) ? str(v.defaultBranchRef.name) : "";
  return { nameWithOwner: str(v.nameWithOwner), defaultBranch: ref || "main" };
}

export function reviewDecisionLabel(decision: string): string {
  if (decision === "APPROVED") return "approved";
  if (decision === "CHANGES_REQUESTED") return "changes requested";
  if (decision === "REVIEW_REQUIRED") return "review required";
  return String(decision ?? "").toLowerCase();
}

// ---- wrappers of gh ----

function failure(out: CommandOutput, stdoutToo: boolean, fixed: string): string {
  const err = out.stderr.trim();
  if (err !== "") return err;
  if (stdoutToo) {
    const o = out.stdout.trim();
    if (o !== "") return o;
  }
  return fixed;
}

async function gh(run: GhRunner, folder: string, args: string[]): Promise<CommandOutput | null> {
  try {
    return toOutput(await run(folder, args));
  } catch {
    return null;
  }
}

const notFound = { ok: false as const, error: GH_NOT_FOUND_MESSAGE };
// A number that is not a non-negative integer ("-1") would read as a flag.
const prArg = (n: number) => {
  const v = Math.trunc(Number(n));
  return String(Number.isFinite(v) && v >= 0 ? v : 0);
};

async function simple(
  run: GhRunner,
  folder: string,
  args: string[],
  stdoutToo: boolean,
  fixed: string,
): Promise<GitResult<{ out: CommandOutput }>> {
  const out = await gh(run, folder, args);
  if (!out) return notFound;
  if (out.code !== 0) return { ok: false, error: failure(out, stdoutToo, fixed) };
  return { ok: true, out };
}

export async function setupGitCredentials(run: GhRunner = runGh): Promise<GitResult> {
  const r = await simple(run, "", ["auth", "setup-git"], false, "gh auth setup-git failed.");
  return r.ok ? { ok: true } : r;
}

export async function currentRepo(folder: string, run: GhRunner = runGh): Promise<GitResult<{ repo: RepoInfo }>> {
  const r = await simple(run, folder, ["repo", "view", "--json", "nameWithOwner,defaultBranchRef"], false, "Not a GitHub repository.");
  if (!r.ok) return r;
  const repo = parseRepoInfo(r.out.stdout);
  return repo ? { ok: true, repo } : { ok: false, error: "Could not parse `gh repo view` output." };
}

export async function listPrs(folder: string, run: GhRunner = runGh): Promise<GitResult<{ prs: PullRequestSummary[] }>> {
  const r = await simple(
    run,
    folder,
    ["pr", "list", "--state", "open", "--limit", PR_LIST_LIMIT, "--json", PR_LIST_FIELDS],
    false,
    "gh pr list failed.",
  );
  return r.ok ? { ok: true, prs: parsePrList(r.out.stdout) } : r;
}

export async function createPr(folder: string, pr: NewPullRequest, run: GhRunner = runGh): Promise<GitResult<{ url: string }>> {
  const args = ["pr", "create", `--head=${pr.head}`, `--base=${pr.base}`, `--title=${pr.title}`, `--body=${pr.body}`];
  if (pr.draft) args.push("--draft");
  const r = await simple(run, folder, args, true, "gh pr create failed.");
  return r.ok ? { ok: true, url: firstUrl(r.out.stdout) } : r;
}

export async function mergePr(
  folder: string,
  number: number,
  method: MergeMethod,
  deleteBranch: boolean,
  run: GhRunner = runGh,
): Promise<GitResult<{ notice?: string }>> {
  const args = ["pr", "merge", prArg(number), method === "merge" ? "--merge" : method === "rebase" ? "--rebase" : "--squash"];
  if (deleteBranch) args.push("--delete-branch");
  const r = await simple(run, folder, args, false, "gh pr merge failed.");
  if (r.ok) return { ok: true };
  if (r.error === GH_NOT_FOUND_MESSAGE) return r;
  // gh merges, then may fail on a local clean-up step (a lane's branch is
  // checked out elsewhere): the PR's own state says what really happened.
  const state = await gh(run, folder, ["pr", "view", prArg(number), "--json", "state"]);
  if (state && state.code === 0) {
    const parsed = parseJson(state.stdout);
    if (parsed.ok && isObj(parsed.value) && parsed.value.state === "MERGED") return { ok: true, notice: r.error };
  }
  return r;
}

export async function closePr(folder: string, number: number, run: GhRunner = runGh): Promise<GitResult> {
  const r = await simple(run, folder, ["pr", "close", prArg(number)], false, "gh pr close failed.");
  return r.ok ? { ok: true } : r;
}

export async function prDetail(folder: string, number: number, run: GhRunner = runGh): Promise<GitResult<{ detail: PullRequestDetail }>> {
  const r = await simple(run, folder, ["pr", "view", prArg(number), "--json", PR_VIEW_FIELDS], false, "gh pr view failed.");
  if (!r.ok) return r;
  const detail = parsePrDetail(r.out.stdout);
  return detail ? { ok: true, detail } : { ok: false, error: "Could not parse `gh pr view` output." };
}

export async function prDiff(folder: string, number: number, run: GhRunner = runGh): Promise<GitResult<{ patch: string }>> {
  const r = await simple(run, folder, ["pr", "diff", prArg(number)], false, "gh pr diff failed.");
  return r.ok ? { ok: true, patch: r.out.stdout } : r;
}

export async function reviewPr(
  folder: string,
  number: number,
  action: ReviewAction,
  body: string,
  run: GhRunner = runGh,
): Promise<GitResult> {
  const flag = action === "approve" ? "--approve" : action === "request-changes" ? "--request-changes" : "--comment";
  const args = ["pr", "review", prArg(number), flag];
  if (/\S/.test(body)) args.push(`--body=${body}`);
  const r = await simple(run, folder, args, true, "gh pr review failed.");
  return r.ok ? { ok: true } : r;
}

export async function commentOnPr(folder: string, number: number, body: string, run: GhRunner = runGh): Promise<GitResult> {
  const r = await simple(run, folder, ["pr", "comment", prArg(number), `--body=${body}`], true, "gh pr comment failed.");
  return r.ok ? { ok: true } : r;
}

export async function listReviewComments(
  folder: string,
  number: number,
  run: GhRunner = runGh,
): Promise<GitResult<{ comments: ReviewComment[] }>> {
  const r = await simple(
    run,
    folder,
    ["api", `repos/{owner}/{repo}/pulls/${prArg(number)}/comments?per_page=100`],
    false,
    "gh api (list review comments) failed.",
  );
  return r.ok ? { ok: true, comments: parseReviewComments(r.out.stdout) } : r;
}

// `rawCount` is the number of elements gh gave, before unshown kinds were
// dropped: a full page of 100 means there may be more.
export async function listPrTimeline(
  folder: string,
  number: number,
  run: GhRunner = runGh,
): Promise<GitResult<{ events: TimelineEvent[]; rawCount: number }>> {
  const r = await simple(
    run,
    folder,
    ["api", `repos/{owner}/{repo}/issues/${prArg(number)}/timeline?per_page=100`],
    false,
    "gh api (list timeline) failed.",
  );
  return r.ok ? { ok: true, events: parseTimeline(r.out.stdout), rawCount: timelineElementCount(r.out.stdout) } : r;
}

export async function addReviewComment(folder: string, number: number, c: LineComment, run: GhRunner = runGh): Promise<GitResult> {
  const args = [
    "api",
    "--method",
    "POST",
    `repos/{owner}/{repo}/pulls/${prArg(number)}/comments`,
    "-f",
    `body=${c.body}`,
    "-f",
    `commit_id=${c.commitId}`,
    "-f",
    `path=${c.path}`,
    "-F",
    `line=${Math.trunc(Number(c.line))}`,
    "-f",
    `side=${c.side}`,
  ];
  const r = await simple(run, folder, args, true, "gh api (add review comment) failed.");
  return r.ok ? { ok: true } : r;
}

export async function replyToReviewComment(
  folder: string,
  number: number,
  commentId: number,
  body: string,
  run: GhRunner = runGh,
): Promise<GitResult> {
  const args = [
    "api",
    "--method",
    "POST",
    `repos/{owner}/{repo}/pulls/${prArg(number)}/comments/${prArg(commentId)}/replies`,
    "-f",
    `body=${body}`,
  ];
  const r = await simple(run, folder, args, true, "gh api (reply) failed.");
  return r.ok ? { ok: true } : r;
}

// Only github.com is asked about: gh's plain `auth status` exits 1 when any
// other stored host fails its check, even while github.com's sign-in works.
export const GH_AUTH_HOST = "github.com";

export async function ghAuthStatus(folder: string, run: GhRunner = runGh): Promise<GhAuthStatus> {
  const out = await gh(run, folder, ["auth", "status", "--hostname", GH_AUTH_HOST]);
  if (!out) return { installed: false, loggedIn: false, account: null };
  return { installed: true, ...parseAuthStatus(out.code, out.stdout, out.stderr) };
}

// ---- wrappers of git ----

export async function pushBranch(folder: string, branch: string, run: ToolRunner = runUserGitOrGh): Promise<GitResult> {
  let out: CommandOutput;
  try {
    // The whole refspec after "--": a branch named "--receive-pack=..." stays
    // a name, and one named "+main" cannot force the push.
    out = toOutput(await run("git", folder, ["push", "-u", "origin", "--", `refs/heads/${branch}:refs/heads/${branch}`]));
  } catch {
    return { ok: false, error: GIT_NOT_FOUND_MESSAGE };
  }
  if (out.code === 0) return { ok: true };
  return { ok: false, error: failure(out, true, "git push failed (credentials not cached?).") };
}

export async function lastCommitSubject(folder: string, run: ToolRunner = runGitOrGh): Promise<string> {
  try {
    const out = toOutput(await run("git", folder, ["log", "-1", "--pretty=%s"]));
    return out.code === 0 ? out.stdout.trim() : "";
  } catch {
    return "";
  }
}

export interface FileWriter {
  exists(path: string): Promise<boolean>;
  // Creates a new file; never replaces one.
  create(path: string, text: string): Promise<void>;
}

export const hostFiles: FileWriter = {
  exists: (p) => fs.exists(p),
  create: (p, t) => fs.createTextFile(p, t),
};

class NotStarted extends Error {}

function runner(run: ToolRunner) {
  return async (tool: "gh" | "git", folder: string, args: string[]): Promise<CommandOutput> => {
    try {
      return toOutput(await run(tool, folder, args));
    } catch {
      throw new NotStarted();
    }
  };
}

export function joinFolderFile(folder: string, name: string): string {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

export async function ensureGitIdentity(folder: string, run: ToolRunner = runGitOrGh): Promise<GitResult> {
  const r = runner(run);
  try {
    const name = await r("git", folder, ["config", "--get", "user.name"]);
    const email = await r("git", folder, ["config", "--get", "user.email"]);
    if (name.code === 0 && name.stdout.trim() !== "" && email.code === 0 && email.stdout.trim() !== "") return { ok: true };
    const user = await r("gh", folder, ["api", "user"]);
    if (user.code !== 0) return { ok: false, needsAuth: true, error: NOT_SIGNED_IN_MESSAGE };
    const id = parseGhUser(user.stdout);
    if (!id) return { ok: false, error: "Could not read your GitHub identity." };
    // git config reads options anywhere in its list, and the name is GitHub's.
    const setName = await r("git", folder, ["config", "--", "user.name", id.name]);
    if (setName.code !== 0) return { ok: false, error: setName.stderr.trim() || "git config user.name failed." };
    const setEmail = await r("git", folder, ["config", "--", "user.email", id.email]);
    if (setEmail.code !== 0) return { ok: false, error: setEmail.stderr.trim() || "git config user.email failed." };
    return { ok: true };
  } catch {
    return { ok: false, error: TOOLS_NOT_FOUND_MESSAGE };
  }
}

export async function createRepo(
  req: CreateRepoRequest,
  run: ToolRunner = runUserGitOrGh,
  files: FileWriter = hostFiles,
): Promise<GitResult<{ url: string }>> {
  const name = String(req.name ?? "");
  const folder = req.cwd;
  // gh would read such a name as one of its options.
  if (name.trim().startsWith("-")) return { ok: false, error: DASH_NAME_MESSAGE };
  const r = runner(run);
  const trimmedErr = (out: CommandOutput, fixed: string) => out.stderr.trim() || out.stdout.trim() || fixed;
  try {
    // A folder with history is published as it is: sweeping its untracked
    // files (a .env) into a fresh commit would push them.
    const had = await r("git", folder, ["rev-parse", "--verify", "HEAD"]);
    if (had.code !== 0) {
      const init = await r("git", folder, ["init", "-b", "main"]);
      if (init.code !== 0) return { ok: false, error: init.stderr.trim() || "git init failed." };
      const add = await r("git", folder, ["add", "-A"]);
      if (add.code !== 0) return { ok: false, error: add.stderr.trim() || "git add failed." };
      const identity = await ensureGitIdentity(folder, run);
      if (!identity.ok) return identity;
      let commit = await r("git", folder, ["commit", "-m", "Initial commit"]);
      if (commit.code !== 0 && /nothing to commit/i.test(`${commit.stdout} ${commit.stderr}`)) {
        const readme = joinFolderFile(folder, "README.md");
        let exists = true;
        try {
          exists = await files.exists(readme);
        } catch {
          exists = false;
        }
        if (!exists) {
          const segments = name.split("/");
          const title = segments[segments.length - 1] || name;
          try {
            await files.create(readme, `# ${title}\n`);
          } catch {
            return { ok: false, error: "Could not write README.md to initialize the repository." };
          }
          await r("git", folder, ["add", "-A"]);
          commit = await r("git", folder, ["commit", "-m", "Initial commit"]);
        }
      }
      if (commit.code !== 0) return { ok: false, error: trimmedErr(commit, "git commit failed.") };
    }
    const create = await r("gh", folder, [
      "repo",
      "create",
      req.visibility === "public" ? "--public" : "--private",
      `--source=${folder}`,
      "--remote=origin",
      "--",
      name,
    ]);
    if (create.code !== 0) return { ok: false, error: trimmedErr(create, "gh repo create failed.") };
    const url = firstUrl(create.stdout);
    const head = await r("git", folder, ["rev-parse", "--verify", "HEAD"]);
    if (head.code === 0) {
      try {
        await run("gh", folder, ["auth", "setup-git"]);
      } catch {
        // its failure only means git may ask for credentials below
      }
      const push = await r("git", folder, ["push", "-u", "origin", "HEAD"]);
      if (push.code !== 0) return { ok: false, error: trimmedErr(push, "git push failed.") };
    }
    return { ok: true, url };
  } catch {
    return { ok: false, error: TOOLS_NOT_FOUND_MESSAGE };
  }
}
