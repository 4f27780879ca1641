// Records one terminal session as a trace in the hosted backend.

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

export type TraceAppendKind = "output" | "input";

export interface TraceSession {
  readonly traceId: string;
  append(text: string, kind: TraceAppendKind): void;
  close(status: string, errorMessage?: string): Promise<void>;
  readonly capped: boolean;
}

export const SESSION_TRACE_NAME_LIMIT = 80;
export const ARGS_PREVIEW_LIMIT = 200;
export const FLUSH_DELAY_MS = 2000;
export const FLUSH_THRESHOLD_CHARS = 64000;
export const TRANSCRIPT_CAP_CHARS = 1000000;
export const RECONCILE_DELAY_MS = 800;
export const CLOSE_WAIT_STEP_MS = 250;
export const CLOSE_WAIT_STEPS = 6;
export const TRANSCRIPT_CAP_MARKER = "\n\n[vantrel-space: transcript cap reached; further output not recorded]\n";

export function stripAnsi(text: string): string {
  return text
    .replace(/\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]/g, "")
    .replace(/\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g, "")
    .replace(/\x1b[=>()cDEHMNOZ78]/g, "");
}

export async function startTraceSession(options: TraceSessionOptions): Promise<TraceSession | null> {
  void options;
  return null;
}
