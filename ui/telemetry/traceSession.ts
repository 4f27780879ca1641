// Records one terminal session as a trace: a "terminal.session" root span
// holding the output text, one "llm" span per Claude Code turn (live from
// telemetry, or from the transcript after the end when telemetry never came)
// and a closing "End" span. Failures are warned on the console and recording
// goes on; the terminal never waits on the backend.
import { supabase } from "../shell/backend";
import { trackAccountWrite } from "../shell/accountWrites";
import { ellipsize } from "../shell/text";
import { lookupTeam } from "../team/teamData";
import { sumTurns } from "./turnModel";
import { closeOnce } from "./traceClose";
import { flushTranscript, scheduleFlush } from "./traceOutput";
import {
  ARGS_PREVIEW_LIMIT,
  clean,
  FLUSH_THRESHOLD_CHARS,
  LOG,
  now,
  RUNNER,
  SESSION_TRACE_NAME_LIMIT,
  TRANSCRIPT_CAP_CHARS,
  TRANSCRIPT_CAP_MARKER,
  warn,
  write,
  type SessionInfo,
  type SessionRecord,
} from "./traceShared";
import { watchTurns } from "./traceTurns";

export {
  ARGS_PREVIEW_LIMIT,
  CLOSE_WAIT_STEP_MS,
  CLOSE_WAIT_STEPS,
  FLUSH_DELAY_MS,
  FLUSH_THRESHOLD_CHARS,
  RECONCILE_DELAY_MS,
  RUNNER,
  SESSION_TRACE_NAME_LIMIT,
  TRANSCRIPT_CAP_CHARS,
  TRANSCRIPT_CAP_MARKER,
} from "./traceShared";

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

function sessionInfo(options: TraceSessionOptions, userId: string, teamId: string): SessionInfo {
  const startedAt = now();
  return {
    client: supabase,
    userId,
    teamId,
    startedAt,
    startMs: Date.parse(startedAt),
    name: ellipsize(String(options.name ?? ""), SESSION_TRACE_NAME_LIMIT),
    command: String(options.command ?? ""),
    claudeCode: options.claudeCode === true,
    source: options.source ?? "manual",
    sourceId: options.sourceId ?? null,
    argsPreview: typeof options.argsPreview === "string" ? options.argsPreview : null,
    sessionId: typeof options.sessionId === "string" && options.sessionId ? options.sessionId : null,
    cwd: typeof options.cwd === "string" && options.cwd ? options.cwd : null,
  };
}

async function insertTrace(info: SessionInfo): Promise<string | null> {
  const { command, source, sourceId, claudeCode, argsPreview } = info;
  try {
    const { data, error } = await info.client
      .from("traces")
      .insert(
        clean({
          team_id: info.teamId,
          created_by: info.userId,
          name: info.name,
          status: "in_progress",
          started_at: info.startedAt,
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
    return String(data.id);
  } catch (e) {
    warn("could not create trace:", e);
    return null;
  }
}

// Without its root span the trace is taken back.
async function insertRootSpan(info: SessionInfo, traceId: string): Promise<string | null> {
  const { client, command, source, sourceId, claudeCode, argsPreview } = info;
  try {
    const { data, error } = await client
      .from("spans")
      .insert(
        clean({
          trace_id: traceId,
          parent_span_id: null,
          team_id: info.teamId,
          name: "terminal.session",
          kind: "agent",
          status: "in_progress",
          started_at: info.startedAt,
          attributes: { runner: RUNNER, command, source, source_id: sourceId, claude_code: claudeCode },
          inputs: { command, args_preview: argsPreview },
          outputs: { text: "" },
        }),
      )
      .select("id")
      .single();
    if (error || !data?.id) throw error ?? new Error("no row came back");
    return String(data.id);
  } catch (e) {
    warn("could not create root span:", e);
    await write("could not create root span:", () => client.from("traces").delete().eq("id", traceId));
    return null;
  }
}

function newRecord(info: SessionInfo, trace: string, rootId: string): SessionRecord {
  return {
    ...info,
    trace,
    rootId,
    recorded: "",
    pending: "",
    capped: false,
    closed: false,
    closing: null,
    flushTimer: null,
    flushChain: Promise.resolve(),
    reconcileTimer: null,
    reconcileChain: Promise.resolve(),
    finalReconcile: false,
    turns: [],
    totals: sumTurns([]),
    endReason: null,
    lastCommand: null,
    telemetrySeen: false,
    spanIds: new Map(),
    endedWritten: new Map(),
    watch: null,
  };
}

export async function startTraceSession(options: TraceSessionOptions): Promise<TraceSession | null> {
  const team = await lookupTeam();
  if (!team.ok) {
    console.warn(team.reason === "auth" ? `${LOG} not authenticated; skipping recording` : `${LOG} no team membership; skipping recording`);
    return null;
  }
  const info = sessionInfo(options, team.userId, team.teamId);
  const traceId = await insertTrace(info);
  if (traceId === null) return null;
  const rootId = await insertRootSpan(info, traceId);
  if (rootId === null) return null;

  const rec = newRecord(info, traceId, rootId);
  if (rec.claudeCode && rec.sessionId) watchTurns(rec, rec.sessionId);

  return {
    traceId: rec.trace,
    get capped() {
      return rec.capped;
    },
    append(text: string, kind?: string) {
      if (rec.closed || rec.capped || kind === "input" || typeof text !== "string") return;
      const chunk = stripAnsi(text);
      if (!chunk) return;
      rec.pending += chunk;
      if (rec.recorded.length + rec.pending.length >= TRANSCRIPT_CAP_CHARS) {
        rec.capped = true;
        rec.pending += TRANSCRIPT_CAP_MARKER;
        void flushTranscript(rec);
        return;
      }
      if (rec.pending.length >= FLUSH_THRESHOLD_CHARS) void flushTranscript(rec);
      else scheduleFlush(rec);
    },
    close(status: string, errorMessage?: string | null) {
      if (rec.closing) return rec.closing;
      rec.closed = true;
      if (rec.flushTimer) clearTimeout(rec.flushTimer);
      rec.flushTimer = null;
      const closing = closeOnce(rec, String(status ?? "ok"), errorMessage ?? null).catch((e) => warn("close failed:", e));
      rec.closing = closing;
      return trackAccountWrite(closing);
    },
  };
}
