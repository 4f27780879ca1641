import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EVENT_WORKSPACE_LAYOUT, EVENT_WORKSPACE_OPEN } from "./events";
import { launchPreset, loadPresets, PRESETS_FILE, removePreset, savePreset, type LaunchPreset } from "./presets";
import { createFakeHost, type FakeHost } from "./testing/fakeHost";

const p = (id: string, extra: Partial<LaunchPreset> = {}): LaunchPreset => ({
  id,
  name: `n${id}`,
  path: `/w/${id}`,
  terminals: 2,
  agentId: null,
  ...extra,
});

let host: FakeHost;
const withStored = (presets: unknown) => {
  host = createFakeHost({ disk: { [PRESETS_FILE]: { presets } } });
};
beforeEach(() => {
  host = createFakeHost();
});
afterEach(() => vi.restoreAllMocks());

describe("loadPresets", () => {
  it.each([
    ["not a list", { a: 1 }, []],
    ["null", null, []],
    [
      "wrong types dropped, agentId null unless text, extra fields gone",
      [
        { id: "1", name: "a", path: "/a", terminals: "4" },
        { id: 2, name: "a", path: "/a", terminals: 1 },
        { id: "3", name: "c", path: "/c", terminals: 3, extra: true },
        { id: "4", name: "d", path: "/d", terminals: 1, agentId: 7 },
        { id: "5", name: "e", path: "/e", terminals: 1, agentId: "ag" },
        "junk",
        null,
      ],
      [
        { id: "3", name: "c", path: "/c", terminals: 3, agentId: null },
        { id: "4", name: "d", path: "/d", terminals: 1, agentId: null },
        { id: "5", name: "e", path: "/e", terminals: 1, agentId: "ag" },
      ],
    ],
    ["more than 12 terminals read as 12", [p("a", { terminals: 40 })], [p("a", { terminals: 12 })]],
    ["a repeated id keeps its first entry", [p("a", { name: "first" }), p("a", { name: "second" })], [p("a", { name: "first" })]],
    ["two presets may share a name", [p("a", { name: "x" }), p("b", { name: "x" })], [p("a", { name: "x" }), p("b", { name: "x" })]],
  ])("%s", async (_what, stored, expected) => {
    withStored(stored);
    expect(await loadPresets()).toEqual(expected);
  });

  it("an unreadable store gives the empty list", async () => {
    host.fail("load");
    expect(await loadPresets()).toEqual([]);
  });
});

describe("savePreset and removePreset", () => {
  it("a replaced preset moves to the end; the file holds the list", async () => {
    withStored([p("a"), p("b"), p("c")]);
    const list = await savePreset(p("a", { name: "renamed" }));
    expect(list.map((x) => x.id)).toEqual(["b", "c", "a"]);
    expect(host.disk(PRESETS_FILE)?.presets).toEqual(list);
    expect((await removePreset("c")).map((x) => x.id)).toEqual(["b", "a"]);
    expect((host.disk(PRESETS_FILE)?.presets as LaunchPreset[]).map((x) => x.id)).toEqual(["b", "a"]);
  });

  it("a failed write is logged and the new list returned all the same", async () => {
    withStored([p("a")]);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("save");
    expect((await savePreset(p("b"))).map((x) => x.id)).toEqual(["a", "b"]);
    expect(error).toHaveBeenCalledWith("[presets] savePreset failed:", expect.any(Error));
    expect((await removePreset("a")).map((x) => x.id)).toEqual(["b"]);
    expect(error).toHaveBeenCalledWith("[presets] removePreset failed:", expect.any(Error));
    expect(host.disk(PRESETS_FILE)?.presets).toEqual([p("a")]); // nothing stored is lost
  });

  it("opens one handle for the page", async () => {
    await loadPresets();
    await savePreset(p("a"));
    await removePreset("a");
    expect(host.calls("plugin:store|load")).toHaveLength(1);
  });
});

describe("launchPreset", () => {
  const events: [string, unknown][] = [];
  const record = (e: Event) => events.push([e.type, (e as CustomEvent).detail]);
  beforeEach(() => {
    events.length = 0;
    window.addEventListener(EVENT_WORKSPACE_LAYOUT, record);
    window.addEventListener(EVENT_WORKSPACE_OPEN, record);
  });
  afterEach(() => {
    window.removeEventListener(EVENT_WORKSPACE_LAYOUT, record);
    window.removeEventListener(EVENT_WORKSPACE_OPEN, record);
  });
  const spec = (agent: { id: string }, cwd: string) => ({ command: "claude", cwd, label: agent.id });

  it("sends the layout with the agent's spawn request, then the open", () => {
    launchPreset(p("a", { agentId: "ag", terminals: 3 }), [{ id: "other" }, { id: "ag" }], spec);
    expect(events).toEqual([
      [EVENT_WORKSPACE_LAYOUT, { path: "/w/a", layout: { terminals: 3, spawn: { command: "claude", cwd: "/w/a", label: "ag" } } }],
      [EVENT_WORKSPACE_OPEN, "/w/a"],
    ]);
  });

  it.each([
    ["no agent", null],
    ["an agent no longer in the list", "gone"],
  ])("%s means plain shells", (_what, agentId) => {
    launchPreset(p("a", { agentId }), [{ id: "ag" }], spec);
    expect(events[0]).toEqual([EVENT_WORKSPACE_LAYOUT, { path: "/w/a", layout: { terminals: 2, spawn: null } }]);
  });
});
