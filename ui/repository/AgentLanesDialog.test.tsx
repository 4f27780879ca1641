import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onCommand, type SpawnSpec } from "../shell/events";
import type { TeamAgent } from "../team/teamData";
import { AgentLanesDialog, type LaneDeps } from "./AgentLanesDialog";
import type { LaneAdd, LaneRemove } from "./lanes";
import { resetRepoStatusStore, setRepoStatusFetcher, type RepoStatus } from "./repoStatus";
import type { Worktree, WorktreeListing } from "./worktrees";

const ws = { path: "/w/app", name: "app" };
const main: Worktree = { path: "/w/app", branch: "main", head: "aaaaaaa", isMain: true };
const lane1: Worktree = { path: "/w/app-worktrees/agent-lane-1", branch: "agent/lane-1", head: "bbbbbbb", isMain: false };
const detached: Worktree = { path: "/w/app-worktrees/x", branch: null, head: "ccccccc", isMain: false };
const agent = { id: "a1", name: "Red", role: "red_team", system_prompt: "" } as TeamAgent;

const status: RepoStatus = {
  connected: true,
  account: "octo",
  repo: "octo/app",
  defaultBranch: "main",
  branch: "main",
  detached: false,
  ahead: 0,
  behind: 0,
  pr: null,
  openPrs: [
    {
      number: 7,
      title: "Lane work",
      headRefName: "agent/lane-1",
      baseRefName: "main",
      isDraft: false,
      reviewDecision: null,
      mergeStateStatus: "CLEAN",
      checks: "passing",
      url: "https://github.com/octo/app/pull/7",
      isCrossRepository: false,
      headRepositoryOwner: "octo",
    },
  ],
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let worktrees: Worktree[];
let branches: string[];
let spawns: SpawnSpec[];
let deps: LaneDeps;

beforeEach(() => {
  worktrees = [main, lane1];
  branches = ["main", "agent/lane-1"];
  spawns = [];
  resetRepoStatusStore();
  setRepoStatusFetcher(async () => status);
  deps = {
    listWorktrees: vi.fn(async (): Promise<WorktreeListing> => ({ ok: true, repoRoot: "/w/app", worktrees })),
    listBranches: vi.fn(async () => [...branches]),
    listAgents: vi.fn(async () => [agent]),
    addLane: vi.fn(async (_f: string, branch: string): Promise<LaneAdd> => ({ ok: true, path: `/w/app-worktrees/${branch.replace("/", "-")}`, branch })),
    removeLane: vi.fn(async (): Promise<LaneRemove> => ({ ok: true })),
    spawn: (s) => spawns.push(s),
  };
});
afterEach(() => {
  setRepoStatusFetcher(null);
  resetRepoStatusStore();
});

const open = (onClose = () => {}) => render(<AgentLanesDialog workspace={ws} onClose={onClose} deps={deps} />);
const branchField = () => screen.getByPlaceholderText(/^agent\/lane-/) as HTMLInputElement;

describe("agent lanes dialog", () => {
  it("shows loading until both the listing and the agents answer", async () => {
    const agentsAnswer = deferred<TeamAgent[]>();
    deps.listAgents = () => agentsAnswer.promise;
    open();
    await act(async () => {});
    expect(screen.getByText("Loading worktrees…")).toBeTruthy();
    await act(async () => agentsAnswer.resolve([agent]));
    expect(screen.queryByText("Loading worktrees…")).toBeNull();
    expect(branchField().placeholder).toBe("agent/lane-2");
    expect(screen.getByRole("option", { name: "Red · Adversary" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Create lane → agent/lane-2" })).toBeTruthy();
  });

  it("without a workspace or a repository says so", async () => {
    render(<AgentLanesDialog workspace={null} onClose={() => {}} deps={deps} />);
    expect(screen.getByText("No workspace open")).toBeTruthy();
    expect(screen.getByText("Open a workspace folder first, then create isolated lanes for parallel agents.")).toBeTruthy();
  });

  it("a double Enter makes one create; after it: spawn, empty field, Run kept, list again", async () => {
    const answer = deferred<LaneAdd>();
    deps.addLane = vi.fn(() => answer.promise);
    open();
    await screen.findByText("agent/lane-1");
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "a1" } });
    fireEvent.change(branchField(), { target: { value: "  feat/x " } });
    fireEvent.keyDown(branchField(), { key: "Enter" });
    fireEvent.keyDown(branchField(), { key: "Enter" });
    expect(deps.addLane).toHaveBeenCalledTimes(1);
    expect(deps.addLane).toHaveBeenCalledWith("/w/app", "feat/x");
    expect(screen.getByRole("button", { name: "Creating lane…" }).hasAttribute("disabled")).toBe(true);
    worktrees = [main, lane1, { path: "/w/app-worktrees/feat-x", branch: "feat/x", head: "ddddddd", isMain: false }];
    await act(async () => answer.resolve({ ok: true, path: "/w/app-worktrees/feat-x", branch: "feat/x" }));
    expect(spawns).toHaveLength(1);
    expect(spawns[0]).toMatchObject({ label: "feat/x", cwd: "/w/app-worktrees/feat-x", source: "agent", sourceId: "a1" });
    expect(branchField().value).toBe("");
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("a1");
    await screen.findByText("feat/x");
    expect(deps.listWorktrees).toHaveBeenCalledTimes(2);
  });

  it("a failed create shows git's text and starts nothing; a failed re-list shows the git init body", async () => {
    deps.addLane = vi.fn(async (): Promise<LaneAdd> => ({ ok: false, error: "fatal: a branch named 'agent/lane-2' already exists" }));
    open();
    await screen.findByText("agent/lane-1");
    fireEvent.click(screen.getByRole("button", { name: "Create lane → agent/lane-2" }));
    await screen.findByText("fatal: a branch named 'agent/lane-2' already exists");
    expect(spawns).toEqual([]);

    deps.addLane = vi.fn(async (): Promise<LaneAdd> => ({ ok: true, path: "/w/app-worktrees/agent-lane-2", branch: "agent/lane-2" }));
    deps.listWorktrees = vi.fn(async (): Promise<WorktreeListing> => ({ ok: false, error: "Not a git repository." }));
    fireEvent.click(screen.getByRole("button", { name: "Create lane → agent/lane-2" }));
    await screen.findByText("git init");
    expect(spawns[0]).toMatchObject({ source: "manual", args: [] });
  });

  it("a refused removal shows git's text and Force remove; the retry reads Worktree has changes.", async () => {
    const refusal = "fatal: '/w/app-worktrees/agent-lane-1' contains modified or untracked files, use --force to delete it";
    const forced = deferred<LaneRemove>();
    deps.removeLane = vi.fn(async (_t: string, _p: string, force: boolean) => (force ? forced.promise : { ok: false, error: refusal }));
    worktrees = [main, lane1, detached];
    open();
    await screen.findByText("agent/lane-1");
    fireEvent.click(screen.getByRole("button", { name: "Remove lane agent/lane-1" }));
    await screen.findByText(refusal);
    expect(deps.removeLane).toHaveBeenLastCalledWith("/w/app", lane1.path, false);
    fireEvent.click(screen.getByRole("button", { name: "Force remove" }));
    expect(screen.getByText("Worktree has changes.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Remove lane agent/lane-1" }).hasAttribute("disabled")).toBe(true);
    worktrees = [main, detached];
    await act(async () => forced.resolve({ ok: true }));
    expect(deps.removeLane).toHaveBeenLastCalledWith("/w/app", lane1.path, true);
    await waitFor(() => expect(screen.queryByText("agent/lane-1")).toBeNull());
    expect(screen.queryByText("Force remove")).toBeNull();
  });

  it("after a removal the suggestion passes by the kept branch", async () => {
    branches = ["main", "agent/lane-1", "agent/lane-2"];
    worktrees = [main, { path: "/w/app-worktrees/agent-lane-2", branch: "agent/lane-2", head: "eeeeeee", isMain: false }];
    open();
    await screen.findByText("agent/lane-2");
    expect(branchField().placeholder).toBe("agent/lane-3");
    fireEvent.click(screen.getByRole("button", { name: "Remove lane agent/lane-2" }));
    worktrees = [main];
    await waitFor(() => expect(screen.queryByText("agent/lane-2")).toBeNull());
    expect(deps.listBranches).toHaveBeenLastCalledWith("/w/app");
    expect(screen.getByRole("button", { name: "Create lane → agent/lane-3" })).toBeTruthy();
  });

  it("one row at a time carries the mark", async () => {
    deps.removeLane = vi.fn(async (_t: string, path: string): Promise<LaneRemove> => ({ ok: false, error: `no: ${path}` }));
    worktrees = [main, lane1, detached];
    open();
    await screen.findByText("(detached)");
    fireEvent.click(screen.getByRole("button", { name: "Remove lane agent/lane-1" }));
    await screen.findByText(`no: ${lane1.path}`);
    fireEvent.click(screen.getByRole("button", { name: `Remove lane ${detached.path}` }));
    await screen.findByText(`no: ${detached.path}`);
    expect(screen.queryByText(`no: ${lane1.path}`)).toBeNull();
    expect(screen.getAllByRole("button", { name: "Force remove" })).toHaveLength(1);
  });

  it("the PR badge opens the PR view and closes the dialog; a detached lane has none", async () => {
    worktrees = [main, lane1, detached];
    const onClose = vi.fn();
    const opened: unknown[] = [];
    const stop = onCommand("github.openPrDetail", (d) => opened.push(d));
    open(onClose);
    const badge = await screen.findByTitle("#7 Lane work — checks passing");
    expect(document.querySelectorAll(".vt-lane-pr")).toHaveLength(1);
    fireEvent.click(badge);
    stop();
    expect(opened).toEqual([{ prNumber: 7, prTitle: "Lane work" }]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByText("app-worktrees/")).toBeTruthy();
  });
});
