// Reads a Claude Code session transcript (JSON lines) into token counts,
// estimated costs and a short conversation record. Never throws, never logs:
// a recorder closing a session must not fail over a malformed line.
import { invoke } from "../host";
import { cutUnits } from "../shell/text";
import { estimateCostUsd, finiteOrZero, roundUsd, type UsageRecord } from "./pricing";

export const MAX_TRANSCRIPT_TURNS = 200;
export const MAX_TRANSCRIPT_MESSAGES = 400;
export const MAX_MESSAGE_CHARS = 8000;
export const MAX_ASSISTANT_TEXT_CHARS = 16000;

export interface TurnAccumulator {
  userText: string;
  assistantParts: string[];
  tokensInput: number;
  tokensOutput: number;
  cacheCreationTokens: number;
  cacheReadTokens: number;
  costUsd: number;
  modelCounts: Map<string, number>;
  startedAt: string | null;
  endedAt: string | null;
}

export interface TranscriptTurn {
  userText: string;
  assistantText: string;
  tokensInput: number;
  tokensOutput: number;
  cacheCreationTokens: number;
  cacheReadTokens: number;
  costUsd: number;
  model: string | null;
  startedAt: string | null;
  endedAt: string | null;
}

export interface TranscriptMessage {
  role: "user" | "assistant";
  content: string;
}

export interface TranscriptSummary {
  tokensInput: number;
  tokensOutput: number;
  cacheCreationTokens: number;
  cacheReadTokens: number;
  costUsd: number;
  model: string | null;
  assistantMessages: number;
  messages: TranscriptMessage[];
  turns: TranscriptTurn[];
}

// The first `max` UTF-16 units and "…" (pair-safe); a text that fits is unchanged.
export function truncateWithEllipsis(text: string, max: number): string {
  return text.length <= max ? text : cutUnits(text, max) + "…";
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function contentText(content: unknown, withToolNames: boolean): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  const out: string[] = [];
  for (const part of content) {
    if (!isObject(part)) continue;
    if (part.type === "text" && typeof part.text === "string") out.push(part.text);
    else if (withToolNames && part.type === "tool_use" && typeof part.name === "string") out.push(`[tool: ${part.name}]`);
  }
  return out.join("\n");
}

export function mostFrequent(counts: Map<string, number>): string | null {
  let best: string | null = null;
  let bestCount = -Infinity;
  for (const [model, n] of counts) {
    if (n > bestCount) {
      best = model;
      bestCount = n;
    }
  }
  return best;
}

export function appendMessage(messages: TranscriptMessage[], role: TranscriptMessage["role"], text: string): void {
  const t = text.trim();
  if (!t) return;
  const last = messages[messages.length - 1];
  if (last && last.role === role) {
    last.content = truncateWithEllipsis(`${last.content}\n${t}`, MAX_MESSAGE_CHARS);
    return;
  }
  if (messages.length < MAX_TRANSCRIPT_MESSAGES) messages.push({ role, content: truncateWithEllipsis(t, MAX_MESSAGE_CHARS) });
}

export function newTurnAccumulator(userText: string, timestamp: string | null): TurnAccumulator {
  return {
    userText,
    assistantParts: [],
    tokensInput: 0,
    tokensOutput: 0,
    cacheCreationTokens: 0,
    cacheReadTokens: 0,
    costUsd: 0,
    modelCounts: new Map(),
    startedAt: timestamp,
    endedAt: timestamp,
  };
}

function addCount(counts: Map<string, number>, model: string, n: number): void {
  counts.set(model, (counts.get(model) ?? 0) + n);
}

export function parseClaudeTranscript(text: string): TranscriptSummary | null {
  if (typeof text !== "string") return null;
  const retained: TurnAccumulator[] = [];
  let open: TurnAccumulator | null = null;
  let assistantMessages = 0;

  // A turn past the retained ones is still opened, but nothing it gathers
  // reaches the result, so it is not filled.
  let openRetained = false;
  // Past the assistant-text cut (and the one unit after it that decides a
  // pair-safe cut) further parts change nothing, so they are not kept.
  let openJoined = 0;
  const openTurn = (userText: string, timestamp: string | null): TurnAccumulator => {
    const turn = newTurnAccumulator(userText, timestamp);
    openJoined = 0;
    openRetained = retained.length < MAX_TRANSCRIPT_TURNS;
    if (openRetained) retained.push(turn);
    return turn;
  };

  let start = 0;
  while (start <= text.length) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const stop = end > start && text.charCodeAt(end - 1) === 13 ? end - 1 : end;
    const line = text.slice(start, stop);
    start = end + 1;
    if (line.length === 0) continue;
    let entry: unknown;
    try {
      entry = JSON.parse(line);
    } catch {
      continue;
    }
    if (!isObject(entry) || entry.isSidechain === true) continue;
    const message = entry.message;
    if (!isObject(message)) continue;
    const timestamp = typeof entry.timestamp === "string" ? entry.timestamp : null;

    if (entry.type === "assistant") {
      open ??= openTurn("", timestamp);
      const usage = message.usage;
      if (isObject(usage)) assistantMessages += 1;
      if (!openRetained) continue;
      if (isObject(usage)) {
        const u = usage as UsageRecord;
        const model = typeof message.model === "string" ? message.model : null;
        open.tokensInput += finiteOrZero(u.input_tokens);
        open.tokensOutput += finiteOrZero(u.output_tokens);
        open.cacheCreationTokens += finiteOrZero(u.cache_creation_input_tokens);
        open.cacheReadTokens += finiteOrZero(u.cache_read_input_tokens);
        if (model !== null) addCount(open.modelCounts, model, 1);
        open.costUsd += estimateCostUsd(model, u);
      }
      if (openJoined <= MAX_ASSISTANT_TEXT_CHARS + 1) {
        const said = contentText(message.content, true).trim();
        if (said) {
          openJoined += (open.assistantParts.length ? 1 : 0) + said.length;
          open.assistantParts.push(said);
        }
      }
      if (timestamp !== null) open.endedAt = timestamp;
    } else if (entry.type === "user") {
      const said = contentText(message.content, false).trim();
      if (said && !said.startsWith("<")) open = openTurn(said, timestamp);
    }
  }

  if (assistantMessages === 0) return null;

  const summary: TranscriptSummary = {
    tokensInput: 0,
    tokensOutput: 0,
    cacheCreationTokens: 0,
    cacheReadTokens: 0,
    costUsd: 0,
    model: null,
    assistantMessages,
    messages: [],
    turns: [],
  };
  const overall = new Map<string, number>();
  let cost = 0;
  for (const turn of retained) {
    summary.tokensInput += turn.tokensInput;
    summary.tokensOutput += turn.tokensOutput;
    summary.cacheCreationTokens += turn.cacheCreationTokens;
    summary.cacheReadTokens += turn.cacheReadTokens;
    cost += turn.costUsd;
    for (const [model, n] of turn.modelCounts) addCount(overall, model, n);
    const assistantText = turn.assistantParts.join("\n");
    appendMessage(summary.messages, "user", turn.userText);
    appendMessage(summary.messages, "assistant", assistantText);
    summary.turns.push({
      userText: turn.userText,
      assistantText: truncateWithEllipsis(assistantText, MAX_ASSISTANT_TEXT_CHARS),
      tokensInput: turn.tokensInput,
      tokensOutput: turn.tokensOutput,
      cacheCreationTokens: turn.cacheCreationTokens,
      cacheReadTokens: turn.cacheReadTokens,
      costUsd: roundUsd(turn.costUsd),
      model: mostFrequent(turn.modelCounts),
      startedAt: turn.startedAt,
      endedAt: turn.endedAt,
    });
  }
  summary.costUsd = roundUsd(cost);
  summary.model = mostFrequent(overall);
  return summary;
}

export async function readClaudeTranscript(cwd: string | null | undefined, sessionId: string | null | undefined): Promise<TranscriptSummary | null> {
  if (typeof sessionId !== "string" || sessionId === "") return null;
  let text: unknown;
  try {
    text = await invoke("read_claude_session", { sessionId, cwd: typeof cwd === "string" ? cwd : null });
  } catch {
    return null;
  }
  if (typeof text !== "string" || text === "") return null;
  try {
    return parseClaudeTranscript(text);
  } catch {
    return null;
  }
}
