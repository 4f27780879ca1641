import { describe, expect, it } from "vitest";
import { languageIdForPath } from "./languages";
import { closeTab, closeTabs, reorderTabs, makeTab, makeTooLargeTab } from "./tabs";
import { isPathWithin, mergeTreeChildren, updateTreeNode, treeKey, type FileTreeNode } from "./tree";
import { mergeRecovered } from "./useUnsavedKeeper";

describe("languageIdForPath", () => {
  it.each([
    ["a.ts", "typescript"],
    ["A.TSX", "typescript"],
    ["x.mjs", "javascript"],
    ["README.MD", "markdown"],
    ["config.toml", "ini"],
    ["Makefile", "plaintext"],
    ["json", "json"],
    ["logo.svg", "xml"],
    ["run.zsh", "shell"],
    ["archive.tar.gz", "plaintext"],
    ["constructor", "plaintext"],
    [".bashrc", "plaintext"],
  ])("%s → %s", (name, id) => {
    expect(languageIdForPath(name)).toBe(id);
  });
});

const tabs = ["a", "b", "c"].map((p) => makeTab(`/w/${p}`, p, ""));
const paths = (list: { path: string }[]) => list.map((t) => t.path.slice(3));

describe("closeTab", () => {
  it.each([
    ["b", "b", ["a", "c"], "c"],
    ["c", "c", ["a", "b"], "b"],
    ["a", "c", ["b", "c"], "c"],
    ["x", "a", ["a", "b", "c"], "a"],
  ])("closing %s while %s is active", (close, active, left, nowActive) => {
    const out = closeTab(tabs, `/w/${active}`, `/w/${close}`);
    expect(paths(out.tabs)).toEqual(left);
    expect(out.active).toBe(`/w/${nowActive}`);
  });

  it("closing the only tab leaves none active", () => {
    expect(closeTab([tabs[0]], "/w/a", "/w/a")).toEqual({ tabs: [], active: null });
  });
});

describe("closeTabs", () => {
  const strip = ["notes.txt", "lib/alpha.ts", "lib/beta.ts"].map((p) => makeTab(`/w/${p}`, p, ""));
  it.each([
    // A deleted folder holding the active tab and the one after it.
    ["lib/alpha.ts", ["lib/alpha.ts", "lib/beta.ts"], ["notes.txt"], "notes.txt"],
    ["lib/beta.ts", ["lib/alpha.ts", "lib/beta.ts"], ["notes.txt"], "notes.txt"],
    ["notes.txt", ["lib/alpha.ts", "lib/beta.ts"], ["notes.txt"], "notes.txt"],
    ["lib/alpha.ts", ["notes.txt", "lib/alpha.ts", "lib/beta.ts"], [], null],
  ])("active %s, closing %j", (active, close, left, nowActive) => {
    const out = closeTabs(strip, `/w/${active}`, close.map((p) => `/w/${p}`));
    expect(paths(out.tabs)).toEqual(left);
    expect(out.active).toBe(nowActive === null ? null : `/w/${nowActive}`);
  });
});

describe("reorderTabs", () => {
  it.each([
    ["a", "c", ["b", "c", "a"]],
    ["c", "a", ["c", "a", "b"]],
    ["b", "b", ["a", "b", "c"]],
    ["a", "nope", ["a", "b", "c"]],
  ])("%s onto %s", (from, onto, want) => {
    expect(paths(reorderTabs(tabs, `/w/${from}`, `/w/${onto}`))).toEqual(want);
  });
});

describe("tree functions", () => {
  const node = (path: string, isDirectory = false, extra: Partial<FileTreeNode> = {}): FileTreeNode => ({
    name: path.split(/[/\\]/).pop()!,
    path,
    isDirectory,
    expanded: false,
    ...extra,
  });

  it("treeKey reads backslashes as slashes and drops trailing separators", () => {
    expect(treeKey("C:\\w\\src\\")).toBe("C:/w/src");
    expect(treeKey("/")).toBe("/");
    expect(treeKey("/w/a\\b")).not.toBe(treeKey("/w/a/b"));
    expect(treeKey("/w/a\\")).not.toBe(treeKey("/w/a"));
  });

  it("updateTreeNode finds a node at any depth, blind to separators", () => {
    const tree = [node("C:\\w\\src", true, { expanded: true, children: [node("C:\\w\\src\\lib", true)] })];
    const out = updateTreeNode(tree, "C:/w/src/lib", (n) => ({ ...n, expanded: true, children: [] }));
    expect(out[0].children![0]).toMatchObject({ expanded: true, children: [] });
    expect(tree[0].children![0].expanded).toBe(false);
  });

  it("mergeTreeChildren keeps expansion and children of nodes that stay", () => {
    const old = [node("/w/a", true, { expanded: true, children: [node("/w/a/x")] }), node("/w/gone")];
    const fresh = [node("/w/new"), node("/w/a", true)];
    expect(mergeTreeChildren(old, fresh)).toEqual([
      node("/w/new"),
      node("/w/a", true, { expanded: true, children: [node("/w/a/x")] }),
    ]);
  });

  it.each([
    ["/w/src", "/w/src", true],
    ["/w/src/", "/w/src/a.ts", true],
    ["C:\\w\\src", "C:\\w\\src\\a.ts", true],
    ["/w/src", "/w/srcx/a.ts", false],
    ["/w/src", "/w", false],
    // In a POSIX path a backslash belongs to the name: /w/src\a.ts is a file of /w.
    ["/w/src", "/w/src\\a.ts", false],
  ])("isPathWithin(%j, %j)", (folder, path, want) => {
    expect(isPathWithin(folder, path)).toBe(want);
  });
});

describe("mergeRecovered", () => {
  const kept = (path: string, text: string, workspace = "/w") => ({ workspace, path, text });
  it.each([
    {
      what: "an open tab takes the kept text and turns unsaved; its place and language stay",
      tabs: [makeTab("/w/a.ts", "a.ts", "disk"), makeTab("/w/b.md", "b.md", "b")],
      files: [kept("/w/a.ts", "typed")],
      want: [["/w/a.ts", "typed", true, "typescript"], ["/w/b.md", "b", false, "markdown"]],
      leftOver: [],
    },
    {
      what: "a file without a tab gets one at the end",
      tabs: [makeTab("/w/a.ts", "a.ts", "disk")],
      files: [kept("/w/new.md", "# new")],
      want: [["/w/a.ts", "disk", false, "typescript"], ["/w/new.md", "# new", true, "markdown"]],
      leftOver: [],
    },
    {
      what: "another workspace's text and a file too large to edit are left over",
      tabs: [makeTooLargeTab("/w/big.log", "big.log")],
      files: [kept("/v/a.ts", "elsewhere", "/v"), kept("/w/big.log", "x")],
      want: [["/w/big.log", "", false, "plaintext"]],
      leftOver: ["/v/a.ts", "/w/big.log"],
    },
  ])("$what", ({ tabs, files, want, leftOver }) => {
    const out = mergeRecovered(tabs, files, "/w");
    expect(out.tabs.map((t) => [t.path, t.contents, t.dirty, t.language])).toEqual(want);
    expect(out.leftOver).toEqual(leftOver);
    expect(out.recovered).toEqual(files.map((f) => f.path).filter((p) => !leftOver.includes(p)));
  });
});
