import { useCallback, useRef, useState, type KeyboardEvent } from "react";
import { basename } from "../shell/workspace";
import {
  CHANGE_KIND_CLASS,
  changeKindLabel,
  changeKindLetter,
  type CommitSummary,
  type GitChange,
  type GitStatus,
} from "./git";
import "./changes.css";

export interface ChangesViewProps {
  result: GitStatus | null;
  loading: boolean;
  selectedRel: string | null;
  onRefresh: () => void;
  onChoose: (change: GitChange) => void;
  onToggleStage: (change: GitChange) => void;
  onStageAll: () => void;
  // Resolves true when the commit went through.
  onCommit: (message: string) => Promise<boolean>;
  // Resolve the sync message, or null on failure.
  onPush: () => Promise<string | null>;
  onPull: () => Promise<string | null>;
  loadHistory: () => Promise<CommitSummary[]>;
}

export const ROWS_PAGE = 300;

function folderOf(rel: string): string | null {
  const at = rel.lastIndexOf("/");
  return at >= 0 ? rel.slice(0, at) : null;
}

export function ChangesView(props: ChangesViewProps) {
  const { result, loading, selectedRel } = props;
  const [message, setMessage] = useState("");
  const [committing, setCommitting] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [syncMessage, setSyncMessage] = useState<string | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [history, setHistory] = useState<CommitSummary[] | null>(null);
  const [historyLoading, setHistoryLoading] = useState(false);
  const historyOpenRef = useRef(false);
  // Long lists are drawn a page at a time as the list scrolls.
  const [shown, setShown] = useState(ROWS_PAGE);
  const syncingRef = useRef(false);
  const committingRef = useRef(false);

  const reloadHistory = useCallback(async () => {
    setHistoryLoading(true);
    try {
      setHistory(await props.loadHistory());
    } catch {
      setHistory([]);
    } finally {
      setHistoryLoading(false);
    }
  }, [props]);

  const ok = result?.ok === true ? result : null;
  const changes = ok?.changes ?? [];
  const stagedCount = changes.filter((c) => c.staged).length;
  const unstagedCount = changes.length - stagedCount;
  const canCommit = stagedCount > 0 && message.trim() !== "" && !committing;

  const commit = async () => {
    if (!ok || committingRef.current || stagedCount === 0 || message.trim() === "") return;
    committingRef.current = true;
    setCommitting(true);
    try {
      const done = await props.onCommit(message);
      if (done) {
        setMessage("");
        if (historyOpenRef.current) void reloadHistory();
      }
    } finally {
      committingRef.current = false;
      setCommitting(false);
    }
  };

  const sync = async (action: () => Promise<string | null>) => {
    if (syncingRef.current) return;
    syncingRef.current = true;
    setSyncing(true);
    setSyncMessage(null);
    try {
      const msg = await action();
      if (msg) setSyncMessage(msg);
      if (historyOpenRef.current) void reloadHistory();
    } finally {
      syncingRef.current = false;
      setSyncing(false);
    }
  };

  const toggleHistory = () => {
    const next = !historyOpen;
    historyOpenRef.current = next;
    setHistoryOpen(next);
    if (next && history === null) void reloadHistory();
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void commit();
    }
  };

  const b = ok?.branch;
  return (
    <div className="vt-chg" data-testid="changes-view">
      {ok && b && (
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
                onClick={() => void sync(props.onPull)}
              >
                {b.behind > 0 ? `↓ Pull ${b.behind}` : "↓ Pull"}
              </button>
              <button
                type="button"
                className="vt-chg-small"
                title={`Push to ${b.upstream}`}
                disabled={syncing || b.ahead === 0}
                onClick={() => void sync(props.onPush)}
              >
                {b.ahead > 0 ? `↑ Push ${b.ahead}` : "↑ Push"}
              </button>
            </>
          ) : (
            <span className="vt-faint">no upstream</span>
          )}
        </div>
      )}
      <div className="vt-chg-title">
        <span className="vt-chg-title-text">
          {ok ? `${changes.length} ${changes.length === 1 ? "change" : "changes"}` : "Changes"}
          {syncing ? " · syncing…" : syncMessage ? <span className="vt-chg-emerald"> · {syncMessage}</span> : null}
        </span>
        <button type="button" className="vt-chg-small" disabled={loading || syncing} onClick={props.onRefresh}>
          {loading ? "…" : "Refresh"}
        </button>
      </div>
      <div
        className="vt-chg-body"
        onScroll={(e) => {
          const el = e.currentTarget;
          if (shown < changes.length && el.scrollTop + el.clientHeight > el.scrollHeight - 400) setShown((n) => n + ROWS_PAGE);
        }}
      >
        {result === null ? (
          <div className="vt-chg-note">{loading ? "Loading changes…" : "—"}</div>
        ) : !result.ok ? (
          <div className="vt-chg-error">{result.error}</div>
        ) : changes.length === 0 ? (
          <div className="vt-chg-note">No changes — working tree clean.</div>
        ) : (
          changes.slice(0, shown).map((c) => {
            const dir = folderOf(c.rel);
            return (
              <div key={c.rel} className="vt-chg-row" data-selected={c.rel === selectedRel}>
                <button
                  type="button"
                  className="vt-chg-box"
                  aria-label={`${c.staged ? "Unstage" : "Stage"} ${c.rel}`}
                  title={c.staged ? "Staged — click to unstage" : "Click to stage"}
                  onClick={() => props.onToggleStage(c)}
                >
                  {c.staged ? "✓" : ""}
                </button>
                <button type="button" className="vt-chg-pick" title={c.display} onClick={() => props.onChoose(c)}>
                  <span className={`vt-chg-letter ${CHANGE_KIND_CLASS[c.kind]}`} title={changeKindLabel[c.kind]}>
                    {changeKindLetter[c.kind]}
                  </span>
                  <span className="vt-chg-name">{basename(c.rel)}</span>
                  {dir !== null && <span className="vt-chg-dir">{dir}</span>}
                </button>
              </div>
            );
          })
        )}
      </div>
      {ok && changes.length > 0 && (
        <div className="vt-chg-commit">
          {unstagedCount > 0 && (
            <button type="button" className="vt-chg-small" onClick={props.onStageAll}>
              Stage all ({unstagedCount})
            </button>
          )}
          <textarea
            rows={2}
            spellCheck={false}
            value={message}
            placeholder={stagedCount > 0 ? "Commit message" : "Stage files to commit"}
            onChange={(e) => setMessage(e.target.value)}
            onKeyDown={onKey}
          />
          <button type="button" className="vt-button vt-button-primary" disabled={!canCommit} onClick={() => void commit()}>
            {committing ? "Committing…" : stagedCount > 0 ? `Commit (${stagedCount})` : "Commit"}
          </button>
        </div>
      )}
      {ok && (
        <div className="vt-chg-history">
          <div className="vt-chg-history-head">
            <button type="button" className="vt-chg-history-toggle" onClick={toggleHistory}>
              {historyOpen ? "▾" : "▸"} Recent commits
            </button>
            {historyOpen && (
              <button
                type="button"
                className="vt-chg-small"
                title="Reload history"
                disabled={historyLoading}
                onClick={() => void reloadHistory()}
              >
                {historyLoading ? "…" : "↻"}
              </button>
            )}
          </div>
          {historyOpen && (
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
      )}
    </div>
  );
}
