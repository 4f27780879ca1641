import { beforeEach, describe, expect, it } from "vitest";
import {
  getTerminalCounter,
  gridShape,
  gridColumns,
  newShellTab,
  normalizeSpawnSpec,
  resetTerminalCounterForTests,
  shownActiveId,
  tabFromSpawnSpec,
  tabsOf,
  TerminalPanelModel,
  type PanelDeps,
} from "./panelModel";
import type { WorkspaceTerminalTabs } from "./terminalTabs";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

function panel(options: { active?: string | null; stored?: Record<string, WorkspaceTerminalTabs>; shell?: string } = {}) {
  const saves: [string, WorkspaceTerminalTabs][] = [];
  const clears: string[] = [];
  const created: unknown[] = [];
  const restores: Record<string, Promise<WorkspaceTerminalTabs | null>> = {};
  const state = { active: options.active ?? null, shell: options.shell, typing: false };
  const deps: PanelDeps = {
    loadActiveWorkspacePath: async () => state.active,
    restore: (path) => restores[path] ?? Promise.resolve(options.stored?.[path] ?? null),
    save: async (path, entry) => void saves.push([path, structuredClone(entry)]),
    clear: async (path) => void clears.push(path),
    emitSpawnCreated: (c) => void created.push(c),
    shellCommand: () => state.shell,
    keyboardInTerminal: () => state.typing,
  };
  const model = new TerminalPanelModel(deps);
  const labels = (key = model.getState().current) => tabsOf(model.getState(), key).map((t) => t.label);
  const active = () => {
    const id = shownActiveId(model.getState());
    return model.getState().tabs.find((t) => t.id === id)?.label ?? null;
  };
  const idOf = (label: string) => model.getState().tabs.find((t) => t.label === label)!.id;
  return { model, saves, clears, created, restores, state, labels, active, idOf };
}

beforeEach(() => resetTerminalCounterForTests());

describe("tab records", () => {
  it.each([
    [{ command: "claude", label: "Review" }, "Review", 1],
    [{ command: "claude" }, "claude 1", 2],
    [{ command: "" }, "Terminal 1", 2],
  ])("spawn spec %j is labelled %s", (spec, label, counterAfter) => {
    expect(tabFromSpawnSpec(spec, "/w", "/w").label).toBe(label);
    expect(getTerminalCounter()).toBe(counterAfter);
  });

  it("makes shell tabs in the workspace folder, with no folder for the empty key", () => {
    expect(newShellTab("/w", "zsh")).toMatchObject({ label: "Terminal 1", cwd: "/w", command: "zsh", trace: false, source: "manual" });
    const none = newShellTab("", undefined);
    expect(none.label).toBe("Terminal 2");
    expect("cwd" in none || "command" in none).toBe(false);
  });

  it.each([
    ["not an object", "claude", null],
    ["an array", ["claude"], null],
    [
      "wrong field types taken as absent",
      { command: 5, args: ["a", 1], cwd: 3, trace: "true", source: "hacker", label: 7, spawnTag: "" },
      { command: "" },
    ],
    [
      "good fields kept",
      { command: "claude", args: ["-p"], cwd: "/w", trace: true, source: "mission", sourceId: "m", spawnTag: "s", label: "L" },
      { command: "claude", args: ["-p"], cwd: "/w", trace: true, source: "mission", sourceId: "m", spawnTag: "s", label: "L" },
    ],
  ])("spawn request %s", (_name, value, expected) => {
    expect(normalizeSpawnSpec(value)).toEqual(expected);
  });

  it.each([
    [0, 1],
    [1, 1],
    [2, 2],
    [4, 2],
    [5, 3],
    [9, 3],
    [12, 3],
  ])("%i tabs make %i grid columns", (n, columns) => {
    expect(gridColumns(n)).toBe(columns);
  });

  // 13 px type: a readable cell is about 250 px wide and 110 px high.
  it.each([
    ["six in a wide pane: three columns", { width: 1200, height: 700 }, 6, 3, true],
    ["six in 570 px: two columns of three rows", { width: 570, height: 460 }, 6, 2, true],
    ["six in 450 px (15 columns in three): one column, rows too short", { width: 450, height: 400 }, 6, 1, false],
    ["four in 480 px: one column, four rows", { width: 480, height: 500 }, 4, 1, true],
    ["twelve in a wide pane, rows too short", { width: 1200, height: 400 }, 12, 3, false],
    ["one in any pane", { width: 100, height: 50 }, 1, 1, true],
    ["not measured yet", null, 6, 3, true],
  ] as const)("%s", (_what, size, n, columns, fits) => {
    expect(gridShape(size, n, 13)).toEqual({ columns, fits });
  });
});

describe("mount and workspaces", () => {
  it("first start in W: one Terminal 1 in W, tabs layout, saved once ready", async () => {
    const p = panel({ active: "/w", shell: "bash" });
    await p.model.mount();
    const s = p.model.getState();
    expect(s.current).toBe("/w");
    expect(s.ready).toBe(true);
    expect(s.layout).toBe("tabs");
    expect(s.tabs).toEqual([expect.objectContaining({ label: "Terminal 1", cwd: "/w", command: "bash", workspaceKey: "/w" })]);
    // Nothing is saved before the ready flag; the ready flag saves the entry.
    expect(p.saves).toEqual([["/w", { tabs: [{ id: s.tabs[0]!.id, label: "Terminal 1", cwd: "/w" }], activeId: s.tabs[0]!.id, counter: 2, layout: "tabs" }]]);
  });

  it("makes a workspace's new tabs and the switch to it one change, so its shown cell never starts hidden", async () => {
    const p = panel({ active: "/w" });
    const seen: [number, string][] = [];
    p.model.subscribe(() => seen.push([tabsOf(p.model.getState(), "/w").length, p.model.getState().current]));
    await p.model.mount();
    expect(seen).toEqual([
      [1, "/w"],
      [1, "/w"],
    ]);
  });

  it("restores ids, labels, folders, active tab and layout, and raises the counter", async () => {
    const stored: WorkspaceTerminalTabs = {
      tabs: [
        { id: "a", label: "Terminal 1", cwd: "/w/sub" },
        { id: "b", label: "Build" },
      ],
      activeId: "b",
      counter: 4,
      layout: "grid",
    };
    const p = panel({ active: "/w", stored: { "/w": stored } });
    await p.model.mount();
    const s = p.model.getState();
    expect(s.tabs.map((t) => [t.id, t.label, t.cwd, t.command, t.trace])).toEqual([
      ["a", "Terminal 1", "/w/sub", undefined, false],
      ["b", "Build", "/w", undefined, false],
    ]);
    expect(p.active()).toBe("Build");
    expect(s.layout).toBe("grid");
    p.model.addShellTab();
    expect(p.labels()).toEqual(["Terminal 1", "Build", "Terminal 4"]);
  });

  it.each([
    ["an unknown activeId falls back to the first tab", { tabs: [{ id: "a", label: "A" }, { id: "b", label: "B" }], activeId: "zz", counter: 1, layout: "tabs" as const }, ["A", "B"], "A"],
    ["tabs that all lack an id restore nothing, counter unused", { tabs: [], activeId: "", counter: 9, layout: "grid" as const }, ["Terminal 1"], "Terminal 1"],
  ])("%s", async (_name, stored, labels, active) => {
    const p = panel({ active: "/w", stored: { "/w": stored } });
    await p.model.mount();
    expect(p.labels()).toEqual(labels);
    expect(p.active()).toBe(active);
  });

  it("gives a restored id already used by another workspace a fresh one", async () => {
    const p = panel({ active: "/w", stored: { "/w": { tabs: [{ id: "x", label: "A" }], activeId: "x", counter: 1, layout: "tabs" }, "/v": { tabs: [{ id: "x", label: "B" }], activeId: "x", counter: 1, layout: "tabs" } } });
    await p.model.mount();
    await p.model.switchWorkspace("/v");
    const ids = p.model.getState().tabs.map((t) => t.id);
    expect(new Set(ids).size).toBe(2);
    expect(p.active()).toBe("B");
  });

  it("keeps W's tabs through W → V → W and restores each workspace once", async () => {
    const p = panel({ active: "/w" });
    await p.model.mount();
    const wTabs = tabsOf(p.model.getState(), "/w");
    p.model.onWorkspaceChanged("/v");
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(p.model.getState().current).toBe("/v");
    expect(p.labels()).toEqual(["Terminal 2"]);
    p.model.onWorkspaceChanged("/w");
    await new Promise((r) => setTimeout(r, 0));
    expect(tabsOf(p.model.getState(), "/w")).toEqual(wTabs);
  });

  it("lets the latest switch win over an earlier one that finishes later", async () => {
    const p = panel({ active: null });
    await p.model.mount();
    const slow = deferred<WorkspaceTerminalTabs | null>();
    p.restores["/slow"] = slow.promise;
    const first = p.model.switchWorkspace("/slow");
    await p.model.switchWorkspace("/fast");
    slow.resolve(null);
    await first;
    expect(p.model.getState().current).toBe("/fast");
    // The slow workspace still got its tab for when it is shown.
    expect(tabsOf(p.model.getState(), "/slow")).toHaveLength(1);
  });

  it("closing W drops its tabs and its entry; W opened again gets one new shell tab", async () => {
    const p = panel({ active: "/w" });
    await p.model.mount();
    p.model.addShellTab();
    const savesBefore = p.saves.length;
    p.model.dropWorkspaceTabs("/w");
    expect(p.clears).toEqual(["/w"]);
    expect(tabsOf(p.model.getState(), "/w")).toEqual([]);
    // The closed workspace is still current until the editor moves on: its entry is not written back.
    expect(p.saves.length).toBe(savesBefore);
    await p.model.switchWorkspace("");
    await p.model.switchWorkspace("/w");
    expect(p.labels()).toEqual(["Terminal 3"]);
  });

  it("ignores the close of the empty key", async () => {
    const p = panel({ active: null });
    await p.model.mount();
    await p.model.spawnTab({ command: "claude" });
    p.model.dropWorkspaceTabs("");
    expect(p.clears).toEqual([]);
    expect(p.labels("")).toEqual(["claude 1"]);
  });
});

describe("layouts", () => {
  it.each([
    ["4 with a spawn", { terminals: 4, spawn: { command: "claude", label: "Plan" } }, ["Plan", "Terminal 1", "Terminal 2", "Terminal 3"], "grid"],
    ["0", { terminals: 0, spawn: null }, ["Terminal 1"], "tabs"],
    ["not a number", { terminals: "3" }, ["Terminal 1"], "tabs"],
    ["2.7", { terminals: 2.7 }, ["Terminal 1", "Terminal 2"], "grid"],
    ["negative", { terminals: -2 }, ["Terminal 1"], "tabs"],
  ])("terminals %s", async (_name, layout, labels, mode) => {
    const p = panel({ active: null });
    await p.model.mount();
    p.model.applyWorkspaceLayout("/n", layout);
    const s = p.model.getState();
    expect(s.current).toBe("/n");
    expect(p.labels()).toEqual(labels);
    expect(s.layout).toBe(mode);
    expect(p.active()).toBe(labels[0]);
    expect(p.created).toEqual([]);
  });

  it("replaces the workspace's tabs and is never overridden by its stored entry", async () => {
    const p = panel({ active: null, stored: { "/n": { tabs: [{ id: "old", label: "Old" }], activeId: "old", counter: 1, layout: "tabs" } } });
    await p.model.mount();
    p.model.applyWorkspaceLayout("/n", { terminals: 2, spawn: { command: "claude", cwd: "/n/wt" } });
    await p.model.switchWorkspace("/n");
    expect(p.labels()).toEqual(["claude 1", "Terminal 2"]);
    expect(p.model.getState().tabs[0]!.cwd).toBe("/n/wt");
  });
});

describe("tabs in a workspace", () => {
  async function abc() {
    const p = panel({ active: "/w" });
    await p.model.mount();
    p.model.addShellTab();
    p.model.addShellTab();
    return p;
  }

  it.each([
    ["the active middle tab activates the next", "Terminal 2", "Terminal 2", ["Terminal 1", "Terminal 3"], "Terminal 3"],
    ["the active last tab activates the one before", "Terminal 3", "Terminal 3", ["Terminal 1", "Terminal 2"], "Terminal 2"],
    ["an inactive tab leaves the active one", "Terminal 3", "Terminal 1", ["Terminal 2", "Terminal 3"], "Terminal 3"],
  ])("closing %s", async (_name, activeLabel, closed, labels, after) => {
    const p = await abc();
    p.model.selectTab(p.idOf(activeLabel));
    p.model.closeTab(p.idOf(closed));
    expect(p.labels()).toEqual(labels);
    expect(p.active()).toBe(after);
  });

  it("closing the only tab leaves none and the empty state", async () => {
    const p = panel({ active: "/w" });
    await p.model.mount();
    p.model.closeTab(p.idOf("Terminal 1"));
    expect(shownActiveId(p.model.getState())).toBeNull();
    expect(p.saves.at(-1)![1]).toEqual({ tabs: [], activeId: "", counter: 2, layout: "tabs" });
  });

  it.each([
    ["to the right lands after the target", "Terminal 1", "Terminal 2", ["Terminal 2", "Terminal 1", "Terminal 3"]],
    ["to the left lands before the target", "Terminal 3", "Terminal 2", ["Terminal 1", "Terminal 3", "Terminal 2"]],
    ["onto itself changes nothing", "Terminal 2", "Terminal 2", ["Terminal 1", "Terminal 2", "Terminal 3"]],
  ])("dragging %s", async (_name, dragged, target, labels) => {
    const p = await abc();
    p.model.reorderTabs(p.idOf(dragged), p.idOf(target));
    expect(p.labels()).toEqual(labels);
  });

  it("closes the active tab only while the terminal pane is active", async () => {
    const p = await abc();
    p.model.closeActive("editor");
    p.model.closeActive(null);
    expect(p.labels()).toHaveLength(3);
    p.model.closeActive("terminal");
    expect(p.labels()).toEqual(["Terminal 1", "Terminal 2"]);
  });

  it("opens no shell tab without a workspace", async () => {
    const p = panel({ active: null });
    await p.model.mount();
    p.model.addShellTab();
    expect(p.model.getState().tabs).toEqual([]);
    expect(p.saves).toEqual([["", { tabs: [], activeId: "", counter: 1, layout: "tabs" }]]);
  });

  it("saves the current entry on every change, in order", async () => {
    const p = await abc();
    p.model.toggleLayout();
    p.model.selectTab(p.idOf("Terminal 1"));
    const entries = p.saves.map(([path, e]) => [path, e.tabs.length, e.layout, e.activeId]);
    const [t1, t2, t3] = ["Terminal 1", "Terminal 2", "Terminal 3"].map(p.idOf);
    expect(entries).toEqual([
      ["/w", 1, "tabs", t1],
      ["/w", 2, "tabs", t2],
      ["/w", 3, "tabs", t3],
      ["/w", 3, "grid", t3],
      ["/w", 3, "grid", t1],
    ]);
    expect(p.saves.at(-1)![1].counter).toBe(4);
  });
});

describe("spawn requests", () => {
  it.each([
    ["the request's folder", { command: "claude", cwd: "/x" }, "/stored", "/x"],
    ["else the stored active workspace", { command: "claude" }, "/stored", "/stored"],
    ["else the current key", { command: "claude" }, null, "/w"],
  ])("works in %s and joins the current workspace", async (_name, spec, stored, folder) => {
    const p = panel({ active: "/w" });
    await p.model.mount();
    p.state.active = stored;
    const tab = await p.model.spawnTab({ ...spec, spawnTag: "tag", trace: true, source: "mission", sourceId: "m1" });
    expect(tab).toMatchObject({ workspaceKey: "/w", cwd: folder, trace: true, source: "mission", sourceId: "m1", spawnTag: "tag" });
    expect(p.active()).toBe("claude 2");
    expect(p.created).toEqual([{ spawnTag: "tag", tabId: tab!.id, sessionId: null, workspacePath: folder }]);
  });

  it("opens a tab under the empty key when no workspace is open", async () => {
    const p = panel({ active: null });
    await p.model.mount();
    const tab = await p.model.spawnTab({ command: "claude", spawnTag: "t" });
    expect(tab).toMatchObject({ workspaceKey: "", label: "claude 1" });
    expect(tab!.cwd).toBeUndefined();
    expect(p.created).toEqual([{ spawnTag: "t", tabId: tab!.id, sessionId: null, workspacePath: null }]);
    expect(p.saves.at(-1)![0]).toBe("");
  });

  // The keyboard in a terminal of the panel: a tab that opens by itself goes
  // beside it, marked new, and the typed-in tab stays shown.
  it.each([
    ["typing, a request by itself: beside, new, not shown", true, false, ["Terminal 1", "claude 3", "Terminal 2"], "Terminal 1", ["claude 3"]],
    ["typing, the user's own act: shown", true, true, ["Terminal 1", "Terminal 2", "claude 3"], "claude 3", []],
    ["not typing: shown, at the end", false, false, ["Terminal 1", "Terminal 2", "claude 3"], "claude 3", []],
  ])("%s", async (_name, typing, userAct, labels, active, unseen) => {
    const p = panel({ active: "/w" });
    await p.model.mount();
    p.model.addShellTab();
    p.model.selectTab(p.idOf("Terminal 1"));
    p.state.typing = typing;
    await p.model.spawnTab({ command: "claude" }, userAct);
    expect(p.labels()).toEqual(labels);
    expect(p.active()).toBe(active);
    const label = (id: string) => p.model.getState().tabs.find((t) => t.id === id)!.label;
    expect(p.model.getState().unseen.map(label)).toEqual(unseen);
    // The stored entry keeps the tab the user types in as the active one.
    expect(p.saves.at(-1)![1].activeId).toBe(p.idOf(active));
  });

  it("a new tab stops being new once shown, or when it goes", async () => {
    const p = panel({ active: "/w" });
    await p.model.mount();
    p.state.typing = true;
    await p.model.spawnTab({ command: "claude", label: "A" });
    await p.model.spawnTab({ command: "claude", label: "B" });
    expect(p.labels()).toEqual(["Terminal 1", "B", "A"]);
    expect(p.model.getState().unseen).toEqual([p.idOf("A"), p.idOf("B")]);
    p.model.selectTab(p.idOf("A"));
    expect(p.model.getState().unseen).toEqual([p.idOf("B")]);
    p.model.closeTab(p.idOf("B"));
    expect(p.model.getState().unseen).toEqual([]);
  });

  it("opens nothing for a request that is not an object", async () => {
    const p = panel({ active: "/w" });
    await p.model.mount();
    expect(await p.model.spawnTab("claude")).toBeNull();
    expect(await p.model.spawnTab(null)).toBeNull();
    expect(p.labels()).toEqual(["Terminal 1"]);
  });
});
