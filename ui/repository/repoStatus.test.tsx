import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandOutput } from "./gh";
import {
  ChecksDot,
  fetchGitHubStatus,
  findBranchPr,
  getRepoStatus,
  listenRepoStatus,
  refreshedRepoStatus,
  refreshRepoStatus,
  repoStatusChip,
  REPO_STATUS_POLL_MS,
  resetRepoStatusStore,
  setRepoStatusFetcher,
  useRepoStatus,
  type RepoStatus,
} from "./repoStatus";
import type { PullRequestSummary } from "./gh";

const pr = (over: Partial<PullRequestSummary>): PullRequestSummary => ({
  number: 1,
  title: "T",
  headRefName: "feat",
  baseRefName: "main",
  isDraft: false,
  reviewDecision: null,
  mergeStateStatus: "CLEAN",
  checks: "none",
  url: "",
  isCrossRepository: false,
  headRepositoryOwner: "octo",
  ...over,
});

const status = (over: Partial<RepoStatus>): RepoStatus => ({
  connected: true,
  account: "octo",
  repo: "octo/app",
  defaultBranch: "main",
  branch: "feat",
  detached: false,
  ahead: 0,
  behind: 0,
  pr: null,
  openPrs: [],
  ...over,
});

describe("findBranchPr", () => {
  const mine = pr({ number: 2, headRefName: "main" });
  const fork = pr({ number: 1, headRefName: "main", isCrossRepository: true, headRepositoryOwner: "stranger" });
  const myFork = pr({ number: 3, headRefName: "fix", isCrossRepository: true, headRepositoryOwner: "Octo" });
  it.each([
    ["a stranger's fork is skipped", [fork, mine], "main", "octo", 2],
    ["my own fork counts", [myFork], "fix", "octo", 3],
    ["a fork with no account known is skipped", [fork], "main", null, null],
    ["the first of two in gh's order", [pr({ number: 5 }), pr({ number: 4 })], "feat", "octo", 5],
    ["no branch", [mine], null, "octo", null],
    ["empty branch", [mine], "", "octo", null],
    ["exact name only", [pr({ headRefName: "Feat" })], "feat", "octo", null],
  ])("%s", (_n, prs, branch, account, want) => {
    expect(findBranchPr(prs, branch, account)?.number ?? null).toBe(want);
  });
});

describe("fetchGitHubStatus", () => {
  const git = (stdout: string, code = 0) => async (): Promise<CommandOutput> => ({ code, stdout, stderr: "" });
  const gh = (answers: Record<string, CommandOutput>) => async (_f: string, args: string[]): Promise<CommandOutput> =>
    answers[args.slice(0, 2).join(" ")] ?? { code: 1, stdout: "", stderr: "" };
  const signedIn = { code: 0, stdout: "Logged in to github.com account octo (keyring)", stderr: "" };

  it("not a repository: no branch and not connected, whatever gh answers", async () => {
    const s = await fetchGitHubStatus("/w", {
      git: git("", 128),
      gh: gh({ "auth status": signedIn, "repo view": { code: 0, stdout: '{"nameWithOwner":"o/r"}', stderr: "" }, "pr list": { code: 0, stdout: "[]", stderr: "" } }),
    });
    expect(s).toMatchObject({ branch: null, connected: false, account: null, repo: null, ahead: 0 });
  });

  it("asks git and gh side by side: every run has started before the first answers", async () => {
    const started: string[] = [];
    const held: (() => void)[] = [];
    const hold = (name: string, out: CommandOutput) =>
      new Promise<CommandOutput>((resolve) => {
        started.push(name);
        held.push(() => resolve(out));
      });
    const pending = fetchGitHubStatus("/w", {
      git: (_f, args) => hold(args[0], { code: 0, stdout: "## feat\n", stderr: "" }),
      gh: (_f, args) =>
        hold(
          args.slice(0, 2).join(" "),
          args[0] === "auth" ? signedIn : args[0] === "repo" ? { code: 0, stdout: '{"nameWithOwner":"o/r"}', stderr: "" } : { code: 0, stdout: "[]", stderr: "" },
        ),
    });
    await vi.waitFor(() => expect(started.length).toBe(4));
    expect([...started].sort()).toEqual(["auth status", "pr list", "repo view", "status"]);
    for (const release of held) release();
    expect(await pending).toMatchObject({ connected: true, repo: "o/r", branch: "feat" });
  });

  it("signed out keeps the account gh printed and the branch fields", async () => {
    const s = await fetchGitHubStatus("/w", {
      git: git("## feat...origin/feat [ahead 2, behind 1]\n"),
      gh: gh({ "auth status": { code: 1, stdout: "X Logged in to github.com account octo (keyring) - invalid", stderr: "" } }),
    });
    expect(s).toMatchObject({ connected: false, account: "octo", branch: "feat", ahead: 2, behind: 1, repo: null });
  });

  it("a failing PR list is still connected with none open, and says why", async () => {
    const tooLarge = "the output of gh was too large (more than 8 MiB), so gh was stopped";
    const s = await fetchGitHubStatus("/w", {
      git: git("## HEAD (no branch)\n"),
      gh: gh({
        "auth status": signedIn,
        "repo view": { code: 0, stdout: '{"nameWithOwner":"o/r","defaultBranchRef":{"name":"trunk"}}', stderr: "" },
        "pr list": { code: -1, stdout: "", stderr: tooLarge },
      }),
    });
    expect(s).toMatchObject({ connected: true, repo: "o/r", defaultBranch: "trunk", branch: "(detached)", detached: true, openPrs: [], pr: null });
    expect(s.prsError).toBe(tooLarge);
  });

  it("connected: the branch's PR among the open ones", async () => {
    const list = JSON.stringify([{ number: 8, headRefName: "other" }, { number: 9, headRefName: "feat", statusCheckRollup: [{ status: "QUEUED" }] }]);
    const s = await fetchGitHubStatus("/w", {
      git: git("## feat\n"),
      gh: gh({ "auth status": signedIn, "repo view": { code: 0, stdout: '{"nameWithOwner":"o/r"}', stderr: "" }, "pr list": { code: 0, stdout: list, stderr: "" } }),
    });
    expect(s.pr).toMatchObject({ number: 9, checks: "pending" });
    expect(s.openPrs.map((p) => p.number)).toEqual([8, 9]);
  });
});

describe("repoStatusChip", () => {
  it.each([
    ["no status", null, null],
    ["no branch", status({ branch: null }), null],
    ["detached", status({ branch: "(detached)", detached: true }), [null, null, "github-home", "Detached HEAD — open GitHub"]],
    [
      "a PR",
      status({ pr: pr({ number: 4, title: "Fix", checks: "failing" }) }),
      ["#4", "failing", "pr-detail", "#4 Fix — checks failing"],
    ],
    ["default branch", status({ branch: "main" }), [null, null, "github-home", "On the default branch — open GitHub"]],
    ["another branch", status({}), ["no PR", null, "pr-create", "Open a pull request for feat"]],
    ["not connected", status({ connected: false }), ["set up GitHub", null, "github-home", "Connect GitHub to track pull requests"]],
  ])("%s", (_n, s, want) => {
    const chip = repoStatusChip(s);
    expect(chip ? [chip.suffix, chip.dot, chip.action, chip.title] : null).toEqual(want);
    if (chip) expect(chip.label).toBe(`⎇ ${s!.branch}`);
  });
});

describe("ChecksDot", () => {
  it.each([
    ["passing", "Checks passing"],
    ["failing", "Checks failing"],
    ["pending", "Checks pending"],
    ["none", "No checks"],
  ] as const)("%s", (checks, title) => {
    const { container } = render(<ChecksDot checks={checks} />);
    const dot = container.firstElementChild as HTMLElement;
    expect(dot.getAttribute("title")).toBe(title);
    expect(dot.getAttribute("aria-hidden")).toBe("true");
  });
});

describe("the store", () => {
  let runs: number;
  let answer: () => Promise<RepoStatus>;
  beforeEach(() => {
    vi.useFakeTimers();
    resetRepoStatusStore();
    runs = 0;
    answer = async () => status({});
    setRepoStatusFetcher(() => {
      runs++;
      return answer();
    });
  });
  afterEach(() => {
    resetRepoStatusStore();
    setRepoStatusFetcher(null);
    vi.useRealTimers();
  });

  const deferred = () => {
    let resolve!: (s: RepoStatus) => void;
    const p = new Promise<RepoStatus>((r) => (resolve = r));
    return { p, resolve };
  };

  it("three requests during a run cause exactly one more run", async () => {
    const d = deferred();
    answer = () => d.p;
    void refreshRepoStatus("/w");
    void refreshRepoStatus("/w");
    void refreshRepoStatus("/w");
    void refreshRepoStatus("/w");
    expect(runs).toBe(1);
    answer = async () => status({});
    d.resolve(status({}));
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toBe(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toBe(2);
  });

  it("a refresh waited for during a run ends with the run after it, also when that one throws", async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first.p, second.p];
    answer = () => answers.shift()!;
    void refreshRepoStatus("/w");
    let done = false;
    void refreshedRepoStatus("/w").then(() => (done = true));
    first.resolve(status({ connected: false }));
    await vi.advanceTimersByTimeAsync(0);
    expect([runs, done]).toEqual([2, false]);
    second.resolve(status({}));
    await vi.advanceTimersByTimeAsync(0);
    expect([done, getRepoStatus("/w")?.connected]).toEqual([true, true]);

    answer = () => Promise.reject(new Error("gh hung up"));
    await refreshedRepoStatus("/w");
    expect(runs).toBe(3);
  });

  it("listeners hear every success, even an unchanged one, and nothing on a throw", async () => {
    const heard = vi.fn();
    const off = listenRepoStatus("/w", heard);
    await vi.advanceTimersByTimeAsync(0);
    expect(heard).toHaveBeenCalledTimes(1);
    await refreshRepoStatus("/w");
    expect(heard).toHaveBeenCalledTimes(2);
    answer = async () => {
      throw new Error("boom");
    };
    await refreshRepoStatus("/w");
    expect(heard).toHaveBeenCalledTimes(2);
    off();
  });

  it("one focus listener per listener; a known status is not refreshed at once", async () => {
    await refreshRepoStatus("/w");
    expect(runs).toBe(1);
    const offA = listenRepoStatus("/w", () => {});
    const offB = listenRepoStatus("/w", () => {});
    expect(runs).toBe(1);
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    // one run plus one queued re-run
    expect(runs).toBe(3);
    offA();
    offB();
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(runs).toBe(3);
  });

  it("polls every minute only while listened to and a check is pending", async () => {
    answer = async () => status({ openPrs: [pr({ checks: "passing" })] });
    const off = listenRepoStatus("/w", () => {});
    await vi.advanceTimersByTimeAsync(REPO_STATUS_POLL_MS * 2);
    expect(runs).toBe(1);
    answer = async () => status({ openPrs: [pr({ checks: "pending" })] });
    await refreshRepoStatus("/w");
    expect(runs).toBe(2);
    await vi.advanceTimersByTimeAsync(REPO_STATUS_POLL_MS - 1);
    expect(runs).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toBe(3);
    answer = async () => status({ openPrs: [pr({ checks: "passing" })] });
    await vi.advanceTimersByTimeAsync(REPO_STATUS_POLL_MS);
    expect(runs).toBe(4);
    await vi.advanceTimersByTimeAsync(REPO_STATUS_POLL_MS * 3);
    expect(runs).toBe(4);
    answer = async () => status({ openPrs: [pr({ checks: "pending" })] });
    await refreshRepoStatus("/w");
    off();
    await vi.advanceTimersByTimeAsync(REPO_STATUS_POLL_MS * 3);
    expect(runs).toBe(5);
  });

  it("useRepoStatus renders the status and follows refreshes; null adds no listener", async () => {
    function Probe({ path }: { path: string | null }) {
      const s = useRepoStatus(path);
      return <span data-testid="b">{s ? s.branch : "none"}</span>;
    }
    const { rerender } = render(<Probe path="/w" />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByTestId("b").textContent).toBe("feat");
    answer = async () => status({ branch: "next" });
    await act(async () => {
      await refreshRepoStatus("/w");
    });
    expect(screen.getByTestId("b").textContent).toBe("next");
    rerender(<Probe path={null} />);
    expect(screen.getByTestId("b").textContent).toBe("none");
    expect(runs).toBe(2);
  });
});
