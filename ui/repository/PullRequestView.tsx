// One pull request: header, description, files with their diff and inline
// threads, the conversation, checks, review, merge, close and the trace.
// Every text from GitHub is drawn as text, never as markup.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactElement } from "react";
import { openUrl } from "../host/services";
import { dashboardHost, traceDashboardUrl } from "../shell/buildConfig";
import { dispatchCommand } from "../shell/events";
import {
  addReviewComment,
  closePr,
  commentOnPr,
  listPrTimeline,
  listReviewComments,
  mergePr,
  prDetail,
  prDiff,
  replyToReviewComment,
  reviewDecisionLabel,
  reviewPr,
  type MergeMethod,
  type PullRequestDetail,
  type ReviewAction,
} from "./gh";
import { recordPrTrace } from "./prTrace";
import {
  groupCommentThreads,
  lineAnchor,
  parseUnifiedDiff,
  withOpenedEvent,
  type CommentThread,
  type DiffFile,
  type DiffLine,
  type ReviewComment,
  type TimelineEvent,
} from "./reviewData";
import { requestRepoStatusRefresh } from "./repoStatus";

export const PR_DIFF_RENDER_LIMIT = 1500000;
export const TIMELINE_PAGE = 100;

const STATUS_LETTERS: Record<string, string> = { added: "A", modified: "M", deleted: "D", renamed: "R", binary: "B" };

const REVIEW_PHRASES: Record<string, string> = {
  approved: "approved these changes",
  changes_requested: "requested changes",
  commented: "reviewed",
  dismissed: "dismissed a review",
};

export function timelineText(e: TimelineEvent): { icon: string; phrase: string } {
  switch (e.kind) {
    case "opened":
      return { icon: "○", phrase: "opened this pull request" };
    case "commented":
      return { icon: "▬", phrase: "commented" };
    case "reviewed":
      return { icon: "✓", phrase: REVIEW_PHRASES[e.reviewState ?? ""] ?? "reviewed" };
    case "committed":
      return { icon: "◆", phrase: "pushed a commit" };
    case "force-pushed":
      return { icon: "⇅", phrase: "force-pushed the branch" };
    case "merged":
      return { icon: "●", phrase: "merged this pull request" };
    case "closed":
      return { icon: "✕", phrase: "closed this pull request" };
    case "reopened":
      return { icon: "↺", phrase: "reopened this pull request" };
  }
}

const openExternal = (url: string | null | undefined) => {
  if (url) void openUrl(url).catch(() => {});
};

const hostName = (() => {
  try {
    return new URL(dashboardHost).host;
  } catch {
    return dashboardHost;
  }
})();

export function PullRequestView({ workspacePath, prNumber }: { workspacePath: string; prNumber: number }) {
  const [method, setMethod] = useState<MergeMethod>("squash");
  const [deleteBranch, setDeleteBranch] = useState(false);
  const [counter, setCounter] = useState(0);
  const [detail, setDetail] = useState<PullRequestDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const number = Math.trunc(Number(prNumber));
  useEffect(() => {
    let live = true;
    void prDetail(workspacePath, number).then((r) => {
      if (!live) return;
      if (r.ok) {
        setDetail(r.detail);
        setError(null);
      } else setError(r.error);
    });
    return () => {
      live = false;
    };
  }, [workspacePath, number, counter]);
  const toolbar = (
    <div className="vt-gh-toolbar">
      <button type="button" className="vt-button" onClick={() => dispatchCommand("github.openHome")}>
        ← PRs
      </button>
      <div className="vt-gh-row">
        <label
          className="vt-gh-check"
          title="Delete the remote branch after merge (off by default; a lane's local branch stays until you remove its worktree)"
        >
          <input type="checkbox" checked={deleteBranch} onChange={(e) => setDeleteBranch(e.target.checked)} /> Delete branch
        </label>
        <select title="Merge method" aria-label="Merge method" value={method} onChange={(e) => setMethod(e.target.value as MergeMethod)}>
          <option value="squash">Squash &amp; merge</option>
          <option value="merge">Merge commit</option>
          <option value="rebase">Rebase &amp; merge</option>
        </select>
      </div>
    </div>
  );
  if (error) {
    return (
      <div className="vt-gh-pr">
        {toolbar}
        <div className="vt-gh-center">
          <p className="vt-rose">{error}</p>
          <button type="button" className="vt-button" onClick={() => setCounter((c) => c + 1)}>
            Retry
          </button>
        </div>
      </div>
    );
  }
  if (!detail || detail.number !== number) {
    return (
      <div className="vt-gh-pr">
        {toolbar}
        <p className="vt-muted vt-gh-center">Loading #{number}…</p>
      </div>
    );
  }
  return (
    <div className="vt-gh-pr">
      {toolbar}
      <PullRequestPanel
        folder={workspacePath}
        detail={detail}
        mergeMethod={method}
        deleteBranch={deleteBranch}
        onBack={() => dispatchCommand("github.openHome")}
        onChanged={() => {
          requestRepoStatusRefresh(workspacePath);
          setCounter((c) => c + 1);
        }}
      />
    </div>
  );
}

type Anchor = { line: number; side: "LEFT" | "RIGHT" };

const DIFF_KINDS = ["add", "del", "context", "meta"] as const;

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;" };

// A diff line as markup: the kind is one of ours, the numbers are numbers,
// and the text is escaped, so it is drawn as text.
export function diffLineHtml(l: DiffLine): string {
  const text = l.text === "" ? " " : l.text.replace(/[&<>]/g, (c) => HTML_ESCAPES[c]);
  return `<div class="vt-gh-dl vt-gh-dl-${DIFF_KINDS.includes(l.kind) ? l.kind : "context"}" data-old="${l.oldLine ?? ""}" data-new="${l.newLine ?? ""}">${text}</div>`;
}

// The drawn line an anchor points at.
function findDiffLine(root: HTMLElement, a: Anchor): HTMLElement | null {
  const lines = root.querySelectorAll<HTMLElement>(a.side === "LEFT" ? `.vt-gh-dl-del[data-old="${a.line}"]` : `.vt-gh-dl[data-new="${a.line}"]`);
  for (const el of lines) {
    const b = diffLineAnchor(el);
    if (b && b.side === a.side && b.line === a.line) return el;
  }
  return null;
}

// The anchor of a drawn diff line, read back from its class and line numbers.
function diffLineAnchor(el: HTMLElement): Anchor | null {
  const kind = DIFF_KINDS.find((k) => el.classList.contains(`vt-gh-dl-${k}`));
  if (!kind) return null;
  const num = (v: string | undefined) => (v ? Number(v) : null);
  return lineAnchor({ kind, text: "", oldLine: num(el.dataset.old), newLine: num(el.dataset.new) });
}

export function PullRequestPanel({
  folder,
  detail,
  mergeMethod,
  deleteBranch,
  onBack,
  onChanged,
}: {
  folder: string;
  detail: PullRequestDetail;
  mergeMethod: MergeMethod;
  deleteBranch: boolean;
  onBack: () => void;
  onChanged: () => void;
}) {
  const number = detail.number;
  const [loaded, setLoaded] = useState<PullRequestDetail | null>(null);
  const [diff, setDiff] = useState<Map<string, DiffFile>>(new Map());
  const [tooLarge, setTooLarge] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [reviewText, setReviewText] = useState("");
  const [busy, setBusy] = useState(false);
  const [recording, setRecording] = useState(false);
  const [traceId, setTraceId] = useState<string | null>(null);
  const [comments, setComments] = useState<ReviewComment[]>([]);
  const [commentBusy, setCommentBusy] = useState(false);
  const [formAnchor, setFormAnchor] = useState<Anchor | null>(null);
  const [hovered, setHovered] = useState<{ el: HTMLElement; anchor: Anchor; top: number; height: number } | null>(null);
  const [tab, setTab] = useState<"files" | "conversation">("files");
  const [timeline, setTimeline] = useState<TimelineEvent[]>([]);
  const [truncated, setTruncated] = useState(false);
  const [convBusy, setConvBusy] = useState(false);
  const [reloadCount, setReloadCount] = useState(0);
  const flags = useRef({ busy: false, comment: false, conv: false, recording: false });
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  useEffect(() => {
    let live = true;
    void (async () => {
      const [d, patch, revs, events] = await Promise.all([
        prDetail(folder, number),
        prDiff(folder, number),
        listReviewComments(folder, number),
        listPrTimeline(folder, number),
      ]);
      if (!live) return;
      if (!d.ok) {
        setError(d.error);
        setLoading(false);
        return;
      }
      const det = d.detail;
      setLoaded(det);
      let nextNotice: string | null = null;
      if (events.ok) {
        setTimeline(withOpenedEvent(events.events, det.author, det.createdAt));
        setTruncated(events.rawCount >= TIMELINE_PAGE);
      } else {
        setTimeline(withOpenedEvent([], det.author, det.createdAt));
        setTruncated(false);
        nextNotice = "Couldn't load the conversation timeline.";
      }
      const sel = selectedRef.current;
      setSelected(sel !== null && det.files.some((f) => f.path === sel) ? sel : (det.files[0]?.path ?? null));
      setFormAnchor(null);
      if (patch.ok) {
        if (patch.patch.length > PR_DIFF_RENDER_LIMIT) {
          setTooLarge(true);
          setDiff(new Map());
        } else {
          setTooLarge(false);
          const map = new Map<string, DiffFile>();
          for (const f of parseUnifiedDiff(patch.patch)) map.set(f.path, f);
          setDiff(map);
        }
      } else setError(patch.error);
      if (revs.ok) setComments(revs.comments);
      else {
        setComments([]);
        nextNotice = "Couldn't load inline comments.";
      }
      if (nextNotice) setNotice(nextNotice);
      setLoading(false);
    })();
    return () => {
      live = false;
    };
  }, [folder, number, reloadCount]);

  const reload = () => setReloadCount((c) => c + 1);
  const clearLines = () => {
    setError(null);
    setNotice(null);
  };

  const review = async (action: ReviewAction) => {
    if (flags.current.busy) return;
    if (action !== "approve" && reviewText.trim() === "") {
      setError("A comment is required.");
      return;
    }
    flags.current.busy = true;
    setBusy(true);
    clearLines();
    const r = await reviewPr(folder, number, action, reviewText);
    flags.current.busy = false;
    setBusy(false);
    if (!r.ok) {
      setError(r.error);
      return;
    }
    setReviewText("");
    setNotice(action === "approve" ? "Approved." : action === "request-changes" ? "Requested changes." : "Comment posted.");
    reload();
  };

  const act = async (kind: "merge" | "close") => {
    if (flags.current.busy) return;
    flags.current.busy = true;
    setBusy(true);
    setError(null);
    const r = kind === "merge" ? await mergePr(folder, number, mergeMethod, deleteBranch) : await closePr(folder, number);
    flags.current.busy = false;
    setBusy(false);
    if (!r.ok) {
      setError(r.error);
      return;
    }
    if ("notice" in r && typeof r.notice === "string" && r.notice) setNotice(r.notice);
    onChanged();
  };

  const record = async () => {
    if (flags.current.recording || !loaded) return;
    flags.current.recording = true;
    setRecording(true);
    clearLines();
    const r = await recordPrTrace({ detail: loaded, diffByPath: diff, tooLarge });
    flags.current.recording = false;
    setRecording(false);
    if (!r.ok) setError(r.error);
    else {
      setTraceId(r.traceId);
      setNotice("Trace recorded.");
    }
  };

  const lineComment = async (text: string): Promise<boolean> => {
    if (flags.current.comment || !loaded || !selected || !formAnchor) return false;
    if (loaded.headSha === "") {
      setError("Couldn't resolve the PR head commit to anchor the comment.");
      return false;
    }
    flags.current.comment = true;
    setCommentBusy(true);
    clearLines();
    const r = await addReviewComment(folder, number, {
      path: selected,
      line: formAnchor.line,
      side: formAnchor.side,
      commitId: loaded.headSha,
      body: text,
    });
    flags.current.comment = false;
    setCommentBusy(false);
    if (!r.ok) {
      setError(r.error);
      return false;
    }
    setFormAnchor(null);
    setNotice("Comment posted.");
    reload();
    return true;
  };

  const reply = async (rootId: number, text: string): Promise<boolean> => {
    if (flags.current.comment) return false;
    flags.current.comment = true;
    setCommentBusy(true);
    clearLines();
    const r = await replyToReviewComment(folder, number, rootId, text);
    flags.current.comment = false;
    setCommentBusy(false);
    if (!r.ok) {
      setError(r.error);
      return false;
    }
    setNotice("Reply posted.");
    reload();
    return true;
  };

  const converse = async (text: string): Promise<boolean> => {
    if (flags.current.conv || text.trim() === "") return false;
    flags.current.conv = true;
    setConvBusy(true);
    clearLines();
    const r = await commentOnPr(folder, number, text);
    flags.current.conv = false;
    setConvBusy(false);
    if (!r.ok) {
      setError(r.error);
      return false;
    }
    setNotice("Comment posted.");
    reload();
    return true;
  };

  const threads = useMemo(() => groupCommentThreads(comments), [comments]);
  const files = loaded?.files ?? [];
  const selectedEntry = selected ? diff.get(selected) : undefined;
  const fileThreads = useMemo(() => threads.filter((t) => t.root.path === selected), [threads, selected]);
  const outdated = fileThreads.filter((t) => t.root.line === null);
  // Threads by where they sit, so drawing a long diff looks each line up once.
  const threadsAt = useMemo(() => {
    const m = new Map<string, CommentThread[]>();
    for (const t of fileThreads) {
      if (t.root.line === null) continue;
      const key = `${t.root.side}:${t.root.line}`;
      const list = m.get(key);
      if (list) list.push(t);
      else m.set(key, [t]);
    }
    return m;
  }, [fileThreads]);
  const canComment = !!loaded && loaded.headSha !== "";

  const threadBox = (t: CommentThread) => <CommentThreadView key={t.root.id} thread={t} busy={commentBusy} onReply={reply} />;

  // One element per line, its marker drawn by its class. Lines that carry
  // no thread and no form go in runs written as escaped markup in one step:
  // a long diff then costs the page its lines, not a component per line.
  const renderHunkLines = (lines: DiffLine[], hi: number) => {
    const out: ReactElement[] = [];
    let run = "";
    let runStart = 0;
    const flush = (li: number) => {
      if (run !== "") out.push(<div key={`${hi}:run:${runStart}`} className="vt-gh-dl-run" dangerouslySetInnerHTML={{ __html: run }} />);
      run = "";
      runStart = li + 1;
    };
    lines.forEach((l, li) => {
      const anchor = lineAnchor(l);
      const here = anchor ? (threadsAt.get(`${anchor.side}:${anchor.line}`) ?? []) : [];
      const formHere = !!anchor && !!formAnchor && formAnchor.line === anchor.line && formAnchor.side === anchor.side;
      if (here.length === 0 && !formHere) {
        run += diffLineHtml(l);
        return;
      }
      flush(li);
      out.push(
        <div key={`${hi}:${li}`} className={`vt-gh-dl vt-gh-dl-${l.kind}`} data-old={l.oldLine ?? ""} data-new={l.newLine ?? ""}>
          {l.text === "" ? " " : l.text}
        </div>,
      );
      for (const t of here) out.push(threadBox(t));
      if (formHere) out.push(<LineCommentForm key={`${hi}:${li}:form`} busy={commentBusy} onSubmit={lineComment} onCancel={() => setFormAnchor(null)} />);
    });
    flush(lines.length);
    return out;
  };

  // Typing in the review box or moving the pointer must not redraw a long diff.
  const drawnDiff = useMemo(
    () =>
      selectedEntry && !selectedEntry.binary && selectedEntry.hunks.length > 0
        ? selectedEntry.hunks.map((h, hi) => (
            <Fragment key={hi}>
              <div className="vt-gh-hunk">{h.header}</div>
              {renderHunkLines(h.lines, hi)}
            </Fragment>
          ))
        : null,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [selectedEntry, threadsAt, formAnchor, commentBusy],
  );
  // A redraw (a reload after a comment, the form opening) replaces line
  // elements under a pointer that has not moved: keep the control on the
  // same line when it is still drawn.
  const diffRef = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    setHovered((h) => {
      if (!h || h.el.isConnected) return h;
      const el = diffRef.current ? findDiffLine(diffRef.current, h.anchor) : null;
      return el ? { el, anchor: h.anchor, top: el.offsetTop, height: el.offsetHeight } : null;
    });
  }, [drawnDiff]);

  const hoverLine = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.closest(".vt-gh-dl-comment")) return;
    const el = target.closest<HTMLElement>(".vt-gh-dl");
    const anchor = el ? diffLineAnchor(el) : null;
    if (!el || !anchor) {
      setHovered(null);
      return;
    }
    setHovered((h) => (h && h.el === el ? h : { el, anchor, top: el.offsetTop, height: el.offsetHeight }));
  };

  const diffView = () =>
    drawnDiff && (
      <div ref={diffRef} className="vt-gh-diff vt-mono" onMouseOver={hoverLine} onMouseLeave={() => setHovered(null)}>
        {drawnDiff}
        {hovered && canComment && (
          <button
            type="button"
            className="vt-gh-dl-comment"
            title="Comment on this line"
            aria-label="Comment on this line"
            style={{ top: hovered.top, height: hovered.height }}
            data-line={hovered.anchor.line}
            data-side={hovered.anchor.side}
            onClick={() => setFormAnchor(hovered.anchor)}
          >
            💬
          </button>
        )}
      </div>
    );

  const diffArea = () => {
    if (tooLarge) {
      return (
        <div>
          <p className="vt-muted">
            Diff too large to render —{" "}
            <button type="button" className="vt-gh-link" onClick={() => openExternal(detail.url)}>
              open in browser ↗
            </button>
            .
          </p>
          {threads.length > 0 && (
            <div className="vt-gh-inline-all">
              <h4>Inline comments</h4>
              {threads.map((t) => (
                <div key={t.root.id}>
                  <div className="vt-mono vt-gh-small">
                    {t.root.path}
                    {t.root.line !== null ? `:${t.root.line}` : " · outdated"}
                  </div>
                  {threadBox(t)}
                </div>
              ))}
            </div>
          )}
        </div>
      );
    }
    if (!selected || !selectedEntry) return <p className="vt-muted">{files.length > 0 ? "Select a file to view its diff." : "Nothing to show."}</p>;
    if (selectedEntry.binary) return <p className="vt-muted">Binary file not shown.</p>;
    if (selectedEntry.hunks.length === 0) return <p className="vt-muted">No textual changes.</p>;
    return diffView();
  };

  return (
    <div className="vt-gh-panel">
      <header className="vt-gh-pr-head">
        <div className="vt-gh-row">
          <button type="button" className="vt-button" onClick={onBack}>
            ← Back
          </button>
          <span className="vt-gh-strong vt-gh-pr-title" title={detail.title}>
            <span className="vt-mono vt-faint">#{detail.number}</span> {detail.title}
            {detail.isDraft && <span className="vt-faint"> · draft</span>}
          </span>
          <div className="vt-gh-row vt-gh-push">
            <div className="vt-segmented" role="tablist">
              <button type="button" className={`vt-seg${tab === "files" ? " vt-seg-on" : ""}`} onClick={() => setTab("files")}>
                Files changed
              </button>
              <button type="button" className={`vt-seg${tab === "conversation" ? " vt-seg-on" : ""}`} onClick={() => setTab("conversation")}>
                Conversation
              </button>
            </div>
            {traceId ? (
              <button
                type="button"
                className="vt-button"
                title={`Open this PR's trace at ${hostName}`}
                aria-label={`Open this PR's trace at ${hostName}`}
                onClick={() => openExternal(traceDashboardUrl(traceId))}
              >
                Open trace ↗
              </button>
            ) : (
              <button
                type="button"
                className="vt-button"
                title="Record this pull request as a Vantrel trace"
                disabled={loading || !loaded || recording || busy}
                onClick={() => void record()}
              >
                {recording ? "Recording…" : "Record trace"}
              </button>
            )}
            <button type="button" className="vt-button" title="Open in browser" aria-label="Open in browser" onClick={() => openExternal(detail.url)}>
              ↗
            </button>
          </div>
        </div>
        <div className="vt-mono vt-muted vt-gh-small">
          {detail.headRefName} → {detail.baseRefName}
          {loaded?.author ? ` by ${loaded.author}` : ""}
          {detail.reviewDecision ? ` · ${reviewDecisionLabel(detail.reviewDecision)}` : ""}
          {loaded?.mergeable === "CONFLICTING" && <span className="vt-rose"> · conflicts</span>}
        </div>
      </header>
      {(error || notice) && (
        <div className={error ? "vt-rose vt-gh-message" : "vt-muted vt-gh-message"} role="status">
          {error ?? notice}
        </div>
      )}
      {loading ? (
        <p className="vt-muted vt-gh-center">Loading pull request…</p>
      ) : (
        <div className="vt-gh-panel-body">
          {loaded && /\S/.test(loaded.body) && <div className="vt-gh-description">{loaded.body}</div>}
          {tab === "files" ? (
            <div className="vt-gh-files">
              <div className="vt-gh-filelist">
                {files.length === 0 ? (
                  <p className="vt-muted">No changed files.</p>
                ) : (
                  files.map((f) => {
                    const letter = STATUS_LETTERS[diff.get(f.path)?.status ?? ""] ?? "";
                    return (
                      <button
                        key={f.path}
                        type="button"
                        className={`vt-gh-file${f.path === selected ? " vt-gh-file-on" : ""}`}
                        data-path={f.path}
                        onClick={() => {
                          setSelected(f.path);
                          setFormAnchor(null);
                        }}
                      >
                        <span className="vt-gh-letter">{letter}</span>
                        <span className="vt-mono vt-gh-file-path" title={f.path}>
                          {f.path}
                        </span>
                        {f.additions !== 0 && <span className="vt-gh-add">+{f.additions}</span>}
                        {f.deletions !== 0 && <span className="vt-gh-del">−{f.deletions}</span>}
                      </button>
                    );
                  })
                )}
                {loaded && (
                  <div className="vt-gh-small vt-gh-totals">
                    <span className="vt-gh-add">+{loaded.additions}</span> <span className="vt-gh-del">−{loaded.deletions}</span>
                  </div>
                )}
              </div>
              <div className="vt-gh-diffpane">
                {outdated.length > 0 && !tooLarge && (
                  <details className="vt-gh-outdated">
                    <summary>Outdated comments ({outdated.length})</summary>
                    {outdated.map((t) => (
                      <div key={t.root.id} className="vt-gh-small">
                        {t.root.author || "someone"}: {t.root.body}
                      </div>
                    ))}
                  </details>
                )}
                {diffArea()}
              </div>
            </div>
          ) : (
            <ConversationView entries={timeline} busy={convBusy} truncated={truncated} onComment={converse} />
          )}
          {loaded && loaded.checkRuns.length > 0 && (
            <div className="vt-gh-checks vt-gh-row">
              <span className="vt-caps vt-muted">Checks</span>
              {loaded.checkRuns.map((c, i) => (
                <span key={i} className="vt-gh-row">
                  <span className={`vt-gh-run-dot vt-gh-run-${c.state}`} aria-hidden="true" />
                  {c.url ? (
                    <button type="button" className="vt-gh-link" onClick={() => openExternal(c.url)}>
                      {c.name}
                    </button>
                  ) : (
                    <span>{c.name}</span>
                  )}
                </span>
              ))}
            </div>
          )}
        </div>
      )}
      <div className="vt-gh-review">
        <textarea
          rows={2}
          aria-label="Review comment"
          placeholder="Leave a review comment…"
          value={reviewText}
          onChange={(e) => setReviewText(e.target.value)}
        />
        <div className="vt-gh-row">
          <button type="button" className="vt-button" disabled={busy || reviewText.trim() === ""} onClick={() => void review("comment")}>
            Comment
          </button>
          <button type="button" className="vt-button" disabled={busy || reviewText.trim() === ""} onClick={() => void review("request-changes")}>
            Request changes
          </button>
          <button type="button" className="vt-button" disabled={busy} onClick={() => void review("approve")}>
            Approve
          </button>
          <div className="vt-gh-row vt-gh-push">
            <button type="button" className="vt-button vt-button-primary" disabled={busy} onClick={() => void act("merge")}>
              Merge
            </button>
            <button type="button" className="vt-button" disabled={busy} onClick={() => void act("close")}>
              Close
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}

function CommentLine({ c }: { c: ReviewComment }) {
  return (
    <div className="vt-gh-comment">
      <span className="vt-gh-strong">{c.author || "someone"}</span>
      {c.createdAt && <span className="vt-faint"> {c.createdAt.slice(0, 10)}</span>}
      {": "}
      <span className="vt-gh-body-text">{c.body}</span>
    </div>
  );
}

// A send empties the box at once; a failed one puts the text back while the
// box is still empty, so nothing typed is lost.
function useSendBox(send: (text: string) => Promise<boolean>) {
  const [text, setText] = useState("");
  const submit = () => {
    const t = text;
    if (t.trim() === "") return;
    setText("");
    void send(t).then((ok) => {
      if (!ok) setText((now) => (now === "" ? t : now));
    });
  };
  return { text, setText, submit };
}

export function CommentThreadView({
  thread,
  busy,
  onReply,
}: {
  thread: CommentThread;
  busy: boolean;
  onReply: (rootId: number, text: string) => Promise<boolean>;
}) {
  const box = useSendBox((t) => onReply(thread.root.id, t));
  return (
    <div className="vt-gh-thread" data-thread={thread.root.id}>
      <CommentLine c={thread.root} />
      {thread.replies.map((r) => (
        <div key={r.id} className="vt-gh-reply">
          <CommentLine c={r} />
        </div>
      ))}
      <div className="vt-gh-row">
        <input
          placeholder="Reply…"
          aria-label={`Reply to ${thread.root.author || "thread"}`}
          value={box.text}
          onChange={(e) => box.setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !busy) {
              e.preventDefault();
              box.submit();
            }
          }}
        />
        <button type="button" className="vt-button" disabled={busy || box.text.trim() === ""} onClick={box.submit}>
          Reply
        </button>
      </div>
    </div>
  );
}

export function LineCommentForm({
  busy,
  onSubmit,
  onCancel,
}: {
  busy: boolean;
  onSubmit: (text: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const [text, setText] = useState("");
  return (
    <div className="vt-gh-lineform">
      <textarea
        rows={2}
        autoFocus
        placeholder="Comment on this line…"
        aria-label="New line comment"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="vt-gh-row">
        <button type="button" className="vt-button" disabled={busy || text.trim() === ""} onClick={() => void onSubmit(text)}>
          Comment
        </button>
        <button type="button" className="vt-button" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function ConversationView({
  entries,
  busy,
  truncated,
  onComment,
}: {
  entries: TimelineEvent[];
  busy: boolean;
  truncated: boolean;
  onComment: (text: string) => Promise<boolean>;
}) {
  const box = useSendBox(onComment);
  return (
    <div className="vt-gh-conversation">
      {truncated && <p className="vt-muted vt-gh-small">Showing the first 100 events — open on GitHub for the full history.</p>}
      {entries.length === 0 ? (
        <p className="vt-muted">No conversation yet.</p>
      ) : (
        <ul className="vt-gh-list">
          {entries.map((e, i) => {
            const { icon, phrase } = timelineText(e);
            return (
              <li key={i} className="vt-gh-event" data-kind={e.kind}>
                <div>
                  <span className="vt-gh-icon">{icon}</span> <span className="vt-gh-strong">{e.actor || "someone"}</span> {phrase}
                  {e.kind === "committed" && e.commitSha && <span className="vt-mono vt-faint"> {e.commitSha}</span>}
                  {e.createdAt && <span className="vt-faint"> {e.createdAt.slice(0, 10)}</span>}
                </div>
                {e.kind === "committed" && e.commitMessage && (
                  <div className="vt-gh-small vt-muted vt-gh-oneline" title={e.commitMessage}>
                    {e.commitMessage}
                  </div>
                )}
                {(e.kind === "commented" || e.kind === "reviewed") && e.body && <div className="vt-gh-event-body">{e.body}</div>}
              </li>
            );
          })}
        </ul>
      )}
      <div className="vt-gh-review">
        <textarea rows={2} aria-label="Comment" placeholder="Write a comment…" value={box.text} onChange={(e) => box.setText(e.target.value)} />
        <button type="button" className="vt-button" disabled={busy || box.text.trim() === ""} onClick={box.submit}>
          Comment
        </button>
      </div>
    </div>
  );
}
