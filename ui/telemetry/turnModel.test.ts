import { afterEach, describe, expect, test, vi } from "vitest";
import { createFakeTransport, setHostTransport, type HostTransport } from "../host";
import {
  buildTurns,
  formatQuestionMenu,
  lastCommandPromptText,
  sumTurns,
  watchOtelSession,
  type OtelTurnState,
  type SessionTurn,
} from "./turnModel";

const SID = "sess-1";
type Ev = [string, Record<string, unknown>];

const prompt = (promptId: string, seq: unknown, userText: unknown, commandName: unknown = null): Ev => [
  "otel:turn",
  { sessionId: SID, promptId, requestId: null, model: null, tokensInput: 0, tokensOutput: 0, cacheRead: 0, cacheCreation: 0, costUsd: 0, durationMs: 0, userText, isUserPrompt: true, seq, querySource: null, commandName },
];
const req = (promptId: string, seq: unknown, o: Record<string, unknown> = {}): Ev => [
  "otel:turn",
  { sessionId: SID, promptId, requestId: null, model: "claude-sonnet-4-6", tokensInput: 100, tokensOutput: 10, cacheRead: 5, cacheCreation: 1, costUsd: 0.01, durationMs: 200, userText: null, isUserPrompt: false, seq, querySource: "repl_main_thread", commandName: null, ...o },
];
const tool = (promptId: string, seq: unknown, toolUseId: string, kind: unknown): Ev => ["otel:tool", { sessionId: SID, promptId, seq, toolUseId, kind }];
const question = (toolUseId: string | null, selection: string | null = "Postgres"): Ev => [
  "otel:question",
  { sessionId: SID, question: "Which database?", options: ["Postgres", "SQLite"], selection, toolUseId },
];
const reply = (text: string): Ev => ["otel:assistant", { sessionId: SID, text }];
const MENU = 'Asked: "Which database?"\nOptions:\n  1. Postgres\n  2. SQLite\nYou chose: Postgres';

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => setHostTransport(null));

async function run(script: Ev[]) {
  const fake = createFakeTransport();
  setHostTransport(fake);
  const changes: OtelTurnState[] = [];
  const ends: (string | null)[] = [];
  const watch = watchOtelSession(SID, { onChange: (s) => changes.push(s), onSessionEnd: (r) => ends.push(r) });
  await settle();
  for (const [name, payload] of script) fake.emit(name, payload);
  watch.stop();
  return { state: watch.state, turns: buildTurns(watch.state), changes, ends, fake };
}

const brief = (t: SessionTurn) => [t.name, t.key, t.input, t.output, t.tokensInput];

describe("event scripts to turns", () => {
  test.each<[string, Ev[], unknown[]]>([
    [
      "an answered question cuts the prompt in two",
      [prompt("p1", 0, "please ask"), req("p1", 1), tool("p1", 2, "t1", "decision"), tool("p1", 3, "t1", "result"), question("t1"), req("p1", 4, { tokensInput: 7 }), reply("Done")],
      [["turn 1", "p1#0", "please ask", MENU, 100], ["turn 2", "p1#1", "Postgres", "Done", 7]],
    ],
    [
      "a request at the cut belongs to the segment before it",
      [prompt("p1", 0, "ask"), tool("p1", 2, "t1", "result"), req("p1", 2), question("t1"), reply("Done")],
      [["turn 1", "p1#0", "ask", MENU, 100], ["turn 2", "p1#1", "Postgres", "Done", 0]],
    ],
    [
      "a question record that never came: the segment takes a reply",
      [prompt("p1", 0, "ask"), req("p1", 1), tool("p1", 2, "t1", "result"), reply("first"), reply("second")],
      [["turn 1", "p1#0", "ask", "first", 100], ["turn 2", "p1#1", "", "second", 0]],
    ],
    [
      "a later segment with no requests and no reply is dropped; segment 0 stays",
      [prompt("p1", 0, "ask"), tool("p1", 1, "t1", "result"), question("t1")],
      [["turn 1", "p1#0", "ask", MENU, 0]],
    ],
    [
      "one requestId counts once, requests without one always count",
      [prompt("p1", 0, "hi"), req("p1", 1, { requestId: "r1" }), req("p1", 2, { requestId: "r1" }), req("p1", 3), req("p1", 4), req("p1", 5, { requestId: "" }), req("p1", 6, { requestId: "" })],
      [["turn 1", "p1#0", "hi", "", 500]],
    ],
    [
      "requests of an unknown prompt, of a slash command and off the main thread count nowhere",
      [prompt("p1", 0, "hi"), prompt("c1", 1, "/compact", "compact"), req("ghost", 2), req("c1", 3), req("p1", 4, { querySource: "compact" }), req("p1", 5, { querySource: null })],
      [["turn 1", "p1#0", "hi", "", 0]],
    ],
    [
      "three replies, two prompts: the third waits for the next segment",
      [prompt("p1", 0, "one"), prompt("p2", 5, "two"), reply("a"), reply("b"), reply("c")],
      [["turn 1", "p1#0", "one", "a", 0], ["turn 2", "p2#0", "two", "b", 0]],
    ],
    [
      "prompts in seq order, equal seq in arrival order",
      [prompt("late", 9, "third"), prompt("x", 3, "first"), prompt("y", 3, "second")],
      [["turn 1", "x#0", "first", "", 0], ["turn 2", "y#0", "second", "", 0], ["turn 3", "late#0", "third", "", 0]],
    ],
    [
      "seq as text, null counts and unknown kinds never give NaN",
      [prompt("p1", "7", null), req("p1", "8", { tokensInput: null, costUsd: "1", durationMs: NaN, model: 5 }), tool("p1", 9, "t1", "weird")],
      [["turn 1", "p1#0", "", "", 0]],
    ],
  ])("%s", async (_, script, expected) => {
    const { turns } = await run(script);
    expect(turns.map(brief)).toEqual(expected);
    for (const t of turns) for (const v of Object.values(t)) if (typeof v === "number") expect(Number.isFinite(v)).toBe(true);
  });

  test("a question never answered: no cut, the segment is marked abandoned", async () => {
    const { turns } = await run([prompt("p1", 0, "ask"), req("p1", 1), tool("p1", 2, "t1", "decision"), req("p1", 3), reply("gave up")]);
    expect(turns).toHaveLength(1);
    expect(turns[0]).toMatchObject({ abandonedMenu: true, output: "gave up", tokensInput: 200 });
  });

  test("the third reply goes to the prompt that comes later", async () => {
    const { turns } = await run([prompt("p1", 0, "one"), prompt("p2", 5, "two"), reply("a"), reply("b"), reply("c"), prompt("p3", 9, "three")]);
    expect(turns.map((t) => t.output)).toEqual(["a", "b", "c"]);
  });

  test("a known prompt keeps its first seq and takes only non-empty texts", async () => {
    const { state } = await run([prompt("p1", 4, "first", null), prompt("p1", 9, "", null), prompt("p1", 1, "second", "")]);
    expect(state.prompts).toEqual([{ promptId: "p1", seq: 4, userText: "second", commandName: null }]);
  });

  test("a result moves a known boundary to its own seq; a decision moves nothing", async () => {
    const { state } = await run([tool("p1", 2, "t1", "decision"), tool("p1", 5, "t1", "decision"), tool("p1", 8, "t1", "result"), tool("p1", 3, "t2", "result")]);
    expect(state.boundaries).toEqual([
      { promptId: "p1", seq: 8, toolUseId: "t1", answered: true },
      { promptId: "p1", seq: 3, toolUseId: "t2", answered: true },
    ]);
  });

  test("sums, the last model and the last slash command", async () => {
    const { state, turns } = await run([
      prompt("c0", 0, "/clear", "clear"),
      prompt("p1", 1, "one"),
      req("p1", 2, { model: "m1", costUsd: 0.25 }),
      prompt("p2", 3, "two"),
      req("p2", 4, { model: null, costUsd: 0.5 }),
      prompt("c1", 5, "/model opus", "model"),
      prompt("c2", 5, "", "cost"),
    ]);
    expect(sumTurns(turns)).toEqual({ tokensInput: 200, tokensOutput: 20, cacheRead: 10, cacheCreation: 2, costUsd: 0.75, model: "m1", turnCount: 2 });
    // The latest of equal seq arrived last and has no text.
    expect(lastCommandPromptText(state)).toBeNull();
    state.prompts.pop();
    expect(lastCommandPromptText(state)).toBe("/model opus");
    expect(lastCommandPromptText({ ...state, prompts: [] })).toBeNull();
  });
});

describe("the watch", () => {
  test("one state object; question without id and empty reply still notify; session end does not", async () => {
    const { changes, ends, state } = await run([question(null), reply(""), ["otel:session_end", { sessionId: SID, reason: "prompt_input_exit" }], ["otel:session_end", { sessionId: SID }]]);
    expect(changes).toHaveLength(2);
    expect(changes.every((c) => c === state)).toBe(true);
    expect(state.questions.size).toBe(0);
    expect(state.replies).toEqual([]);
    expect(ends).toEqual(["prompt_input_exit", null]);
  });

  test("another session's events and events without a text session id change nothing", async () => {
    const other = (e: Ev, sessionId: unknown): Ev => [e[0], { ...e[1], sessionId }];
    const { changes, ends, state } = await run([
      other(prompt("p1", 0, "hi"), "sess-2"),
      other(reply("x"), 1),
      other(question("t1"), undefined),
      ["otel:session_end", { sessionId: "sess-2" }],
      ["otel:turn", null as unknown as Record<string, unknown>],
    ]);
    expect(changes).toEqual([]);
    expect(ends).toEqual([]);
    expect(state.prompts).toEqual([]);
  });

  test("stop before a slow registration resolved still removes it, and nothing is called after stop", async () => {
    const fake = createFakeTransport();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const slow: HostTransport = {
      ...fake,
      invoke: async (cmd, args) => {
        if (cmd === "plugin:event|listen") await gate;
        return fake.invoke(cmd, args);
      },
    };
    setHostTransport(slow);
    const onChange = vi.fn();
    const watch = watchOtelSession(SID, { onChange });
    watch.stop();
    release();
    await settle();
    fake.emit(...reply("late"));
    expect(onChange).not.toHaveBeenCalled();
    const listens = fake.calls.filter((c) => c.cmd === "plugin:event|listen").length;
    const unlistens = fake.calls.filter((c) => c.cmd === "plugin:event|unlisten").length;
    expect([listens, unlistens]).toEqual([5, 5]);
  });

  test("stop after registration removes all five listeners", async () => {
    const { fake } = await run([]);
    const names = fake.calls.filter((c) => c.cmd === "plugin:event|unlisten").map((c) => (c.args as { event: string }).event);
    expect(names.sort()).toEqual(["otel:assistant", "otel:question", "otel:session_end", "otel:tool", "otel:turn"]);
  });

  test("no host: the watch answers at once and stays quiet", async () => {
    const w = watchOtelSession(SID, { onChange: () => {} });
    await settle();
    expect(w.state.prompts).toEqual([]);
    w.stop();
  });
});

describe("formatQuestionMenu", () => {
  test.each([
    [{ question: "Q?", options: ["a", "b"], selection: "b" }, 'Asked: "Q?"\nOptions:\n  1. a\n  2. b\nYou chose: b'],
    [{ question: "", options: ["a"], selection: null }, "Options:\n  1. a"],
    [{ question: "Q?", options: [], selection: "" }, 'Asked: "Q?"'],
    [{ question: "", options: [], selection: "x" }, "You chose: x"],
    [{ question: "", options: [], selection: null }, ""],
  ])("%j", (q, text) => {
    expect(formatQuestionMenu(q)).toBe(text);
  });
});
