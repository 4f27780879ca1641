// A recorded session end to end: the real recorder and the real client on a
// local backend, fed the page events that the real receiver emitted for a
// stand-in Claude Code session (tests/fixtures/telemetry/standin-session.json,
// kept true by a native test), then read back as the user would.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { startLocalBackendServer, type LocalBackend } from "../../backend/local/server.mjs";
import { createFakeTransport, setHostTransport } from "../host";
import { setBackendClient } from "../shell/backend";
import { newTeam, signedInUser, type TestUser } from "../team/testing/localBackend";
import { startTraceSession, stripAnsi } from "./traceSession";

interface Capture {
  sessionId: string;
  cwd: string;
  model: string;
  output: string;
  events: { event: string; payload: Record<string, unknown> }[];
  transcript: string;
}
const capture: Capture = JSON.parse(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/telemetry/standin-session.json"), "utf8"),
);
const MENU = 'Asked: "Which database?"\nOptions:\n  1. Postgres\n  2. SQLite\nYou chose: Postgres';

let backend: LocalBackend;
let user: TestUser;
let teamId: string;
beforeAll(async () => {
  backend = await startLocalBackendServer({ port: 0, allowedOrigins: [window.location.origin], log: () => {} });
  teamId = await newTeam(backend);
  user = await signedInUser(backend, [teamId]);
  setBackendClient(user.sb);
}, 60_000);
afterAll(() => backend?.close());
afterEach(() => {
  setHostTransport(null);
  vi.restoreAllMocks();
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function readBack(traceId: string) {
  const trace = await user.sb.from("traces").select("*").eq("id", traceId).single();
  const spans = await user.sb.from("spans").select("*").eq("trace_id", traceId).order("created_at", { ascending: true });
  expect(trace.error).toBeNull();
  expect(spans.error).toBeNull();
  const rows = spans.data!;
  return { trace: trace.data!, spans: rows, span: (name: string) => rows.find((s) => s.name === name)! };
}

function host(transcript: string | null) {
  const fake = createFakeTransport((cmd) => (cmd === "read_claude_session" ? transcript : null));
  setHostTransport(fake);
  return fake;
}

const options = () => ({ name: "claude", command: "claude", argsPreview: "please ask which database to use", claudeCode: true, sessionId: capture.sessionId, cwd: capture.cwd });

describe("a recorded stand-in session", () => {
  test("with telemetry: trace, root span, one span per turn and the end", async () => {
    const warnings: unknown[] = [];
    vi.spyOn(console, "warn").mockImplementation((...a) => void warnings.push(a));
    const fake = host(capture.transcript);
    const rec = (await startTraceSession(options()))!;
    expect(rec).not.toBeNull();
    await sleep(50);
    // Output and events interleaved as a terminal would see them.
    const half = Math.floor(capture.output.length / 2);
    rec.append(capture.output.slice(0, half), "output");
    rec.append("please ask which database to use\r", "input");
    for (const { event, payload } of capture.events.slice(0, 7)) fake.emit(event, payload);
    await sleep(900);
    rec.append(capture.output.slice(half), "output");
    for (const { event, payload } of capture.events.slice(7)) fake.emit(event, payload);
    await rec.close("ok");
    expect(warnings).toEqual([]);

    const { trace, spans, span } = await readBack(rec.traceId);
    expect(trace).toMatchObject({
      name: "claude",
      status: "ok",
      team_id: teamId,
      created_by: user.id,
      metadata: { runner: "vantrel-space-session", command: "claude", source: "manual", source_id: null, claude_code: true, args_preview: "please ask which database to use" },
      total_tokens_input: 3600,
      total_tokens_output: 680,
      span_count: 5,
    });
    expect(Number(trace.total_cost_usd)).toBeCloseTo(0.0369, 10);

    const root = span("terminal.session");
    expect(root.outputs).toEqual({ text: stripAnsi(capture.output) });
    expect(root.outputs.text).not.toContain("\x1b");
    expect(root.outputs.text).toContain("Done: write the migration");
    expect(root).toMatchObject({ status: "ok", model: capture.model, parent_span_id: null, kind: "agent", tokens_input: 3600 });

    const turns = spans.filter((s) => s.kind === "llm").sort((a, b) => a.name.localeCompare(b.name));
    expect(turns.map((t) => [t.name, t.inputs.message, t.outputs.text, Number(t.tokens_input), Number(t.tokens_output), Number(t.cost_usd), t.model])).toEqual([
      ["turn 1", "please ask which database to use", MENU, 1200, 340, 0.0123, capture.model],
      ["turn 2", "Postgres", "Done: please ask which database to use", 0, 0, 0, "claude-code"],
      ["turn 3", "write the migration", "Done: write the migration", 2400, 340, 0.0246, capture.model],
    ]);
    expect(turns.every((t) => t.parent_span_id === root.id && t.ended_at !== null)).toBe(true);
    expect(span("End")).toMatchObject({ kind: "internal", outputs: { text: "Session ended" }, attributes: { lifecycle: "session_end", reason: "prompt_input_exit" } });
    expect(fake.calls.some((c) => c.cmd === "read_claude_session")).toBe(false);
  }, 20_000);

  test("without telemetry: the root span and the turns come from the transcript", async () => {
    const fake = host(capture.transcript);
    const rec = (await startTraceSession(options()))!;
    rec.append(capture.output, "output");
    await rec.close("ok");
    expect(fake.calls.filter((c) => c.cmd === "read_claude_session")).toEqual([{ cmd: "read_claude_session", args: { sessionId: capture.sessionId, cwd: capture.cwd } }]);

    const { trace, spans, span } = await readBack(rec.traceId);
    // Sonnet 4.6 prices for the dated id the stand-in reports.
    expect(trace).toMatchObject({ status: "ok", total_tokens_input: 3600, total_tokens_output: 680, span_count: 4 });
    expect(Number(trace.total_cost_usd)).toBe(0.03);
    expect(span("terminal.session")).toMatchObject({
      model: capture.model,
      outputs: {
        messages: [
          { role: "user", content: "please ask which database to use" },
          { role: "assistant", content: "Done: please ask which database to use" },
          { role: "user", content: "write the migration" },
          { role: "assistant", content: "Done: write the migration" },
        ],
      },
      attributes: { claude_code: true, session_id: capture.sessionId, assistant_messages: 2, cache_read_input_tokens: 10000, cache_creation_input_tokens: 1600 },
    });
    const turns = spans.filter((s) => s.kind === "llm");
    expect(turns.map((t) => [t.name, Number(t.cost_usd), t.attributes.turn_index])).toEqual([
      ["turn 1", 0.0132, 1],
      ["turn 2", 0.0168, 2],
    ]);
    expect(span("End").attributes.reason).toBeNull();
  }, 20_000);

  test("a backend that refuses later: warned, the terminal's recording goes on", async () => {
    const warnings: string[] = [];
    vi.spyOn(console, "warn").mockImplementation((...a) => void warnings.push(a.map(String).join(" ")));
    host(null);
    const rec = (await startTraceSession({ name: "", command: "sh" }))!;
    user.failing = [/\/rest\/v1\/spans/];
    rec.append("lost\0", "output");
    await sleep(2100);
    user.failing = [];
    rec.append(" kept", "output");
    await rec.close("ok");
    expect(warnings).toEqual(["[trace-session] flush failed: backend failed"]);
    const { trace, span } = await readBack(rec.traceId);
    expect(trace).toMatchObject({ name: "", span_count: 2, total_cost_usd: 0 });
    expect(span("terminal.session").outputs).toEqual({ text: "lost\uFFFD kept" });
  }, 20_000);
});
