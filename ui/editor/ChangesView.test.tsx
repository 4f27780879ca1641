import { describe, expect, it, vi } from "vitest";
import { render, screen, fireEvent, waitFor } from "@testing-library/react";
import { ChangesView, type ChangesViewProps } from "./ChangesView";
import type { GitStatus, GitChange } from "./git";

const change = (rel: string, staged: boolean, kind: GitChange["kind"] = "modified"): GitChange => ({
  rel,
  display: rel,
  status: staged ? "M " : " M",
  kind,
  staged,
});

function status(changes: GitChange[], upstream: string | null = "origin/main", ahead = 0, behind = 0): GitStatus {
  return { ok: true, repoRoot: "/r", branch: { branch: "main", upstream, ahead, behind }, changes };
}

function setup(over: Partial<ChangesViewProps> = {}) {
  const props: ChangesViewProps = {
    result: status([change("src/a.ts", true), change("b.txt", false, "untracked")]),
    loading: false,
    selectedRel: null,
    onRefresh: vi.fn(),
    onChoose: vi.fn(),
    onToggleStage: vi.fn(),
    onStageAll: vi.fn(),
    onCommit: vi.fn(async () => true),
    onPush: vi.fn(async () => "Pushed ✓"),
    onPull: vi.fn(async () => "Already up to date"),
    loadHistory: vi.fn(async () => [{ hash: "abc1234", subject: "First", relativeDate: "2 hours ago", author: "Ada" }]),
    ...over,
  };
  render(<ChangesView {...props} />);
  return props;
}

describe("ChangesView", () => {
  it.each([
    [null, false, "—"],
    [null, true, "Loading changes…"],
    [{ ok: false, error: "Not a git repository." } as GitStatus, false, "Not a git repository."],
    [status([]), false, "No changes — working tree clean."],
  ])("body for %j loading=%s", (result, loading, text) => {
    setup({ result, loading });
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("offers pull and push by the upstream, push only with commits ahead", () => {
    setup({ result: status([change("a", false)], "origin/main", 0, 2) });
    expect(screen.getByTitle("Pull (fetch + fast-forward) from origin/main").textContent).toBe("↓ Pull 2");
    expect((screen.getByTitle("Push to origin/main") as HTMLButtonElement).disabled).toBe(true);
  });

  it("says no upstream and offers neither", () => {
    setup({ result: status([change("a", false)], null) });
    expect(screen.getByText("no upstream")).toBeTruthy();
    expect(screen.queryByText(/Pull/)).toBeNull();
  });

  it("commits the message untrimmed by Ctrl+Enter, and not when blank", async () => {
    const props = setup();
    const box = screen.getByPlaceholderText("Commit message") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "   " } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    expect(props.onCommit).not.toHaveBeenCalled();
    expect((screen.getByText("Commit (1)") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(box, { target: { value: "  fix: thing" } });
    fireEvent.keyDown(box, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(props.onCommit).toHaveBeenCalledWith("  fix: thing"));
    await waitFor(() => expect(box.value).toBe(""));
  });

  it("rows: stage box names, kind letter, folder part, stage all count", () => {
    const props = setup();
    fireEvent.click(screen.getByRole("button", { name: "Unstage src/a.ts" }));
    expect(props.onToggleStage).toHaveBeenCalledWith(expect.objectContaining({ rel: "src/a.ts" }));
    expect(screen.getByRole("button", { name: "Stage b.txt" }).getAttribute("title")).toBe("Click to stage");
    expect(screen.getByText("src")).toBeTruthy();
    expect(screen.getByText("Stage all (1)")).toBeTruthy();
    expect(screen.getByTitle("Untracked").textContent).toBe("U");
  });

  it("loads history on first opening only and shows the last sync message", async () => {
    const props = setup({ result: status([change("a", true)], "origin/main", 1, 0) });
    fireEvent.click(screen.getByText(/Recent commits/));
    await screen.findByText("First");
    expect(screen.getByText("Ada · 2 hours ago")).toBeTruthy();
    fireEvent.click(screen.getByText(/Recent commits/));
    fireEvent.click(screen.getByText(/Recent commits/));
    expect(props.loadHistory).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTitle("Push to origin/main"));
    await screen.findByText(/Pushed ✓/);
    // the open history reloads after a sync
    await waitFor(() => expect(props.loadHistory).toHaveBeenCalledTimes(2));
  });
});

describe("ChangesView with many changes", () => {
  it("draws a page of rows, then more as the list scrolls", () => {
    const many = Array.from({ length: 1000 }, (_, i) => change(`f${String(i).padStart(4, "0")}.txt`, false));
    setup({ result: status(many) });
    expect(screen.getByText(/^1000 changes/)).toBeTruthy();
    expect(document.querySelectorAll(".vt-chg-row").length).toBe(300);
    const body = document.querySelector(".vt-chg-body") as HTMLElement;
    Object.defineProperty(body, "scrollHeight", { value: 10000, configurable: true });
    Object.defineProperty(body, "clientHeight", { value: 500, configurable: true });
    body.scrollTop = 9200;
    fireEvent.scroll(body);
    expect(document.querySelectorAll(".vt-chg-row").length).toBe(600);
  });
});
