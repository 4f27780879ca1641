import { useCallback, useRef, useState, type KeyboardEvent, type MutableRefObject } from "react";
import type { CommitSummary, GitChange, GitStatus } from "./git";
import { ChangesBody, ChangesBranchBar, ChangesTitle, CommitBox, CommitHistory } from "./ChangesParts";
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

// The recent commits: loaded on first opening, reloaded after a commit or a
// sync while open.
function useCommitHistory(props: ChangesViewProps) {
  const [historyOpen, setHistoryOpen] = useState(false);
  const [history, setHistory] = useState<CommitSummary[] | null>(null);
  const [historyLoading, setHistoryLoading] = useState(false);
  const historyOpenRef = useRef(false);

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

  const toggleHistory = () => {
    const next = !historyOpen;
    historyOpenRef.current = next;
    setHistoryOpen(next);
    if (next && history === null) void reloadHistory();
  };

  return { historyOpen, history, historyLoading, historyOpenRef, reloadHistory, toggleHistory };
}

// One pull or push at a time; its message stays until the next one starts.
function useSync(historyOpenRef: MutableRefObject<boolean>, reloadHistory: () => Promise<void>) {
  const [syncing, setSyncing] = useState(false);
  const [syncMessage, setSyncMessage] = useState<string | null>(null);
  const syncingRef = useRef(false);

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

  return { syncing, syncMessage, sync };
}

function useCommit(
  props: ChangesViewProps,
  ok: boolean,
  stagedCount: number,
  historyOpenRef: MutableRefObject<boolean>,
  reloadHistory: () => Promise<void>,
) {
  const [message, setMessage] = useState("");
  const [committing, setCommitting] = useState(false);
  const committingRef = useRef(false);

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

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void commit();
    }
  };

  return { message, setMessage, committing, commit, onKey };
}

export function ChangesView(props: ChangesViewProps) {
  const { result, loading, selectedRel } = props;
  // Long lists are drawn a page at a time as the list scrolls.
  const [shown, setShown] = useState(ROWS_PAGE);
  const history = useCommitHistory(props);
  const { syncing, syncMessage, sync } = useSync(history.historyOpenRef, history.reloadHistory);

  const ok = result?.ok === true ? result : null;
  const changes: GitChange[] = ok?.changes ?? [];
  const stagedCount = changes.filter((c) => c.staged).length;
  const unstagedCount = changes.length - stagedCount;
  const { message, setMessage, committing, commit, onKey } = useCommit(props, ok !== null, stagedCount, history.historyOpenRef, history.reloadHistory);
  const canCommit = stagedCount > 0 && message.trim() !== "" && !committing;

  const b = ok?.branch;
  return (
    <div className="vt-chg" data-testid="changes-view">
      {ok && b && <ChangesBranchBar branch={b} syncing={syncing} onPull={() => void sync(props.onPull)} onPush={() => void sync(props.onPush)} />}
      <ChangesTitle count={ok ? changes.length : null} syncing={syncing} syncMessage={syncMessage} loading={loading} onRefresh={props.onRefresh} />
      <ChangesBody
        result={result}
        loading={loading}
        changes={changes}
        shown={shown}
        selectedRel={selectedRel}
        onScroll={(e) => {
          const el = e.currentTarget;
          if (shown < changes.length && el.scrollTop + el.clientHeight > el.scrollHeight - 400) setShown((n) => n + ROWS_PAGE);
        }}
        onToggleStage={props.onToggleStage}
        onChoose={props.onChoose}
      />
      {ok && changes.length > 0 && (
        <CommitBox
          unstagedCount={unstagedCount}
          stagedCount={stagedCount}
          message={message}
          committing={committing}
          canCommit={canCommit}
          onStageAll={props.onStageAll}
          onMessage={setMessage}
          onKey={onKey}
          onCommit={() => void commit()}
        />
      )}
      {ok && (
        <CommitHistory
          open={history.historyOpen}
          history={history.history}
          loading={history.historyLoading}
          onToggle={history.toggleHistory}
          onReload={() => void history.reloadHistory()}
        />
      )}
    </div>
  );
}
