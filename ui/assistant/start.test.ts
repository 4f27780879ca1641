import { beforeEach, describe, expect, it, vi } from "vitest";

// Each case gets fresh modules: the first start happens once per page.
async function fresh(answer: (cmd: string) => unknown) {
  vi.resetModules();
  const host = await import("../host");
  const start = await import("./start");
  const brain = await import("./brain");
  const t = host.createFakeTransport((cmd) => {
    if (cmd === "plugin:store|load") throw new Error("no store");
    const answered = answer(cmd);
    if (answered !== undefined) return answered;
    if (cmd === "corvin_bridge_arm") return 1;
    if (cmd === "corvin_write_bridge_files") return "/run/mcp.json";
    return null;
  });
  host.setHostTransport(t);
  return { t, start, brain };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("the first start", () => {
  it.each([
    ["not-installed", "failed-not-installed", false],
    ["spawn failed", "crashed", true],
  ])("a brain start failing with %j: status %s, snag %s", async (failure, status, snag) => {
    const { start } = await fresh((cmd) => {
      if (cmd === "corvin_start") throw failure;
      return undefined;
    });
    expect(await start.startAssistant()).toEqual({ status, snag, activeWorkspacePath: null });
  });

  it("a failure before the process starts leaves the status idle and is a snag", async () => {
    const { start } = await fresh((cmd) => {
      if (cmd === "corvin_write_bridge_files") throw "disk full";
      return undefined;
    });
    expect(await start.startAssistant()).toMatchObject({ status: "idle", snag: true });
  });

  it("runs once per page however often it is asked", async () => {
    const { t, start, brain } = await fresh(() => undefined);
    const [a, b] = await Promise.all([start.startAssistant(), start.startAssistant()]);
    expect(a).toBe(b);
    expect(brain.corvinBrain.status).toBe("running");
    expect(t.calls.filter((c) => c.cmd === "corvin_start")).toHaveLength(1);
  });
});
