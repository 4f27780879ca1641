// Follows the telemetry of one traced Claude Code session and turns it into
// turns: what was asked, what came back, and the requests in between. An
// answered multiple-choice question cuts a turn in two, so each answer
// starts a turn of its own.
import { listen, type UnlistenFn } from "../host";

export interface PromptRecord {
  promptId: string;
  seq: number;
  userText: string;
  commandName: string | null;
}

export interface RequestRecord {
  promptId: string;
  seq: number;
  model: string | null;
  tokensInput: number;
  tokensOutput: number;
  cacheRead: number;
  cacheCreation: number;
  costUsd: number;
  durationMs: number;
  querySource: string | null;
  requestId: string | null;
}

export interface QuestionBoundary {
  promptId: string;
  seq: number;
  toolUseId: string;
  answered: boolean;
}

export interface QuestionRecord {
  question: string;
  options: string[];
  selection: string | null;
}

export interface OtelTurnState {
  prompts: PromptRecord[];
  requests: RequestRecord[];
  boundaries: QuestionBoundary[];
  questions: Map<string, QuestionRecord>;
  replies: string[];
}

export interface TurnSegment {
  promptId: string;
  segmentIndex: number;
  promptSeq: number;
  input: string;
  menuOutput: string | null;
  abandonedMenu: boolean;
  model: string | null;
  tokensInput: number;
  tokensOutput: number;
  cacheRead: number;
  cacheCreation: number;
  costUsd: number;
  durationMs: number;
  hasRequests: boolean;
}

export interface SessionTurn {
  key: string;
  name: string;
  promptId: string;
  segmentIndex: number;
  input: string;
  output: string;
  abandonedMenu: boolean;
  model: string | null;
  tokensInput: number;
  tokensOutput: number;
  cacheRead: number;
  cacheCreation: number;
  costUsd: number;
  durationMs: number;
}

export interface TurnTotals {
  tokensInput: number;
  tokensOutput: number;
  cacheRead: number;
  cacheCreation: number;
  costUsd: number;
  model: string | null;
  turnCount: number;
}

export interface WatchCallbacks {
  onChange: (state: OtelTurnState) => void;
  onSessionEnd?: (reason: string | null) => void;
}

export interface OtelWatch {
  state: OtelTurnState;
  stop: () => void;
}

const MAIN_THREAD = "repl_main_thread";

export function newTurnState(): OtelTurnState {
  return { prompts: [], requests: [], boundaries: [], questions: new Map(), replies: [] };
}

// Payload readers: the receiver's shapes, but nothing here trusts them.
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const int = (v: unknown): number => Math.trunc(num(v));
const textOr = <T>(v: unknown, fallback: T): string | T => (typeof v === "string" ? v : fallback);

export function upsertPrompt(state: OtelTurnState, prompt: PromptRecord): void {
  const known = state.prompts.find((p) => p.promptId === prompt.promptId);
  if (!known) {
    state.prompts.push({ ...prompt });
    return;
  }
  if (prompt.userText) known.userText = prompt.userText;
  if (prompt.commandName) known.commandName = prompt.commandName;
}

export function addRequest(state: OtelTurnState, request: RequestRecord): void {
  if (request.requestId && state.requests.some((r) => r.requestId === request.requestId)) return;
  state.requests.push({ ...request });
}

export function upsertBoundary(state: OtelTurnState, promptId: string, seq: number, toolUseId: string, kind: "result" | "decision"): void {
  const known = state.boundaries.find((b) => b.toolUseId === toolUseId);
  if (!known) {
    state.boundaries.push({ promptId, seq, toolUseId, answered: kind === "result" });
    return;
  }
  if (kind === "result") {
    known.answered = true;
    known.seq = seq;
  }
}

export function formatQuestionMenu(q: QuestionRecord): string {
  const lines: string[] = [];
  if (q.question) lines.push(`Asked: "${q.question}"`);
  if (q.options.length) {
    lines.push("Options:");
    q.options.forEach((o, i) => lines.push(`  ${i + 1}. ${o}`));
  }
  if (q.selection) lines.push(`You chose: ${q.selection}`);
  return lines.join("\n");
}

const bySeq = <T extends { seq: number }>(list: T[]): T[] => list.map((v, i) => ({ v, i })).sort((a, b) => a.v.seq - b.v.seq || a.i - b.i).map((x) => x.v);

export function splitPromptSegments(
  prompt: PromptRecord,
  requests: RequestRecord[],
  boundaries: QuestionBoundary[],
  questions: Map<string, QuestionRecord>,
): TurnSegment[] {
  const cuts = bySeq(boundaries.filter((b) => b.answered));
  const open = boundaries.filter((b) => !b.answered);
  const ordered = bySeq(requests);
  const segments: TurnSegment[] = [];
  for (let g = 0; g <= cuts.length; g++) {
    const lower = g === 0 ? -Infinity : cuts[g - 1].seq;
    const upper = g === cuts.length ? Infinity : cuts[g].seq;
    const inRange = (seq: number) => seq > lower && seq <= upper;
    const own = ordered.filter((r) => inRange(r.seq));
    const answeredBefore = g === 0 ? null : questions.get(cuts[g - 1].toolUseId);
    const askedHere = g < cuts.length ? questions.get(cuts[g].toolUseId) : undefined;
    const seg: TurnSegment = {
      promptId: prompt.promptId,
      segmentIndex: g,
      promptSeq: prompt.seq,
      input: g === 0 ? prompt.userText : (answeredBefore?.selection ?? ""),
      menuOutput: askedHere ? formatQuestionMenu(askedHere) : null,
      abandonedMenu: open.some((b) => inRange(b.seq)),
      model: own.length ? own[own.length - 1].model : null,
      tokensInput: 0,
      tokensOutput: 0,
      cacheRead: 0,
      cacheCreation: 0,
      costUsd: 0,
      durationMs: 0,
      hasRequests: own.length > 0,
    };
    for (const r of own) {
      seg.tokensInput += num(r.tokensInput);
      seg.tokensOutput += num(r.tokensOutput);
      seg.cacheRead += num(r.cacheRead);
      seg.cacheCreation += num(r.cacheCreation);
      seg.costUsd += num(r.costUsd);
      seg.durationMs += num(r.durationMs);
    }
    segments.push(seg);
  }
  return segments;
}

function groupBy<T extends { promptId: string }>(list: T[]): Map<string, T[]> {
  const m = new Map<string, T[]>();
  for (const item of list) {
    const bucket = m.get(item.promptId);
    if (bucket) bucket.push(item);
    else m.set(item.promptId, [item]);
  }
  return m;
}

export function buildTurns(state: OtelTurnState): SessionTurn[] {
  const requests = groupBy(state.requests.filter((r) => r.querySource === MAIN_THREAD));
  const boundaries = groupBy(state.boundaries);
  const prompts = bySeq(state.prompts.filter((p) => !p.commandName));
  const segments: { seg: TurnSegment; output: string; tookReply: boolean }[] = [];
  for (const p of prompts) {
    for (const seg of splitPromptSegments(p, requests.get(p.promptId) ?? [], boundaries.get(p.promptId) ?? [], state.questions)) {
      segments.push({ seg, output: seg.menuOutput ?? "", tookReply: false });
    }
  }
  // Prompts are already in seq order and each prompt's segments in index
  // order, so the list is ordered by (promptSeq, segmentIndex) as it stands.
  let next = 0;
  for (const s of segments) {
    if (next >= state.replies.length) break;
    if (s.seg.menuOutput) continue;
    s.output = state.replies[next++];
    s.tookReply = true;
  }
  const turns: SessionTurn[] = [];
  for (const { seg, output, tookReply } of segments) {
    if (seg.segmentIndex !== 0 && !seg.hasRequests && !tookReply) continue;
    turns.push({
      key: `${seg.promptId}#${seg.segmentIndex}`,
      name: `turn ${turns.length + 1}`,
      promptId: seg.promptId,
      segmentIndex: seg.segmentIndex,
      input: seg.input,
      output,
      abandonedMenu: seg.abandonedMenu,
      model: seg.model,
      tokensInput: seg.tokensInput,
      tokensOutput: seg.tokensOutput,
      cacheRead: seg.cacheRead,
      cacheCreation: seg.cacheCreation,
      costUsd: seg.costUsd,
      durationMs: seg.durationMs,
    });
  }
  return turns;
}

export function sumTurns(turns: SessionTurn[]): TurnTotals {
  const t: TurnTotals = { tokensInput: 0, tokensOutput: 0, cacheRead: 0, cacheCreation: 0, costUsd: 0, model: null, turnCount: turns.length };
  for (const turn of turns) {
    t.tokensInput += turn.tokensInput;
    t.tokensOutput += turn.tokensOutput;
    t.cacheRead += turn.cacheRead;
    t.cacheCreation += turn.cacheCreation;
    t.costUsd += turn.costUsd;
    if (turn.model !== null) t.model = turn.model;
  }
  return t;
}

export function lastCommandPromptText(state: OtelTurnState): string | null {
  let last: PromptRecord | null = null;
  for (const p of state.prompts) {
    if (p.commandName && (last === null || p.seq >= last.seq)) last = p;
  }
  return last && last.userText ? last.userText : null;
}

type Payload = Record<string, unknown>;

// Applies one receiver event to the state; false when it is not this session's.
export function applyEvent(state: OtelTurnState, event: string, payload: unknown): boolean {
  if (typeof payload !== "object" || payload === null) return false;
  const p = payload as Payload;
  switch (event) {
    case "otel:turn": {
      if (typeof p.promptId !== "string") return false;
      if (p.isUserPrompt === true) {
        upsertPrompt(state, { promptId: p.promptId, seq: int(p.seq), userText: textOr(p.userText, ""), commandName: textOr(p.commandName, null) });
      } else {
        addRequest(state, {
          promptId: p.promptId,
          seq: int(p.seq),
          model: textOr(p.model, null),
          tokensInput: int(p.tokensInput),
          tokensOutput: int(p.tokensOutput),
          cacheRead: int(p.cacheRead),
          cacheCreation: int(p.cacheCreation),
          costUsd: num(p.costUsd),
          durationMs: int(p.durationMs),
          querySource: textOr(p.querySource, null),
          requestId: textOr(p.requestId, null),
        });
      }
      return true;
    }
    case "otel:tool": {
      if (typeof p.promptId !== "string" || typeof p.toolUseId !== "string") return false;
      if (p.kind !== "result" && p.kind !== "decision") return false;
      upsertBoundary(state, p.promptId, int(p.seq), p.toolUseId, p.kind);
      return true;
    }
    case "otel:question": {
      if (typeof p.toolUseId === "string") {
        const options = Array.isArray(p.options) ? p.options.filter((o): o is string => typeof o === "string") : [];
        state.questions.set(p.toolUseId, { question: textOr(p.question, ""), options, selection: textOr(p.selection, null) });
      }
      return true;
    }
    case "otel:assistant": {
      if (typeof p.text === "string" && p.text !== "") state.replies.push(p.text);
      return true;
    }
  }
  return false;
}

const WATCHED = ["otel:turn", "otel:tool", "otel:question", "otel:assistant", "otel:session_end"] as const;

export function watchOtelSession(sessionId: string, callbacks: WatchCallbacks): OtelWatch {
  const state = newTurnState();
  const unlisteners: UnlistenFn[] = [];
  let stopped = false;

  const handle = (event: string, payload: unknown) => {
    if (stopped) return;
    if (typeof payload !== "object" || payload === null || (payload as Payload).sessionId !== sessionId) return;
    if (event === "otel:session_end") {
      const reason = (payload as Payload).reason;
      callbacks.onSessionEnd?.(typeof reason === "string" ? reason : null);
      return;
    }
    if (applyEvent(state, event, payload)) callbacks.onChange(state);
  };

  for (const name of WATCHED) {
    listen(name, (e) => handle(name, e.payload))
      .then((un) => {
        // A registration that completes after stop is removed at once.
        if (stopped) un();
        else unlisteners.push(un);
      })
      .catch(() => {});
  }

  return {
    state,
    stop() {
      if (stopped) return;
      stopped = true;
      for (const un of unlisteners.splice(0)) un();
    },
  };
}
