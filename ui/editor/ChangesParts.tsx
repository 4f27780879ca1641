// The Changes view's sections: the branch bar, the title line, the rows, the
// commit box and the recent commits.
import type { KeyboardEvent, UIEvent } from "react";
import { displayName } from "../shell/paths";
import { basename } from "../shell/workspace";
import { CHANGE_KIND_CLASS, changeKindLabel, changeKindLetter, type BranchInfo, type CommitSummary, type GitChange, type GitStatus } from "./git";

type Branch = BranchInfo;

function folderOf(rel: string): string | null {
  const at = rel.lastIndexOf("/");
  return at >= 0 ? rel.slice(0, at) : null;
}

export function ChangesBranchBar({
  branch: b,
  syncing,
  onPull,
  onPush,
}: {
  branch: Branch;
  syncing: boolean;
  onPull: () => void;
  onPush: () => void;
}) {
  return (
    <div className="vt-chg-branch">
      <span className="vt-chg-branch-name" title="Current branch">
        ⎇ {b.branch}
      </span>
      {b.upstream ? (
        <>
          <button
            type="button"
            className="vt-chg-small"
            title={`Pull (fetch + fast-forward) from ${b.upstream}`}
            disabled={syncing}
            onClick={onPull}
          >
            {b.behind > 0 ? `↓ Pull ${b.behind}` : "↓ Pull"}
          </button>
          <button type="button" className="vt-chg-small" title={`Push to ${b.upstream}`} disabled={syncing || b.ahead === 0} onClick={onPush}>
            {b.ahead > 0 ? `↑ Push ${b.ahead}` : "↑ Push"}
          </button>
        </>
      ) : (
        <span className="vt-faint">no upstream</span>
      )}
    </div>
  );
}

export function ChangesTitle({
  count,
  syncing,
  syncMessage,
  loading,
  onRefresh,
}: {
  count: number | null;
  syncing: boolean;
  syncMessage: string | null;
  loading: boolean;
  onRefresh: () => void;
}) {
  return (
    <div className="vt-chg-title">
      <span className="vt-chg-title-text">
        {count !== null ? `${count} ${count === 1 ? "change" : "changes"}` : "Changes"}
        {syncing ? " · syncing…" : syncMessage ? <span className="vt-chg-emerald"> · {syncMessage}</span> : null}
      </span>
      <button type="button" className="vt-chg-small" disabled={loading || syncing} onClick={onRefresh}>
        {loading ? "…" : "Refresh"}
      </button>
    </div>
  );
}

function ChangeRow({
  change: c,
  selected,
  onToggleStage,
  onChoose,
}: {
  change: GitChange;
  selected: boolean;
  onToggleStage: (change: GitChange) => void;
  onChoose: (change: GitChange) => void;
}) {
  const dir = folderOf(c.rel);
  return (
    <div className="vt-chg-row" data-selected={selected}>
      <button
        type="button"
        className="vt-chg-box"
        aria-label={`${c.staged ? "Unstage" : "Stage"} ${displayName(c.rel)}`}
        title={c.staged ? "Staged — click to unstage" : "Click to stage"}
        onClick={() => onToggleStage(c)}
      >
        {c.staged ? "✓" : ""}
      </button>
      <button type="button" className="vt-chg-pick" title={displayName(c.display)} onClick={() => onChoose(c)}>
        <span className={`vt-chg-letter ${CHANGE_KIND_CLASS[c.kind]}`} title={changeKindLabel[c.kind]}>
          {changeKindLetter[c.kind]}
        </span>
        <span className="vt-chg-name">{displayName(basename(c.rel))}</span>
        {dir !== null && <span className="vt-chg-dir">{displayName(dir)}</span>}
      </button>
    </div>
  );
}

export function ChangesBody({
  result,
  loading,
  changes,
  shown,
  selectedRel,
  onScroll,
  onToggleStage,
  onChoose,
}: {
  result: GitStatus | null;
  loading: boolean;
  changes: GitChange[];
  shown: number;
  selectedRel: string | null;
  onScroll: (e: UIEvent<HTMLDivElement>) => void;
  onToggleStage: (change: GitChange) => void;
  onChoose: (change: GitChange) => void;
}) {
  return (
    <div className="vt-chg-body" onScroll={onScroll}>
      {result === null ? (
        <div className="vt-chg-note">{loading ? "Loading changes…" : "—"}</div>
      ) : !result.ok ? (
        <div className="vt-chg-error">{result.error}</div>
      ) : changes.length === 0 ? (
        <div className="vt-chg-note">No changes — working tree clean.</div>
      ) : (
        changes
          .slice(0, shown)
          .map((c) => <ChangeRow key={c.rel} change={c} selected={c.rel === selectedRel} onToggleStage={onToggleStage} onChoose={onChoose} />)
      )}
    </div>
  );
}

export function CommitBox({
  unstagedCount,
  stagedCount,
  message,
  committing,
  canCommit,
  onStageAll,
  onMessage,
  onKey,
  onCommit,
}: {
  unstagedCount: number;
  stagedCount: number;
  message: string;
  committing: boolean;
  canCommit: boolean;
  onStageAll: () => void;
  onMessage: (message: string) => void;
  onKey: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
  onCommit: () => void;
}) {
  return (
    <div className="vt-chg-commit">
      {unstagedCount > 0 && (
        <button type="button" className="vt-chg-small" onClick={onStageAll}>
          Stage all ({unstagedCount})
        </button>
      )}
      <textarea
        rows={2}
        spellCheck={false}
        value={message}
        placeholder={stagedCount > 0 ? "Commit message" : "Stage files to commit"}
        onChange={(e) => onMessage(e.target.value)}
        onKeyDown={onKey}
      />
      <button type="button" className="vt-button vt-button-primary" disabled={!canCommit} onClick={onCommit}>
        {committing ? "Committing…" : stagedCount > 0 ? `Commit (${stagedCount})` : "Commit"}
      </button>
    </div>
  );
}

export function CommitHistory({
  open,
  history,
  loading,
  onToggle,
  onReload,
}: {
  open: boolean;
  history: CommitSummary[] | null;
  loading: boolean;
  onToggle: () => void;
  onReload: () => void;
}) {
  return (
    <div className="vt-chg-history">
      <div className="vt-chg-history-head">
        <button type="button" className="vt-chg-history-toggle" onClick={onToggle}>
          {open ? "▾" : "▸"} Recent commits
        </button>
        {open && (
          <button type="button" className="vt-chg-small" title="Reload history" disabled={loading} onClick={onReload}>
            {loading ? "…" : "↻"}
          </button>
        )}
      </div>
      {open && (
        <div className="vt-chg-history-list">
          {history === null ? (
            <div className="vt-chg-note">Loading…</div>
          ) : history.length === 0 ? (
            <div className="vt-chg-note">No commits yet.</div>
          ) : (
            history.map((h, i) => (
              <div key={`${h.hash}-${i}`} className="vt-chg-commit-row">
                <div className="vt-chg-commit-line">
                  <span className="vt-chg-hash">{h.hash}</span>
                  <span className="vt-chg-subject" title={h.subject}>
                    {h.subject}
                  </span>
                </div>
                <div className="vt-chg-meta">
                  {h.author} · {h.relativeDate}
                </div>
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
