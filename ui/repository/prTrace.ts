// A pull request recorded as a trace: one trace row, a root span with its
// summary and checks, and one span per changed file holding its diff text.
import type { SupabaseClient } from "@supabase/supabase-js";
import { supabase } from "../shell/backend";
import { trackAccountWrite } from "../shell/accountWrites";
import { cutUnits, ellipsize, toBackendText } from "../shell/text";
import { lookupTeam, type TeamLookup } from "../team/teamData";
import { reviewDecisionLabel, type PullRequestDetail } from "./gh";
import type { DiffFile } from "./reviewData";

export const TRACE_DIFF_LIMIT = 200000;
export const TRACE_NAME_LIMIT = 80;
export const PR_TRACE_RUNNER = "vantrel-space-pr";

export interface PrTraceInput {
  detail: PullRequestDetail;
  diffByPath: Map<string, DiffFile>;
  tooLarge: boolean;
}

export function repoFromPrUrl(url: string): string {
  const m = /^https?:\/\/[^/]+\/([^/]+)\/([^/]+)\/pull\/\d+(?:[/?#]|$)/.exec(String(url ?? ""));
  return m ? `${m[1]}/${m[2]}` : "";
}

export function prTraceMetadata(d: PullRequestDetail): Record<string, unknown> {
  return {
    runner: PR_TRACE_RUNNER,
    source: "github-pr",
    pr_number: d.number,
    repo: repoFromPrUrl(d.url),
    url: d.url,
    head: d.headRefName,
    base: d.baseRefName,
    author: d.author,
    additions: d.additions,
    deletions: d.deletions,
    files: d.files.length,
    checks: d.checks,
    review_decision: d.reviewDecision,
    mergeable: d.mergeable,
    draft: d.isDraft,
  };
}

export function prSnapshotSummary(d: PullRequestDetail): string {
  const n = d.files.length;
  const parts = [`+${d.additions} \u2212${d.deletions} across ${n} file${n === 1 ? "" : "s"}`, `checks ${d.checks}`];
  if (d.reviewDecision) parts.push(reviewDecisionLabel(d.reviewDecision));
  if (d.mergeable === "MERGEABLE") parts.push("mergeable");
  else if (d.mergeable === "CONFLICTING") parts.push("conflicts");
  return parts.join(" · ");
}

export function spanDiffText(entry: DiffFile | null | undefined, tooLarge: boolean): string {
  if (tooLarge) return "Diff too large — not captured in this snapshot.";
  if (!entry) return "Diff not captured.";
  if (entry.binary) return "Binary file — diff not captured.";
  if (entry.hunks.length === 0) return "No textual changes.";
  const out: string[] = [];
  for (const h of entry.hunks) {
    out.push(h.header);
    for (const l of h.lines) {
      const marker = l.kind === "add" ? "+" : l.kind === "del" ? "-" : l.kind === "meta" ? "\\ " : " ";
      out.push(marker + l.text);
    }
  }
  const text = out.join("\n");
  if (text.length <= TRACE_DIFF_LIMIT) return text;
  return `${cutUnits(text, TRACE_DIFF_LIMIT)}\n…[truncated]`;
}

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

const messageOf = (e: unknown): string =>
  e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string"
    ? (e as { message: string }).message
    : "";

export interface PrTraceDeps {
  client?: SupabaseClient;
  team?: () => Promise<TeamLookup>;
  now?: () => Date;
}

type PrTraceOutcome = { ok: true; traceId: string } | { ok: false; error: string };

// Its rows are written one after another under the account that asked: a
// switch of account waits for the whole record (or its undo) to be written.
export function recordPrTrace(input: PrTraceInput, deps: PrTraceDeps = {}): Promise<PrTraceOutcome> {
  return trackAccountWrite(writePrTrace(input, deps));
}

async function writePrTrace(input: PrTraceInput, deps: PrTraceDeps): Promise<PrTraceOutcome> {
  const client = deps.client ?? supabase;
  const team = await (deps.team ?? lookupTeam)().catch(() => ({ ok: false, reason: "auth" }) as TeamLookup);
  if (!team.ok) return { ok: false, error: team.reason === "auth" ? "Sign in to record traces." : "No team found for this account." };
  const { userId, teamId } = team;
  const at = (deps.now ?? (() => new Date()))().toISOString();
  const d = input.detail;
  const metadata = prTraceMetadata(d);
  let traceId: string | null = null;
  try {
    const trace = await client
      .from("traces")
      .insert(
        clean({
          team_id: teamId,
          created_by: userId,
          name: ellipsize(`PR #${d.number} · ${d.title}`, TRACE_NAME_LIMIT),
          status: "ok",
          started_at: at,
          ended_at: at,
          duration_ms: 0,
          span_count: 1 + d.files.length,
          total_cost_usd: 0,
          total_tokens_input: 0,
          total_tokens_output: 0,
          metadata,
        }),
      )
      .select("id")
      .single();
    if (trace.error || !trace.data?.id) return { ok: false, error: messageOf(trace.error) || "Could not create trace." };
    traceId = String(trace.data.id);
    const zero = { started_at: at, ended_at: at, duration_ms: 0, cost_usd: 0, tokens_input: 0, tokens_output: 0, model: null, status: "ok" };
    let root: { data: { id?: unknown } | null; error: unknown } | null = null;
    try {
      root = await client
        .from("spans")
        .insert(
          clean({
            trace_id: traceId,
            team_id: teamId,
            parent_span_id: null,
            name: "pr.snapshot",
            kind: "agent",
            ...zero,
            inputs: { title: d.title, body: d.body },
            outputs: { summary: prSnapshotSummary(d) },
            attributes: { ...metadata, check_runs: d.checkRuns.map((c) => ({ name: c.name, state: c.state, url: c.url })) },
          }),
        )
        .select("id")
        .single();
    } catch (e) {
      root = { data: null, error: { message: messageOf(e) } };
    }
    if (!root || root.error || !root.data?.id) {
      // No trace may stay without its root span.
      await Promise.resolve(client.from("traces").delete().eq("id", traceId)).catch(() => {});
      return { ok: false, error: messageOf(root?.error) || "Could not create root span." };
    }
    const rootId = String(root.data.id);
    if (d.files.length > 0) {
      const rows = d.files.map((f) => {
        const entry = input.diffByPath.get(f.path);
        return clean({
          trace_id: traceId,
          parent_span_id: rootId,
          team_id: teamId,
          name: f.path,
          kind: "tool",
          ...zero,
          inputs: { path: f.path },
          outputs: { text: spanDiffText(entry, input.tooLarge) },
          attributes: { status: entry?.status ?? "modified", additions: f.additions, deletions: f.deletions },
        });
      });
      const spans = await client.from("spans").insert(rows);
      if (spans.error) return { ok: false, error: messageOf(spans.error) || "Could not record trace." };
    }
    return { ok: true, traceId };
  } catch (e) {
    return { ok: false, error: messageOf(e) || "Could not record trace." };
  }
}
