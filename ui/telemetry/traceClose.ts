// The session's close: the last output and turns, the root span's end, the
// "End" span, and the usage from the transcript when telemetry never came.
import { readClaudeTranscript } from "./transcript";
import { flushTranscript } from "./traceOutput";
import { reconcileTurnSpans } from "./traceTurns";
import { clean, CLOSE_WAIT_STEP_MS, CLOSE_WAIT_STEPS, int, now, RUNNER, sleep, usd, warn, type SessionRecord } from "./traceShared";

type TranscriptSummary = NonNullable<Awaited<ReturnType<typeof readClaudeTranscript>>>;

function backfillTurnRows(rec: SessionRecord, summary: TranscriptSummary, closedAt: string) {
  return summary.turns.map((t, i) => {
    const s = t.startedAt === null ? NaN : Date.parse(t.startedAt);
    const e = t.endedAt === null ? NaN : Date.parse(t.endedAt);
    return {
      trace_id: rec.trace,
      parent_span_id: rec.rootId,
      team_id: rec.teamId,
      name: `turn ${i + 1}`,
      kind: "llm",
      status: "ok",
      started_at: t.startedAt ?? rec.startedAt,
      ended_at: t.endedAt ?? closedAt,
      duration_ms: Number.isFinite(s) && Number.isFinite(e) ? Math.max(0, e - s) : null,
      cost_usd: usd(t.costUsd),
      tokens_input: int(t.tokensInput),
      tokens_output: int(t.tokensOutput),
      model: t.model ?? summary.model ?? "claude-code",
      inputs: { message: t.userText },
      outputs: { text: t.assistantText },
      attributes: {
        runner: RUNNER,
        turn_index: i + 1,
        claude_code: true,
        cache_creation_input_tokens: int(t.cacheCreationTokens),
        cache_read_input_tokens: int(t.cacheReadTokens),
      },
    };
  });
}

function backfillRootColumns(rec: SessionRecord, summary: TranscriptSummary) {
  return clean({
    cost_usd: usd(summary.costUsd),
    tokens_input: int(summary.tokensInput),
    tokens_output: int(summary.tokensOutput),
    model: summary.model ?? "claude-code",
    outputs: summary.messages.length ? { messages: summary.messages } : { text: rec.recorded },
    attributes: {
      runner: RUNNER,
      command: rec.command,
      source: rec.source,
      source_id: rec.sourceId,
      claude_code: true,
      session_id: rec.sessionId,
      cache_creation_input_tokens: int(summary.cacheCreationTokens),
      cache_read_input_tokens: int(summary.cacheReadTokens),
      assistant_messages: summary.assistantMessages,
    },
  });
}

async function backfillFromTranscript(rec: SessionRecord, closedAt: string): Promise<void> {
  const { client } = rec;
  const summary = await readClaudeTranscript(rec.cwd, rec.sessionId);
  if (!summary) return;
  try {
    const root = await client.from("spans").update(backfillRootColumns(rec, summary)).eq("id", rec.rootId);
    if (root.error) warn("usage backfill failed:", root.error);
    if (summary.turns.length) {
      const batch = await client.from("spans").insert(clean(backfillTurnRows(rec, summary, closedAt)));
      if (batch.error) warn("usage backfill failed:", batch.error);
    }
    const tr = await client
      .from("traces")
      .update({
        total_cost_usd: usd(summary.costUsd),
        total_tokens_input: int(summary.tokensInput),
        total_tokens_output: int(summary.tokensOutput),
        span_count: summary.turns.length + 2,
      })
      .eq("id", rec.trace);
    if (tr.error) warn("usage backfill failed:", tr.error);
  } catch (e) {
    warn("usage backfill failed:", e);
  }
}

// A last turn still without output gets a short while to finish.
async function settleTurns(rec: SessionRecord): Promise<void> {
  const watch = rec.watch;
  if (!watch) return;
  for (let i = 0; i < CLOSE_WAIT_STEPS; i++) {
    const last = rec.turns[rec.turns.length - 1];
    if (!last || last.output !== "") break;
    await sleep(CLOSE_WAIT_STEP_MS);
  }
  watch.stop();
  if (rec.reconcileTimer) clearTimeout(rec.reconcileTimer);
  rec.reconcileTimer = null;
  rec.finalReconcile = true;
  await reconcileTurnSpans(rec);
}

function endSpanRow(rec: SessionRecord, closedAt: string) {
  return clean({
    trace_id: rec.trace,
    parent_span_id: rec.rootId,
    team_id: rec.teamId,
    name: "End",
    kind: "internal",
    status: "ok",
    started_at: closedAt,
    ended_at: closedAt,
    duration_ms: 0,
    cost_usd: 0,
    tokens_input: 0,
    tokens_output: 0,
    inputs: rec.lastCommand === null ? null : { message: rec.lastCommand },
    outputs: { text: "Session ended" },
    attributes: { runner: RUNNER, lifecycle: "session_end", reason: rec.endReason },
  });
}

export async function closeOnce(rec: SessionRecord, status: string, errorMessage: string | null): Promise<void> {
  const { client } = rec;
  await flushTranscript(rec);
  await settleTurns(rec);
  const closedAt = now();
  const durationMs = Math.max(0, Date.parse(closedAt) - rec.startMs);
  try {
    const root = await client
      .from("spans")
      .update(
        clean({
          status,
          ended_at: closedAt,
          duration_ms: durationMs,
          error_message: errorMessage ?? null,
          model: rec.totals.model ?? (rec.claudeCode ? "claude-code" : null),
        }),
      )
      .eq("id", rec.rootId);
    if (root.error) warn("close failed:", root.error);
    const end = await client.from("spans").insert(endSpanRow(rec, closedAt));
    if (end.error) warn("close failed:", end.error);
    const tr = await client
      .from("traces")
      .update(clean({ status, ended_at: closedAt, duration_ms: durationMs, span_count: rec.turns.length + 2 }))
      .eq("id", rec.trace);
    if (tr.error) warn("close failed:", tr.error);
  } catch (e) {
    warn("close failed:", e);
  }
  if (rec.claudeCode && rec.sessionId && !rec.telemetrySeen) await backfillFromTranscript(rec, closedAt);
}
