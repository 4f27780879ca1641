import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import {
  groupCommentThreads,
  lineAnchor,
  parseReviewComments,
  parseTimeline,
  parseUnifiedDiff,
  readQuotedPath,
  stripDiffPathPrefix,
  timelineElementCount,
  withOpenedEvent,
  type DiffFile,
} from "./reviewData";

// Made by real git (see the file names); committed byte for byte.
const fixture = (name: string) => readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/diffs", name), "utf8");
const mixed = parseUnifiedDiff(fixture("mixed.diff"));
const byPath = (files: DiffFile[], p: string) => files.find((f) => f.path === p)!;

describe("parseUnifiedDiff on a diff from git", () => {
  it.each([
    ["added.txt", "added", false, 1],
    ["bin.dat", "binary", true, 0],
    ["café.txt", "modified", false, 1],
    ["crlf.txt", "modified", false, 1],
    ["deleted.txt", "deleted", false, 1],
    ["nonl.txt", "modified", false, 1],
    ["renamed-new.txt", "renamed", false, 0],
    ["two.txt", "modified", false, 2],
  ])("%s: %s, binary %s, %i hunks", (path, status, binary, hunks) => {
    const f = byPath(mixed, path);
    expect(f).toBeDefined();
    expect([f.status, f.binary, f.hunks.length]).toEqual([status, binary, hunks]);
  });

  it("keeps git's order and reads every file once", () => {
    expect(mixed.map((f) => f.path)).toEqual([
      "added.txt",
      "bin.dat",
      "café.txt",
      "crlf.txt",
      "deleted.txt",
      "nonl.txt",
      "renamed-new.txt",
      "two.txt",
    ]);
  });

  it("numbers lines from each hunk's own starts", () => {
    const [h1, h2] = byPath(mixed, "two.txt").hunks;
    expect(h1.header).toBe("@@ -1,5 +1,5 @@");
    expect(h1.lines.slice(0, 3)).toEqual([
      { kind: "context", text: "1", oldLine: 1, newLine: 1 },
      { kind: "del", text: "2", oldLine: 2, newLine: null },
      { kind: "add", text: "two", oldLine: null, newLine: 2 },
    ]);
    expect(h2.lines[3]).toEqual({ kind: "del", text: "28", oldLine: 28, newLine: null });
    expect(h2.lines[4]).toEqual({ kind: "add", text: "twenty-eight", oldLine: null, newLine: 28 });
    expect(h2.lines[5]).toEqual({ kind: "context", text: "29", oldLine: 29, newLine: 29 });
  });

  it("reads the no-newline mark as a meta line that moves no counter", () => {
    const lines = byPath(mixed, "nonl.txt").hunks[0].lines;
    expect(lines).toEqual([
      { kind: "del", text: "no newline", oldLine: 1, newLine: null },
      { kind: "meta", text: "No newline at end of file", oldLine: null, newLine: null },
      { kind: "add", text: "no newline!", oldLine: null, newLine: 1 },
      { kind: "meta", text: "No newline at end of file", oldLine: null, newLine: null },
    ]);
  });

  it("unquotes git's C-quoted paths", () => {
    const f = byPath(mixed, "café.txt");
    expect([f.oldPath, f.newPath]).toEqual(["café.txt", "café.txt"]);
    expect(readQuotedPath('"a/tab\\there \\"q\\" \\\\"')).toEqual({ path: 'a/tab\there "q" \\', rest: "" });
    expect(readQuotedPath("plain")).toBeNull();
  });

  it("gives a deleted file its old path and a rename both paths", () => {
    const d = byPath(mixed, "deleted.txt");
    expect([d.oldPath, d.path]).toEqual(["deleted.txt", "deleted.txt"]);
    const r = byPath(mixed, "renamed-new.txt");
    expect([r.oldPath, r.newPath]).toEqual(["renamed-old.txt", "renamed-new.txt"]);
  });

  it("reads CR LF text like LF text", () => {
    const lf = fixture("dashes.diff");
    expect(parseUnifiedDiff(lf.replace(/\n/g, "\r\n"))).toEqual(parseUnifiedDiff(lf));
  });

  it('reads "---" and "+++" inside a hunk as lines', () => {
    const [f] = parseUnifiedDiff(fixture("dashes.diff"));
    expect(f.path).toBe("dashes.txt");
    expect(f.hunks[0].lines.map((l) => [l.kind, l.text])).toEqual([
      ["context", "top"],
      ["del", "-- old dashes"],
      ["add", "++ new plus"],
      ["context", "end"],
    ]);
  });

  it.each([
    ["empty", ""],
    ["blank", " \n\n"],
    ["not a diff", "hello\nworld"],
    ["NUL and broken text", "diff --git a/x b/x\n@@ -1 +1 @@\n-\u0000\n+\ufffd\ud800"],
    ["odd header", "diff --git weird\n@@ nonsense @@\n+a"],
  ])("never throws on %s", (_name, text) => {
    expect(() => parseUnifiedDiff(text)).not.toThrow();
  });

  it("a header of another shape gives empty paths and zero counters", () => {
    const [f] = parseUnifiedDiff("diff --git weird\n@@ nonsense @@\n+a");
    expect([f.oldPath, f.newPath, f.path]).toEqual(["", "", ""]);
    expect(f.hunks[0].lines[0]).toEqual({ kind: "add", text: "a", oldLine: null, newLine: 0 });
  });
});

describe("lineAnchor and stripDiffPathPrefix", () => {
  it.each([
    [{ kind: "add", text: "", oldLine: null, newLine: 4 }, { line: 4, side: "RIGHT" }],
    [{ kind: "context", text: "", oldLine: 3, newLine: 5 }, { line: 5, side: "RIGHT" }],
    [{ kind: "del", text: "", oldLine: 7, newLine: null }, { line: 7, side: "LEFT" }],
    [{ kind: "meta", text: "", oldLine: null, newLine: null }, null],
  ] as const)("%o → %o", (line, anchor) => {
    expect(lineAnchor(line)).toEqual(anchor);
  });
  it.each([
    ["/dev/null", "/dev/null"],
    ["a/x", "x"],
    ["b/a/x", "a/x"],
    ["c/x", "c/x"],
  ])("%s → %s", (p, want) => expect(stripDiffPathPrefix(p)).toBe(want));
});

describe("review comments and threads", () => {
  const raw = [
    [
      { id: 1, path: "x", line: 3, side: "left", body: "A", user: { login: "ann" }, created_at: "2024-01-01T00:00:00Z" },
      { id: 2, path: "x", line: 3, body: "B", user: { login: "bob" }, in_reply_to_id: 1 },
    ],
    { id: 3, path: "y", line: null, body: "C", in_reply_to_id: 99 },
    "junk",
  ];

  it("reads pages, defaults and sides", () => {
    const c = parseReviewComments(JSON.stringify(raw));
    expect(c.map((x) => [x.id, x.side, x.author, x.line, x.inReplyToId])).toEqual([
      [1, "LEFT", "ann", 3, null],
      [2, "RIGHT", "bob", 3, 1],
      [3, "RIGHT", "", null, 99],
    ]);
  });

  it("A with its reply B, then C (reply to a missing id) alone", () => {
    const t = groupCommentThreads(parseReviewComments(JSON.stringify(raw)));
    expect(t.map((x) => [x.root.id, x.replies.map((r) => r.id)])).toEqual([
      [1, [2]],
      [3, []],
    ]);
  });

  it.each(["", "nope", "{}", '{"id":1}', "null"])("unreadable %j gives no comments", (text) => {
    expect(parseReviewComments(text)).toEqual([]);
  });
});

describe("parseTimeline", () => {
  const events = [
    [{ event: "commented", user: { login: "ann" }, created_at: "t1", body: "hi", html_url: "u1" }],
    [
      { event: "reviewed", user: { login: "bob" }, submitted_at: "t2", body: "", state: "APPROVED", html_url: "" },
      { event: "reviewed", user: { login: "bob" }, submitted_at: "t3", state: "weird" },
    ],
    { event: "labeled", actor: { login: "x" } },
    { event: "subscribed" },
    { event: "committed", sha: "0123456789abcdef", message: "First line\n\nmore", author: { name: "Cat", date: "t4" } },
    { event: "head_ref_force_pushed", actor: { login: "dan" }, created_at: "t5" },
    { event: "merged", actor: { login: "eve" }, commit_id: "fedcba9876543210", created_at: "t6" },
    { event: "closed", actor: { login: "eve" }, created_at: "t7" },
    { event: "reopened", actor: { login: "eve" }, created_at: "t8" },
    { event: 5 },
  ];
  const text = JSON.stringify(events);

  it("maps the shown kinds and drops the rest", () => {
    expect(parseTimeline(text)).toEqual([
      { kind: "commented", actor: "ann", createdAt: "t1", body: "hi", url: "u1" },
      { kind: "reviewed", actor: "bob", createdAt: "t2", body: "", reviewState: "approved" },
      { kind: "reviewed", actor: "bob", createdAt: "t3", body: "", reviewState: "commented" },
      { kind: "committed", actor: "Cat", createdAt: "t4", commitSha: "0123456", commitMessage: "First line" },
      { kind: "force-pushed", actor: "dan", createdAt: "t5" },
      { kind: "merged", actor: "eve", createdAt: "t6", commitSha: "fedcba9" },
      { kind: "closed", actor: "eve", createdAt: "t7" },
      { kind: "reopened", actor: "eve", createdAt: "t8" },
    ]);
  });

  it("counts the raw elements, dropped kinds included", () => {
    expect(timelineElementCount(text)).toBe(11);
    expect(timelineElementCount("nope")).toBe(0);
  });

  it("puts the opened entry first", () => {
    expect(withOpenedEvent(parseTimeline(text), "zed", "t0")[0]).toEqual({ kind: "opened", actor: "zed", createdAt: "t0" });
  });

  it.each(["", "{", '{"event":"commented"}', "42"])("unreadable %j gives no events", (t) => {
    expect(parseTimeline(t)).toEqual([]);
  });
});
