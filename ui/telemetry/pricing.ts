// Model prices for estimating what a recorded session cost when only its
// transcript is left. Live sessions take their costs from telemetry instead.

export interface ModelPrice {
  input: number;
  output: number;
  cacheWrite5m: number;
  cacheRead: number;
}

// US dollars per million tokens.
export const MODEL_PRICES: Readonly<Record<string, ModelPrice>> = Object.freeze({
  "claude-opus-4-8": { input: 5, output: 25, cacheWrite5m: 6.25, cacheRead: 0.5 },
  "claude-opus-4-7": { input: 5, output: 25, cacheWrite5m: 6.25, cacheRead: 0.5 },
  "claude-opus-4-6": { input: 5, output: 25, cacheWrite5m: 6.25, cacheRead: 0.5 },
  "claude-sonnet-4-6": { input: 3, output: 15, cacheWrite5m: 3.75, cacheRead: 0.3 },
  "claude-haiku-4-5": { input: 1, output: 5, cacheWrite5m: 1.25, cacheRead: 0.1 },
});

export const KNOWN_MODELS: readonly string[] = Object.freeze([
  "claude-opus-4-8",
  "claude-opus-4-7",
  "claude-opus-4-6",
  "claude-sonnet-4-6",
  "claude-haiku-4-5",
]);

export const DEFAULT_MODEL = "claude-opus-4-8";

// The usage object Claude Code writes into a transcript line.
export interface UsageRecord {
  input_tokens?: unknown;
  output_tokens?: unknown;
  cache_creation_input_tokens?: unknown;
  cache_read_input_tokens?: unknown;
}

export function finiteOrZero(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// Half up at six decimals. Scaling first and trimming to 15 significant
// digits removes binary noise, so 0.0000005 rounds up rather than down.
export function roundUsd(value: number): number {
  if (!Number.isFinite(value)) return 0;
  const scaled = Number((value * 1e6).toPrecision(15));
  const r = Math.floor(scaled + 0.5) / 1e6;
  return r === 0 ? 0 : r;
}

export function isKnownModel(model: unknown): boolean {
  return typeof model === "string" && Object.prototype.hasOwnProperty.call(MODEL_PRICES, model);
}

const DATE_SUFFIX = /-\d{8}$/;

export function resolveModel(model: unknown): string | null {
  if (typeof model !== "string" || model === "") return null;
  if (isKnownModel(model)) return model;
  if (DATE_SUFFIX.test(model)) {
    const base = model.replace(DATE_SUFFIX, "");
    if (isKnownModel(base)) return base;
  }
  let best: string | null = null;
  for (const id of KNOWN_MODELS) {
    if (model.startsWith(id) && (best === null || id.length > best.length)) best = id;
  }
  return best;
}

export function costForModel(model: string, usage: UsageRecord | null | undefined): number {
  const p = MODEL_PRICES[model] ?? MODEL_PRICES[DEFAULT_MODEL];
  const u = usage ?? {};
  const dollarsPerMillion =
    finiteOrZero(u.input_tokens) * p.input +
    finiteOrZero(u.output_tokens) * p.output +
    finiteOrZero(u.cache_creation_input_tokens) * p.cacheWrite5m +
    finiteOrZero(u.cache_read_input_tokens) * p.cacheRead;
  return roundUsd(dollarsPerMillion / 1_000_000);
}

export function estimateCostUsd(model: string | null | undefined, usage: UsageRecord | null | undefined): number {
  return costForModel(resolveModel(model) ?? DEFAULT_MODEL, usage);
}
