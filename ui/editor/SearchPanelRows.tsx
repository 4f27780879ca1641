// The Search tab's input rows: the query with its switches, and the
// replacement with Replace All and its confirm step.
import type { Ref } from "react";
import type { Switches } from "./useSearchRun";

const SWITCHES = [
  ["caseSensitive", "Aa", "Match case"],
  ["wholeWord", "\\b", "Match whole word"],
  ["regex", ".*", "Use regular expression"],
] as const;

export function SearchQueryRow({
  inputRef,
  query,
  switches,
  canReplace,
  replaceOpen,
  setReplaceOpen,
  onQueryChange,
  canRun,
  onRun,
  onToggle,
}: {
  inputRef: Ref<HTMLInputElement>;
  query: string;
  switches: Switches;
  canReplace: boolean;
  replaceOpen: boolean;
  setReplaceOpen: (open: boolean) => void;
  onQueryChange: (text: string) => void;
  canRun: () => boolean;
  onRun: () => void;
  onToggle: (key: keyof Switches) => void;
}) {
  return (
    <div className="vt-search-row">
      {canReplace && (
        <button
          type="button"
          className="vt-icon-button"
          title={replaceOpen ? "Hide replace" : "Toggle replace"}
          aria-expanded={replaceOpen}
          onClick={() => setReplaceOpen(!replaceOpen)}
        >
          {replaceOpen ? "▾" : "▸"}
        </button>
      )}
      <input
        ref={inputRef}
        type="text"
        className="vt-search-input"
        placeholder="Search workspace…"
        spellCheck={false}
        value={query}
        onChange={(e) => onQueryChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && canRun()) {
            e.preventDefault();
            onRun();
          }
        }}
      />
      {SWITCHES.map(([key, face, title]) => (
        <button
          key={key}
          type="button"
          className={switches[key] ? "vt-toggle vt-toggle-on" : "vt-toggle"}
          title={title}
          aria-pressed={switches[key]}
          onClick={() => onToggle(key)}
        >
          {face}
        </button>
      ))}
    </div>
  );
}

export function ReplaceRow({
  regex,
  replacement,
  onReplacementChange,
  confirming,
  resultFiles,
  replacing,
  onAskConfirm,
  onCancelConfirm,
  onReplaceAll,
}: {
  regex: boolean;
  replacement: string;
  onReplacementChange: (text: string) => void;
  confirming: boolean;
  resultFiles: number;
  replacing: boolean;
  onAskConfirm: () => void;
  onCancelConfirm: () => void;
  onReplaceAll: () => void;
}) {
  return (
    <div className="vt-search-row">
      <input
        type="text"
        className="vt-search-input"
        placeholder={regex ? "Replace… ($1, $&)" : "Replace…"}
        spellCheck={false}
        value={replacement}
        onChange={(e) => onReplacementChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            onAskConfirm();
          } else if (e.key === "Escape") {
            onCancelConfirm();
          }
        }}
      />
      {confirming ? (
        <>
          <button type="button" className="vt-button vt-button-danger" title="Confirm replace" onClick={onReplaceAll}>
            Replace {resultFiles}
          </button>
          <button type="button" className="vt-icon-button" title="Cancel" onClick={onCancelConfirm}>
            ✕
          </button>
        </>
      ) : (
        <button
          type="button"
          className="vt-button"
          title="Replace across all result files"
          disabled={resultFiles === 0 || replacing}
          onClick={onAskConfirm}
        >
          Replace All
        </button>
      )}
    </div>
  );
}
