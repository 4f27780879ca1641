import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, test } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import {
  MAX_ASSISTANT_TEXT_CHARS,
  MAX_MESSAGE_CHARS,
  appendMessage,
  contentText,
  mostFrequent,
  parseClaudeTranscript,
  readClaudeTranscript,
  truncateWithEllipsis,
  type TranscriptMessage,
} from "./transcript";

const fixture = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/telemetry/transcript-small.jsonl"), "utf8");
const line = (o: unknown) => JSON.stringify(o);
const user = (content: unknown, extra: object = {}) => line({ type: "user", message: { role: "user", content }, ...extra });
const assistant = (content: unknown, usage?: object, extra: object = {}, model = "claude-haiku-4-5") =>
  line({ type: "assistant", message: { model, content, ...(usage ? { usage } : {}) }, ...extra });

describe("parseClaudeTranscript", () => {
  test("the committed transcript", () => {
    expect(parseClaudeTranscript(fixture)).toEqual({
      tokensInput: 117,
      tokensOutput: 73,
      cacheCreationTokens: 1000,
      cacheReadTokens: 5000,
      costUsd: 0.006652,
      model: "claude-sonnet-4-6-20250101",
      assistantMessages: 3,
      messages: [
        { role: "user", content: "Fix the login bug" },
        { role: "assistant", content: "Looking at it.\n[tool: Read]\nFixed it." },
        { role: "user", content: "Now add a test" },
        { role: "assistant", content: "[tool: Write]\nTest added." },
      ],
      turns: [
        {
          userText: "Fix the login bug",
          assistantText: "Looking at it.\n[tool: Read]\nFixed it.",
          tokensInput: 110,
          tokensOutput: 70,
          cacheCreationTokens: 1000,
          cacheReadTokens: 5000,
          costUsd: 0.00663,
          model: "claude-sonnet-4-6-20250101",
          startedAt: "2026-01-05T10:00:00.000Z",
          endedAt: "2026-01-05T10:00:05.000Z",
        },
        {
          userText: "Now add a test",
          assistantText: "[tool: Write]\nTest added.",
          tokensInput: 7,
          tokensOutput: 3,
          cacheCreationTokens: 0,
          cacheReadTokens: 0,
          costUsd: 0.000022,
          model: "claude-haiku-4-5",
          startedAt: "2026-01-05T10:01:00.000Z",
          endedAt: "2026-01-05T10:01:09.000Z",
        },
      ],
    });
  });

  test("250 prompts: 200 turns retained, every usage line counted", () => {
    const lines: string[] = [];
    for (let i = 0; i < 250; i++) {
      lines.push(user(`prompt ${i}`));
      lines.push(assistant(`answer ${i}`, { input_tokens: 1_000_000 }));
    }
    const s = parseClaudeTranscript(lines.join("\n"))!;
    expect(s.turns).toHaveLength(200);
    expect(s.turns[199].userText).toBe("prompt 199");
    expect(s.tokensInput).toBe(200_000_000);
    expect(s.costUsd).toBe(200);
    expect(s.assistantMessages).toBe(250);
    expect(s.messages).toHaveLength(400);
    expect(s.messages[399]).toEqual({ role: "assistant", content: "answer 199" });
  });

  test("costs are summed unrounded, then rounded per turn and in total", () => {
    // Each line costs 0.0000006 at haiku's input price → rounds to 0.000001 per line.
    const lines = [user("hi"), ...Array.from({ length: 3 }, () => assistant("x", { input_tokens: 0.6 }))];
    const s = parseClaudeTranscript(lines.join("\n"))!;
    expect(s.turns[0].costUsd).toBe(0.000003);
    expect(s.costUsd).toBe(0.000003);
  });

  test.each([
    ["no usage anywhere", [user("hi"), assistant("hello")]],
    ["only a sidechain with usage", [user("hi"), assistant("x", { input_tokens: 5 }, { isSidechain: true })]],
    ["empty text", [""]],
    ["wrong shapes", ["[1,2]", "null", '"text"', line({ type: "assistant", message: "x" }), line({ type: "assistant" })]],
  ])("null for %s", (_, lines) => {
    expect(parseClaudeTranscript(lines.join("\n"))).toBeNull();
  });

  test("assistant lines without a user line form one turn without a user message", () => {
    const s = parseClaudeTranscript([assistant("a", { output_tokens: 1 }, { timestamp: "t1" }), assistant("b", undefined, { timestamp: "t2" })].join("\n"))!;
    expect(s.turns).toHaveLength(1);
    expect(s.turns[0]).toMatchObject({ userText: "", assistantText: "a\nb", startedAt: "t1", endedAt: "t2" });
    expect(s.messages).toEqual([{ role: "assistant", content: "a\nb" }]);
  });

  test("a turn without assistant text joins its user text with the next one", () => {
    const s = parseClaudeTranscript([user("one"), assistant([], { output_tokens: 1 }), user("two"), assistant("done", { output_tokens: 1 })].join("\n"))!;
    expect(s.messages).toEqual([
      { role: "user", content: "one\ntwo" },
      { role: "assistant", content: "done" },
    ]);
    expect(s.turns.map((t) => t.userText)).toEqual(["one", "two"]);
  });

  test("a turn of many long answers is cut as its whole text would be", () => {
    const parts = ["a".repeat(8000), "b".repeat(7998) + "😀" + "c".repeat(10), ...Array.from({ length: 50 }, (_, i) => `part ${i} ` + "d".repeat(3000))];
    const s = parseClaudeTranscript([user("go"), ...parts.map((p) => assistant(p, { output_tokens: 1 }))].join("\n"))!;
    const whole = parts.join("\n");
    expect(s.turns[0].assistantText).toBe(truncateWithEllipsis(whole, MAX_ASSISTANT_TEXT_CHARS));
    expect(s.turns[0].assistantText).toBe(whole.slice(0, MAX_ASSISTANT_TEXT_CHARS - 1) + "…");
    expect(s.messages[1].content).toBe(truncateWithEllipsis(whole, MAX_MESSAGE_CHARS));
    expect(s.tokensOutput).toBe(parts.length);
  });

  test("a 10 MB line and bad counts never throw", () => {
    const big = "y".repeat(10 * 1024 * 1024);
    const s = parseClaudeTranscript([user(big), assistant(big, { input_tokens: "12", output_tokens: null, cache_read_input_tokens: [] })].join("\n"))!;
    expect(s.tokensInput).toBe(0);
    expect(s.turns[0].assistantText).toHaveLength(MAX_ASSISTANT_TEXT_CHARS + 1);
    expect(s.messages[0].content).toHaveLength(MAX_MESSAGE_CHARS + 1);
  });
});

describe("small functions", () => {
  test.each([
    ["abc", 3, "abc"],
    ["abcd", 3, "abc…"],
    ["ab😀", 3, "ab…"],
    ["ab😀", 4, "ab😀"],
    ["a😀b", 2, "a…"],
  ])("truncateWithEllipsis(%j, %d) = %j", (text, n, out) => {
    expect(truncateWithEllipsis(text, n)).toBe(out);
  });

  test("an emoji astride the message and assistant cuts leaves no lone surrogate", () => {
    const msg = "a".repeat(MAX_MESSAGE_CHARS - 1) + "😀 and more";
    const ans = "b".repeat(MAX_ASSISTANT_TEXT_CHARS - 1) + "😀 and more";
    const s = parseClaudeTranscript([user(msg), assistant(ans, { output_tokens: 1 })].join("\n"))!;
    expect(s.messages[0].content).toBe("a".repeat(MAX_MESSAGE_CHARS - 1) + "…");
    expect(s.messages[1].content).toBe("b".repeat(MAX_MESSAGE_CHARS) + "…");
    expect(s.turns[0].assistantText).toBe("b".repeat(MAX_ASSISTANT_TEXT_CHARS - 1) + "…");
    expect(JSON.stringify(s)).not.toMatch(/\\ud83d(?!\\ude00)/i);
  });

  test.each([
    ["plain text", "hi", true, "hi"],
    ["parts with tool names", [{ type: "text", text: "a" }, { type: "tool_use", name: "Bash" }, { type: "image" }, { type: "text", text: 5 }], true, "a\n[tool: Bash]"],
    ["parts without tool names", [{ type: "text", text: "a" }, { type: "tool_use", name: "Bash" }], false, "a"],
    ["anything else", { text: "no" }, true, ""],
  ])("contentText: %s", (_, content, tools, out) => {
    expect(contentText(content, tools)).toBe(out);
  });

  test("mostFrequent: ties go to the first seen, none gives null", () => {
    expect(mostFrequent(new Map([["b", 2], ["a", 2], ["c", 1]]))).toBe("b");
    expect(mostFrequent(new Map([["b", 1], ["a", 2]]))).toBe("a");
    expect(mostFrequent(new Map())).toBeNull();
  });

  test("appendMessage merges a repeated role and stops new entries at 400", () => {
    const list: TranscriptMessage[] = [];
    appendMessage(list, "user", "  one ");
    appendMessage(list, "user", "two");
    appendMessage(list, "assistant", "   ");
    expect(list).toEqual([{ role: "user", content: "one\ntwo" }]);
    for (let i = 0; i < 500; i++) appendMessage(list, i % 2 ? "user" : "assistant", `m${i}`);
    expect(list).toHaveLength(400);
    appendMessage(list, list[399].role, "merged");
    expect(list[399].content.endsWith("\nmerged")).toBe(true);
  });
});

describe("readClaudeTranscript", () => {
  afterEach(() => setHostTransport(null));

  test("no session id: no native call", async () => {
    const fake = createFakeTransport();
    setHostTransport(fake);
    expect(await readClaudeTranscript("/w", "")).toBeNull();
    expect(await readClaudeTranscript("/w", null)).toBeNull();
    expect(fake.calls).toEqual([]);
  });

  test.each([
    ["the transcript", () => fixture, 2],
    ["null", () => null, null],
    ["empty text", () => "", null],
    ["a rejection", () => Promise.reject("no such file"), null],
  ])("answered with %s", async (_, answer, turns) => {
    const fake = createFakeTransport(() => answer());
    setHostTransport(fake);
    const s = await readClaudeTranscript(undefined, "sid-1");
    expect(s?.turns.length ?? null).toBe(turns);
    expect(fake.calls).toEqual([{ cmd: "read_claude_session", args: { sessionId: "sid-1", cwd: null } }]);
  });
});
