import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import { createFakeHost } from "./testing/fakeHost";
import { getUiMode, listenUiMode, loadUiMode, persistUiMode, resetUiModeForTests, setUiMode } from "./uiMode";

const FILE = "vantrel-settings.json";

beforeEach(() => resetUiModeForTests());
afterEach(() => setHostTransport(null));

describe("interface mode", () => {
  it.each([
    ["advanced", "advanced"],
    ["simple", "simple"],
    ["expert", "simple"],
    [3, "simple"],
    [undefined, "simple"],
  ])("a stored %j opens in %s", async (stored, expected) => {
    createFakeHost({ disk: { [FILE]: stored === undefined ? {} : { uiMode: stored } } });
    expect(await loadUiMode()).toBe(expected);
    expect(getUiMode()).toBe(expected);
  });

  it("does not let the stored mode override a choice made before it was read", async () => {
    createFakeHost({ disk: { [FILE]: { uiMode: "advanced" } } });
    setUiMode("simple"); // same as the current mode, still a choice
    expect(await loadUiMode()).toBe("simple");
  });

  it("keeps a choice made while the stored mode is being read", async () => {
    createFakeHost({ disk: { [FILE]: { uiMode: "simple" } } });
    const loading = loadUiMode();
    setUiMode("advanced");
    expect(await loading).toBe("advanced");
  });

  it("notifies on a change only, and writes the mode beside the settings", async () => {
    const host = createFakeHost({ disk: { [FILE]: { settings: { theme: "light" } } } });
    const listener = vi.fn();
    const stop = listenUiMode(listener);
    setUiMode("advanced");
    setUiMode("advanced");
    expect(listener).toHaveBeenCalledTimes(1);
    stop();
    await persistUiMode("advanced");
    expect(host.disk(FILE)).toEqual({ settings: { theme: "light" }, uiMode: "advanced" });
  });

  it("writes in the order asked, and a failed write neither stops the chain nor the mode", async () => {
    const host = createFakeHost();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("save");
    setUiMode("advanced");
    await persistUiMode("advanced");
    expect(error).toHaveBeenCalledWith("uiMode persist failed", expect.any(Error));
    expect(getUiMode()).toBe("advanced");
    host.heal("save");
    setUiMode("simple");
    setUiMode("advanced");
    await persistUiMode("advanced");
    expect(host.disk(FILE)).toEqual({ uiMode: "advanced" });
    const sets = host.calls("plugin:store|set").map((c) => (c.args as { value: unknown }).value);
    expect(sets).toEqual(["advanced", "advanced", "simple", "advanced", "advanced"]);
    error.mockRestore();
  });

  it("keeps the mode in memory when the file cannot be read", async () => {
    const host = createFakeHost();
    host.fail("load");
    expect(await loadUiMode()).toBe("simple");
  });
});
