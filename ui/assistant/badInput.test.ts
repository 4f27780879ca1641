// Whatever the brain sends, every call gets one JSON object back (or, when
// unreadable, no answer), nothing throws out of a listener, and the next
// call is served.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { emitSpawnCreated } from "../shell/events";
import { emptyRegistrySlots, handleToolCallPayload, runTool, type ToolContext } from "./actuator";
import { CORVIN_TOOLS, clearPendingConfirmation, gateToolCall, grantPendingConfirmation } from "./tools";
import { getTasks, registerTask, resetTaskRegistry, startTaskRegistry } from "./tasks";

const WRONG: unknown[] = ["12", "", "   ", true, false, 0, -1, 1.5, [], ["a"], {}, null, "x".repeat(10_000), "/a\u0000b", "\u001b[B\r"];

const noop = async () => ({ ok: false as const, error: "gh failed." });
const ctx: ToolContext = {
  listPrs: noop,
  prDetail: noop,
  createPr: noop,
  mergePr: noop,
  currentRepo: noop,
  createRepo: noop,
  ghAuthStatus: async () => ({ installed: true, loggedIn: false, account: null }),
  fetchGitHubStatus: async () => ({ connected: false, repo: null, branch: null, pr: null }),
  spawn: () => {},
  openWorkspace: () => {},
  dispatchCommand: () => {},
  getActiveWorkspace: () => ({ path: "/w", name: "w" }),
  getTasksSummary: () => "no active tasks",
  getTasksDetail: () => [],
  createFolder: async (slug) => "/docs/" + slug,
  folderExists: async () => true,
  folderIsEmpty: async () => true,
};

beforeEach(() => clearPendingConfirmation());
afterEach(() => {
  emptyRegistrySlots();
  setHostTransport(null);
});

describe("every tool's arguments in every wrong type", () => {
  const rows: [string, string, unknown][] = [];
  for (const t of CORVIN_TOOLS) {
    for (const key of [...Object.keys(t.inputSchema.properties), "unexpected"]) {
      for (const value of WRONG) rows.push([t.name, key, value]);
    }
  }
  it("answers one JSON object for each, with an error text or ok", async () => {
    for (const [name, key, value] of rows) {
      const args = { [key]: value };
      // Let a gated call through, so its handler meets the value too.
      gateToolCall({ id: "g", name, arguments: args });
      grantPendingConfirmation();
      const out = JSON.parse(await runTool({ id: "1", name, arguments: { ...args, confirm: true } }, ctx));
      expect(out !== null && typeof out === "object" && !Array.isArray(out), `${name} ${key}`).toBe(true);
      if ("error" in out) expect(typeof out.error, `${name} ${key}`).toBe("string");
      else expect("ok" in out || "activity" in out || "branch" in out, `${name} ${key}`).toBe(true);
    }
  });

  it.each([
    ["merge_pr", { number: "0x1A" }, '{"error":"merge_pr requires a number"}'],
    ["merge_pr", { number: "" }, '{"error":"merge_pr requires a number"}'],
    ["merge_pr", { number: null }, '{"error":"merge_pr requires a number"}'],
    ["merge_pr", { number: true }, '{"error":"merge_pr requires a number"}'],
    ["merge_pr", { number: [5] }, '{"error":"merge_pr requires a number"}'],
    ["open_pr", { number: "1e1" }, '{"error":"open_pr requires a number"}'],
  ])("a confirmed %s with %j never acts on a made-up number", async (name, args, expected) => {
    let merged = false;
    const watched = { ...ctx, mergePr: async () => ((merged = true), { ok: true as const }) };
    gateToolCall({ id: "g", name, arguments: args });
    grantPendingConfirmation();
    expect(await runTool({ id: "1", name, arguments: { ...args, confirm: true } }, watched)).toBe(expected);
    expect(merged).toBe(false);
  });
});

describe("payloads and events that do not fit", () => {
  it("odd payloads get no answer or an error, and the next call is served", async () => {
    const t = createFakeTransport();
    setHostTransport(t);
    const deep = "[".repeat(200_000) + "]".repeat(200_000);
    const payloads: unknown[] = [
      "not json",
      "null",
      "[]",
      '{"id":7,"name":"speak"}',
      '{"id":"a","name":null}',
      undefined,
      { id: "x" },
      `{"id":"deep","name":"merge_pr","arguments":{"number":${deep}}}`,
      `{"id":"big","name":"speak","arguments":{"text":"${"y".repeat(3_000_000)}"}}`,
    ];
    for (const p of payloads) await expect(handleToolCallPayload(p, ctx)).resolves.toBeUndefined();
    await handleToolCallPayload('{"id":"next","name":"speak","arguments":{"text":"ok"}}', ctx);
    const answered = t.calls.filter((c) => c.cmd === "corvin_tool_result").map((c) => c.args as { id: string; resultJson: string });
    expect(answered.at(-1)).toEqual({ id: "next", resultJson: '{"ok":true,"text":"ok"}' });
    for (const a of answered) expect(() => JSON.parse(a.resultJson)).not.toThrow();
    expect(answered.map((a) => a.id)).not.toContain(7);
  });

  it("receiver and spawn events missing their fields change nothing and throw nothing", async () => {
    resetTaskRegistry();
    const t = createFakeTransport();
    setHostTransport(t);
    const stop = await startTaskRegistry();
    registerTask("a", "A", "/w");
    emitSpawnCreated({ spawnTag: "a", tabId: "tab", sessionId: "s1", workspacePath: null });
    const before = getTasks();
    const error = vi.spyOn(console, "error");
    for (const event of ["otel:assistant", "otel:turn", "otel:question", "otel:notification", "otel:session_end"]) {
      for (const payload of [null, 3, "s1", [], {}, { sessionId: 5 }, { sessionId: null }]) t.emit(event, payload);
    }
    for (const detail of [{}, { spawnTag: "a" }, { spawnTag: 5, tabId: "t" }, "a", 0]) {
      window.dispatchEvent(new CustomEvent("vantrel:spawn-created", { detail }));
    }
    expect(getTasks()).toBe(before);
    // Fields of the wrong type where the session matches still make sound records.
    t.emit("otel:question", { sessionId: "s1", question: 5, options: "x" });
    expect(getTasks()[0].question).toEqual({ text: "", options: [] });
    t.emit("otel:assistant", { sessionId: "s1", text: { html: 1 } });
    expect(getTasks()[0]).toMatchObject({ status: "ready", narration: "" });
    expect(error).not.toHaveBeenCalled();
    error.mockRestore();
    stop();
  });
});
