// One pull request: header, description, files with their diff and inline
// threads, the conversation, checks, review, merge, close and the trace.
// Every text from GitHub is drawn as text, never as markup.
import { useEffect, useState } from "react";
import { dispatchCommand } from "../shell/events";
import { prDetail, type MergeMethod, type PullRequestDetail } from "./gh";
import { ConversationView } from "./PullRequestComments";
import { PrFilesTab, useDrawnDiff } from "./PullRequestDiff";
import { PrChecks, PrHeader, PrReviewBar } from "./PullRequestParts";
import { requestRepoStatusRefresh } from "./repoStatus";
import { Waiting } from "./Waiting";
import { loadPullRequest, usePullRequestComments, usePullRequestData, usePullRequestReview, type PullRequestReads } from "./usePullRequestPanel";

export { CommentThreadView, ConversationView, LineCommentForm, timelineText } from "./PullRequestComments";
export { diffLineHtml } from "./PullRequestDiff";
export { PR_DIFF_RENDER_LIMIT, TIMELINE_PAGE } from "./usePullRequestPanel";

export function PullRequestView({ workspacePath, prNumber }: { workspacePath: string; prNumber: number }) {
  const [method, setMethod] = useState<MergeMethod>("squash");
  const [deleteBranch, setDeleteBranch] = useState(false);
  const [counter, setCounter] = useState(0);
  const [detail, setDetail] = useState<PullRequestDetail | null>(null);
  const [error, setError] = useState<string | null>(null);
  const number = Math.trunc(Number(prNumber));
  // The panel's reads start with the view's, not after its header has loaded:
  // the header takes its detail from the same run of gh pr view.
  const [first, setFirst] = useState<{ folder: string; number: number; reads: PullRequestReads } | null>(null);
  const reads = first !== null && first.folder === workspacePath && first.number === number ? first.reads : null;
  // Everything is read on opening and on Retry; after a merge or close only
  // the header's detail is.
  const [opening, setOpening] = useState(0);
  const take = (r: Awaited<ReturnType<typeof prDetail>>) => {
    if (r.ok) {
      setDetail(r.detail);
      setError(null);
    } else setError(r.error);
  };
  useEffect(() => {
    let live = true;
    const all = loadPullRequest(workspacePath, number);
    setFirst({ folder: workspacePath, number, reads: all });
    void all.then(([d]) => live && take(d));
    return () => {
      live = false;
    };
  }, [workspacePath, number, opening]);
  useEffect(() => {
    if (counter === 0) return;
    let live = true;
    void prDetail(workspacePath, number).then((r) => live && take(r));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [counter]);
  const toolbar = (
    <div className="vt-gh-toolbar">
      <button type="button" className="vt-button" onClick={() => dispatchCommand("github.openHome")}>
        ← PRs
      </button>
      {/* The merge options go with the pull request's being open. */}
      {(!detail || detail.state === "OPEN") && (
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
      )}
    </div>
  );
  if (error) {
    return (
      <div className="vt-gh-pr">
        {toolbar}
        <div className="vt-gh-center">
          <p className="vt-rose">{error}</p>
          <button
            type="button"
            className="vt-button"
            onClick={() => setOpening((o) => o + 1)}
          >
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
        first={reads ?? undefined}
        onChanged={() => {
          requestRepoStatusRefresh(workspacePath);
          setCounter((c) => c + 1);
        }}
      />
    </div>
  );
}

export function PullRequestPanel({
  folder,
  detail,
  mergeMethod,
  deleteBranch,
  onBack,
  onChanged,
  first,
}: {
  folder: string;
  detail: PullRequestDetail;
  // The view's reads of this pull request, already under way.
  first?: PullRequestReads;
  mergeMethod: MergeMethod;
  deleteBranch: boolean;
  // The view's toolbar has "← PRs": one way back, not two.
  onBack?: () => void;
  onChanged: () => void;
}) {
  const number = detail.number;
  const data = usePullRequestData(folder, number, first);
  const { loaded, diff, tooLarge, selected, setSelected, error, notice, loading, comments, formAnchor, setFormAnchor, timeline, truncated } = data;
  const { reviewText, setReviewText, busy, busyLabel, recording, traceId, ended, review, act, record } = usePullRequestReview(
    folder,
    number,
    mergeMethod,
    deleteBranch,
    onChanged,
    data,
  );
  const { commentBusy, convBusy, lineComment, reply, converse } = usePullRequestComments(folder, number, data);
  const [tab, setTab] = useState<"files" | "conversation">("files");
  // Merged or closed: by this panel's own act, or as gh last said.
  const state = ended ?? (detail.state !== "OPEN" ? detail.state : (loaded?.state ?? "OPEN"));

  const files = loaded?.files ?? [];
  const selectedEntry = selected ? diff.get(selected) : undefined;
  const canComment = !!loaded && loaded.headSha !== "";
  const { threads, outdated, threadBox, diffView } = useDrawnDiff({
    comments,
    selected,
    selectedEntry,
    formAnchor,
    setFormAnchor,
    commentBusy,
    canComment,
    reply,
    lineComment,
  });

  return (
    <div className="vt-gh-panel">
      <PrHeader
        detail={detail}
        loaded={loaded}
        state={state}
        tab={tab}
        setTab={setTab}
        traceId={traceId}
        recording={recording}
        recordDisabled={loading || !loaded || recording || busy}
        onRecord={() => void record()}
        onBack={onBack}
      />
      <Waiting active={busy || commentBusy || convBusy} label={busy ? busyLabel : "Posting the comment…"} className="vt-muted vt-gh-message" />
      {(error || notice) && (
        <div className={error ? "vt-rose vt-gh-message" : "vt-muted vt-gh-message"} role="status">
          {error ?? notice}
        </div>
      )}
      {loading ? (
        <p className="vt-muted vt-gh-center">Loading pull request…</p>
      ) : (
        <>
          <div className="vt-gh-panel-body">
            {loaded && /\S/.test(loaded.body) && <div className="vt-gh-description">{loaded.body}</div>}
            {tab === "files" ? (
              <PrFilesTab
                files={files}
                diff={diff}
                selected={selected}
                selectedEntry={selectedEntry}
                loaded={loaded}
                url={detail.url}
                tooLarge={tooLarge}
                threads={threads}
                outdated={outdated}
                threadBox={threadBox}
                diffView={diffView}
                onSelect={(path) => {
                  setSelected(path);
                  setFormAnchor(null);
                }}
              />
            ) : (
              <ConversationView entries={timeline} busy={convBusy} truncated={truncated} onComment={converse} />
            )}
            {loaded && loaded.checkRuns.length > 0 && <PrChecks runs={loaded.checkRuns} />}
          </div>
          {/* Nothing to review, merge or close until the pull request has loaded. */}
          <PrReviewBar reviewText={reviewText} setReviewText={setReviewText} busy={busy} state={state} onReview={review} onAct={act} />
        </>
      )}
    </div>
  );
}
