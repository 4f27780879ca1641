// The GitHub state of each workspace folder, shared by the status bar, the
// GitHub dialog, the agent lanes and the assistant: one store entry per path,
// refreshed on demand, on window focus and, while a check is pending, once a minute.
import { createElement, useSyncExternalStore } from "react";
import { getBranchInfo, NO_PROMPT_ENV, runGit, type GitRunner } from "../editor/git";
import { currentRepo, ghAuthStatus, listPrs, runGh, type ChecksState, type GhRunner, type PullRequestSummary } from "./gh";

export interface RepoStatus {
  connected: boolean;
  account: string | null;
  repo: string | null;
  defaultBranch: string | null;
  branch: string | null;
  detached: boolean;
  ahead: number;
  behind: number;
  pr: PullRequestSummary | null;
  openPrs: PullRequestSummary[];
  // Why the list could not be had (gh failed, its output was too large):
  // shown in its place, never read as no pull requests.
  prsError?: string;
}

export interface RepoStatusChip {
  label: string;
  suffix: string | null;
  dot: ChecksState | null;
  action: "github-home" | "pr-detail" | "pr-create";
  title: string;
}

export const REPO_STATUS_POLL_MS = 60000;

const gitNoPrompt: GitRunner = (folder, args, env) => runGit(folder, args, { ...NO_PROMPT_ENV, ...(env ?? {}) });

// The open PR of `branch`. A PR from a fork counts only when the fork is the
// signed-in account's: a stranger's fork often has a branch called "main" too.
export function findBranchPr(prs: PullRequestSummary[], branch: string | null, account: string | null = null): PullRequestSummary | null {
  if (!branch) return null;
  return (
    prs.find(
      (p) =>
        p.headRefName === branch &&
        (!p.isCrossRepository || (account !== null && p.headRepositoryOwner.toLowerCase() === account.toLowerCase())),
    ) ?? null
  );
}

export async function fetchGitHubStatus(folder: string, runners: { git?: GitRunner; gh?: GhRunner } = {}): Promise<RepoStatus> {
  const git = runners.git ?? gitNoPrompt;
  const gh = runners.gh ?? runGh;
  const empty: RepoStatus = {
    connected: false,
    account: null,
    repo: null,
    defaultBranch: null,
    branch: null,
    detached: false,
    ahead: 0,
    behind: 0,
    pr: null,
    openPrs: [],
  };
  // None of the four runs needs another's answer, so they run side by side;
  // the answers are then read in the order that decides what they mean.
  const [info, auth, repo, list] = await Promise.all([
    getBranchInfo(folder, git),
    ghAuthStatus(folder, gh),
    currentRepo(folder, gh),
    listPrs(folder, gh),
  ]);
  if (!info.ok) return empty;
  const fields = {
    branch: info.branch.branch,
    detached: info.branch.branch === "(detached)",
    ahead: info.branch.ahead,
    behind: info.branch.behind,
  };
  if (!auth.installed || !auth.loggedIn) return { ...empty, ...fields, account: auth.account };
  if (!repo.ok) return { ...empty, ...fields, account: auth.account };
  const prs = list.ok ? list.prs : [];
  return {
    connected: true,
    account: auth.account,
    repo: repo.repo.nameWithOwner,
    defaultBranch: repo.repo.defaultBranch,
    ...fields,
    pr: findBranchPr(prs, fields.branch, auth.account),
    openPrs: prs,
    ...(list.ok ? {} : { prsError: list.error }),
  };
}

// ---- the store ----

interface Entry {
  status: RepoStatus | null;
  listeners: Set<() => void>;
  timer: ReturnType<typeof setInterval> | null;
  inFlight: boolean;
  queued: boolean;
  // Resolved when the next refresh to start has ended.
  waiting: (() => void)[];
  // Told when a refresh starts or ends, so a view can say it is checking.
  watchers: Set<() => void>;
  // When the running refresh began, and its end.
  startedAt: number;
  running: Promise<void> | null;
}

const entries = new Map<string, Entry>();
let fetcher: (folder: string) => Promise<RepoStatus> = (folder) => fetchGitHubStatus(folder);

// Tests substitute the fetch; null puts the real one back.
export function setRepoStatusFetcher(fn: ((folder: string) => Promise<RepoStatus>) | null): void {
  fetcher = fn ?? ((folder) => fetchGitHubStatus(folder));
}

export function resetRepoStatusStore(): void {
  for (const e of entries.values()) if (e.timer) clearInterval(e.timer);
  entries.clear();
}

function entry(path: string): Entry {
  let e = entries.get(path);
  if (!e) {
    e = { status: null, listeners: new Set(), timer: null, inFlight: false, queued: false, waiting: [], watchers: new Set(), startedAt: 0, running: null };
    entries.set(path, e);
  }
  return e;
}

export function getRepoStatus(path: string): RepoStatus | null {
  return entry(path).status;
}

export function hasPendingChecks(status: RepoStatus | null): boolean {
  return !!status && status.openPrs.some((p) => p.checks === "pending");
}

function updateRepoStatusPolling(path: string): void {
  const e = entry(path);
  const wanted = e.listeners.size > 0 && hasPendingChecks(e.status);
  if (wanted && !e.timer) e.timer = setInterval(() => void refreshRepoStatus(path), REPO_STATUS_POLL_MS);
  else if (!wanted && e.timer) {
    clearInterval(e.timer);
    e.timer = null;
  }
}

export async function refreshRepoStatus(path: string): Promise<void> {
  const e = entry(path);
  if (e.inFlight) {
    e.queued = true;
    return;
  }
  e.inFlight = true;
  e.startedAt = performance.now();
  let ended!: () => void;
  e.running = new Promise((resolve) => (ended = resolve));
  tellWatchers(e);
  const settled = e.waiting.splice(0);
  try {
    const status = await fetcher(path);
    e.status = status;
    for (const l of [...e.listeners]) {
      try {
        l();
      } catch {
        // one broken view must not starve the others
      }
    }
  } catch {
    // keep the last status; nobody is told
  }
  e.inFlight = false;
  e.running = null;
  ended();
  for (const done of settled) done();
  if (e.queued) {
    e.queued = false;
    void refreshRepoStatus(path);
  } else {
    tellWatchers(e);
    updateRepoStatusPolling(path);
  }
}

function tellWatchers(e: Entry): void {
  for (const w of [...e.watchers]) {
    try {
      w();
    } catch {
      // as for the listeners
    }
  }
}

// Whether a refresh of the path is running now.
export function useRepoStatusChecking(path: string | null): boolean {
  return useSyncExternalStore(
    path
      ? (cb) => {
          const e = entry(path);
          e.watchers.add(cb);
          return () => e.watchers.delete(cb);
        }
      : noop,
    () => (path ? entry(path).inFlight : false),
  );
}

export function requestRepoStatusRefresh(path: string): void {
  void refreshRepoStatus(path);
}

// Resolves once a refresh that began after the call (or at `since`, a
// performance.now() time, or later) has ended, whatever its outcome: one that
// began before may have read the state from before.
export function refreshedRepoStatus(path: string, since: number = Infinity): Promise<void> {
  const e = entry(path);
  if (e.running && e.startedAt >= since) return e.running;
  return new Promise((resolve) => {
    entry(path).waiting.push(resolve);
    void refreshRepoStatus(path);
  });
}

export function listenRepoStatus(path: string, listener: () => void): () => void {
  const e = entry(path);
  // Each listener gets its own wrapper, so the same callback added twice counts twice.
  const own = () => listener();
  e.listeners.add(own);
  const onFocus = () => void refreshRepoStatus(path);
  window.addEventListener("focus", onFocus);
  if (e.status === null && !e.inFlight) void refreshRepoStatus(path);
  updateRepoStatusPolling(path);
  return () => {
    e.listeners.delete(own);
    window.removeEventListener("focus", onFocus);
    updateRepoStatusPolling(path);
  };
}

const noop = () => () => {};

export function useRepoStatus(path: string | null): RepoStatus | null {
  return useSyncExternalStore(
    path ? (cb) => listenRepoStatus(path, cb) : noop,
    () => (path ? entry(path).status : null),
  );
}

// ---- the status bar chip ----

export function repoStatusChip(status: RepoStatus | null): RepoStatusChip | null {
  if (!status || !status.branch) return null;
  const label = `⎇ ${status.branch}`;
  if (status.detached) return { label, suffix: null, dot: null, action: "github-home", title: "Detached HEAD — open GitHub" };
  if (status.connected && status.pr) {
    const pr = status.pr;
    return {
      label,
      suffix: `#${pr.number}`,
      dot: pr.checks,
      action: "pr-detail",
      title: `#${pr.number} ${pr.title} — checks ${pr.checks}`,
    };
  }
  if (status.connected && status.defaultBranch && status.branch === status.defaultBranch) {
    return { label, suffix: null, dot: null, action: "github-home", title: "On the default branch — open GitHub" };
  }
  if (status.connected) {
    return { label, suffix: "no PR", dot: null, action: "pr-create", title: `Open a pull request for ${status.branch}` };
  }
  return { label, suffix: "set up GitHub", dot: null, action: "github-home", title: "Connect GitHub to track pull requests" };
}

const DOT_COLOURS: Record<ChecksState, string> = {
  passing: "var(--emerald)",
  failing: "var(--rose)",
  pending: "#f59e0b",
  none: "var(--faint)",
};

export function ChecksDot({ checks }: { checks: ChecksState }) {
  const state: ChecksState = checks in DOT_COLOURS ? checks : "none";
  return createElement("span", {
    className: "vt-checks-dot",
    "data-checks": state,
    "aria-hidden": true,
    title: state === "none" ? "No checks" : `Checks ${state}`,
    style: {
      display: "inline-block",
      width: 6,
      height: 6,
      borderRadius: "50%",
      flex: "none",
      background: DOT_COLOURS[state],
      opacity: state === "none" ? 0.4 : 1,
    },
  });
}
