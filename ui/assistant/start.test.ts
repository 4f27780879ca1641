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

describe("a signed-in life", () => {
  it("sign-out stops the brain, the actuator and the registry and drops the conversation; the next sign-in starts afresh", async () => {
    const { t, brain } = await fresh(() => undefined);
    const page = await import("./page");
    const tasks = await import("./tasks");
    const confirmation = await import("./confirmation");
    const tools = await import("./tools");
    const listening = (event: string) =>
      t.calls.filter((c) => c.cmd === "plugin:event|listen" && (c.args as { event: string }).event === event).length -
      t.calls.filter((c) => c.cmd === "plugin:event|unlisten" && (c.args as { event: string }).event === event).length;

    const first = page.pageConversation();
    await first.show();
    expect(brain.corvinBrain.status).toBe("running");
    first.onBrainEvent({ kind: "reply", text: "Hello, first user." });
    tasks.registerTask("t1", "First user's task", "/w");
    tools.gateToolCall({ id: "1", name: "merge_pr", arguments: { number: 9 } });
    expect(tools.hasPendingConfirmation()).toBe(true);
    confirmation.showConfirmation("Merge PR #9");
    expect(listening("corvin:tool-call")).toBe(1);

    page.endAssistantSession();
    const since = t.calls.findLastIndex((c) => c.cmd === "corvin_start");
    expect(t.calls.slice(since).some((c) => c.cmd === "corvin_stop")).toBe(true);
    expect(brain.corvinBrain.status).toBe("idle");
    expect(tasks.getTasks()).toEqual([]);
    expect(confirmation.getConfirmationSummary()).toBeNull();
    expect(tools.hasPendingConfirmation()).toBe(false);
    await vi.waitFor(() => expect(listening("corvin:tool-call")).toBe(0));
    expect(listening("corvin:line")).toBe(0);
    expect(listening("otel:assistant")).toBe(0);
    // The old conversation hears nothing more.
    first.onBrainEvent({ kind: "reply", text: "late line" });
    expect(first.getState().caption).toBe("Hello, first user.");

    const second = page.pageConversation();
    expect(second).not.toBe(first);
    expect(second.getState().caption).toBe("What are we building?");
    await second.show();
    expect(brain.corvinBrain.status).toBe("running");
    expect(t.calls.filter((c) => c.cmd === "corvin_start")).toHaveLength(2);
    expect(listening("corvin:tool-call")).toBe(1);
    expect(listening("corvin:line")).toBe(1);
  });
});
