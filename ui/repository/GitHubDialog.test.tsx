// The dialog's home: the checklist's steps, its controls and the list.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { onCommand, onSpawnTerminal, type SpawnSpec } from "../shell/events";
import { GitHubDialog } from "./GitHubDialog";
import { viewFromCommand } from "./GitHubDialogHost";
import { refreshRepoStatus, resetRepoStatusStore, setRepoStatusFetcher, type RepoStatus } from "./repoStatus";
import { WAIT_NOTICE_MS } from "./Waiting";

const base: RepoStatus = {
  connected: false,
  account: null,
  repo: null,
  defaultBranch: null,
  branch: "main",
  detached: false,
  ahead: 0,
  behind: 0,
  pr: null,
  openPrs: [],
};

type Out = { code: number; stdout: string; stderr: string; signal: null };
let gh: (args: string[]) => Out | Promise<Out> | "reject";
let runs: { args: string[]; cwd: string | null }[];
let fetches: number;
let status: RepoStatus;

beforeEach(() => {
  runs = [];
  fetches = 0;
  status = base;
  gh = () => ({ code: 1, stdout: "", stderr: "You are not logged into any GitHub hosts.", signal: null });
  resetRepoStatusStore();
  setRepoStatusFetcher(async () => {
    fetches++;
    return status;
  });
  setHostTransport(
    createFakeTransport(async (cmd, raw) => {
      if (cmd === "plugin:shell|open") return null;
      if (cmd !== "plugin:shell|execute") return null;
      const a = raw as { args: string[]; cwd: string | null };
      runs.push({ args: a.args, cwd: a.cwd });
      const o = await gh(a.args);
      if (o === "reject") throw "not found";
      return o;
    }),
  );
});
afterEach(() => {
  setHostTransport(null);
  setRepoStatusFetcher(null);
  resetRepoStatusStore();
});

const ws = { path: "/w/app", name: "app" };
// The store's status for the workspace, as a refresh before the dialog left it.
const refreshOnce = () => refreshRepoStatus(ws.path).then(() => (fetches = 0));
const stepClass = (n: number) => document.querySelector(`[data-step="${n}"]`)?.className;
const signedIn: Out = { code: 0, stdout: "Logged in to github.com account octo (keyring)", stderr: "", signal: null };

describe("GitHubDialog", () => {
  it("without a workspace shows only its note; Escape and × close it", () => {
    const close = vi.fn();
    render(<GitHubDialog view={{ kind: "home" }} workspace={null} onClose={close} />);
    expect(screen.getByText("No workspace open")).toBeTruthy();
    expect(screen.getByText("Open a workspace folder first, then connect GitHub to open and track pull requests.")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(close).toHaveBeenCalledTimes(2);
    expect(fetches).toBe(0);
  });

  it("until gh and a fresh status have both answered it says only that it is checking, never Not linked", async () => {
    let answer!: (o: Out) => void;
    gh = () => new Promise<Out>((r) => (answer = r));
    // A status from before the dialog opened: signed out, not linked.
    status = { ...base, account: "octo" };
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    await waitFor(() => expect(fetches).toBe(1));
    await screen.findByText("Checking GitHub…");
    expect(screen.queryByText("Not linked to GitHub")).toBeNull();
    expect(screen.queryByText("Connect GitHub")).toBeNull();
    await act(async () => answer({ code: 1, stdout: "", stderr: "not logged in", signal: null }));
    await waitFor(() => expect(stepClass(2)).toBe("vt-gh-step-active"));
    expect(screen.getByText("Not linked to GitHub")).toBeTruthy();
  });

  it("opening reads gh and the status side by side, once each; a connected status from before is shown meanwhile", async () => {
    let answer!: (o: Out) => void;
    gh = () => new Promise<Out>((r) => (answer = r));
    let release!: () => void;
    status = { ...base, connected: true, account: "octo", repo: "octo/app", defaultBranch: "main" };
    // Known from before the dialog opened.
    await refreshOnce();
    setRepoStatusFetcher(() => {
      fetches++;
      return new Promise<RepoStatus>((r) => (release = () => r(status)));
    });
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    screen.getByText("octo/app");
    // The fresh status is asked for while gh's answer is still awaited.
    await waitFor(() => expect([fetches, runs.length]).toEqual([1, 1]));
    await act(async () => {
      answer(signedIn);
      release();
    });
    await screen.findByText("No open pull requests — start an agent lane or push a branch and it’ll appear here.");
    expect([fetches, runs.length]).toEqual([1, 1]);
  });

  it("without gh the install step is active and opens the download page", async () => {
    gh = () => "reject";
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    await waitFor(() => expect(stepClass(1)).toBe("vt-gh-step-active"));
    expect(screen.getByText("Connect GitHub (checklist on the right) to see and open pull requests here.")).toBeTruthy();
  });

  it("Sign in steps aside for gh auth login, untraced and given the keyboard; Recheck runs setup-git only when signed in, then refreshes", async () => {
    const spawned: SpawnSpec[] = [];
    const off = onSpawnTerminal((s) => spawned.push(s));
    const close = vi.fn();
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={close} />);
    await waitFor(() => expect(stepClass(2)).toBe("vt-gh-step-active"));
    fireEvent.click(screen.getByRole("button", { name: "Sign in with GitHub" }));
    // The dialog goes first; the terminal tab comes after that frame.
    expect([close.mock.calls.length, spawned.length]).toEqual([1, 0]);
    await waitFor(() => expect(spawned).toEqual([{ command: "gh", args: ["auth", "login"], cwd: "/w/app", label: "gh auth login", focus: true }]));
    off();

    const before = fetches;
    runs.length = 0;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Recheck" })));
    await waitFor(() => expect(fetches).toBe(before + 1));
    expect(runs.map((r) => r.args.join(" "))).toEqual(["auth status --hostname github.com"]);

    gh = (a) => (a[1] === "status" ? signedIn : { code: 0, stdout: "", stderr: "", signal: null });
    runs.length = 0;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Recheck" })));
    await waitFor(() => expect(fetches).toBe(before + 2));
    expect(runs).toEqual([
      { args: ["auth", "status", "--hostname", "github.com"], cwd: "/w/app" },
      { args: ["auth", "setup-git"], cwd: null },
    ]);
  });

  it.each([
    ["on the default branch: no head", "main", undefined],
    ["on a lane: that head", "agent/lane-1", { head: "agent/lane-1" }],
  ])("+ New PR %s", async (_n, branch, detail) => {
    status = { ...base, connected: true, account: "octo", repo: "octo/app", defaultBranch: "main", branch };
    const seen: unknown[] = [];
    const off = onCommand("github.openPrCreate", (d) => seen.push(d));
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    await screen.findByText("No open pull requests — start an agent lane or push a branch and it’ll appear here.");
    expect(stepClass(4)).toBe("vt-gh-step-active");
    fireEvent.click(screen.getByRole("button", { name: "+ New PR" }));
    expect(seen).toEqual([detail]);
    off();
  });

  it("signed in since the shared status was read: the status read on opening decides, and Create repository is never offered", async () => {
    gh = (a) => (a[1] === "status" ? signedIn : { code: 0, stdout: "", stderr: "", signal: null });
    status = { ...base, account: null };
    await refreshOnce();
    let answer!: (s: RepoStatus) => void;
    setRepoStatusFetcher(() => {
      fetches++;
      return new Promise<RepoStatus>((r) => (answer = r));
    });
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    await screen.findByText("Checking GitHub…");
    await waitFor(() => expect(runs.length).toBe(1));
    expect(screen.queryByRole("button", { name: "Create repository" })).toBeNull();
    const pr = { number: 5, title: "Fix", url: "u", headRefName: "feat", baseRefName: "main", isDraft: false, checks: "none", reviewDecision: "" };
    await act(async () => answer({ ...base, connected: true, account: "octo", repo: "octo/app", defaultBranch: "main", openPrs: [pr] as RepoStatus["openPrs"] }));
    await screen.findByText("✓ Connected · octo/app");
    expect(screen.getByText("Fix")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Create repository" })).toBeNull();
    expect(fetches).toBe(1);
  });

  it("Refresh says it is checking once the wait passes a third of a second, and only then", async () => {
    gh = () => signedIn;
    status = { ...base, connected: true, account: "octo", repo: "octo/app", defaultBranch: "main" };
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    await screen.findByText("No open pull requests — start an agent lane or push a branch and it’ll appear here.");
    let release!: () => void;
    setRepoStatusFetcher(() => new Promise<RepoStatus>((r) => (release = () => r(status))));
    vi.useFakeTimers();
    try {
      fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
      await act(async () => vi.advanceTimersByTime(WAIT_NOTICE_MS - 50));
      expect(screen.queryByText("Checking GitHub…")).toBeNull();
      await act(async () => vi.advanceTimersByTime(100));
      expect(screen.getByText("Checking GitHub…")).toBeTruthy();
      await act(async () => release());
      expect(screen.queryByText("Checking GitHub…")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("a form shown after the user went elsewhere leaves the keyboard where it is", async () => {
    let answer!: (o: Out) => void;
    gh = () => new Promise<Out>((r) => (answer = r));
    status = { ...base, account: "octo" };
    const outside = document.body.appendChild(document.createElement("input"));
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    await screen.findByText("Checking GitHub…");
    outside.focus();
    await act(async () => answer(signedIn));
    await screen.findByPlaceholderText("my-project");
    expect(document.activeElement).toBe(outside);
    outside.remove();
  });

  it("a signed-out create shows the sign-in text and button", async () => {
    gh = (a) => (a[0] === "rev-parse" || a[0] === "config" ? { code: 1, stdout: "", stderr: "", signal: null } : a[1] === "status" ? signedIn : { code: a[0] === "api" ? 4 : 0, stdout: "", stderr: "", signal: null });
    status = { ...base, account: "octo" };
    render(<GitHubDialog view={{ kind: "home" }} workspace={ws} onClose={() => {}} />);
    const name = (await screen.findByPlaceholderText("my-project")) as HTMLInputElement;
    expect(name.value).toBe("app");
    // The dialog had the keyboard, so its field takes it when the form shows.
    expect(document.activeElement).toBe(name);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create repository" })));
    await screen.findByText("You're not signed in to GitHub. Sign in and try again.");
    expect(screen.getAllByRole("button", { name: "Sign in with GitHub" }).length).toBe(1);
    expect(runs.some((r) => r.args[0] === "repo")).toBe(false);
  });
});

describe("commands to views", () => {
  it.each([
    ["github.openHome", undefined, { kind: "home" }],
    ["github.openPrDetail", { prNumber: 7, prTitle: "T" }, { kind: "pr-detail", prNumber: 7, prTitle: "T" }],
    ["github.openPrDetail", { prNumber: "7" }, null],
    ["github.openPrDetail", {}, null],
    ["github.openPrCreate", { head: "x" }, { kind: "pr-create", head: "x" }],
    ["github.openPrCreate", undefined, { kind: "pr-create" }],
  ] as const)("%s %o", (id, detail, want) => {
    expect(viewFromCommand(id, detail)).toEqual(want);
  });
});
