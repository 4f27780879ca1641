// The pull request panel's state: what was loaded from GitHub, and the
// actions on it, each refusing a second start while the first runs.
import { useEffect, useRef, useState } from "react";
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
  reviewPr,
  type MergeMethod,
  type PullRequestDetail,
  type ReviewAction,
} from "./gh";
import type { Anchor } from "./PullRequestDiff";
import { recordPrTrace } from "./prTrace";
import { parseUnifiedDiff, withOpenedEvent, type DiffFile, type ReviewComment, type TimelineEvent } from "./reviewData";

export const PR_DIFF_RENDER_LIMIT = 1500000;
export const TIMELINE_PAGE = 100;

// The four reads of a load, all at once.
export function loadPullRequest(folder: string, number: number) {
  return Promise.all([prDetail(folder, number), prDiff(folder, number), listReviewComments(folder, number), listPrTimeline(folder, number)]);
}
export type PullRequestReads = ReturnType<typeof loadPullRequest>;

// `first`, when given, is a load already under way for this folder and
// number: the first load takes its answers instead of asking gh again.
export function usePullRequestData(folder: string, number: number, first?: PullRequestReads) {
  const [loaded, setLoaded] = useState<PullRequestDetail | null>(null);
  const [diff, setDiff] = useState<Map<string, DiffFile>>(new Map());
  const [tooLarge, setTooLarge] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [comments, setComments] = useState<ReviewComment[]>([]);
  const [formAnchor, setFormAnchor] = useState<Anchor | null>(null);
  const [timeline, setTimeline] = useState<TimelineEvent[]>([]);
  const [truncated, setTruncated] = useState(false);
  const [reloadCount, setReloadCount] = useState(0);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  useEffect(() => {
    let live = true;
    void (async () => {
      const [d, patch, revs, events] = await (reloadCount === 0 && first ? first : loadPullRequest(folder, number));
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
      const kept = sel !== null && det.files.some((f) => f.path === sel);
      setSelected(kept ? sel : (det.files[0]?.path ?? null));
      // A line comment being written survives a reload of the same file.
      if (!kept) setFormAnchor(null);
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
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder, number, reloadCount]);

  const reload = () => setReloadCount((c) => c + 1);
  const clearLines = () => {
    setError(null);
    setNotice(null);
  };
  return {
    loaded,
    diff,
    tooLarge,
    selected,
    setSelected,
    error,
    setError,
    notice,
    setNotice,
    loading,
    comments,
    formAnchor,
    setFormAnchor,
    timeline,
    truncated,
    reload,
    clearLines,
  };
}

type PullRequestData = ReturnType<typeof usePullRequestData>;

// Review, merge, close and recording the trace.
export function usePullRequestReview(
  folder: string,
  number: number,
  mergeMethod: MergeMethod,
  deleteBranch: boolean,
  onChanged: () => void,
  data: PullRequestData,
) {
  const { loaded, diff, tooLarge, setError, setNotice, reload, clearLines } = data;
  const [reviewText, setReviewText] = useState("");
  const [busy, setBusy] = useState(false);
  // What the running review, merge or close is, to say so while it runs.
  const [busyLabel, setBusyLabel] = useState("");
  const [recording, setRecording] = useState(false);
  const [traceId, setTraceId] = useState<string | null>(null);
  // Set by a merge or close that went through, before gh is read again.
  const [ended, setEnded] = useState<"MERGED" | "CLOSED" | null>(null);
  const flags = useRef({ busy: false, recording: false });

  const review = async (action: ReviewAction) => {
    if (flags.current.busy) return;
    if (action !== "approve" && reviewText.trim() === "") {
      setError("A comment is required.");
      return;
    }
    flags.current.busy = true;
    setBusy(true);
    setBusyLabel(action === "approve" ? "Approving…" : action === "request-changes" ? "Requesting changes…" : "Posting the review…");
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
    if (flags.current.busy || ended) return;
    flags.current.busy = true;
    setBusy(true);
    setBusyLabel(kind === "merge" ? "Merging…" : "Closing…");
    setError(null);
    const r = kind === "merge" ? await mergePr(folder, number, mergeMethod, deleteBranch) : await closePr(folder, number);
    flags.current.busy = false;
    setBusy(false);
    if (!r.ok) {
      setError(r.error);
      return;
    }
    if ("notice" in r && typeof r.notice === "string" && r.notice) setNotice(r.notice);
    setEnded(kind === "merge" ? "MERGED" : "CLOSED");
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

  return { reviewText, setReviewText, busy, busyLabel, recording, traceId, ended, review, act, record };
}

// A comment on a diff line, a reply in a thread, a comment in the conversation.
export function usePullRequestComments(folder: string, number: number, data: PullRequestData) {
  const { loaded, selected, formAnchor, setFormAnchor, setError, setNotice, reload, clearLines } = data;
  const [commentBusy, setCommentBusy] = useState(false);
  const [convBusy, setConvBusy] = useState(false);
  const flags = useRef({ comment: false, conv: false });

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

  return { commentBusy, convBusy, lineComment, reply, converse };
}
