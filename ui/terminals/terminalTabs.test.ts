import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import { setRecoveryAccount } from "../shell/recovery";
import { createFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import {
  clearTerminalTabs,
  readWorkspaceEntry,
  resetTerminalTabsStoreForTests,
  restoreTerminalTabs,
  saveTerminalTabs,
  TERMINAL_TABS_FILE,
  type WorkspaceTerminalTabs,
} from "./terminalTabs";

let host: FakeHost;
let error: ReturnType<typeof vi.spyOn>;

function start(byWorkspace?: unknown) {
  host = createFakeHost({ disk: byWorkspace === undefined ? {} : { [TERMINAL_TABS_FILE]: { byWorkspace } } });
}

beforeEach(() => {
  resetTerminalTabsStoreForTests();
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  setRecoveryAccount(null);
  setHostTransport(null);
  error.mockRestore();
});

const entry = (label: string): WorkspaceTerminalTabs => ({ tabs: [{ id: label, label }], activeId: label, counter: 2, layout: "tabs" });

describe("reading a stored entry", () => {
  const fresh = expect.stringMatching(/^[0-9a-f-]{36}$/);
  it.each([
    ["absent", undefined, null],
    ["not an object", "W", null],
    ["tabs not a list", { tabs: {} }, null],
    ["no tabs", { tabs: [] }, null],
    [
      "a good entry",
      { tabs: [{ id: "a", label: "Terminal 1", cwd: "/w/sub" }], activeId: "a", counter: 4, layout: "grid" },
      { tabs: [{ id: "a", label: "Terminal 1", cwd: "/w/sub" }], activeId: "a", counter: 4, layout: "grid" },
    ],
    [
      "tabs without id or label dropped, extra fields dropped",
      { tabs: [{ label: "x" }, { id: "", label: "y" }, { id: "b", label: 3 }, { id: "c", label: "C", command: "rm", cwd: 5 }, null] },
      { tabs: [{ id: "c", label: "C" }], activeId: "", counter: 1, layout: "tabs" },
    ],
    [
      "an id twice: the second gets a fresh one",
      { tabs: [{ id: "a", label: "A" }, { id: "a", label: "B" }], activeId: "a" },
      { tabs: [{ id: "a", label: "A" }, { id: fresh, label: "B" }], activeId: "a", counter: 1, layout: "tabs" },
    ],
    ["counter as text", { tabs: [{ id: "a", label: "A" }], counter: "4" }, expect.objectContaining({ counter: 1 })],
    ["negative counter", { tabs: [{ id: "a", label: "A" }], counter: -3 }, expect.objectContaining({ counter: 1 })],
    ["layout Grid", { tabs: [{ id: "a", label: "A" }], layout: "Grid" }, expect.objectContaining({ layout: "tabs" })],
    ["activeId not text", { tabs: [{ id: "a", label: "A" }], activeId: 7 }, expect.objectContaining({ activeId: "" })],
  ])("%s", (_name, stored, expected) => {
    expect(readWorkspaceEntry(stored)).toEqual(expected);
  });
});

describe("the store file", () => {
  it("restores one workspace's entry and keeps the others on save", async () => {
    start({ "/v": entry("v") });
    expect(await restoreTerminalTabs("/v")).toEqual(entry("v"));
    expect(await restoreTerminalTabs("/none")).toBeNull();
    await saveTerminalTabs("/w", entry("w"));
    expect(host.disk(TERMINAL_TABS_FILE)).toEqual({ byWorkspace: { "/v": entry("v"), "/w": entry("w") } });
    await clearTerminalTabs("/v");
    expect(host.disk(TERMINAL_TABS_FILE)).toEqual({ byWorkspace: { "/w": entry("w") } });
  });

  it("brings a workspace's tabs and their labels back only for the account that saved them", async () => {
    start({ "/old": entry("from before accounts were noted") });
    setRecoveryAccount("u1");
    await saveTerminalTabs("/w", entry("Add CSV export"));
    expect(host.disk(TERMINAL_TABS_FILE)).toEqual({ byWorkspace: { "/old": entry("from before accounts were noted"), "/w": { ...entry("Add CSV export"), account: "u1" } } });
    expect(await restoreTerminalTabs("/w")).toEqual(entry("Add CSV export"));
    expect(await restoreTerminalTabs("/old")).toEqual(entry("from before accounts were noted"));
    setRecoveryAccount("u2");
    expect(await restoreTerminalTabs("/w")).toBeNull();
  });

  it("replaces a byWorkspace that is not an object", async () => {
    start(["odd"]);
    expect(await restoreTerminalTabs("/w")).toBeNull();
    await saveTerminalTabs("", entry("e"));
    expect(host.disk(TERMINAL_TABS_FILE)).toEqual({ byWorkspace: { "": entry("e") } });
  });

  it("clears nothing (and saves nothing) for a path it does not have", async () => {
    start({ "/v": entry("v") });
    await clearTerminalTabs("/w");
    expect(host.calls("plugin:store|save")).toEqual([]);
  });

  it("runs saves and clears in the order asked, past a failed one", async () => {
    start({});
    const set = host.transport.invoke.bind(host.transport);
    let failed = false;
    host.transport.invoke = async (cmd, args) => {
      const value = (args as { value?: object }).value;
      if (cmd === "plugin:store|set" && value && "/b" in value && !failed) {
        failed = true;
        await set(cmd, args);
        throw new Error("disk full");
      }
      return set(cmd, args);
    };
    void saveTerminalTabs("/a", entry("a1"));
    void saveTerminalTabs("/b", entry("b"));
    void clearTerminalTabs("/a");
    const last = saveTerminalTabs("/a", entry("a2"));
    await last;
    expect(host.disk(TERMINAL_TABS_FILE)).toEqual({ byWorkspace: { "/b": entry("b"), "/a": entry("a2") } });
    expect(error).toHaveBeenCalledWith("[terminal-tabs] save failed:", expect.any(Error));
    const keys = host.transport.calls.filter((c) => c.cmd === "plugin:store|set").map((c) => Object.keys((c.args as { value: object }).value));
    // The failed save set "/b" in memory but never saved it; the clear after it still ran.
    expect(keys).toEqual([["/a"], ["/a", "/b"], ["/b"], ["/b", "/a"]]);
  });

  it("loads once; a failed first load makes every later call fail and log", async () => {
    start({ "/v": entry("v") });
    host.fail("load");
    expect(await restoreTerminalTabs("/v")).toBeNull();
    host.heal("load");
    expect(await restoreTerminalTabs("/v")).toBeNull();
    await saveTerminalTabs("/v", entry("x"));
    await clearTerminalTabs("/v");
    expect(host.calls("plugin:store|load")).toHaveLength(1);
    expect(error.mock.calls.map((c: unknown[]) => c[0])).toEqual([
      "[terminal-tabs] restore failed:",
      "[terminal-tabs] restore failed:",
      "[terminal-tabs] save failed:",
      "[terminal-tabs] clear failed:",
    ]);
    expect(host.disk(TERMINAL_TABS_FILE)).toEqual({ byWorkspace: { "/v": entry("v") } });
  });
});
