import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { emitSpawnCreated, emitTaskControlResult, onTaskControl, type TaskControlRequest } from "../shell/events";
import { registrySlots } from "./actuator";
import {
  answerTaskQuestion,
  applyTaskChange,
  controlTask,
  dismissOwnerAction,
  getTasks,
  onTasksChange,
  registerTask,
  resetTaskRegistry,
  sanitizeTypedText,
  setOnTaskTransition,
  setOwnerActions,
  startTaskRegistry,
  summarizeTasks,
  taskBriefs,
  updateTasks,
  type CorvinTask,
  type TaskChange,
} from "./tasks";

const T0 = 1_700_000_000_000;

function task(over: Partial<CorvinTask> = {}): CorvinTask {
  return {
    tag: "t1",
    title: "Fix login",
    workspacePath: "/w",
    tabId: null,
    sessionId: null,
    status: "starting",
    narration: "",
    updates: [],
    question: null,
    ownerActions: [],
    startedAt: T0,
    ...over,
  };
}

const otel = (event: string, payload: unknown): TaskChange => ({ kind: "otel", event, payload, at: T0 + 1 });
const turn = (p: Record<string, unknown>) =>
  otel("otel:turn", { sessionId: "s1", isUserPrompt: true, commandName: null, querySource: null, ...p });
const spawned = (p: Record<string, unknown>): TaskChange => ({ kind: "spawn-created", payload: { spawnTag: "t1", tabId: "tab1", sessionId: null, workspacePath: null, ...p } });

describe("the change rules", () => {
  const bound = { tabId: "tab1", sessionId: "s1" };
  // name, task before, change, what changes (null: the very same list)
  const rows: [string, Partial<CorvinTask>, TaskChange, Partial<CorvinTask> | null][] = [
    ["a spawn without a session sets the tab only", {}, spawned({}), { tabId: "tab1" }],
    ["a spawn with a session starts the work", {}, spawned({ sessionId: "s1", workspacePath: "/real" }), { tabId: "tab1", sessionId: "s1", workspacePath: "/real", status: "working" }],
    ["a spawn keeps a later status", { ...bound, status: "ready" }, spawned({ tabId: "tab2", sessionId: "s2" }), { tabId: "tab2", sessionId: "s2" }],
    ["a spawn of another tag", {}, spawned({ spawnTag: "zz" }), null],
    ["a spawn missing its tab", {}, { kind: "spawn-created", payload: { spawnTag: "t1" } }, null],
    ["a spawn that is not a record", {}, { kind: "spawn-created", payload: "t1" }, null],
    ["an agent message makes it ready", { ...bound, status: "awaiting", question: { text: "q", options: [] } }, otel("otel:assistant", { sessionId: "s1", text: "All done." }), { status: "ready", narration: "All done.", question: null, updates: [{ text: "All done.", at: T0 + 1, from: "agent" }] }],
    ["an empty agent message", { ...bound, status: "working" }, otel("otel:assistant", { sessionId: "s1", text: "" }), { status: "ready", narration: "", updates: [{ text: "", at: T0 + 1, from: "agent" }] }],
    ["an agent message of another session", { ...bound, status: "working" }, otel("otel:assistant", { sessionId: "s9", text: "x" }), null],
    ["an event without a session id", { ...bound, status: "working" }, otel("otel:assistant", { text: "x" }), null],
    ["a user prompt makes it work", { ...bound, status: "ready" }, turn({}), { status: "working" }],
    ["a user prompt of the main thread", { ...bound, status: "awaiting", question: { text: "q", options: [] } }, turn({ querySource: "repl_main_thread" }), { status: "working", question: null }],
    ["an empty command name counts", { ...bound, status: "ready" }, turn({ commandName: "" }), { status: "working" }],
    ["a slash command does not count", { ...bound, status: "ready" }, turn({ commandName: "compact" }), null],
    ["a side query does not count", { ...bound, status: "ready" }, turn({ querySource: "agent:builtin" }), null],
    ["an api request does not count", { ...bound, status: "ready" }, turn({ isUserPrompt: false }), null],
    ["a prompt into a done task", { ...bound, status: "done" }, turn({}), null],
    ["a prompt into a failed task", { ...bound, status: "failed" }, turn({}), null],
    ["a question", { ...bound, status: "working" }, otel("otel:question", { sessionId: "s1", question: "Which database?", options: ["Postgres", 3, "SQLite"] }), { status: "awaiting", question: { text: "Which database?", options: ["Postgres", "SQLite"] } }],
    ["a permission notification", { ...bound, status: "working" }, otel("otel:notification", { sessionId: "s1", message: "Claude needs your Permission to use Bash" }), { status: "awaiting", question: { text: "Claude needs your Permission to use Bash", options: ["Allow", "Always allow", "Deny"], kind: "permission" } }],
    ["another notification", { ...bound, status: "working" }, otel("otel:notification", { sessionId: "s1", message: "Claude is waiting for your input" }), null],
    ["the session ends", { ...bound, status: "awaiting", question: { text: "q", options: [] } }, otel("otel:session_end", { sessionId: "s1" }), { status: "done", question: null }],
    ["an unknown event", { ...bound }, otel("otel:usage", { sessionId: "s1" }), null],
    ["an interjection", { ...bound, status: "ready" }, { kind: "interjected", tag: "t1", text: "more", at: T0 + 2 }, { status: "working", narration: "You: more", updates: [{ text: "more", at: T0 + 2, from: "user" }] }],
    ["an answer", { ...bound, status: "awaiting", question: { text: "q", options: ["a"] } }, { kind: "answered", tag: "t1", label: "SQLite", at: T0 + 3 }, { status: "working", question: null, narration: "You chose: SQLite", updates: [{ text: "Chose: SQLite", at: T0 + 3, from: "user" }] }],
    ["a stop", { ...bound, status: "awaiting", question: { text: "q", options: [] } }, { kind: "stopped", tag: "t1" }, { status: "failed", question: null }],
    ["dismissing an action", { ownerActions: ["a", "b", "c"] }, { kind: "dismiss-owner-action", tag: "t1", index: 1 }, { ownerActions: ["a", "c"] }],
    ["dismissing outside the list", { ownerActions: ["a"] }, { kind: "dismiss-owner-action", tag: "t1", index: 1 }, null],
    ["dismissing a negative index", { ownerActions: ["a"] }, { kind: "dismiss-owner-action", tag: "t1", index: -1 }, null],
  ];
  it.each(rows)("%s", (_name, before, change, effect) => {
    const list = [task(before)];
    const next = applyTaskChange(list, change);
    if (effect === null) expect(next).toBe(list);
    else expect(next).toEqual([task({ ...before, ...effect })]);
  });

  it("every task with the session id changes", () => {
    const list = [task({ tag: "a", sessionId: "s1" }), task({ tag: "b", sessionId: "s2" }), task({ tag: "c", sessionId: "s1" })];
    const next = applyTaskChange(list, otel("otel:session_end", { sessionId: "s1" }));
    expect(next.map((t) => t.status)).toEqual(["done", "starting", "done"]);
    expect(next[1]).toBe(list[1]);
  });

  it("keeps the newest 30 updates", () => {
    let list = [task({ sessionId: "s1" })];
    for (let i = 0; i < 32; i++) list = applyTaskChange(list, otel("otel:assistant", { sessionId: "s1", text: String(i) }));
    expect(list[0].updates).toHaveLength(30);
    expect(list[0].updates[0].text).toBe("2");
  });
});

describe("the registry", () => {
  beforeEach(() => resetTaskRegistry());
  afterEach(() => {
    setOnTaskTransition(null);
    setHostTransport(null);
  });

  it("reports each task newly ready or awaiting once, then notifies listeners", () => {
    const reports: string[][] = [];
    setOnTaskTransition((tasks) => reports.push(tasks.map((t) => `${t.tag}:${t.status}`)));
    registerTask("a", "A", "/w");
    registerTask("b", "B", "/w");
    updateTasks(spawned({ spawnTag: "a", sessionId: "s1" }));
    updateTasks(spawned({ spawnTag: "b", sessionId: "s1" }));
    updateTasks(otel("otel:assistant", { sessionId: "s1", text: "one" }));
    updateTasks(otel("otel:assistant", { sessionId: "s1", text: "two" }));
    updateTasks(otel("otel:question", { sessionId: "s1", question: "q", options: [] }));
    updateTasks(otel("otel:question", { sessionId: "s1", question: "q2", options: [] }));
    expect(reports).toEqual([["a:ready", "b:ready"], ["a:awaiting", "b:awaiting"]]);
  });

  it("a change that matches nothing keeps the very same list and calls no one", () => {
    registerTask("a", "A", "/w");
    const before = getTasks();
    const listener = vi.fn();
    const handler = vi.fn();
    setOnTaskTransition(handler);
    const stop = onTasksChange(listener);
    updateTasks(otel("otel:assistant", { sessionId: "nobody", text: "x" }));
    expect(getTasks()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
    expect(handler).not.toHaveBeenCalled();
    updateTasks({ kind: "owner-actions", tag: "a", actions: [] });
    expect(listener).toHaveBeenCalledTimes(1);
    stop();
  });

  it("a spawn announcement before registration is not remembered", () => {
    updateTasks(spawned({ spawnTag: "late", sessionId: "s1" }));
    registerTask("late", "L", "/w");
    expect(getTasks()[0].tabId).toBeNull();
  });

  it("owner actions: strings only, white space collapsed, blanks dropped, five kept, long ones cut", () => {
    registerTask("a", "A", "/w");
    const long = "x".repeat(200);
    expect(setOwnerActions("a", ["  Merge   PR #2 ", "", 5, "  ", long, "c", "d", "e", "f"])).toBe(true);
    expect(getTasks()[0].ownerActions).toEqual(["Merge PR #2", "x".repeat(139) + "…", "c", "d", "e"]);
    expect(setOwnerActions("a", [])).toBe(true);
    expect(getTasks()[0].ownerActions).toEqual([]);
    expect(setOwnerActions("zz", ["a"])).toBe(false);
    dismissOwnerAction("zz", 0);
  });

  it("summary and briefs", () => {
    const now = T0 + 5 * 60000 + 59000;
    const list = [
      task({ tag: "a", title: "A", status: "working", narration: "n".repeat(250) }),
      task({ tag: "b", title: "B", status: "ready", ownerActions: ["Merge PR #2"] }),
      task({ tag: "c", title: "C", status: "done", startedAt: now + 1000 }),
      task({ tag: "d", title: "D", status: "awaiting", question: { text: "Which?", options: [] } }),
      task({ tag: "e", title: "E", status: "starting" }),
      task({ tag: "f", title: "F", status: "failed" }),
      task({ tag: "g", title: "G", status: "done" }),
    ];
    expect(summarizeTasks([])).toBe("no active tasks");
    expect(summarizeTasks(list.slice(0, 3))).toBe("1 working (A), 1 finished and awaiting follow-up (B), 1 done today");
    expect(summarizeTasks(list)).toBe(
      "2 working (A, E), 1 finished and awaiting follow-up (B), 1 awaiting input (D), 2 done today, 1 failed (F)",
    );
    const briefs = taskBriefs(list, now);
    expect(JSON.stringify(briefs.slice(0, 4))).toBe(
      JSON.stringify([
        { taskTag: "a", title: "A", status: "working", minutesElapsed: 5, lastUpdate: "n".repeat(199) + "…" },
        { taskTag: "b", title: "B", status: "ready", minutesElapsed: 5, ownerActions: ["Merge PR #2"] },
        { taskTag: "c", title: "C", status: "done", minutesElapsed: 0 },
        { taskTag: "d", title: "D", status: "awaiting", minutesElapsed: 5, waitingOn: "Which?" },
      ]),
    );
  });

  it("fills the actuator's slots and follows the page and native events until stopped, then forgets its tasks", async () => {
    const t = createFakeTransport();
    setHostTransport(t);
    const stop = await startTaskRegistry();
    registrySlots.registerTask!("a", "A", "/w");
    expect(registrySlots.summary!()).toBe("1 working (A)");
    emitSpawnCreated({ spawnTag: "a", tabId: "tab1", sessionId: "s1", workspacePath: null });
    t.emit("otel:assistant", { sessionId: "s1", text: "hello" });
    expect(getTasks()[0]).toMatchObject({ status: "ready", narration: "hello", tabId: "tab1" });
    t.emit("otel:turn", null);
    t.emit("otel:question", { sessionId: 5 });
    let changes = 0;
    const off = onTasksChange(() => changes++);
    stop();
    off();
    expect(registrySlots.registerTask).toBeNull();
    // Stopped at sign-out: the next user starts with none, and is told so.
    expect(getTasks()).toEqual([]);
    expect(changes).toBe(1);
    t.emit("otel:session_end", { sessionId: "s1" });
    emitSpawnCreated({ spawnTag: "a", tabId: "tab1", sessionId: "s1", workspacePath: null });
    expect(getTasks()).toEqual([]);
  });
});

describe("task control", () => {
  let requests: TaskControlRequest[] = [];
  let answer: (r: TaskControlRequest) => { ok: boolean; error?: string } | null = () => ({ ok: true });
  let off: () => void;

  beforeEach(() => {
    resetTaskRegistry();
    requests = [];
    answer = () => ({ ok: true });
    off = onTaskControl((r) => {
      requests.push(r);
      const a = answer(r);
      if (a) emitTaskControlResult({ id: r.id, ...a });
    });
  });
  afterEach(() => {
    off();
    vi.useRealTimers();
  });

  const boundTask = (status: CorvinTask["status"] = "ready") => {
    registerTask("t1", "Fix login", "/w");
    updateTasks(spawned({ sessionId: "s1" }));
    if (status === "ready") updateTasks(otel("otel:assistant", { sessionId: "s1", text: "done" }));
    if (status === "awaiting") updateTasks(otel("otel:question", { sessionId: "s1", question: "q", options: [] }));
    if (status === "done") updateTasks(otel("otel:session_end", { sessionId: "s1" }));
  };

  it.each([
    ["no such task", () => {}, "interject", { ok: false, error: "no task with tag t1" }],
    ["no tab yet", () => registerTask("t1", "A", "/w"), "interject", { ok: false, error: "this task hasn't opened a terminal yet" }],
    ["awaiting", () => boundTask("awaiting"), "interject", { ok: false, error: "this task is waiting on the user to answer a prompt on screen — it can't take a message until they do" }],
    ["done", () => boundTask("done"), "interject", { ok: false, error: "this task's session has ended — dispatch a new agent instead" }],
  ] as const)("refuses: %s, typing nothing", async (_n, setup, action, expected) => {
    setup();
    expect(await controlTask("t1", action, "hi")).toEqual(expected);
    expect(requests).toEqual([]);
  });

  it("interjects: the text, 150 ms, a carriage return, then the rule on the task as it stands", async () => {
    vi.useFakeTimers();
    boundTask("ready");
    const done = controlTask("t1", "interject", "add tests");
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.map((r) => r.text)).toEqual(["add tests"]);
    // A change arriving between the writes is kept.
    updateTasks({ kind: "owner-actions", tag: "t1", actions: ["x"] });
    await vi.advanceTimersByTimeAsync(149);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toEqual({ ok: true });
    expect(requests.map((r) => [r.tabId, r.action, r.text])).toEqual([
      ["tab1", "write", "add tests"],
      ["tab1", "write", "\r"],
    ]);
    expect(getTasks()[0]).toMatchObject({ status: "working", narration: "You: add tests", ownerActions: ["x"] });
  });

  it("a starting task with a tab takes an interjection", async () => {
    registerTask("t1", "A", "/w");
    updateTasks(spawned({}));
    expect(await controlTask("t1", "interject", "go")).toEqual({ ok: true });
  });

  it("control characters never reach the terminal", async () => {
    boundTask("ready");
    await controlTask("t1", "interject", "fix\x1b[B\r\nthis\x03 and\tthat\x7f\u009b");
    expect(requests[0].text).toBe("fix[B this and that");
    expect(getTasks()[0].narration).toBe("You: fix[B this and that");
  });

  it.each([
    ["a\r\nb", "a b"],
    ["a\rb\nc", "a b c"],
    ["\u0000\u001f\u0080\u009f", ""],
    ["ünï 😀 \u2028", "ünï 😀 \u2028"],
  ])("sanitizeTypedText %j", (text, expected) => {
    expect(sanitizeTypedText(text)).toBe(expected);
  });

  it("a failed first write is the answer and nothing more is typed", async () => {
    boundTask("ready");
    answer = () => ({ ok: false, error: "this task's terminal isn't running" });
    expect(await controlTask("t1", "interject", "x")).toEqual({ ok: false, error: "this task's terminal isn't running" });
    expect(requests).toHaveLength(1);
    expect(getTasks()[0].status).toBe("ready");
  });

  it("stop: the request's answer, and failed on success", async () => {
    boundTask("ready");
    answer = () => ({ ok: false, error: "no terminal is bound to this task" });
    expect(await controlTask("t1", "stop")).toEqual({ ok: false, error: "no terminal is bound to this task" });
    expect(getTasks()[0].status).toBe("ready");
    answer = () => ({ ok: true });
    expect(await controlTask("t1", "stop")).toEqual({ ok: true });
    expect(requests.map((r) => [r.tabId, r.action])).toEqual([["tab1", "stop"], ["tab1", "stop"]]);
    expect(getTasks()[0].status).toBe("failed");
  });

  it("an unanswered request times out", async () => {
    vi.useFakeTimers();
    boundTask("ready");
    answer = () => null;
    const done = controlTask("t1", "stop");
    await vi.advanceTimersByTimeAsync(4000);
    expect(await done).toEqual({ ok: false, error: "no terminal is bound to this task" });
  });

  it.each([
    [2, "\x1b[B\x1b[B\r"],
    [0, "\r"],
    [-3, "\r"],
  ])("answering option %i types %j once", async (index, typed) => {
    boundTask("awaiting");
    expect(await answerTaskQuestion("t1", index, "SQLite")).toBe(true);
    expect(requests.map((r) => r.text)).toEqual([typed]);
    expect(getTasks()[0]).toMatchObject({ status: "working", question: null, narration: "You chose: SQLite" });
  });

  it("answering without a task or a tab", async () => {
    expect(await answerTaskQuestion("t1", 0, "x")).toBe(false);
    registerTask("t1", "A", "/w");
    expect(await answerTaskQuestion("t1", 0, "x")).toBe(false);
    expect(requests).toEqual([]);
  });
});
