import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { setBackendClient } from "../shell/backend";
import { createFakeBackend, refused, type FakeBackendOptions, type FakeRequest } from "./testing/fakeBackend";
import { FLUSH_THRESHOLD_CHARS, TRANSCRIPT_CAP_CHARS, TRANSCRIPT_CAP_MARKER, startTraceSession, stripAnsi, type TraceSessionOptions } from "./traceSession";
import { accountWritesSettled } from "../shell/accountWrites";

const fixture = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/telemetry/transcript-small.jsonl"), "utf8");
const SID = "sess-1";

let warnings: string[];
beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-01T12:00:00.000Z") });
  warnings = [];
  vi.spyOn(console, "warn").mockImplementation((...a: unknown[]) => void warnings.push(a.map(String).join(" ")));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  setHostTransport(null);
});

function setup(backend: FakeBackendOptions = {}, host: (cmd: string, args: unknown) => unknown = () => null) {
  const fake = createFakeBackend(backend);
  setBackendClient(fake.client);
  const transport = createFakeTransport(host);
  setHostTransport(transport);
  const spans = () => fake.rows("spans");
  const span = (name: string) => spans().find((s) => s.name === name)!;
  const trace = () => fake.rows("traces")[0];
  const rootWrites = () => fake.requests.filter((r) => r.table === "spans" && r.op === "update" && (r.values as { outputs?: unknown }).outputs);
  return { fake, transport, spans, span, trace, rootWrites };
}

const shell: TraceSessionOptions = { name: "zsh", command: "zsh" };
const claude: TraceSessionOptions = { name: "Claude", command: "claude", argsPreview: "--model opus", claudeCode: true, sessionId: SID, cwd: "/work/app", source: "mission", sourceId: "m-1" };

const ev = {
  prompt: (promptId: string, seq: number, userText: string, commandName: string | null = null) => ["otel:turn", { sessionId: SID, promptId, seq, userText, isUserPrompt: true, commandName }] as const,
  req: (promptId: string, seq: number, requestId: string, o: object = {}) =>
    ["otel:turn", { sessionId: SID, promptId, seq, requestId, isUserPrompt: false, model: "claude-sonnet-4-6", tokensInput: 100, tokensOutput: 20, cacheRead: 3, cacheCreation: 4, costUsd: 0.5, durationMs: 1200, querySource: "repl_main_thread", ...o }] as const,
  reply: (text: string) => ["otel:assistant", { sessionId: SID, text }] as const,
  end: (reason: string) => ["otel:session_end", { sessionId: SID, reason }] as const,
};

describe("stripAnsi", () => {
  test.each([
    ["\x1b[1;32mgreen\x1b[0m", "green"],
    ["\x1b[?25l\x1b[2K\x1b[38;5;208mx", "x"],
    ["\x1b]0;title\x07a\x1b]8;;http://x\x1b\\b", "ab"],
    ["\x1b=\x1b>\x1b(\x1b7x\x1b8\x1bM", "x"],
    ["a\rb\bc\x07\x1bQ", "a\rb\bc\x07\x1bQ"],
    ["\x1b]0;unterminated", "\x1b]0;unterminated"],
  ])("%j → %j", (input, out) => {
    expect(stripAnsi(input)).toBe(out);
  });
});

describe("start", () => {
  test("trace and root span rows, with the cuts", async () => {
    const t = setup();
    const name = "n".repeat(78) + "😀tail";
    const rec = await startTraceSession({ ...claude, name, argsPreview: "a".repeat(201) });
    expect(rec?.traceId).toBe("traces-1");
    expect(t.trace()).toMatchObject({
      team_id: "team-1",
      created_by: "user-1",
      name: "n".repeat(78) + "…",
      status: "in_progress",
      started_at: "2026-03-01T12:00:00.000Z",
      metadata: { runner: "vantrel-space-session", command: "claude", source: "mission", source_id: "m-1", claude_code: true, args_preview: "a".repeat(199) + "…" },
    });
    expect(t.span("terminal.session")).toMatchObject({
      trace_id: "traces-1",
      parent_span_id: null,
      kind: "agent",
      status: "in_progress",
      attributes: { runner: "vantrel-space-session", command: "claude", source: "mission", source_id: "m-1", claude_code: true },
      inputs: { command: "claude", args_preview: "a".repeat(201) },
      outputs: { text: "" },
    });
  });

  test.each([
    ["", ""],
    ["x".repeat(80), "x".repeat(80)],
    ["x".repeat(81), "x".repeat(79) + "…"],
    ["x".repeat(10_000), "x".repeat(79) + "…"],
  ])("a name of %# is stored within 80 characters", async (name, stored) => {
    const t = setup();
    await startTraceSession({ name, command: "bash" });
    expect(t.trace().name).toBe(stored);
  });

  test("defaults: source manual, no source id, claudeCode only for true, no preview", async () => {
    const t = setup();
    await startTraceSession({ name: "n", command: "bash", claudeCode: "yes" as unknown as boolean });
    expect(t.trace().metadata).toEqual({ runner: "vantrel-space-session", command: "bash", source: "manual", source_id: null, claude_code: false, args_preview: null });
  });

  test.each<[string, FakeBackendOptions, string]>([
    ["no user", { user: null }, "[trace-session] not authenticated; skipping recording"],
    ["no team", { teamId: null }, "[trace-session] no team membership; skipping recording"],
    ["a refused trace", { answer: (r) => (r.table === "traces" && r.op === "insert" ? { data: null, error: { message: "denied" } } : undefined) }, "[trace-session] could not create trace: denied"],
    ["a backend down", { answer: (r) => (r.table === "traces" ? Promise.reject(new TypeError("Failed to fetch")) : undefined) }, "[trace-session] could not create trace: Failed to fetch"],
  ])("%s: null and one warning", async (_, backend, line) => {
    const t = setup(backend);
    expect(await startTraceSession(shell)).toBeNull();
    expect(warnings).toEqual([line]);
    expect(t.fake.rows("spans")).toEqual([]);
  });

  test("a refused root span deletes the trace", async () => {
    const t = setup({ answer: (r) => (r.table === "spans" && r.op === "insert" ? { data: null, error: { message: "nope" } } : undefined) });
    expect(await startTraceSession(shell)).toBeNull();
    expect(warnings).toEqual(["[trace-session] could not create root span: nope"]);
    expect(t.fake.requests.at(-1)).toMatchObject({ table: "traces", op: "delete", filters: [["id", "eq", "traces-1"]] });
    expect(t.fake.rows("traces")).toEqual([]);
  });
});

describe("recording output", () => {
  test("a plain shell session: root and End only, no totals, model null", async () => {
    const t = setup();
    const rec = (await startTraceSession(shell))!;
    rec.append("\x1b[32m$\x1b[0m ls\r\n", "output");
    rec.append("secret typed", "input");
    rec.append("file.txt\r\n", "output");
    await vi.advanceTimersByTimeAsync(500);
    await rec.close("ok");
    expect(t.span("terminal.session")).toMatchObject({ status: "ok", outputs: { text: "$ ls\r\nfile.txt\r\n" }, model: null, error_message: null, duration_ms: 500 });
    expect(t.span("End")).toMatchObject({
      parent_span_id: "spans-2",
      kind: "internal",
      inputs: null,
      outputs: { text: "Session ended" },
      attributes: { runner: "vantrel-space-session", lifecycle: "session_end", reason: null },
      duration_ms: 0,
      started_at: "2026-03-01T12:00:00.500Z",
    });
    expect(t.spans()).toHaveLength(2);
    expect(t.trace()).toMatchObject({ status: "ok", span_count: 2, duration_ms: 500, ended_at: "2026-03-01T12:00:00.500Z" });
    expect(t.fake.requests.some((r) => JSON.stringify(r.values ?? "").includes("total_"))).toBe(false);
    expect(JSON.stringify(t.fake.requests)).not.toContain("secret typed");
    expect(t.transport.calls).toEqual([]);
  });

  test("colour codes only: nothing recorded, no flush scheduled", async () => {
    const t = setup();
    const rec = (await startTraceSession(shell))!;
    rec.append("\x1b[0m\x1b[?25h", "output");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.rootWrites()).toEqual([]);
  });

  test("63,999 pending characters wait for the 2-second flush, later chunks do not move it", async () => {
    const t = setup();
    const rec = (await startTraceSession(shell))!;
    rec.append("a".repeat(FLUSH_THRESHOLD_CHARS - 2), "output");
    await vi.advanceTimersByTimeAsync(1500);
    rec.append("b", "output");
    await vi.advanceTimersByTimeAsync(499);
    expect(t.rootWrites()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.rootWrites()).toHaveLength(1);
    expect(t.rootWrites()[0].started).toBe(Date.parse("2026-03-01T12:00:02.000Z"));
  });

  test("the 64,000th pending character flushes at once", async () => {
    const t = setup();
    const rec = (await startTraceSession(shell))!;
    rec.append("a".repeat(FLUSH_THRESHOLD_CHARS - 1), "output");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.rootWrites()).toHaveLength(0);
    rec.append("b", "output");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.rootWrites()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(t.rootWrites()).toHaveLength(1);
  });

  test("1,000,500 characters at once: recorded whole, then the marker; later output dropped", async () => {
    const t = setup();
    const rec = (await startTraceSession(shell))!;
    const big = "z".repeat(TRANSCRIPT_CAP_CHARS + 500);
    rec.append(big, "output");
    expect(rec.capped).toBe(true);
    rec.append("after", "output");
    await vi.advanceTimersByTimeAsync(0);
    expect(t.rootWrites()).toHaveLength(1);
    await rec.close("ok");
    expect(t.span("terminal.session").outputs).toEqual({ text: big + TRANSCRIPT_CAP_MARKER });
    expect(TRANSCRIPT_CAP_MARKER).toBe("\n\n[vantrel-space: transcript cap reached; further output not recorded]\n");
    expect(rec.capped).toBe(true);
  });

  test("chained flushes never overlap and each sends the whole text as it is when it runs", async () => {
    const t = setup({ delayMs: (r) => (r.table === "spans" && r.op === "update" ? 3000 : 0) });
    const rec = (await startTraceSession(shell))!;
    rec.append("a".repeat(FLUSH_THRESHOLD_CHARS), "output");
    await vi.advanceTimersByTimeAsync(0);
    rec.append("b".repeat(FLUSH_THRESHOLD_CHARS), "output");
    rec.append("tail", "output");
    const closing = rec.close("ok");
    await vi.advanceTimersByTimeAsync(60_000);
    await closing;
    const writes = t.rootWrites();
    for (let i = 1; i < writes.length; i++) expect(writes[i].started).toBeGreaterThanOrEqual(writes[i - 1].finished!);
    expect((writes[0].values as { outputs: { text: string } }).outputs.text).toHaveLength(FLUSH_THRESHOLD_CHARS);
    expect((writes.at(-1)!.values as { outputs: { text: string } }).outputs.text).toHaveLength(2 * FLUSH_THRESHOLD_CHARS + 4);
  });

  test("a NUL and a lone surrogate reach the backend as U+FFFD; later flushes still land", async () => {
    const t = setup();
    const rec = (await startTraceSession({ name: "bad\0name\ud800", command: "sh\0" }))!;
    rec.append("a\0b\udc00c", "output");
    await vi.advanceTimersByTimeAsync(2000);
    rec.append(" more", "output");
    await rec.close("ok", "exit\0 1");
    expect(t.fake.requests.some((r) => refused(r.values))).toBe(false);
    expect(t.trace().name).toBe("bad\uFFFDname\uFFFD");
    expect(t.span("terminal.session")).toMatchObject({ outputs: { text: "a\uFFFDb\uFFFDc more" }, error_message: "exit\uFFFD 1" });
    expect(warnings).toEqual([]);
  });

  test("error answers are warned and recording goes on", async () => {
    let refuse = true;
    const t = setup({ answer: (r) => (refuse && r.table === "spans" && r.op === "update" ? { data: null, error: { message: "offline" } } : undefined) });
    const rec = (await startTraceSession(shell))!;
    rec.append("one ", "output");
    await vi.advanceTimersByTimeAsync(2000);
    expect(warnings).toEqual(["[trace-session] flush failed: offline"]);
    refuse = false;
    rec.append("two", "output");
    await rec.close("ok");
    expect(t.span("terminal.session").outputs).toEqual({ text: "one two" });
  });

  test("close twice writes the end once; append after close is ignored", async () => {
    const t = setup();
    const rec = (await startTraceSession(shell))!;
    const a = rec.close("ok");
    const b = rec.close("failed", "again");
    rec.append("late", "output");
    await Promise.all([a, b]);
    await rec.close("ok");
    expect(t.spans().filter((s) => s.name === "End")).toHaveLength(1);
    expect(t.trace().status).toBe("ok");
    expect(t.rootWrites()).toEqual([]);
  });
});

describe("Claude Code turns", () => {
  const emitAll = (t: ReturnType<typeof setup>, events: readonly (readonly [string, object])[]) => {
    for (const [name, payload] of events) t.transport.emit(name, payload);
  };
  const turnSpans = (t: ReturnType<typeof setup>) => t.spans().filter((s) => s.kind === "llm");

  test("a reconcile 800 ms after the first change writes the Part's columns and both totals", async () => {
    const t = setup();
    const rec = (await startTraceSession(claude))!;
    await vi.advanceTimersByTimeAsync(0);
    emitAll(t, [ev.prompt("p1", 0, "hello"), ev.req("p1", 1, "r1")]);
    await vi.advanceTimersByTimeAsync(700);
    emitAll(t, [ev.reply("hi there")]);
    await vi.advanceTimersByTimeAsync(99);
    expect(turnSpans(t)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(turnSpans(t)).toEqual([
      expect.objectContaining({
        name: "turn 1",
        kind: "llm",
        status: "ok",
        parent_span_id: "spans-2",
        cost_usd: 0.5,
        tokens_input: 100,
        tokens_output: 20,
        model: "claude-sonnet-4-6",
        inputs: { message: "hello" },
        outputs: { text: "hi there" },
        attributes: { runner: "vantrel-space-session", claude_code: true, prompt_id: "p1", segment_index: 0, abandoned_menu: false, cache_read_input_tokens: 3, cache_creation_input_tokens: 4 },
        duration_ms: 1200,
        started_at: "2026-03-01T12:00:00.800Z",
        ended_at: "2026-03-01T12:00:00.800Z",
      }),
    ]);
    expect(t.trace()).toMatchObject({ total_cost_usd: 0.5, total_tokens_input: 100, total_tokens_output: 20, span_count: 2 });
    expect(t.span("terminal.session")).toMatchObject({ cost_usd: 0.5, model: "claude-sonnet-4-6" });
    emitAll(t, [ev.prompt("c1", 5, "/compact", "compact"), ev.end("prompt_input_exit")]);
    await rec.close("ok");
    expect(t.span("End")).toMatchObject({ inputs: { message: "/compact" }, attributes: { runner: "vantrel-space-session", lifecycle: "session_end", reason: "prompt_input_exit" } });
    expect(t.trace()).toMatchObject({ span_count: 3 });
    expect(t.transport.calls.some((c) => c.cmd === "read_claude_session")).toBe(false);
  });

  test("a finished turn keeps its end once a later turn exists; duration 0 is written as null", async () => {
    const t = setup();
    const rec = (await startTraceSession(claude))!;
    await vi.advanceTimersByTimeAsync(0);
    emitAll(t, [ev.prompt("p1", 0, "one"), ev.req("p1", 1, "r1"), ev.reply("first")]);
    await vi.advanceTimersByTimeAsync(800);
    emitAll(t, [ev.prompt("p2", 2, "two"), ev.req("p2", 3, "r2", { durationMs: 0 })]);
    await vi.advanceTimersByTimeAsync(2000);
    emitAll(t, [ev.reply("second")]);
    await vi.advanceTimersByTimeAsync(5000);
    await rec.close("ok");
    const [one, two] = turnSpans(t);
    expect(one).toMatchObject({ name: "turn 1", ended_at: "2026-03-01T12:00:00.800Z" });
    expect(two).toMatchObject({ name: "turn 2", duration_ms: null, outputs: { text: "second" }, ended_at: "2026-03-01T12:00:03.600Z" });
  });

  test("a session that exits before its last answer: close waits 1.5 s, then the turn has no output and no end", async () => {
    const t = setup();
    const rec = (await startTraceSession(claude))!;
    await vi.advanceTimersByTimeAsync(0);
    emitAll(t, [ev.prompt("p1", 0, "never answered"), ev.req("p1", 1, "r1")]);
    const closing = rec.close("ok");
    await vi.advanceTimersByTimeAsync(1499);
    expect(t.spans().some((s) => s.name === "End")).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await closing;
    expect(turnSpans(t)).toEqual([expect.objectContaining({ outputs: { text: "" }, ended_at: null })]);
    expect(t.span("End").started_at).toBe("2026-03-01T12:00:01.500Z");
  });

  test("the closes under way settle only once their End is written", async () => {
    const t = setup();
    const rec = (await startTraceSession(claude))!;
    await vi.advanceTimersByTimeAsync(0);
    emitAll(t, [ev.prompt("p1", 0, "never answered"), ev.req("p1", 1, "r1")]);
    void rec.close("ok");
    let settled = false;
    void accountWritesSettled().then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(1000);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(500);
    await vi.waitFor(() => expect(settled).toBe(true));
    expect(t.spans().some((s) => s.name === "End")).toBe(true);
  });

  test("the last answer arriving during the close wait ends the wait", async () => {
    const t = setup();
    const rec = (await startTraceSession(claude))!;
    await vi.advanceTimersByTimeAsync(0);
    emitAll(t, [ev.prompt("p1", 0, "q"), ev.req("p1", 1, "r1")]);
    const closing = rec.close("ok");
    await vi.advanceTimersByTimeAsync(300);
    emitAll(t, [ev.reply("just in time")]);
    await vi.advanceTimersByTimeAsync(250);
    await closing;
    expect(turnSpans(t)).toEqual([expect.objectContaining({ outputs: { text: "just in time" }, ended_at: "2026-03-01T12:00:00.500Z" })]);
  });

  test("1 s per write: reconciles queue up and each turn key gets one span", async () => {
    let slow = false;
    const t = setup({ delayMs: () => (slow ? 1000 : 0) });
    const rec = (await startTraceSession(claude))!;
    slow = true;
    await vi.advanceTimersByTimeAsync(1000);
    for (let i = 0; i < 6; i++) {
      emitAll(t, [ev.prompt(`p${i}`, i * 10, `prompt ${i}`), ev.req(`p${i}`, i * 10 + 1, `r${i}`), ev.reply(`answer ${i}`)]);
      await vi.advanceTimersByTimeAsync(900);
    }
    const closing = rec.close("ok");
    await vi.advanceTimersByTimeAsync(120_000);
    await closing;
    const keys = turnSpans(t).map((s) => `${(s.attributes as { prompt_id: string }).prompt_id}#${(s.attributes as { segment_index: number }).segment_index}`);
    expect(keys).toEqual(["p0#0", "p1#0", "p2#0", "p3#0", "p4#0", "p5#0"]);
    expect(turnSpans(t).map((s) => (s.outputs as { text: string }).text)).toEqual([0, 1, 2, 3, 4, 5].map((i) => `answer ${i}`));
    expect(t.trace().span_count).toBe(8);
    const spanWrites = t.fake.requests.filter((r: FakeRequest) => r.table === "spans" && r.op !== "select");
    for (let i = 1; i < spanWrites.length; i++) expect(spanWrites[i].started).toBeGreaterThanOrEqual(spanWrites[i - 1].finished!);
  });

  test("a refused turn insert is warned and inserted again by the next reconcile", async () => {
    let refuse = true;
    const t = setup({ answer: (r) => (refuse && r.table === "spans" && r.op === "insert" && (r.values as { kind?: string }).kind === "llm" ? { data: null, error: { message: "rls" } } : undefined) });
    const rec = (await startTraceSession(claude))!;
    await vi.advanceTimersByTimeAsync(0);
    emitAll(t, [ev.prompt("p1", 0, "hi"), ev.reply("yo")]);
    await vi.advanceTimersByTimeAsync(800);
    expect(warnings).toEqual(["[trace-session] reconcile failed: rls"]);
    refuse = false;
    await rec.close("ok");
    expect(turnSpans(t)).toHaveLength(1);
  });
});

describe("backfill from the transcript", () => {
  test("no telemetry: the root span and one batch of turns from the transcript", async () => {
    const t = setup({}, (cmd) => (cmd === "read_claude_session" ? fixture : null));
    const rec = (await startTraceSession(claude))!;
    rec.append("Claude Code\r\n", "output");
    await vi.advanceTimersByTimeAsync(3000);
    await rec.close("ok");
    expect(t.transport.calls.filter((c) => c.cmd === "read_claude_session")).toEqual([{ cmd: "read_claude_session", args: { sessionId: SID, cwd: "/work/app" } }]);
    const endAt = t.fake.requests.findIndex((r) => r.op === "insert" && (r.values as { name?: string }).name === "End");
    const batch = t.fake.requests.findIndex((r) => r.op === "insert" && Array.isArray(r.values));
    expect(batch).toBeGreaterThan(endAt);
    expect(t.fake.requests.filter((r) => r.op === "insert" && (r.values as { kind?: string }).kind === "llm")).toEqual([]);
    expect(t.span("terminal.session")).toMatchObject({
      cost_usd: 0.006652,
      tokens_input: 117,
      tokens_output: 73,
      model: "claude-sonnet-4-6-20250101",
      outputs: { messages: expect.arrayContaining([{ role: "user", content: "Fix the login bug" }]) },
      attributes: {
        runner: "vantrel-space-session",
        command: "claude",
        source: "mission",
        source_id: "m-1",
        claude_code: true,
        session_id: SID,
        cache_creation_input_tokens: 1000,
        cache_read_input_tokens: 5000,
        assistant_messages: 3,
      },
    });
    expect(t.span("turn 1")).toMatchObject({
      kind: "llm",
      started_at: "2026-01-05T10:00:00.000Z",
      ended_at: "2026-01-05T10:00:05.000Z",
      duration_ms: 5000,
      cost_usd: 0.00663,
      model: "claude-sonnet-4-6-20250101",
      inputs: { message: "Fix the login bug" },
      attributes: { runner: "vantrel-space-session", turn_index: 1, claude_code: true, cache_creation_input_tokens: 1000, cache_read_input_tokens: 5000 },
    });
    expect(t.span("turn 2")).toMatchObject({ outputs: { text: "[tool: Write]\nTest added." }, duration_ms: 9000 });
    expect(t.trace()).toMatchObject({ total_cost_usd: 0.006652, total_tokens_input: 117, total_tokens_output: 73, span_count: 4 });
  });

  test("no transcript: only the close writes, the root model is claude-code", async () => {
    const t = setup();
    const rec = (await startTraceSession(claude))!;
    await rec.close("ok");
    expect(t.transport.calls.filter((c) => c.cmd === "read_claude_session")).toHaveLength(1);
    expect(t.span("terminal.session").model).toBe("claude-code");
    // The close reconcile of a watched session writes its (empty) totals.
    expect(t.trace()).toMatchObject({ span_count: 2, total_cost_usd: 0 });
    expect(t.spans()).toHaveLength(2);
  });

  test("a transcript with a NUL and a refused batch: warned, nothing thrown", async () => {
    const nul = fixture.replace("Fix the login bug", "Fix the \\u0000 bug");
    const t = setup({ answer: (r) => (Array.isArray(r.values) && refused(r.values) ? { data: null, error: { message: "bad text" } } : undefined) }, () => nul);
    const rec = (await startTraceSession(claude))!;
    await rec.close("ok");
    expect(t.span("turn 1").inputs).toEqual({ message: "Fix the \uFFFD bug" });
    expect(warnings).toEqual([]);
  });

  test("a session with telemetry is never backfilled", async () => {
    const t = setup({}, () => fixture);
    const rec = (await startTraceSession(claude))!;
    await vi.advanceTimersByTimeAsync(0);
    t.transport.emit("otel:assistant", { sessionId: SID, text: "" });
    await rec.close("ok");
    expect(t.transport.calls.some((c) => c.cmd === "read_claude_session")).toBe(false);
  });

  test("without a session id: no watch, no totals, no backfill", async () => {
    const t = setup({}, () => fixture);
    const rec = (await startTraceSession({ ...claude, sessionId: undefined }))!;
    await rec.close("ok");
    expect(t.transport.calls).toEqual([]);
    expect(t.span("terminal.session").model).toBe("claude-code");
    expect(t.fake.requests.some((r) => JSON.stringify(r.values ?? "").includes("total_"))).toBe(false);
  });
});
