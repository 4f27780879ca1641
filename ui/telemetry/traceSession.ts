// Records one terminal session as a trace: a "terminal.session" root span
// holding the output text, one "llm" span per Claude Code turn (live from
// telemetry, or from the transcript after the end when telemetry never came)
// and a closing "End" span. Failures are warned on the console and recording
// goes on; the terminal never waits on the backend.
import { supabase } from "../shell/backend";
import { ellipsize, toBackendText } from "../shell/text";
import { lookupTeam } from "../team/teamData";
import { readClaudeTranscript } from "./transcript";
import { buildTurns, lastCommandPromptText, sumTurns, watchOtelSession, type OtelWatch, type SessionTurn, type TurnTotals } from "./turnModel";

export const RUNNER = "vantrel-space-session";
export const SESSION_TRACE_NAME_LIMIT = 80;
export const ARGS_PREVIEW_LIMIT = 200;
export const FLUSH_DELAY_MS = 2000;
export const FLUSH_THRESHOLD_CHARS = 64000;
export const TRANSCRIPT_CAP_CHARS = 1_000_000;
export const RECONCILE_DELAY_MS = 800;
export const CLOSE_WAIT_STEP_MS = 250;
export const CLOSE_WAIT_STEPS = 6;
export const TRANSCRIPT_CAP_MARKER = "\n\n[vantrel-space: transcript cap reached; further output not recorded]\n";

const LOG = "[trace-session]";

export interface TraceSessionOptions {
  name: string;
  command: string;
  argsPreview?: string;
  source?: string;
  sourceId?: string;
  claudeCode?: boolean;
  sessionId?: string;
  cwd?: string;
}

export interface TraceSession {
  readonly traceId: string;
  append(text: string, kind?: string): void;
  close(status: string, errorMessage?: string | null): Promise<void>;
  readonly capped: boolean;
}

// CSI, then OSC, then the two-character escapes; nothing else is removed.
const CSI = /\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]/g;
const OSC = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const ESC2 = /\x1b[=>()cDEHMNOZ78]/g;

export function stripAnsi(text: string): string {
  return text.replace(CSI, "").replace(OSC, "").replace(ESC2, "");
}

const warn = (what: string, e: unknown) => console.warn(`${LOG} ${what}`, e && typeof e === "object" && "message" in e ? (e as { message: unknown }).message : e);
const now = () => new Date().toISOString();
const int = (v: number) => (Number.isFinite(v) ? Math.round(v) : 0);
const usd = (v: number) => (Number.isFinite(v) ? v : 0);
const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Postgres refuses U+0000 and lone surrogates in text and jsonb.
function clean<T>(value: T): T {
  if (typeof value === "string") return toBackendText(value) as T;
  if (Array.isArray(value)) return value.map(clean) as T;
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = clean(v);
    return out as T;
  }
  return value;
}

type Answer = { data?: unknown; error?: unknown } | null | undefined;

// A write that answers an error is warned like one that throws.
async function write(what: string, call: () => PromiseLike<Answer>): Promise<Answer> {
  try {
    const answer = await call();
    if (answer?.error) warn(what, answer.error);
    return answer;
  } catch (e) {
    warn(what, e);
    return null;
  }
}

const idOf = (answer: Answer): string | null => {
  const data = answer && !answer.error ? answer.data : null;
  const id = data && typeof data === "object" ? (data as { id?: unknown }).id : null;
  return typeof id === "string" && id ? id : null;
};

export async function startTraceSession(options: TraceSessionOptions): Promise<TraceSession | null> {
  const team = await lookupTeam();
  if (!team.ok) {
    console.warn(team.reason === "auth" ? `${LOG} not authenticated; skipping recording` : `${LOG} no team membership; skipping recording`);
    return null;
  }
  const client = supabase;
  const { userId, teamId } = team;
  const startedAt = now();
  const startMs = Date.parse(startedAt);
  const name = ellipsize(String(options.name ?? ""), SESSION_TRACE_NAME_LIMIT);
  const command = String(options.command ?? "");
  const claudeCode = options.claudeCode === true;
  const source = options.source ?? "manual";
  const sourceId = options.sourceId ?? null;
  const argsPreview = typeof options.argsPreview === "string" ? options.argsPreview : null;
  const sessionId = typeof options.sessionId === "string" && options.sessionId ? options.sessionId : null;
  const cwd = typeof options.cwd === "string" && options.cwd ? options.cwd : null;

  let traceId: string | null = null;
  try {
    const { data, error } = await client
      .from("traces")
      .insert(
        clean({
          team_id: teamId,
          created_by: userId,
          name,
          status: "in_progress",
          started_at: startedAt,
          metadata: {
            runner: RUNNER,
            command,
            source,
            source_id: sourceId,
            claude_code: claudeCode,
            args_preview: argsPreview === null ? null : ellipsize(argsPreview, ARGS_PREVIEW_LIMIT),
          },
        }),
      )
      .select("id")
      .single();
    if (error || !data?.id) {
      warn("could not create trace:", error ?? "no row came back");
      return null;
    }
    traceId = String(data.id);
  } catch (e) {
    warn("could not create trace:", e);
    return null;
  }

  let rootId: string;
  try {
    const { data, error } = await client
      .from("spans")
      .insert(
        clean({
          trace_id: traceId,
          parent_span_id: null,
          team_id: teamId,
          name: "terminal.session",
          kind: "agent",
          status: "in_progress",
          started_at: startedAt,
          attributes: { runner: RUNNER, command, source, source_id: sourceId, claude_code: claudeCode },
          inputs: { command, args_preview: argsPreview },
          outputs: { text: "" },
        }),
      )
      .select("id")
      .single();
    if (error || !data?.id) throw error ?? new Error("no row came back");
    rootId = String(data.id);
  } catch (e) {
    warn("could not create root span:", e);
    const tid = traceId;
    await write("could not create root span:", () => client.from("traces").delete().eq("id", tid));
    return null;
  }

  const trace = traceId;
  let recorded = "";
  let pending = "";
  let capped = false;
  let closed = false;
  let closing: Promise<void> | null = null;
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let flushChain: Promise<void> = Promise.resolve();
  let reconcileTimer: ReturnType<typeof setTimeout> | null = null;
  let reconcileChain: Promise<void> = Promise.resolve();
  let finalReconcile = false;
  let turns: SessionTurn[] = [];
  let totals: TurnTotals = sumTurns([]);
  let endReason: string | null = null;
  let lastCommand: string | null = null;
  let telemetrySeen = false;
  const spanIds = new Map<string, string>();
  // The ended_at last written per key: a finished turn keeps it.
  const endedWritten = new Map<string, string | null>();

  const flushTranscript = (): Promise<void> => {
    if (flushTimer) clearTimeout(flushTimer);
    flushTimer = null;
    if (!pending) return flushChain;
    recorded += pending;
    pending = "";
    // Each write sends the whole text as it stands when the write runs.
    flushChain = flushChain.then(async () => {
      await write("flush failed:", () => client.from("spans").update({ outputs: { text: toBackendText(recorded) } }).eq("id", rootId));
    });
    return flushChain;
  };

  const scheduleFlush = () => {
    if (flushTimer || closed) return;
    flushTimer = setTimeout(() => void flushTranscript(), FLUSH_DELAY_MS);
  };

  const reconcileOnce = async () => {
    const list = turns;
    const sums = totals;
    const at = now();
    for (let i = 0; i < list.length; i++) {
      const turn = list[i];
      const isLast = i === list.length - 1;
      const spanId = spanIds.get(turn.key);
      const cols: Record<string, unknown> = {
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
      // The last turn's end follows its output; once a later turn exists, or at
      // the close, an end already written stays.
      const written = endedWritten.get(turn.key);
      const keep = spanId !== undefined && typeof written === "string" && (!isLast || finalReconcile);
      if (!keep) cols.ended_at = turn.output !== "" ? at : null;
      try {
        if (spanId !== undefined) {
          const { error } = await client.from("spans").update(clean(cols)).eq("id", spanId);
          if (error) warn("reconcile failed:", error);
          else if ("ended_at" in cols) endedWritten.set(turn.key, cols.ended_at as string | null);
        } else {
          const { data, error } = await client
            .from("spans")
            .insert(clean({ ...cols, trace_id: trace, parent_span_id: rootId, team_id: teamId, kind: "llm", status: "ok", started_at: at }))
            .select("id")
            .single();
          if (error) warn("reconcile failed:", error);
          const id = idOf({ data, error });
          if (id) {
            spanIds.set(turn.key, id);
            endedWritten.set(turn.key, cols.ended_at as string | null);
          }
        }
      } catch (e) {
        warn("reconcile failed:", e);
      }
    }
    try {
      const a = await client
        .from("traces")
        .update({ total_cost_usd: usd(sums.costUsd), total_tokens_input: int(sums.tokensInput), total_tokens_output: int(sums.tokensOutput), span_count: 1 + list.length })
        .eq("id", trace);
      if (a.error) warn("totals update failed:", a.error);
      const b = await client
        .from("spans")
        .update(clean({ cost_usd: usd(sums.costUsd), tokens_input: int(sums.tokensInput), tokens_output: int(sums.tokensOutput), model: sums.model ?? "claude-code" }))
        .eq("id", rootId);
      if (b.error) warn("totals update failed:", b.error);
    } catch (e) {
      warn("totals update failed:", e);
    }
  };

  // Reconciles run one after another, each taking the turns as they are when
  // it starts, so a slow write never makes two spans for one turn.
  const reconcileTurnSpans = (): Promise<void> => {
    reconcileChain = reconcileChain.then(reconcileOnce);
    return reconcileChain;
  };

  let watch: OtelWatch | null = null;
  if (claudeCode && sessionId) {
    watch = watchOtelSession(sessionId, {
      onChange: (state) => {
        telemetrySeen = true;
        turns = buildTurns(state);
        totals = sumTurns(turns);
        lastCommand = lastCommandPromptText(state);
        if (!reconcileTimer && !finalReconcile) {
          reconcileTimer = setTimeout(() => {
            reconcileTimer = null;
            void reconcileTurnSpans();
          }, RECONCILE_DELAY_MS);
        }
      },
      onSessionEnd: (reason) => {
        endReason = reason;
      },
    });
  }

  const backfillFromTranscript = async (closedAt: string) => {
    const summary = await readClaudeTranscript(cwd, sessionId);
    if (!summary) return;
    try {
      const root = await client
        .from("spans")
        .update(
          clean({
            cost_usd: usd(summary.costUsd),
            tokens_input: int(summary.tokensInput),
            tokens_output: int(summary.tokensOutput),
            model: summary.model ?? "claude-code",
            outputs: summary.messages.length ? { messages: summary.messages } : { text: recorded },
            attributes: {
              runner: RUNNER,
              command,
              source,
              source_id: sourceId,
              claude_code: true,
              session_id: sessionId,
              cache_creation_input_tokens: int(summary.cacheCreationTokens),
              cache_read_input_tokens: int(summary.cacheReadTokens),
              assistant_messages: summary.assistantMessages,
            },
          }),
        )
        .eq("id", rootId);
      if (root.error) warn("usage backfill failed:", root.error);
      if (summary.turns.length) {
        const rows = summary.turns.map((t, i) => {
          const s = t.startedAt === null ? NaN : Date.parse(t.startedAt);
          const e = t.endedAt === null ? NaN : Date.parse(t.endedAt);
          return {
            trace_id: trace,
            parent_span_id: rootId,
            team_id: teamId,
            name: `turn ${i + 1}`,
            kind: "llm",
            status: "ok",
            started_at: t.startedAt ?? startedAt,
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
        const batch = await client.from("spans").insert(clean(rows));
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
        .eq("id", trace);
      if (tr.error) warn("usage backfill failed:", tr.error);
    } catch (e) {
      warn("usage backfill failed:", e);
    }
  };

  const closeOnce = async (status: string, errorMessage: string | null) => {
    await flushTranscript();
    if (watch) {
      for (let i = 0; i < CLOSE_WAIT_STEPS; i++) {
        const last = turns[turns.length - 1];
        if (!last || last.output !== "") break;
        await sleep(CLOSE_WAIT_STEP_MS);
      }
      watch.stop();
      if (reconcileTimer) clearTimeout(reconcileTimer);
      reconcileTimer = null;
      finalReconcile = true;
      await reconcileTurnSpans();
    }
    const closedAt = now();
    const durationMs = Math.max(0, Date.parse(closedAt) - startMs);
    try {
      const root = await client
        .from("spans")
        .update(
          clean({
            status,
            ended_at: closedAt,
            duration_ms: durationMs,
            error_message: errorMessage ?? null,
            model: totals.model ?? (claudeCode ? "claude-code" : null),
          }),
        )
        .eq("id", rootId);
      if (root.error) warn("close failed:", root.error);
      const end = await client.from("spans").insert(
        clean({
          trace_id: trace,
          parent_span_id: rootId,
          team_id: teamId,
          name: "End",
          kind: "internal",
          status: "ok",
          started_at: closedAt,
          ended_at: closedAt,
          duration_ms: 0,
          cost_usd: 0,
          tokens_input: 0,
          tokens_output: 0,
          inputs: lastCommand === null ? null : { message: lastCommand },
          outputs: { text: "Session ended" },
          attributes: { runner: RUNNER, lifecycle: "session_end", reason: endReason },
        }),
      );
      if (end.error) warn("close failed:", end.error);
      const tr = await client
        .from("traces")
        .update(clean({ status, ended_at: closedAt, duration_ms: durationMs, span_count: turns.length + 2 }))
        .eq("id", trace);
      if (tr.error) warn("close failed:", tr.error);
    } catch (e) {
      warn("close failed:", e);
    }
    if (claudeCode && sessionId && !telemetrySeen) await backfillFromTranscript(closedAt);
  };

  return {
    traceId: trace,
    get capped() {
      return capped;
    },
    append(text: string, kind?: string) {
      if (closed || capped || kind === "input" || typeof text !== "string") return;
      const chunk = stripAnsi(text);
      if (!chunk) return;
      pending += chunk;
      if (recorded.length + pending.length >= TRANSCRIPT_CAP_CHARS) {
        capped = true;
        pending += TRANSCRIPT_CAP_MARKER;
        void flushTranscript();
        return;
      }
      if (pending.length >= FLUSH_THRESHOLD_CHARS) void flushTranscript();
      else scheduleFlush();
    },
    close(status: string, errorMessage?: string | null) {
      if (closing) return closing;
      closed = true;
      if (flushTimer) clearTimeout(flushTimer);
      flushTimer = null;
      closing = closeOnce(String(status ?? "ok"), errorMessage ?? null).catch((e) => warn("close failed:", e));
      return closing;
    },
  };
}
