import { describe, expect, it } from "vitest";
import { initialHead, prBaseOptions, prHeadOptions, prNumberFromUrl } from "./prForm";
import { parseWorktreeList, pathKey } from "./worktrees";

const PORCELAIN = `worktree /home/u/app
HEAD 0123456789abcdef0123456789abcdef01234567
branch refs/heads/main

worktree /home/u/app-worktrees/agent-lane-1
HEAD 89abcdef0123456789abcdef0123456789abcdef
branch refs/heads/agent/lane-1
locked

worktree /home/u/app-worktrees/detached
HEAD fedcba9876543210fedcba9876543210fedcba98
detached

branch refs/heads/orphan-without-path
`;

describe("worktree listing", () => {
  it("reads blocks, marks the main one and drops blocks without a path", () => {
    expect(parseWorktreeList(PORCELAIN, "/home/u/app/")).toEqual([
      { path: "/home/u/app", branch: "main", head: "0123456", isMain: true },
      { path: "/home/u/app-worktrees/agent-lane-1", branch: "agent/lane-1", head: "89abcde", isMain: false },
      { path: "/home/u/app-worktrees/detached", branch: null, head: "fedcba9", isMain: false },
    ]);
  });

  it.each([
    ["/home/u/App/", "/home/u/App"],
    ["C:\\code\\app\\", "C:/code/app"],
    ["/a//", "/a"],
  ])("pathKey(%j) keeps case: %j", (p, want) => expect(pathKey(p)).toBe(want));

  it("a lane opened as the workspace is the main worktree", () => {
    const list = parseWorktreeList(PORCELAIN, "/home/u/app-worktrees/agent-lane-1");
    expect(list.filter((w) => w.isMain).map((w) => w.branch)).toEqual(["agent/lane-1"]);
  });
});

describe("head and base options", () => {
  const list = parseWorktreeList(PORCELAIN, "/home/u/app");
  const heads = prHeadOptions(list, "/home/u/app");

  it("offers the main branch first, then each lane with a branch", () => {
    expect(heads).toEqual([
      { branch: "main", path: "/home/u/app" },
      { branch: "agent/lane-1", path: "/home/u/app-worktrees/agent-lane-1" },
    ]);
  });

  it.each([
    ["default plus lanes", "main", heads, ["main", "agent/lane-1"], true],
    ["the default once", "main", [{ branch: "main", path: "/a" }], ["main"], false],
    ["trimmed, repeats and blanks dropped", " trunk ", [{ branch: "x ", path: "/a" }, { branch: " ", path: "/b" }, { branch: "x", path: "/c" }], ["trunk", "x"], true],
    ["no heads", "main", [], ["main"], false],
  ])("%s", (_n, def, h, bases, can) => {
    expect(prBaseOptions(def, h)).toEqual({ baseOptions: bases, canOpenPr: can });
  });

  it.each([
    ["the requested head", "main", "main"],
    ["an unknown request falls to the last lane", "nope", "agent/lane-1"],
    ["no request: the last lane", null, "agent/lane-1"],
  ])("%s", (_n, requested, want) => {
    expect(initialHead(heads, requested, "main")?.branch).toBe(want);
  });

  it("only the default branch: the first option; none: nothing", () => {
    expect(initialHead([{ branch: "main", path: "/a" }], null, "main")?.branch).toBe("main");
    expect(initialHead([], "x", "main")).toBeNull();
  });

  it.each([
    ["https://github.com/o/r/pull/42", 42],
    ["https://github.com/o/r/pull/42/files", 42],
    ["https://github.com/o/r/pulls", null],
    ["", null],
  ])("PR number of %j", (url, want) => expect(prNumberFromUrl(url)).toBe(want));
});
