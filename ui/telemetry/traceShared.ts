// What the parts of a session's recording share: the limits, the one record
// of the session's state, and the way a write is warned on and cleaned.
import type { supabase } from "../shell/backend";
import { toBackendText } from "../shell/text";
import type { OtelWatch, SessionTurn, TurnTotals } from "./turnModel";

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

export const LOG = "[trace-session]";

export const warn = (what: string, e: unknown) =>
  console.warn(`${LOG} ${what}`, e && typeof e === "object" && "message" in e ? (e as { message: unknown }).message : e);
export const now = () => new Date().toISOString();
export const int = (v: number) => (Number.isFinite(v) ? Math.round(v) : 0);
export const usd = (v: number) => (Number.isFinite(v) ? v : 0);
export const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Postgres refuses U+0000 and lone surrogates in text and jsonb.
export function clean<T>(value: T): T {
  if (typeof value === "string") return toBackendText(value) as T;
  if (Array.isArray(value)) return value.map(clean) as T;
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = clean(v);
    return out as T;
  }
  return value;
}

export type Answer = { data?: unknown; error?: unknown } | null | undefined;

// A write that answers an error is warned like one that throws.
export async function write(what: string, call: () => PromiseLike<Answer>): Promise<Answer> {
  try {
    const answer = await call();
    if (answer?.error) warn(what, answer.error);
    return answer;
  } catch (e) {
    warn(what, e);
    return null;
  }
}

export const idOf = (answer: Answer): string | null => {
  const data = answer && !answer.error ? answer.data : null;
  const id = data && typeof data === "object" ? (data as { id?: unknown }).id : null;
  return typeof id === "string" && id ? id : null;
};

// The session as it was started: fixed once the trace and root span exist.
export interface SessionInfo {
  client: typeof supabase;
  userId: string;
  teamId: string;
  startedAt: string;
  startMs: number;
  name: string;
  command: string;
  claudeCode: boolean;
  source: string;
  sourceId: string | null;
  argsPreview: string | null;
  sessionId: string | null;
  cwd: string | null;
}

// One record per session, shared by the output writer, the turn spans and the close.
export interface SessionRecord extends SessionInfo {
  trace: string;
  rootId: string;
  recorded: string;
  pending: string;
  capped: boolean;
  closed: boolean;
  closing: Promise<void> | null;
  flushTimer: ReturnType<typeof setTimeout> | null;
  flushChain: Promise<void>;
  reconcileTimer: ReturnType<typeof setTimeout> | null;
  reconcileChain: Promise<void>;
  finalReconcile: boolean;
  turns: SessionTurn[];
  totals: TurnTotals;
  endReason: string | null;
  lastCommand: string | null;
  telemetrySeen: boolean;
  spanIds: Map<string, string>;
  // The ended_at last written per key: a finished turn keeps it.
  endedWritten: Map<string, string | null>;
  watch: OtelWatch | null;
}
