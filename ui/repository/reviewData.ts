// Plain records from the texts gh gives for a pull request's review: inline
// comments, the conversation timeline and the unified diff. Every parser is a
// pure function of one text that never throws.

export interface ReviewComment {
  id: number;
  path: string;
  line: number | null;
  side: "LEFT" | "RIGHT";
  body: string;
  author: string;
  createdAt: string;
  inReplyToId: number | null;
}

export interface CommentThread {
  root: ReviewComment;
  replies: ReviewComment[];
}

export type TimelineKind = "opened" | "commented" | "reviewed" | "committed" | "force-pushed" | "merged" | "closed" | "reopened";
export type ReviewState = "approved" | "changes_requested" | "commented" | "dismissed";

export interface TimelineEvent {
  kind: TimelineKind;
  actor: string;
  createdAt: string;
  body?: string;
  url?: string;
  reviewState?: ReviewState;
  commitSha?: string;
  commitMessage?: string;
}

export type DiffStatus = "added" | "deleted" | "renamed" | "modified" | "binary";

export interface DiffLine {
  kind: "add" | "del" | "context" | "meta";
  text: string;
  oldLine: number | null;
  newLine: number | null;
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
}

export interface DiffFile {
  path: string;
  oldPath: string;
  newPath: string;
  status: DiffStatus;
  binary: boolean;
  hunks: DiffHunk[];
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === "string" ? v : "");
const intOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? Math.trunc(v) : null);

// A JSON list, with one level of nesting flattened (a list of pages reads as one list).
function flatList(text: string): unknown[] | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value)) return null;
  return value.flatMap((e) => (Array.isArray(e) ? e : [e]));
}

export function parseReviewComments(text: string): ReviewComment[] {
  const list = flatList(text);
  if (!list) return [];
  return list.filter(isObj).map((c) => ({
    id: intOrNull(c.id) ?? 0,
    path: str(c.path),
    line: intOrNull(c.line),
    side: str(c.side).toUpperCase() === "LEFT" ? "LEFT" : "RIGHT",
    body: str(c.body),
    author: isObj(c.user) ? str(c.user.login) : "",
    createdAt: str(c.created_at),
    inReplyToId: intOrNull(c.in_reply_to_id),
  }));
}

export function groupCommentThreads(comments: ReviewComment[]): CommentThread[] {
  const threads: CommentThread[] = [];
  const byRoot = new Map<number, CommentThread>();
  for (const c of comments) {
    if (c.inReplyToId !== null || byRoot.has(c.id)) continue;
    const t = { root: c, replies: [] };
    byRoot.set(c.id, t);
    threads.push(t);
  }
  for (const c of comments) {
    if (c.inReplyToId === null) continue;
    const t = byRoot.get(c.inReplyToId);
    if (t) t.replies.push(c);
    else threads.push({ root: c, replies: [] });
  }
  return threads;
}

const REVIEW_STATES: ReviewState[] = ["approved", "changes_requested", "commented", "dismissed"];

// How many elements gh gave, before unshown kinds are dropped.
export function timelineElementCount(text: string): number {
  return flatList(text)?.length ?? 0;
}

export function parseTimeline(text: string): TimelineEvent[] {
  const list = flatList(text);
  if (!list) return [];
  const out: TimelineEvent[] = [];
  const login = (v: unknown) => (isObj(v) ? str(v.login) : "");
  for (const e of list) {
    if (!isObj(e)) continue;
    const event = str(e.event);
    switch (event) {
      case "commented":
      case "reviewed": {
        const ev: TimelineEvent = {
          kind: event,
          actor: login(e.user),
          createdAt: str(event === "commented" ? e.created_at : e.submitted_at),
          body: str(e.body),
        };
        const url = str(e.html_url);
        if (url !== "") ev.url = url;
        if (event === "reviewed") {
          const s = str(e.state).toLowerCase() as ReviewState;
          ev.reviewState = REVIEW_STATES.includes(s) ? s : "commented";
        }
        out.push(ev);
        break;
      }
      case "committed": {
        const a = isObj(e.author) ? e.author : {};
        out.push({
          kind: "committed",
          actor: str(a.name),
          createdAt: str(a.date),
          commitSha: str(e.sha).slice(0, 7),
          commitMessage: str(e.message).split("\n")[0],
        });
        break;
      }
      case "head_ref_force_pushed":
        out.push({ kind: "force-pushed", actor: login(e.actor), createdAt: str(e.created_at) });
        break;
      case "merged":
        out.push({ kind: "merged", actor: login(e.actor), createdAt: str(e.created_at), commitSha: str(e.commit_id).slice(0, 7) });
        break;
      case "closed":
      case "reopened":
        out.push({ kind: event, actor: login(e.actor), createdAt: str(e.created_at) });
        break;
      default:
        break;
    }
  }
  return out;
}

export function withOpenedEvent(events: TimelineEvent[], author: string, createdAt: string): TimelineEvent[] {
  return [{ kind: "opened", actor: author, createdAt }, ...events];
}

export function stripDiffPathPrefix(path: string): string {
  if (path === "/dev/null") return path;
  return path.startsWith("a/") || path.startsWith("b/") ? path.slice(2) : path;
}

const ESCAPES: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, "\\": 92 };

// git writes a path with unusual bytes in C quotes ("caf\303\251"); this
// reads one such quoted text from the start of `text`. Answers the path and
// what follows the closing quote, or null when `text` is not quoted.
export function readQuotedPath(text: string): { path: string; rest: string } | null {
  if (!text.startsWith('"')) return null;
  const bytes: number[] = [];
  const enc = new TextEncoder();
  let i = 1;
  while (i < text.length) {
    const ch = text[i];
    if (ch === '"') {
      return { path: new TextDecoder("utf-8").decode(new Uint8Array(bytes)), rest: text.slice(i + 1) };
    }
    if (ch === "\\" && i + 1 < text.length) {
      const next = text[i + 1];
      const oct = /^[0-7]{1,3}/.exec(text.slice(i + 1, i + 4));
      if (oct) {
        bytes.push(parseInt(oct[0], 8) & 0xff);
        i += 1 + oct[0].length;
        continue;
      }
      if (next in ESCAPES) {
        bytes.push(ESCAPES[next]);
        i += 2;
        continue;
      }
      bytes.push(...enc.encode(next));
      i += 2;
      continue;
    }
    const cp = text.codePointAt(i)!;
    const s = String.fromCodePoint(cp);
    bytes.push(...enc.encode(s));
    i += s.length;
  }
  return null;
}

// A path as git prints it on a header line: C-quoted or plain.
function headerPath(text: string): string {
  const q = readQuotedPath(text);
  return q ? q.path : text;
}

function gitLinePaths(rest: string): { oldPath: string; newPath: string } {
  const q = readQuotedPath(rest);
  if (q) {
    const after = q.rest.startsWith(" ") ? q.rest.slice(1) : q.rest;
    const q2 = readQuotedPath(after);
    const second = q2 ? q2.path : after;
    if (q.path.startsWith("a/") && second.startsWith("b/")) return { oldPath: q.path.slice(2), newPath: second.slice(2) };
    return { oldPath: "", newPath: "" };
  }
  const quotedNew = rest.lastIndexOf(' "b/');
  if (quotedNew >= 0 && rest.startsWith("a/")) {
    const q2 = readQuotedPath(rest.slice(quotedNew + 1));
    if (q2) return { oldPath: rest.slice(2, quotedNew), newPath: q2.path.slice(2) };
  }
  const m = /^a\/(.*) b\/(.*)$/.exec(rest);
  return m ? { oldPath: m[1], newPath: m[2] } : { oldPath: "", newPath: "" };
}

export function parseUnifiedDiff(text: string): DiffFile[] {
  if (typeof text !== "string" || text.trim() === "") return [];
  const lines = text.replace(/\r\n/g, "\n").replace(/\n+$/, "").split("\n");
  const files: DiffFile[] = [];
  let file: DiffFile | null = null;
  let hunk: DiffHunk | null = null;
  let oldN = 0;
  let newN = 0;
  const closeHunk = () => {
    if (file && hunk) file.hunks.push(hunk);
    hunk = null;
  };
  const closeFile = () => {
    closeHunk();
    if (file) files.push(file);
    file = null;
  };
  for (const line of lines) {
    if (line.startsWith("diff --git")) {
      closeFile();
      const { oldPath, newPath } = gitLinePaths(line.slice("diff --git".length).replace(/^ /, ""));
      file = { path: newPath || oldPath, oldPath, newPath, status: "modified", binary: false, hunks: [] };
      continue;
    }
    if (!file) continue;
    const f: DiffFile = file;
    if (line.startsWith("@@")) {
      closeHunk();
      hunk = { header: line, lines: [] };
      const m = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/.exec(line);
      oldN = m ? Number(m[1]) : 0;
      newN = m ? Number(m[2]) : 0;
      continue;
    }
    if (hunk) {
      const h: DiffHunk = hunk;
      const c = line[0];
      if (c === "+") {
        h.lines.push({ kind: "add", text: line.slice(1), oldLine: null, newLine: newN++ });
      } else if (c === "-") {
        h.lines.push({ kind: "del", text: line.slice(1), oldLine: oldN++, newLine: null });
      } else if (c === "\\") {
        h.lines.push({ kind: "meta", text: line.slice(2), oldLine: null, newLine: null });
      } else {
        h.lines.push({ kind: "context", text: c === " " ? line.slice(1) : line, oldLine: oldN++, newLine: newN++ });
      }
      continue;
    }
    if (line.startsWith("rename from ")) {
      f.oldPath = headerPath(line.slice(12));
      f.status = "renamed";
    } else if (line.startsWith("rename to ")) {
      f.newPath = headerPath(line.slice(10));
      f.path = f.newPath;
      f.status = "renamed";
    } else if (line.startsWith("new file mode")) {
      f.status = "added";
    } else if (line.startsWith("deleted file mode")) {
      f.status = "deleted";
    } else if (line.startsWith("Binary files")) {
      f.binary = true;
      if (f.status === "modified") f.status = "binary";
    } else if (line.startsWith("--- ") || line.startsWith("+++ ")) {
      const raw = line.slice(4);
      const q = readQuotedPath(raw);
      const p = stripDiffPathPrefix(q ? q.path : raw.split("\t")[0]);
      if (line.startsWith("--- ")) {
        if (p === "/dev/null") f.status = "added";
        else f.oldPath = p;
      } else if (p === "/dev/null") {
        f.status = "deleted";
        f.path = f.oldPath;
      } else {
        f.newPath = p;
        f.path = p;
      }
    }
  }
  closeFile();
  return files;
}

export function lineAnchor(line: DiffLine): { line: number; side: "LEFT" | "RIGHT" } | null {
  if (line.kind === "meta") return null;
  if (line.newLine !== null) return { line: line.newLine, side: "RIGHT" };
  if (line.oldLine !== null) return { line: line.oldLine, side: "LEFT" };
  return null;
}
