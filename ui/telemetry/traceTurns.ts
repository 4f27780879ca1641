// One "llm" span per Claude Code turn, kept in step with the telemetry.
import { buildTurns, lastCommandPromptText, sumTurns, watchOtelSession, type SessionTurn } from "./turnModel";
import { clean, idOf, int, now, RECONCILE_DELAY_MS, RUNNER, usd, warn, type SessionRecord } from "./traceShared";

function turnColumns(turn: SessionTurn): Record<string, unknown> {
  return {
    cost_usd: usd(turn.costUsd),
    tokens_input: int(turn.tokensInput),
    tokens_output: int(turn.tokensOutput),
    model: turn.model ?? "claude-code",
    name: turn.name,
    inputs: { message: turn.input },
    outputs: { text: turn.output },
    attributes: {
      runner: RUNNER,
      claude_code: true,
      prompt_id: turn.promptId,
      segment_index: turn.segmentIndex,
      abandoned_menu: turn.abandonedMenu,
      cache_read_input_tokens: int(turn.cacheRead),
      cache_creation_input_tokens: int(turn.cacheCreation),
    },
    duration_ms: turn.durationMs ? int(turn.durationMs) : null,
  };
}

async function writeTurnSpan(rec: SessionRecord, turn: SessionTurn, isLast: boolean, at: string): Promise<void> {
  const { client } = rec;
  const spanId = rec.spanIds.get(turn.key);
  const cols = turnColumns(turn);
  // The last turn's end follows its output; once a later turn exists, or at
  // the close, an end already written stays.
  const written = rec.endedWritten.get(turn.key);
  const keep = spanId !== undefined && typeof written === "string" && (!isLast || rec.finalReconcile);
  if (!keep) cols.ended_at = turn.output !== "" ? at : null;
  try {
    if (spanId !== undefined) {
      const { error } = await client.from("spans").update(clean(cols)).eq("id", spanId);
      if (error) warn("reconcile failed:", error);
      else if ("ended_at" in cols) rec.endedWritten.set(turn.key, cols.ended_at as string | null);
    } else {
      const { data, error } = await client
        .from("spans")
        .insert(clean({ ...cols, trace_id: rec.trace, parent_span_id: rec.rootId, team_id: rec.teamId, kind: "llm", status: "ok", started_at: at }))
        .select("id")
        .single();
      if (error) warn("reconcile failed:", error);
      const id = idOf({ data, error });
      if (id) {
        rec.spanIds.set(turn.key, id);
        rec.endedWritten.set(turn.key, cols.ended_at as string | null);
      }
    }
  } catch (e) {
    warn("reconcile failed:", e);
  }
}

async function reconcileOnce(rec: SessionRecord): Promise<void> {
  const { client } = rec;
  const list = rec.turns;
  const sums = rec.totals;
  const at = now();
  for (let i = 0; i < list.length; i++) await writeTurnSpan(rec, list[i], i === list.length - 1, at);
  try {
    const a = await client
      .from("traces")
      .update({ total_cost_usd: usd(sums.costUsd), total_tokens_input: int(sums.tokensInput), total_tokens_output: int(sums.tokensOutput), span_count: 1 + list.length })
      .eq("id", rec.trace);
    if (a.error) warn("totals update failed:", a.error);
    const b = await client
      .from("spans")
      .update(clean({ cost_usd: usd(sums.costUsd), tokens_input: int(sums.tokensInput), tokens_output: int(sums.tokensOutput), model: sums.model ?? "claude-code" }))
      .eq("id", rec.rootId);
    if (b.error) warn("totals update failed:", b.error);
  } catch (e) {
    warn("totals update failed:", e);
  }
}

// Reconciles run one after another, each taking the turns as they are when
// it starts, so a slow write never makes two spans for one turn.
export function reconcileTurnSpans(rec: SessionRecord): Promise<void> {
  rec.reconcileChain = rec.reconcileChain.then(() => reconcileOnce(rec));
  return rec.reconcileChain;
}

export function watchTurns(rec: SessionRecord, sessionId: string): void {
  rec.watch = watchOtelSession(sessionId, {
    onChange: (state) => {
      rec.telemetrySeen = true;
      rec.turns = buildTurns(state);
      rec.totals = sumTurns(rec.turns);
      rec.lastCommand = lastCommandPromptText(state);
      if (!rec.reconcileTimer && !rec.finalReconcile) {
        rec.reconcileTimer = setTimeout(() => {
          rec.reconcileTimer = null;
          void reconcileTurnSpans(rec);
        }, RECONCILE_DELAY_MS);
      }
    },
    onSessionEnd: (reason) => {
      rec.endReason = reason;
    },
  });
}
