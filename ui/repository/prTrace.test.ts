// The pull request trace on a real local backend, read back as the dashboard would.
import { createClient } from "@supabase/supabase-js";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startLocalBackendServer, type LocalBackend } from "../../backend/local/server.mjs";
import { accountWritesSettled } from "../shell/accountWrites";
import { setBackendClient } from "../shell/backend";
import { newTeam, signedInUser, type TestUser } from "../team/testing/localBackend";
import type { PullRequestDetail } from "./gh";
import { prSnapshotSummary, prTraceMetadata, recordPrTrace, repoFromPrUrl, spanDiffText, TRACE_DIFF_LIMIT } from "./prTrace";
import { parseUnifiedDiff, type DiffFile } from "./reviewData";

const detail = (over: Partial<PullRequestDetail> = {}): PullRequestDetail => ({
  number: 12,
  title: "Add the thing",
  headRefName: "agent/lane-1",
  baseRefName: "main",
  isDraft: false,
  reviewDecision: "APPROVED",
  mergeStateStatus: "CLEAN",
  checks: "passing",
  url: "https://github.com/octo/app/pull/12",
  isCrossRepository: false,
  headRepositoryOwner: "octo",
  body: "Body\u0000text",
  author: "octo",
  additions: 3,
  deletions: 1,
  mergeable: "MERGEABLE",
  headSha: "abc",
  createdAt: "2024-01-01T00:00:00Z",
  files: [
    { path: "a.txt", additions: 2, deletions: 1 },
    { path: "gone.bin", additions: 0, deletions: 0 },
  ],
  checkRuns: [{ name: "build", state: "passing", url: "https://ci/1" }],
  state: "OPEN",
  ...over,
});

const PATCH = `diff --git a/a.txt b/a.txt
index 1..2 100644
--- a/a.txt
+++ b/a.txt
@@ -1,2 +1,3 @@
 keep
-old
+new
+more
diff --git a/gone.bin b/gone.bin
deleted file mode 100644
index 1..0
Binary files a/gone.bin and /dev/null differ
`;
const diffMap = (patch: string) => new Map(parseUnifiedDiff(patch).map((f) => [f.path, f] as [string, DiffFile]));

describe("the trace's pieces", () => {
  it.each([
    ["https://github.com/octo/app/pull/12", "octo/app"],
    ["http://ghe.local/o/r/pull/3/files", "o/r"],
    ["https://github.com/octo/app/issues/12", ""],
    ["ftp://github.com/o/r/pull/1", ""],
    ["", ""],
  ])("repo of %j", (url, want) => expect(repoFromPrUrl(url)).toBe(want));

  it.each([
    [detail(), "+3 \u22121 across 2 files · checks passing · approved · mergeable"],
    [detail({ files: [{ path: "x", additions: 0, deletions: 0 }], reviewDecision: null, mergeable: "CONFLICTING" }), "+3 \u22121 across 1 file · checks passing · conflicts"],
  ])("summary %#", (d, want) => expect(prSnapshotSummary(d)).toBe(want));

  it("diff texts in their order of precedence", () => {
    const map = diffMap(PATCH);
    expect(spanDiffText(map.get("a.txt"), true)).toBe("Diff too large — not captured in this snapshot.");
    expect(spanDiffText(undefined, false)).toBe("Diff not captured.");
    expect(spanDiffText(map.get("gone.bin"), false)).toBe("Binary file — diff not captured.");
    expect(spanDiffText({ ...map.get("a.txt")!, hunks: [] }, false)).toBe("No textual changes.");
    expect(spanDiffText(map.get("a.txt"), false)).toBe("@@ -1,2 +1,3 @@\n keep\n-old\n+new\n+more");
    const meta = parseUnifiedDiff("diff --git a/n b/n\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n")[0];
    expect(spanDiffText(meta, false)).toBe("@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b");
  });

  it("cuts at 200000 units, never inside a surrogate pair", () => {
    const header = "@@ -0,0 +1 @@";
    const fill = (n: number) => ({ path: "x", oldPath: "x", newPath: "x", status: "added" as const, binary: false, hunks: [{ header, lines: [{ kind: "add" as const, text: "x".repeat(n), oldLine: null, newLine: 1 }] }] });
    const base = header.length + 2; // newline and "+"
    const plain = spanDiffText(fill(TRACE_DIFF_LIMIT - base + 1), false);
    expect(plain.endsWith("\n…[truncated]")).toBe(true);
    expect(plain.length).toBe(TRACE_DIFF_LIMIT + "\n…[truncated]".length);
    const emoji = fill(TRACE_DIFF_LIMIT - base - 1);
    emoji.hunks[0].lines[0].text += "😀😀";
    const cut = spanDiffText(emoji, false).replace("\n…[truncated]", "");
    expect(cut.length).toBe(TRACE_DIFF_LIMIT - 1);
    expect(cut.endsWith("x")).toBe(true);
  });
});

describe("recordPrTrace on the local backend", () => {
  let backend: LocalBackend;
  let user: TestUser;
  let teamId: string;
  beforeAll(async () => {
    backend = await startLocalBackendServer({ port: 0, allowedOrigins: [window.location.origin], log: () => {} });
    teamId = await newTeam(backend);
    user = await signedInUser(backend, [teamId]);
    setBackendClient(user.sb);
  }, 60_000);
  afterAll(() => backend?.close());

  const traceCount = async () => (await backend.db.query(`select count(*)::int as n from public.traces where team_id = $1`, [teamId])).rows[0].n as number;

  async function readBack(traceId: string) {
    const trace = (await user.sb.from("traces").select("*").eq("id", traceId).single()).data!;
    const spans = (await user.sb.from("spans").select("*").eq("trace_id", traceId)).data!;
    return { trace, spans };
  }

  it("writes the trace, its root span and one span per file", async () => {
    const r = await recordPrTrace({ detail: detail(), diffByPath: diffMap(PATCH), tooLarge: false });
    expect(r.ok).toBe(true);
    const { trace, spans } = await readBack((r as { traceId: string }).traceId);
    expect(trace).toMatchObject({ name: "PR #12 · Add the thing", status: "ok", span_count: 3, team_id: teamId, created_by: user.id, duration_ms: 0 });
    expect(trace.metadata).toEqual(prTraceMetadata(detail()));
    const root = spans.find((s) => s.name === "pr.snapshot")!;
    expect(root).toMatchObject({ kind: "agent", parent_span_id: null, inputs: { title: "Add the thing", body: "Body\ufffdtext" } });
    expect(root.attributes.check_runs).toEqual([{ name: "build", state: "passing", url: "https://ci/1" }]);
    const gone = spans.find((s) => s.name === "gone.bin")!;
    expect(gone).toMatchObject({ kind: "tool", parent_span_id: root.id, outputs: { text: "Binary file — diff not captured." } });
    expect(gone.attributes).toEqual({ status: "deleted", additions: 0, deletions: 0 });
  });

  it("a 100-character title with an emoji across the cut gives a clean 80-unit name", async () => {
    const title = "x".repeat(69) + "😀" + "y".repeat(29);
    const r = await recordPrTrace({ detail: detail({ title, files: [] }), diffByPath: new Map(), tooLarge: false });
    const { trace, spans } = await readBack((r as { traceId: string }).traceId);
    // "PR #12 · " is 9 units: the pair sits at units 78–79, across the 79-unit cut.
    expect(trace.name).toBe(`PR #12 · ${"x".repeat(69)}…`);
    expect(trace.span_count).toBe(1);
    expect(spans.map((s) => s.name)).toEqual(["pr.snapshot"]);
    const plain = await recordPrTrace({ detail: detail({ title: "t".repeat(100), files: [] }), diffByPath: new Map(), tooLarge: false });
    const name = (await readBack((plain as { traceId: string }).traceId)).trace.name as string;
    expect([name.length, name.endsWith("…")]).toEqual([80, true]);
  });

  it("a switch of account waits until the whole record is written", async () => {
    let written: Awaited<ReturnType<typeof recordPrTrace>> | null = null;
    void recordPrTrace({ detail: detail(), diffByPath: diffMap(PATCH), tooLarge: false }).then((r) => (written = r));
    await accountWritesSettled();
    expect(written).toMatchObject({ ok: true });
    const { spans } = await readBack((written as unknown as { traceId: string }).traceId);
    expect(spans).toHaveLength(3);
  });

  it("a too-large patch stores the same note for every file", async () => {
    const r = await recordPrTrace({ detail: detail(), diffByPath: new Map(), tooLarge: true });
    const { spans } = await readBack((r as { traceId: string }).traceId);
    expect(spans.filter((s) => s.kind === "tool").map((s) => s.outputs.text)).toEqual([
      "Diff too large — not captured in this snapshot.",
      "Diff too large — not captured in this snapshot.",
    ]);
  });

  it("a 200,001-character file diff is stored cut", async () => {
    const long = "a".repeat(200_001);
    const patch = `diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n+${long}\n`;
    const r = await recordPrTrace({ detail: detail({ files: [{ path: "a.txt", additions: 1, deletions: 0 }] }), diffByPath: diffMap(patch), tooLarge: false });
    const { spans } = await readBack((r as { traceId: string }).traceId);
    const text = spans.find((s) => s.name === "a.txt")!.outputs.text as string;
    expect(text.length).toBe(200_000 + "\n…[truncated]".length);
  });

  it("a failed root span leaves no trace row", async () => {
    const before = await traceCount();
    user.failing.push(/\/rest\/v1\/spans/);
    try {
      const r = await recordPrTrace({ detail: detail(), diffByPath: diffMap(PATCH), tooLarge: false });
      expect(r).toEqual({ ok: false, error: "backend failed" });
    } finally {
      user.failing.length = 0;
    }
    expect(await traceCount()).toBe(before);
  });

  it("signed out, and signed in without a team, write nothing", async () => {
    const before = await traceCount();
    const anon = createClient(backend.url, backend.publishableKey, { auth: { persistSession: false, autoRefreshToken: false } });
    setBackendClient(anon);
    expect(await recordPrTrace({ detail: detail(), diffByPath: new Map(), tooLarge: false })).toEqual({ ok: false, error: "Sign in to record traces." });
    const loner = await signedInUser(backend, []);
    setBackendClient(loner.sb);
    expect(await recordPrTrace({ detail: detail(), diffByPath: new Map(), tooLarge: false })).toEqual({ ok: false, error: "No team found for this account." });
    setBackendClient(user.sb);
    expect(await traceCount()).toBe(before);
  });
});
