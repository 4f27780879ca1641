import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { NewPrForm } from "./NewPrForm";

type Run = { program: string; args: string[]; cwd: string | null };

function host(answer: (r: Run) => { code: number; stdout: string; stderr: string } | Promise<{ code: number; stdout: string; stderr: string }>) {
  const runs: Run[] = [];
  setHostTransport(
    createFakeTransport(async (cmd, raw) => {
      if (cmd !== "plugin:shell|execute") return null;
      const r = raw as Run;
      runs.push({ program: r.program, args: r.args, cwd: r.cwd });
      return { signal: null, ...(await answer(r)) };
    }),
  );
  return runs;
}
afterEach(() => setHostTransport(null));

const heads = [
  { branch: "main", path: "/app" },
  { branch: "agent/lane-1", path: "/app-worktrees/agent-lane-1" },
  { branch: "agent/lane-2", path: "/app-worktrees/agent-lane-2" },
];
const ok = (stdout = "") => ({ code: 0, stdout, stderr: "" });
const title = () => screen.getByLabelText("Title") as HTMLInputElement;

describe("NewPrForm", () => {
  it("proposes the head's last subject only into an empty title, and drops a stale one", async () => {
    const pending: Record<string, (s: string) => void> = {};
    host((r) => (r.args[0] === "log" ? new Promise((res) => (pending[r.cwd!] = (s) => res(ok(s)))) : ok()));
    render(<NewPrForm defaultBranch="main" headOptions={heads} initialHead="agent/lane-1" onCancel={() => {}} onLanes={() => {}} onCreated={() => {}} />);
    await waitFor(() => expect(pending["/app-worktrees/agent-lane-1"]).toBeDefined());
    fireEvent.change(screen.getByLabelText("Branch (head)"), { target: { value: "agent/lane-2" } });
    await waitFor(() => expect(pending["/app-worktrees/agent-lane-2"]).toBeDefined());
    await act(async () => pending["/app-worktrees/agent-lane-1"]("Stale subject\n"));
    expect(title().value).toBe("");
    await act(async () => pending["/app-worktrees/agent-lane-2"]("Lane two work\n"));
    expect(title().value).toBe("Lane two work");
    fireEvent.change(title(), { target: { value: "Mine" } });
    fireEvent.change(screen.getByLabelText("Branch (head)"), { target: { value: "agent/lane-1" } });
    await act(async () => pending["/app-worktrees/agent-lane-1"]("Other\n"));
    expect(title().value).toBe("Mine");
  });

  it("head equal to base warns and disables the button", async () => {
    host(() => ok(""));
    render(<NewPrForm defaultBranch="main" headOptions={heads} initialHead="main" onCancel={() => {}} onLanes={() => {}} onCreated={() => {}} />);
    expect(screen.getByText(/Head and base are the same branch/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Create pull request" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("pushes from the head's own folder, then creates with the head as title when blank", async () => {
    const runs = host((r) => (r.args[0] === "pr" ? ok("https://github.com/o/r/pull/42\n") : ok("")));
    const created = vi.fn();
    render(<NewPrForm defaultBranch="main" headOptions={heads} initialHead="agent/lane-2" onCancel={() => {}} onLanes={() => {}} onCreated={created} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: " keep me " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create pull request" })));
    await waitFor(() => expect(created).toHaveBeenCalledWith("https://github.com/o/r/pull/42"));
    const acts = runs.filter((r) => r.args[0] !== "log");
    expect(acts).toEqual([
      { program: "git", args: ["push", "-u", "origin", "--", "refs/heads/agent/lane-2:refs/heads/agent/lane-2"], cwd: "/app-worktrees/agent-lane-2" },
      {
        program: "github",
        args: ["pr", "create", "--head=agent/lane-2", "--base=main", "--title=agent/lane-2", "--body= keep me "],
        cwd: "/app-worktrees/agent-lane-2",
      },
    ]);
  });

  it("a refused push shows git's text and creates nothing", async () => {
    const runs = host((r) => (r.args[0] === "push" ? { code: 128, stdout: "", stderr: "fatal: could not read Username\n" } : ok("")));
    render(<NewPrForm defaultBranch="main" headOptions={heads} initialHead="agent/lane-1" onCancel={() => {}} onLanes={() => {}} onCreated={() => {}} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Create pull request" })));
    await screen.findByText("fatal: could not read Username");
    expect(runs.some((r) => r.args[0] === "pr")).toBe(false);
    expect((screen.getByRole("button", { name: "Create pull request" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("one branch only: the two-branches note and Open Agent Lanes", () => {
    host(() => ok(""));
    const lanes = vi.fn();
    render(<NewPrForm defaultBranch="main" headOptions={[heads[0]]} initialHead="main" onCancel={() => {}} onLanes={lanes} onCreated={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Open Agent Lanes" }));
    expect(lanes).toHaveBeenCalledTimes(1);
  });

  it("the view reads the repository and the worktrees side by side before the form opens", async () => {
    const { NewPrView } = await import("./NewPrForm");
    const held: (() => void)[] = [];
    let holding = true;
    const answer = (r: Run) =>
      r.program === "github"
        ? ok('{"nameWithOwner":"o/r","defaultBranchRef":{"name":"main"}}')
        : r.args[0] === "rev-parse"
          ? ok("/app\n")
          : ok("worktree /app\nHEAD abc\nbranch refs/heads/main\n\nworktree /app-worktrees/l\nHEAD def\nbranch refs/heads/agent/l\n\n");
    const runs = host((r) => (holding ? new Promise((res) => held.push(() => res(answer(r)))) : answer(r)));
    render(<NewPrView workspacePath="/app" requestedHead={null} onCreated={() => {}} />);
    // gh's read has started while git's first is still unanswered.
    await waitFor(() => expect(runs.map((r) => r.program).sort()).toEqual(["git", "github"]));
    expect(screen.getByText("Loading branches…")).toBeTruthy();
    holding = false;
    await act(async () => held.splice(0).forEach((release) => release()));
    await screen.findByLabelText("Title");
  });
});
