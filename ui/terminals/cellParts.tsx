// What a terminal cell shows around its terminal: the header and the find bar.
import { openUrl } from "../host/services";
import { dashboardHost, traceDashboardUrl } from "../shell/buildConfig";
import { displayName } from "../shell/paths";
import type { TerminalStatus } from "./cellTypes";
import { findCounter, type FindControls, type FindState } from "./useTerminalFind";

export const STATUS_WORDS: Record<TerminalStatus, string> = {
  booting: "starting…",
  running: "running",
  exited: "exited",
  error: "error",
};

function dashboardHostName(): string {
  try {
    return new URL(dashboardHost).host;
  } catch {
    return dashboardHost;
  }
}

export function StatusDot({ status }: { status: TerminalStatus }) {
  if (status === "booting")
    return (
      <span className="vt-term-dot-wrap" data-status-dot="booting">
        <span className="vt-term-dot vt-term-dot-ping" />
        <span className="vt-term-dot vt-term-dot-emerald" />
      </span>
    );
  const cls =
    status === "running" ? "vt-term-dot-emerald vantrel-pulse" : status === "exited" ? "vt-term-dot-faint" : "vt-term-dot-rose";
  return <span className={`vt-term-dot ${cls}`} data-status-dot={status} />;
}

export function RecordingBadge({ capped }: { capped: boolean }) {
  return capped ? (
    <span className="vt-term-badge" title="Transcript cap (1 MB) reached — further output not recorded">
      <span className="vt-term-dot vt-term-dot-faint" />
      Capped
    </span>
  ) : (
    <span className="vt-term-badge vt-term-badge-rec" title="Recording session as a Vantrel trace">
      <span className="vt-term-dot vt-term-dot-rose vantrel-pulse" />
      Rec
    </span>
  );
}

function FindToggleButton({ label, title, on, action }: { label: string; title: string; on: boolean; action: () => void }) {
  return (
    <button
      type="button"
      className={on ? "vt-find-toggle vt-find-on" : "vt-find-toggle"}
      title={title}
      aria-label={title}
      aria-pressed={on}
      onClick={action}
    >
      {label}
    </button>
  );
}

function FindIconButton({ title, action, symbol }: { title: string; action: () => void; symbol: string }) {
  return (
    <button type="button" className="vt-find-icon" title={title} aria-label={title} onClick={action}>
      {symbol}
    </button>
  );
}

export function CellHeader({
  label,
  status,
  startedCommand,
  traceId,
  capped,
}: {
  label?: string;
  status: TerminalStatus;
  startedCommand: string | null;
  traceId: string | null;
  capped: boolean;
}) {
  const hostName = dashboardHostName();
  return (
    <div className="vt-term-header vt-caps">
      <StatusDot status={status} />
      {label && (
        <span className="vt-term-label vt-mono" title={label}>
          {label}
        </span>
      )}
      <span className="vt-term-status">{STATUS_WORDS[status]}</span>
      {startedCommand !== null && <span className="vt-term-command vt-mono">{displayName(startedCommand)}</span>}
      {traceId !== null && (
        <span className="vt-term-header-right">
          <RecordingBadge capped={capped} />
          <button
            type="button"
            className="vt-term-trace-link"
            title={`Open this session's trace at ${hostName}`}
            onClick={() => {
              openUrl(traceDashboardUrl(traceId)).catch(() => {});
            }}
          >
            Open trace ↗
          </button>
        </span>
      )}
    </div>
  );
}

export function FindBar({ find, controls }: { find: FindState; controls: FindControls }) {
  const { query, result, caseSensitive, wholeWord, regex, inputRef } = find;
  const { onQuery, onFindKey, toggle, step, closeFind } = controls;
  return (
    <div className="vt-find-bar" role="search">
      <input
        ref={inputRef}
        className="vt-find-input"
        placeholder="Find"
        aria-label="Find"
        spellCheck={false}
        value={query}
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={onFindKey}
      />
      <span className="vt-find-count" data-testid="find-count">
        {findCounter(query, result)}
      </span>
      <FindToggleButton label="Aa" title="Match case" on={caseSensitive} action={() => toggle("caseSensitive", find.setCaseSensitive)} />
      <FindToggleButton label="W" title="Whole word" on={wholeWord} action={() => toggle("wholeWord", find.setWholeWord)} />
      <FindToggleButton label=".*" title="Regex" on={regex} action={() => toggle("regex", find.setRegex)} />
      <FindIconButton title="Previous match (Shift+Enter)" symbol="↑" action={() => step("previous")} />
      <FindIconButton title="Next match (Enter)" symbol="↓" action={() => step("next")} />
      <FindIconButton title="Close (Esc)" symbol="×" action={closeFind} />
    </div>
  );
}
