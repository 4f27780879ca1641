// The pull request panel over a fake shell service: each action with each
// kind of wrapper outcome, and what the user then sees.
import { fireEvent, render, screen, waitFor, act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { parsePrDetail, type PullRequestDetail } from "./gh";
import { PullRequestPanel } from "./PullRequestView";

const DETAIL = {
  number: 7,
  title: "Add <b>bold</b>",
  headRefName: "feat",
  baseRefName: "main",
  body: "<img src=x onerror=alert(1)>",
  author: { login: "octo" },
  additions: 2,
  deletions: 1,
  files: [{ path: "a.txt", additions: 2, deletions: 1 }],
  mergeable: "MERGEABLE",
  headRefOid: "abc123",
  createdAt: "2024-02-03T00:00:00Z",
  statusCheckRollup: [],
  url: "https://github.com/o/r/pull/7",
};
const PATCH = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,2 +1,3 @@\n keep\n-old\n+new\n+more\n";
const COMMENTS = [{ id: 50, path: "a.txt", line: 2, side: "RIGHT", body: "why?", user: { login: "ann" } }];

type Out = { code: number; stdout: string; stderr: string; signal: null } | "reject";
const out = (code: number, stdout = "", stderr = ""): Out => ({ code, stdout, stderr, signal: null });

function setup(override: (args: string[]) => Out | undefined = () => undefined) {
  const runs: string[][] = [];
  setHostTransport(
    createFakeTransport((cmd, raw) => {
      if (cmd !== "plugin:shell|execute") return null;
      const args = (raw as { args: string[] }).args;
      runs.push(args);
      const o = override(args);
      if (o === "reject") throw "not found";
      if (o) return o;
      if (args[0] === "pr" && args[1] === "view") return out(0, JSON.stringify(DETAIL));
      if (args[0] === "pr" && args[1] === "diff") return out(0, PATCH);
      if (args[0] === "api" && args[1].includes("/comments?")) return out(0, JSON.stringify(COMMENTS));
      if (args[0] === "api" && args[1].includes("/timeline?")) return out(0, "[]");
      return out(0);
    }),
  );
  const changed = vi.fn();
  const detail = parsePrDetail(JSON.stringify(DETAIL)) as PullRequestDetail;
  render(<PullRequestPanel folder="/w" detail={detail} mergeMethod="squash" deleteBranch={true} onBack={() => {}} onChanged={changed} />);
  const loads = () => runs.filter((a) => a[0] === "pr" && a[1] === "view" && a[3] === "--json" && a[4] !== "state").length;
  return { runs, changed, loads };
}

afterEach(() => setHostTransport(null));

const loaded = () => screen.findByText("a.txt");
const type = (label: string, text: string) => fireEvent.change(screen.getByLabelText(label), { target: { value: text } });
const click = (name: string) => fireEvent.click(screen.getAllByRole("button", { name })[0]);
const message = () => screen.queryByRole("status")?.textContent ?? null;

describe("actions and their outcomes", () => {
  it.each([
    ["approve", "", "Approve", ["pr", "review"], undefined, "Approved.", true, false],
    ["approve refused", "", "Approve", ["pr", "review"], out(1, "", "You can't approve your own PR\n"), "You can't approve your own PR", false, false],
    ["request changes", "fix it", "Request changes", ["pr", "review"], undefined, "Requested changes.", true, false],
    ["comment review, message on stdout", "ok", "Comment", ["pr", "review"], out(1, "no permission", ""), "no permission", false, false],
    ["approve without gh", "", "Approve", ["pr", "review"], "reject", "GitHub CLI (gh) not found on PATH.", false, false],
    ["merge", "", "Merge", ["pr", "merge"], undefined, null, false, true],
    ["merge refused", "", "Merge", ["pr", "merge"], out(1, "", "Pull request is not mergeable"), "Pull request is not mergeable", false, false],
    ["close by a signal", "", "Close", ["pr", "close"], out(-1), "gh pr close failed.", false, false],
  ] as const)("%s", async (_n, text, button, prefix, outcome, shown, reloads, changes) => {
    const h = setup((a) => (a[0] === prefix[0] && a[1] === prefix[1] ? outcome : a[1] === "view" && a[4] === "state" ? out(0, '{"state":"OPEN"}') : undefined));
    await loaded();
    if (text) type("Review comment", text);
    const before = h.loads();
    await act(async () => click(button));
    await waitFor(() => expect(message()).toBe(shown));
    await waitFor(() => expect(h.loads()).toBe(before + (reloads ? 1 : 0)));
    expect(h.changed).toHaveBeenCalledTimes(changes ? 1 : 0);
    // A merge or close that went through leaves nothing to merge or close again.
    expect(screen.queryByRole("button", { name: "Merge" }) === null).toBe(changes);
    expect(screen.queryByRole("button", { name: "Close" }) === null).toBe(changes);
    if (reloads) expect((screen.getByLabelText("Review comment") as HTMLTextAreaElement).value).toBe("");
    else if (text) expect((screen.getByLabelText("Review comment") as HTMLTextAreaElement).value).toBe(text);
  });

  it("a merge whose branch clean-up failed is a merge, with gh's text as the notice", async () => {
    const text = "failed to delete local branch feat: failed to run git: error: Cannot delete branch 'feat' checked out at '/w'";
    const h = setup((a) => (a[1] === "merge" ? out(1, "", text) : a[1] === "view" && a[4] === "state" ? out(0, '{"state":"MERGED"}') : undefined));
    await loaded();
    await act(async () => click("Merge"));
    await waitFor(() => expect(h.changed).toHaveBeenCalledTimes(1));
    expect(message()).toBe(text);
  });

  it.each([
    ["Close", "This pull request is closed.", "· closed"],
    ["Merge", "This pull request is merged.", "· merged"],
  ])("after %s the panel says so and no second run can start", async (button, line, mark) => {
    const h = setup();
    await loaded();
    await act(async () => click(button));
    await screen.findByText(line);
    expect(screen.getByText(mark)).toBeTruthy();
    expect(h.runs.filter((a) => a[0] === "pr" && (a[1] === "merge" || a[1] === "close"))).toHaveLength(1);
  });

  it("a pull request gh reads as merged offers neither Merge nor Close", async () => {
    const h = setup((a) => (a[1] === "view" && a[3] === "--json" ? out(0, JSON.stringify({ ...DETAIL, state: "MERGED" })) : undefined));
    await loaded();
    expect(screen.getByText("This pull request is merged.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Merge" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(h.changed).not.toHaveBeenCalled();
  });

  it("a blank comment review is refused before any run; Approve stays enabled", async () => {
    const h = setup();
    await loaded();
    const commentButtons = screen.getAllByRole("button", { name: "Comment" });
    expect(commentButtons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect((screen.getByRole("button", { name: "Approve" }) as HTMLButtonElement).disabled).toBe(false);
    expect(h.runs.some((a) => a[1] === "review")).toBe(false);
  });

  it("a line comment posts on its anchor; a refused one keeps the form and its text", async () => {
    let refuse = true;
    const h = setup((a) => (a[0] === "api" && a[1] === "--method" && refuse ? out(1, "", "Validation Failed") : undefined));
    await loaded();
    // keep (1,1), old (del 2), new (2), more (3): the deleted line anchors LEFT 2
    fireEvent.mouseOver(document.querySelector(".vt-gh-dl-del")!);
    fireEvent.click(screen.getByRole("button", { name: "Comment on this line" }));
    type("New line comment", "left side note");
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Comment" }).find((b) => b.closest(".vt-gh-lineform"))!));
    await waitFor(() => expect(message()).toBe("Validation Failed"));
    expect((screen.getByLabelText("New line comment") as HTMLTextAreaElement).value).toBe("left side note");
    const posted = h.runs.find((a) => a[1] === "--method")!;
    expect(posted).toEqual(["api", "--method", "POST", "repos/{owner}/{repo}/pulls/7/comments", "-f", "body=left side note", "-f", "commit_id=abc123", "-f", "path=a.txt", "-F", "line=2", "-f", "side=LEFT"]);
    refuse = false;
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Comment" }).find((b) => b.closest(".vt-gh-lineform"))!));
    await waitFor(() => expect(message()).toBe("Comment posted."));
    expect(screen.queryByLabelText("New line comment")).toBeNull();
  });

  it("a line comment being written survives a reload that lands meanwhile (an approval's)", async () => {
    const h = setup();
    await loaded();
    fireEvent.mouseOver(document.querySelector(".vt-gh-dl-del")!);
    fireEvent.click(screen.getByRole("button", { name: "Comment on this line" }));
    type("New line comment", "half a thought");
    const before = h.loads();
    await act(async () => click("Approve"));
    await waitFor(() => expect(h.loads()).toBe(before + 1));
    await waitFor(() => expect(message()).toBe("Approved."));
    expect((screen.getByLabelText("New line comment") as HTMLTextAreaElement).value).toBe("half a thought");
  });

  it("a failed reply puts its text back in the empty box", async () => {
    setup((a) => (a[1]?.endsWith("/replies") || a[3]?.endsWith("/replies") ? out(1, "", "reply refused") : undefined));
    await loaded();
    const box = (await screen.findByLabelText("Reply to ann")) as HTMLInputElement;
    fireEvent.change(box, { target: { value: "because" } });
    await act(async () => click("Reply"));
    await waitFor(() => expect(message()).toBe("reply refused"));
    expect(box.value).toBe("because");
  });

  it("a failed conversation comment puts its text back", async () => {
    setup((a) => (a[1] === "comment" ? out(1, "", "locked") : undefined));
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Conversation" }));
    type("Comment", "hello");
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Comment" }).find((b) => b.closest(".vt-gh-conversation"))!));
    await waitFor(() => expect(message()).toBe("locked"));
    expect((screen.getByLabelText("Comment") as HTMLTextAreaElement).value).toBe("hello");
  });
});

describe("loading", () => {
  it("while loading, the loading text stands in place of everything below: no review box, no Merge or Close", async () => {
    let release: () => void = () => {};
    const held = new Promise<Out>((resolve) => (release = () => resolve(out(0, JSON.stringify(DETAIL)))));
    setup((a) => (a[0] === "pr" && a[1] === "view" ? (held as unknown as Out) : undefined));
    expect(await screen.findByText("Loading pull request…")).toBeTruthy();
    for (const name of ["Comment", "Approve", "Request changes", "Merge", "Close"]) expect(screen.queryByRole("button", { name })).toBeNull();
    expect(screen.queryByLabelText("Review comment")).toBeNull();
    await act(async () => release());
    await loaded();
    expect(screen.queryByText("Loading pull request…")).toBeNull();
    expect(screen.getByRole("button", { name: "Merge" })).toBeTruthy();
    expect(screen.getByLabelText("Review comment")).toBeTruthy();
  });

  it("shows bodies as text, threads under their line, and the timeline's notice", async () => {
    setup((a) => (a[1]?.includes("/timeline?") ? out(1, "", "") : undefined));
    await loaded();
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    expect(message()).toBe("Couldn't load the conversation timeline.");
    const thread = document.querySelector("[data-thread='50']")!;
    expect(thread.previousElementSibling?.getAttribute("data-new")).toBe("2");
  });

  it("draws one element per line; one comment control follows the pointer over lines with an anchor", async () => {
    const patch = PATCH.replace("+1,3 @@", "+1,5 @@") + "+<img src=x onerror=alert(1)>&amp;\n+\n\\ No newline at end of file\n";
    setup((a) => (a[1] === "diff" ? out(0, patch) : undefined));
    await loaded();
    const lines = [...document.querySelectorAll<HTMLElement>(".vt-gh-dl")];
    expect(lines.map((l) => [l.className, l.textContent, l.childElementCount, l.dataset.old, l.dataset.new])).toEqual([
      ["vt-gh-dl vt-gh-dl-context", "keep", 0, "1", "1"],
      ["vt-gh-dl vt-gh-dl-del", "old", 0, "2", ""],
      ["vt-gh-dl vt-gh-dl-add", "new", 0, "", "2"],
      ["vt-gh-dl vt-gh-dl-add", "more", 0, "", "3"],
      ["vt-gh-dl vt-gh-dl-add", "<img\u00a0src=x\u00a0onerror=alert(1)>&amp;", 0, "", "4"],
      ["vt-gh-dl vt-gh-dl-add", " ", 0, "", "5"],
      ["vt-gh-dl vt-gh-dl-meta", "No newline at end of file", 0, "", ""],
    ]);
    // Text from the diff is drawn as text, never as markup.
    expect(document.querySelector(".vt-gh-diff img")).toBeNull();
    const control = () => screen.queryAllByRole("button", { name: "Comment on this line" });
    expect(control()).toHaveLength(0);
    for (const [line, anchor] of [
      [lines[0], { line: "1", side: "RIGHT" }],
      [lines[1], { line: "2", side: "LEFT" }],
      [lines[3], { line: "3", side: "RIGHT" }],
      [lines[6], null],
    ] as const) {
      fireEvent.mouseOver(line);
      expect(control().map((b) => ({ line: b.dataset.line, side: b.dataset.side }))).toEqual(anchor ? [anchor] : []);
    }
    // Over a thread the control goes; leaving the diff too.
    fireEvent.mouseOver(lines[2]);
    expect(control()).toHaveLength(1);
    fireEvent.mouseOver(document.querySelector("[data-thread='50']")!);
    expect(control()).toHaveLength(0);
    fireEvent.mouseOver(lines[2]);
    fireEvent.mouseLeave(document.querySelector(".vt-gh-diff")!);
    expect(control()).toHaveLength(0);
    // Opening the form redraws the lines under a pointer that stays put: the control stays on its line.
    fireEvent.mouseOver(lines[3]);
    fireEvent.click(control()[0]);
    expect(screen.getByLabelText("New line comment")).toBeTruthy();
    expect(control().map((b) => b.dataset.line)).toEqual(["3"]);
  });

  it("a hunk longer than one run of plain lines keeps every line once, in order, with threads under their lines", async () => {
    const n = 300;
    const patch = `diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -0,0 +1,${n} @@\n` + Array.from({ length: n }, (_, i) => `+l${i + 1}\n`).join("");
    // Threads on the first and last line, on lines either side of a run's edge, and two on one line.
    const at = [1, 64, 65, 66, 129, 130, 130, n];
    const comments = at.map((line, i) => ({ id: 100 + i, path: "a.txt", line, side: "RIGHT", body: `c${i}`, user: { login: "ann" } }));
    setup((a) => (a[1] === "diff" ? out(0, patch) : a[0] === "api" && a[1].includes("/comments?") ? out(0, JSON.stringify(comments)) : undefined));
    await loaded();
    await waitFor(() => expect(document.querySelectorAll(".vt-gh-thread")).toHaveLength(at.length));
    const lines = [...document.querySelectorAll<HTMLElement>(".vt-gh-dl")];
    expect(lines.map((l) => l.textContent)).toEqual(Array.from({ length: n }, (_, i) => `l${i + 1}`));
    for (const [i, line] of at.entries()) {
      let prev = document.querySelector(`[data-thread='${100 + i}']`)!.previousElementSibling;
      while (prev?.classList.contains("vt-gh-thread")) prev = prev.previousElementSibling;
      expect(prev?.getAttribute("data-new")).toBe(String(line));
    }
  });

  it("spaces in a line are drawn unbreakable, in both kinds of line, and a copy carries plain spaces", async () => {
    // Line 2 carries a thread, so it is drawn on its own; lines 3 and 5 go in a run.
    // Line 5 holds a no-break space of its own, which a copy keeps.
    const patch = "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1,0 +1,5 @@\n+x\n+  if (a  &&  b) {\n+\treturn  1; \n+\n+a\u00a0b c\n";
    setup((a) => (a[1] === "diff" ? out(0, patch) : undefined));
    await loaded();
    await waitFor(() => expect(document.querySelector("[data-thread='50']")).toBeTruthy());
    const lines = [...document.querySelectorAll<HTMLElement>(".vt-gh-dl")];
    expect(lines.map((l) => l.textContent)).toEqual(["x", "\u00a0\u00a0if\u00a0(a\u00a0\u00a0&&\u00a0\u00a0b)\u00a0{", "\treturn\u00a0\u00a01;\u00a0", " ", "a\u00a0b\u00a0c"]);
    const copied = (from: Node, to: Node) => {
      const range = document.createRange();
      range.setStartBefore(from);
      range.setEndAfter(to);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(range);
      const data = new Map<string, string>();
      fireEvent.copy(lines[0], { clipboardData: { setData: (k: string, v: string) => data.set(k, v) } });
      return data.get("text/plain");
    };
    expect(copied(lines[1].firstChild!, lines[1].firstChild!)).toBe("  if (a  &&  b) {");
    expect(copied(lines[2].firstChild!, lines[2].firstChild!)).toBe("\treturn  1; ");
    expect(copied(lines[4].firstChild!, lines[4].firstChild!)).toBe("a\u00a0b c");
    // Across a thread and a run: each space back to what the file holds.
    expect(copied(lines[1].firstChild!, lines[4].firstChild!)).toMatch(/^  if \(a  &&  b\) \{.*\treturn  1;  a\u00a0b c$/s);
    // A selection without spaces is left to the page's own copy.
    expect(copied(lines[0].firstChild!, lines[0].firstChild!)).toBeUndefined();
  });

  it("without a head commit no line offers a comment", async () => {
    setup((a) => (a[1] === "view" && a[3] === "--json" ? out(0, JSON.stringify({ ...DETAIL, headRefOid: "" })) : undefined));
    await loaded();
    fireEvent.mouseOver(document.querySelector(".vt-gh-dl-add")!);
    expect(screen.queryByRole("button", { name: "Comment on this line" })).toBeNull();
  });

  it("a failed diff keeps the file list and shows its error", async () => {
    setup((a) => (a[1] === "diff" ? out(1, "", "diff too big for the API") : undefined));
    await loaded();
    expect(message()).toBe("diff too big for the API");
    expect(screen.getByText("Select a file to view its diff.")).toBeTruthy();
  });

  it.each([
    [1_500_000, false],
    [1_500_001, true],
  ])("a patch of %i characters: too large %s", async (size, tooLarge) => {
    const big = PATCH + "+" + "x".repeat(size - PATCH.length - 1);
    setup((a) => (a[1] === "diff" ? out(0, big) : undefined));
    await loaded();
    expect(!!screen.queryByText(/Diff too large to render/)).toBe(tooLarge);
    if (tooLarge) expect(screen.getByText("Inline comments")).toBeTruthy();
  });

  it("100 raw timeline elements set the note even when most are dropped", async () => {
    const events = [{ event: "commented", user: { login: "a" }, body: "x" }, ...Array.from({ length: 99 }, () => ({ event: "labeled" }))];
    setup((a) => (a[1]?.includes("/timeline?") ? out(0, JSON.stringify(events)) : undefined));
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Conversation" }));
    expect(screen.getByText("Showing the first 100 events — open on GitHub for the full history.")).toBeTruthy();
  });
});

describe("PullRequestView", () => {
  it("a failed read shows its text and Retry reads again", async () => {
    const { PullRequestView } = await import("./PullRequestView");
    let fail = true;
    setHostTransport(
      createFakeTransport((cmd, raw) => {
        if (cmd !== "plugin:shell|execute") return null;
        const args = (raw as { args: string[] }).args;
        if (args[1] === "view") return fail ? out(1, "", "GraphQL: Could not resolve to a PullRequest") : out(0, JSON.stringify(DETAIL));
        return out(0, args[1] === "diff" ? PATCH : "[]");
      }),
    );
    render(<PullRequestView workspacePath="/w" prNumber={"7" as unknown as number} />);
    await screen.findByText("GraphQL: Could not resolve to a PullRequest");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByText("a.txt");
  });

  it("opening asks gh once for each read, all at once: the header and the panel share one gh pr view", async () => {
    const { PullRequestView } = await import("./PullRequestView");
    const started: string[] = [];
    const held: (() => void)[] = [];
    setHostTransport(
      createFakeTransport((cmd, raw) => {
        if (cmd !== "plugin:shell|execute") return null;
        const args = (raw as { args: string[] }).args;
        started.push(args[0] === "api" ? args[1].split("?")[0].split("/").pop()! : args[1]);
        const answer = args[1] === "view" ? out(0, JSON.stringify(DETAIL)) : args[1] === "diff" ? out(0, PATCH) : out(0, "[]");
        return new Promise((resolve) => held.push(() => resolve(answer)));
      }),
    );
    render(<PullRequestView workspacePath="/w" prNumber={7} />);
    await waitFor(() => expect([...started].sort()).toEqual(["comments", "diff", "timeline", "view"]));
    await act(async () => held.forEach((release) => release()));
    await screen.findByText("a.txt");
    expect(started.length).toBe(4);
  });
});
