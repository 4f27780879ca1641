// The pull request panel's frame: its header, its checks and its review bar.
import { openUrl } from "../host/services";
import { dashboardHost, traceDashboardUrl } from "../shell/buildConfig";
import { reviewDecisionLabel, type PullRequestDetail, type ReviewAction } from "./gh";

export const openExternal = (url: string | null | undefined) => {
  if (url) void openUrl(url).catch(() => {});
};

const hostName = (() => {
  try {
    return new URL(dashboardHost).host;
  } catch {
    return dashboardHost;
  }
})();

// How the header and the review bar name a pull request that is no longer open.
export function endedLabel(state: string): string | null {
  return state === "MERGED" ? "merged" : state === "CLOSED" ? "closed" : null;
}

export function PrHeader({
  detail,
  loaded,
  state = "OPEN",
  tab,
  setTab,
  traceId,
  recording,
  recordDisabled,
  onRecord,
  onBack,
}: {
  detail: PullRequestDetail;
  loaded: PullRequestDetail | null;
  state?: string;
  tab: "files" | "conversation";
  setTab: (tab: "files" | "conversation") => void;
  traceId: string | null;
  recording: boolean;
  recordDisabled: boolean;
  onRecord: () => void;
  // Absent where the view around the panel offers its own way back.
  onBack?: () => void;
}) {
  return (
    <header className="vt-gh-pr-head">
      <div className="vt-gh-row">
        {onBack && (
          <button type="button" className="vt-button" onClick={onBack}>
            ← Back
          </button>
        )}
        <span className="vt-gh-strong vt-gh-pr-title" title={detail.title}>
          <span className="vt-mono vt-faint">#{detail.number}</span> {detail.title}
          {detail.isDraft && <span className="vt-faint"> · draft</span>}
          {endedLabel(state) && <span className={`vt-gh-state vt-gh-state-${state.toLowerCase()}`}> · {endedLabel(state)}</span>}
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
              disabled={recordDisabled}
              onClick={onRecord}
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
  );
}

export function PrChecks({ runs }: { runs: PullRequestDetail["checkRuns"] }) {
  return (
    <div className="vt-gh-checks vt-gh-row">
      <span className="vt-caps vt-muted">Checks</span>
      {runs.map((c, i) => (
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
  );
}

export function PrReviewBar({
  reviewText,
  setReviewText,
  busy,
  state = "OPEN",
  onReview,
  onAct,
}: {
  reviewText: string;
  setReviewText: (text: string) => void;
  busy: boolean;
  // Merge and Close only while the pull request is open.
  state?: string;
  onReview: (action: ReviewAction) => Promise<void>;
  onAct: (kind: "merge" | "close") => Promise<void>;
}) {
  return (
    <div className="vt-gh-review">
      <textarea
        rows={2}
        aria-label="Review comment"
        placeholder="Leave a review comment…"
        value={reviewText}
        onChange={(e) => setReviewText(e.target.value)}
      />
      <div className="vt-gh-row">
        <button type="button" className="vt-button" disabled={busy || reviewText.trim() === ""} onClick={() => void onReview("comment")}>
          Comment
        </button>
        <button type="button" className="vt-button" disabled={busy || reviewText.trim() === ""} onClick={() => void onReview("request-changes")}>
          Request changes
        </button>
        <button type="button" className="vt-button" disabled={busy} onClick={() => void onReview("approve")}>
          Approve
        </button>
        <div className="vt-gh-row vt-gh-push">
          {state === "MERGED" ? (
            <span className="vt-gh-state vt-gh-state-merged" role="note">
              This pull request is merged.
            </span>
          ) : state === "CLOSED" ? (
            <span className="vt-gh-state vt-gh-state-closed" role="note">
              This pull request is closed.
            </span>
          ) : (
            <>
              <button type="button" className="vt-button vt-button-primary" disabled={busy} onClick={() => void onAct("merge")}>
                Merge
              </button>
              <button type="button" className="vt-button" disabled={busy} onClick={() => void onAct("close")}>
                Close
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
