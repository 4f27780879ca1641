// Telemetry figures, each against a reference measured in the same run:
// - parseClaudeTranscript of a 20 MB transcript against JSON.parse of its lines;
// - one turn rebuild (buildTurns + sumTurns) at 1,000 prompts against a plain
//   copy of the same state;
// - a plain terminal session flooded to the transcript cap against the local
//   backend: writes, bytes sent, the longest page task, against one write of
//   the same final text.
// Figures, goals, modes and loads: bench/README.md.
import { cpus, totalmem } from "node:os";
import { afterAll, beforeAll, test } from "vitest";
import { startLocalBackendServer, type LocalBackend } from "../backend/local/server.mjs";
import { setBackendClient } from "../ui/shell/backend";
import { newTeam, signedInUser, type TestUser } from "../ui/team/testing/localBackend";
import { TRANSCRIPT_CAP_CHARS, startTraceSession } from "../ui/telemetry/traceSession";
import { parseClaudeTranscript } from "../ui/telemetry/transcript";
import { addRequest, buildTurns, newTurnState, sumTurns, upsertBoundary, upsertPrompt } from "../ui/telemetry/turnModel";

const out = (line: string) => process.stdout.write(line + "\n");
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const time = (fn: () => void) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};

out(`machine: ${cpus()[0]?.model ?? "?"} × ${cpus().length}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB, node ${process.version}`);

function transcript(turns: number, answerChars: number): { text: string; lines: number } {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < 20 * 2 ** 20; i++) {
    if (i % Math.ceil(turns) === 0 || turns > 1e6) {
      const u = JSON.stringify({ type: "user", timestamp: new Date(i * 1000).toISOString(), message: { role: "user", content: `prompt ${i} ` + "p".repeat(200) } });
      lines.push(u);
      size += u.length + 1;
    }
    const a = JSON.stringify({
      type: "assistant",
      timestamp: new Date(i * 1000 + 500).toISOString(),
      message: {
        model: "claude-sonnet-4-6",
        content: [{ type: "text", text: "answer ".repeat(answerChars / 7) }, { type: "tool_use", name: "Bash", input: { command: "ls -la" } }],
        usage: { input_tokens: 1200, output_tokens: 300, cache_creation_input_tokens: 50, cache_read_input_tokens: 9000 },
      },
    });
    lines.push(a);
    size += a.length + 1;
  }
  return { text: lines.join("\n"), lines: lines.length };
}

test.each([
  ["a prompt per answer (most turns past the 200 kept)", Infinity, 560],
  ["100 prompts, long answers (every turn kept)", 100, 4000],
])("transcript parse, 20 MB: %s", (shape, every, chars) => {
  // `every`: assistant lines per prompt; Infinity gives one prompt per answer.
  const { text, lines } = transcript(every === Infinity ? 2e6 : (20 * 2 ** 20) / (chars + 300) / 100, chars);
  const ref: number[] = [];
  const ours: number[] = [];
  for (let r = 0; r < 5; r++) {
    ref.push(time(() => text.split("\n").forEach((l) => JSON.parse(l))));
    ours.push(time(() => parseClaudeTranscript(text)));
  }
  const turns = parseClaudeTranscript(text)?.turns.length;
  out(`transcript ${(text.length / 2 ** 20).toFixed(1)} MB, ${lines} lines, ${turns} turns kept (${shape}): JSON.parse of lines ${median(ref).toFixed(1)} ms, parseClaudeTranscript ${median(ours).toFixed(1)} ms, ratio ${(median(ours) / median(ref)).toFixed(2)}× (target under 2×)`);
});

test("turn rebuild at 1,000 prompts", () => {
  const state = newTurnState();
  let seq = 0;
  for (let p = 0; p < 1000; p++) {
    const promptId = `prompt-${p}`;
    upsertPrompt(state, { promptId, seq: seq++, userText: `prompt ${p}`, commandName: p % 50 === 0 ? "compact" : null });
    for (let r = 0; r < 3; r++) {
      addRequest(state, { promptId, seq: seq++, model: "claude-sonnet-4-6", tokensInput: 1000, tokensOutput: 100, cacheRead: 10, cacheCreation: 1, costUsd: 0.01, durationMs: 900, querySource: r === 2 ? "sdk" : "repl_main_thread", requestId: `req-${p}-${r}` });
    }
    if (p % 10 === 0) {
      const toolUseId = `tool-${p}`;
      upsertBoundary(state, promptId, seq++, toolUseId, "result");
      state.questions.set(toolUseId, { question: "Which?", options: ["a", "b"], selection: "a" });
    }
    state.replies.push(`reply ${p}`);
  }
  const copy = () => JSON.parse(JSON.stringify({ ...state, questions: [...state.questions] }));
  for (let i = 0; i < 20; i++) sumTurns(buildTurns(state));
  const ours: number[] = [];
  const ref: number[] = [];
  for (let i = 0; i < 200; i++) {
    ours.push(time(() => sumTurns(buildTurns(state))));
    ref.push(time(copy));
  }
  out(`turn rebuild, 1,000 prompts (${buildTurns(state).length} turns): median ${median(ours).toFixed(3)} ms (target under 2 ms), state copy ${median(ref).toFixed(3)} ms, ratio ${(median(ours) / median(ref)).toFixed(2)}×`);
});

let backend: LocalBackend;
let user: TestUser;
let bytes = 0;
beforeAll(async () => {
  backend = await startLocalBackendServer({ port: 0, allowedOrigins: [window.location.origin], log: () => {} });
  user = await signedInUser(backend, [await newTeam(backend)]);
  setBackendClient(user.sb);
});
afterAll(() => backend?.close());

test("a session flooded to the cap", async () => {
  const sent: { url: string; body: number }[] = [];
  const original = globalThis.fetch;
  // Count request bodies sent to the spans table by the recorder.
  const counting: typeof fetch = async (input, init) => {
    const url = String(input instanceof Request ? input.url : input);
    if (url.includes("/rest/v1/spans") && typeof init?.body === "string") {
      sent.push({ url, body: init.body.length });
      bytes += init.body.length;
    }
    return original(input, init);
  };
  globalThis.fetch = counting;
  try {
    let longest = 0;
    let last = performance.now();
    const lag = setInterval(() => {
      const now = performance.now();
      longest = Math.max(longest, now - last - 5);
      last = now;
    }, 5);
    const rec = (await startTraceSession({ name: "flood", command: "sh" }))!;
    const started = performance.now();
    const chunk = "0123456789abcdef".repeat(256) + "\r\n"; // 4 KB of output per read
    let longestAppend = 0;
    while (!rec.capped) {
      longestAppend = Math.max(longestAppend, time(() => rec.append(chunk, "output")));
      await new Promise((r) => setTimeout(r, 1));
    }
    await rec.close("ok");
    const elapsed = performance.now() - started;
    clearInterval(lag);
    const flushes = sent.filter((s) => s.body > 1000).length;

    const refText = "x".repeat(TRANSCRIPT_CAP_CHARS);
    const t0 = performance.now();
    const spanId = (await user.sb.from("spans").select("id").eq("name", "terminal.session").limit(1).single()).data!.id;
    await user.sb.from("spans").update({ outputs: { text: refText } }).eq("id", spanId);
    const oneWrite = performance.now() - t0;
    out(
      `flood to ${TRANSCRIPT_CAP_CHARS.toLocaleString("en")} characters: ${elapsed.toFixed(0)} ms, ${sent.length} span writes (${flushes} output flushes), ` +
        `${(bytes / 2 ** 20).toFixed(1)} MB sent (${(bytes / TRANSCRIPT_CAP_CHARS).toFixed(1)}× the text), longest page task ${longest.toFixed(1)} ms, ` +
        `longest append ${longestAppend.toFixed(2)} ms; one write of the capped text ${oneWrite.toFixed(0)} ms`,
    );
  } finally {
    globalThis.fetch = original;
  }
});
