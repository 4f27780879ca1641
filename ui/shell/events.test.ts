import { afterEach, describe, expect, it, vi } from "vitest";
import {
  dispatchCommand,
  emitSpawnCreated,
  emitTaskControlResult,
  emitWorkspaceChanged,
  emitWorkspaceClosed,
  emitWorkspaceLayout,
  EVENT_SPAWN_CREATED,
  EVENT_SPAWN_TERMINAL,
  EVENT_TASK_CONTROL,
  EVENT_TASK_CONTROL_RESULT,
  EVENT_WORKSPACE_LAYOUT,
  onCommand,
  onOpenWorkspace,
  onSpawnCreated,
  onSpawnTerminal,
  onTaskControl,
  onWorkspaceChanged,
  onWorkspaceClosed,
  onWorkspaceLayout,
  openWorkspace,
  readPrDetail,
  readSpawnDragData,
  requestTaskControl,
  spawnTerminal,
  TASK_CONTROL_TIMEOUT_MS,
  type TaskControlRequest,
  type Unsubscribe,
} from "./events";

afterEach(() => {
  vi.useRealTimers();
});

const raw = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

describe("page events", () => {
  const spec = { command: "claude", args: ["-p"], trace: true, source: "agent" as const, spawnTag: "t-1" };
  const created = { spawnTag: "t-1", tabId: "tab-1", sessionId: null, workspacePath: "/w" };
  const layout = { terminals: 2, spawn: spec };

  // name, send, listen, what the send carries, what the handler should get, whether an empty event is ignored
  const cases: {
    name: string;
    send: () => void;
    listen: (h: (...a: unknown[]) => void) => Unsubscribe;
    expected: unknown[];
    event: string;
    ignoresEmpty: boolean;
  }[] = [
    { name: "spawn-terminal", send: () => spawnTerminal(spec), listen: onSpawnTerminal, expected: [spec], event: EVENT_SPAWN_TERMINAL, ignoresEmpty: true },
    { name: "spawn-created", send: () => emitSpawnCreated(created), listen: onSpawnCreated, expected: [created], event: EVENT_SPAWN_CREATED, ignoresEmpty: true },
    {
      name: "task-control",
      send: () => raw(EVENT_TASK_CONTROL, { id: "r", tabId: "tab-1", action: "stop" }),
      listen: onTaskControl,
      expected: [{ id: "r", tabId: "tab-1", action: "stop" }],
      event: EVENT_TASK_CONTROL,
      ignoresEmpty: true,
    },
    { name: "workspace-open", send: () => openWorkspace("C:\\work\\a"), listen: onOpenWorkspace, expected: ["C:\\work\\a"], event: "vantrel:workspace-open", ignoresEmpty: false },
    {
      name: "workspace-changed",
      send: () => emitWorkspaceChanged({ path: null, name: null }),
      listen: onWorkspaceChanged,
      expected: [{ path: null, name: null }],
      event: "vantrel:workspace-changed",
      ignoresEmpty: false,
    },
    {
      name: "workspace-layout",
      send: () => emitWorkspaceLayout("/w", layout),
      listen: onWorkspaceLayout,
      expected: ["/w", layout],
      event: EVENT_WORKSPACE_LAYOUT,
      ignoresEmpty: true,
    },
    { name: "workspace-closed", send: () => emitWorkspaceClosed("/w"), listen: onWorkspaceClosed, expected: ["/w"], event: "vantrel:workspace-closed", ignoresEmpty: false },
  ];

  it.each(cases)("$name reaches its listener synchronously and stops when asked", ({ send, listen, expected }) => {
    const got: unknown[][] = [];
    const stop = listen((...a) => got.push(a));
    send();
    expect(got).toEqual([expected]);
    stop();
    send();
    expect(got).toHaveLength(1);
  });

  it.each(cases)("$name with no detail: ignored=$ignoresEmpty", ({ listen, event, ignoresEmpty }) => {
    const handler = vi.fn();
    const stop = listen(handler);
    raw(event);
    stop();
    expect(handler).toHaveBeenCalledTimes(ignoresEmpty ? 0 : 1);
  });

  it("runs listeners in the order they were added, before the send returns", () => {
    const order: string[] = [];
    const stops = [onSpawnTerminal(() => order.push("a")), onSpawnTerminal(() => order.push("b"))];
    spawnTerminal({ command: "gh" });
    order.push("after");
    stops.forEach((s) => s());
    expect(order).toEqual(["a", "b", "after"]);
  });

  it("loses an event sent while nobody listens", () => {
    spawnTerminal({ command: "gh" });
    const handler = vi.fn();
    const stop = onSpawnTerminal(handler);
    stop();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("command bus", () => {
  it("hands a listener only the messages of its own id, with the detail", () => {
    const newTerminal = vi.fn();
    const prDetail = vi.fn();
    const stops = [onCommand("terminal.new", newTerminal), onCommand("github.openPrDetail", prDetail)];
    dispatchCommand("github.openPrDetail", { prNumber: 7, prTitle: "Fix" });
    dispatchCommand("terminal.new");
    stops.forEach((s) => s());
    expect(newTerminal).toHaveBeenCalledTimes(1);
    expect(newTerminal).toHaveBeenCalledWith(undefined);
    expect(prDetail).toHaveBeenCalledWith({ prNumber: 7, prTitle: "Fix" });
  });

  it("stops at once and ignores a second stop", () => {
    const handler = vi.fn();
    const stop = onCommand("terminal.new", handler);
    stop();
    stop();
    dispatchCommand("terminal.new");
    expect(handler).not.toHaveBeenCalled();
  });

  it("ignores a bus event without a message", () => {
    const handler = vi.fn();
    const stop = onCommand("terminal.new", handler);
    raw("vantrel:command");
    stop();
    expect(handler).not.toHaveBeenCalled();
  });

  it.each([
    [{ prNumber: 12, prTitle: "T" }, { prNumber: 12, prTitle: "T" }],
    [{ prNumber: 12 }, { prNumber: 12 }],
    [{ prNumber: "12" }, null],
    [{ prTitle: "T" }, null],
    [{ prNumber: Number.NaN }, null],
    [undefined, null],
    [12, null],
  ])("openPrDetail detail %j reads as %j", (detail, expected) => {
    expect(readPrDetail(detail)).toEqual(expected);
  });
});

describe("spawn drag data", () => {
  it.each([
    ['{"command":"claude","source":"skill","injectText":"/review"}', { command: "claude", source: "skill", injectText: "/review" }],
    ["not json", null],
    ["[1,2]", null],
    ["null", null],
    ['"claude"', null],
  ])("%s", (text, expected) => {
    expect(readSpawnDragData(text)).toEqual(expected);
  });
});

describe("requestTaskControl", () => {
  // A terminal cell that owns one tab and answers like the real one.
  function cell(tabId: string, answer: (r: TaskControlRequest) => { ok: boolean; error?: string }, delay = 0): Unsubscribe {
    return onTaskControl((r) => {
      if (r.tabId !== tabId) return;
      const reply = () => emitTaskControlResult({ id: r.id, ...answer(r) });
      if (delay) setTimeout(reply, delay);
      else reply();
    });
  }

  it("resolves with an answer given inside the send", async () => {
    const stop = cell("tab-1", () => ({ ok: true }));
    await expect(requestTaskControl({ tabId: "tab-1", action: "stop" })).resolves.toEqual({ ok: true });
    stop();
  });

  it("carries the text and hands back the cell's error", async () => {
    const seen: TaskControlRequest[] = [];
    const stop = cell("tab-1", (r) => {
      seen.push(r);
      return { ok: false, error: "this task's terminal isn't running" };
    });
    const answer = await requestTaskControl({ tabId: "tab-1", action: "write", text: "yes\r" });
    stop();
    expect(answer).toEqual({ ok: false, error: "this task's terminal isn't running" });
    expect(seen[0]).toMatchObject({ tabId: "tab-1", action: "write", text: "yes\r" });
    expect(seen[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("times out after 4000 ms with the fixed text and ignores a late answer", async () => {
    vi.useFakeTimers();
    let request: TaskControlRequest | null = null;
    const stop = onTaskControl((r) => (request = r));
    const settled = vi.fn();
    void requestTaskControl({ tabId: "nobody", action: "stop" }).then(settled);
    await vi.advanceTimersByTimeAsync(TASK_CONTROL_TIMEOUT_MS - 1);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toHaveBeenCalledWith({ ok: false, error: "no terminal is bound to this task" });
    emitTaskControlResult({ id: request!.id, ok: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toHaveBeenCalledTimes(1);
    stop();
  });

  it("keeps two requests to one tab apart, each with its own answer", async () => {
    vi.useFakeTimers();
    let n = 0;
    const stop = cell("tab-1", (r) => (r.text === "first" ? { ok: true } : { ok: false, error: `second ${++n}` }), 10);
    const first = requestTaskControl({ tabId: "tab-1", action: "write", text: "first" });
    const second = requestTaskControl({ tabId: "tab-1", action: "write", text: "second" });
    await vi.advanceTimersByTimeAsync(10);
    await expect(first).resolves.toEqual({ ok: true });
    await expect(second).resolves.toEqual({ ok: false, error: "second 1" });
    stop();
  });

  it("ignores results without a detail or with another id, and stops listening once settled", async () => {
    vi.useFakeTimers();
    const add = vi.spyOn(window, "addEventListener");
    const remove = vi.spyOn(window, "removeEventListener");
    let request: TaskControlRequest | null = null;
    const stop = onTaskControl((r) => (request = r));
    const settled = vi.fn();
    void requestTaskControl({ tabId: "tab-1", action: "stop" }).then(settled);
    raw(EVENT_TASK_CONTROL_RESULT);
    emitTaskControlResult({ id: "someone-else", ok: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).not.toHaveBeenCalled();
    emitTaskControlResult({ id: request!.id, ok: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toHaveBeenCalledWith({ ok: true });
    const listener = add.mock.calls.find((c) => c[0] === EVENT_TASK_CONTROL_RESULT)![1];
    expect(remove).toHaveBeenCalledWith(EVENT_TASK_CONTROL_RESULT, listener);
    expect(vi.getTimerCount()).toBe(0);
    stop();
    add.mockRestore();
    remove.mockRestore();
  });
});
