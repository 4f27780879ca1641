// The Search tab's results: one group a file, folding open to its matches.
import { displayName } from "../shell/paths";
import type { FileMatches, SearchMatch } from "./search";

export function SearchResults({
  results,
  collapsed,
  onToggleCollapsed,
  showReplace,
  replacing,
  onReplaceFile,
  onReplaceMatch,
  onOpen,
}: {
  results: readonly FileMatches[];
  collapsed: ReadonlySet<string>;
  onToggleCollapsed: (path: string) => void;
  showReplace: boolean;
  replacing: boolean;
  onReplaceFile: (path: string) => void;
  onReplaceMatch?: (file: FileMatches, m: SearchMatch) => void;
  onOpen: (file: FileMatches, m: SearchMatch) => void;
}) {
  return (
    <div className="vt-search-results">
      {results.map((file) => (
        <SearchResultGroup
          key={file.path}
          file={file}
          expanded={!collapsed.has(file.path)}
          onToggle={() => onToggleCollapsed(file.path)}
          showReplace={showReplace}
          replacing={replacing}
          onReplaceFile={() => onReplaceFile(file.path)}
          onReplaceMatch={onReplaceMatch ? (m) => onReplaceMatch(file, m) : undefined}
          onOpen={(m) => onOpen(file, m)}
        />
      ))}
    </div>
  );
}

function SearchResultGroup({
  file,
  expanded,
  onToggle,
  showReplace,
  replacing,
  onReplaceFile,
  onReplaceMatch,
  onOpen,
}: {
  file: FileMatches;
  expanded: boolean;
  onToggle: () => void;
  showReplace: boolean;
  replacing: boolean;
  onReplaceFile: () => void;
  onReplaceMatch?: (m: SearchMatch) => void;
  onOpen: (m: SearchMatch) => void;
}) {
  return (
    <div className="vt-search-group" data-path={file.path}>
      <div className="vt-search-group-head">
        <button type="button" className="vt-search-group-toggle" title={file.path} aria-expanded={expanded} onClick={onToggle}>
          <span className="vt-faint">{expanded ? "▾" : "▸"}</span>
          <span className="vt-search-name">{displayName(file.name)}</span>
          <span className="vt-search-rel vt-faint">{displayName(file.rel)}</span>
        </button>
        {showReplace && (
          <button
            type="button"
            className="vt-search-hover vt-icon-button"
            title="Replace all in this file"
            disabled={replacing}
            onClick={onReplaceFile}
          >
            Replace
          </button>
        )}
        <span className="vt-search-count vt-faint">{file.matches.length}</span>
      </div>
      {expanded &&
        file.matches.map((m) => (
          <MatchPreview
            key={`${m.line}:${m.column}`}
            rel={file.rel}
            match={m}
            onOpen={() => onOpen(m)}
            onReplace={showReplace && onReplaceMatch ? () => onReplaceMatch(m) : undefined}
            replacing={replacing}
          />
        ))}
    </div>
  );
}

function MatchPreview({
  rel,
  match,
  onOpen,
  onReplace,
  replacing,
}: {
  rel: string;
  match: SearchMatch;
  onOpen: () => void;
  onReplace?: () => void;
  replacing: boolean;
}) {
  const { preview, matchStart, matchLength } = match;
  return (
    <div className="vt-search-match">
      <button type="button" className="vt-search-match-open" title={`${rel}:${match.line}`} onClick={onOpen}>
        <span className="vt-search-line vt-faint">{match.line}</span>
        <span className="vt-search-preview vt-mono">
          {match.truncatedLeft && <span className="vt-faint">…</span>}
          {preview.slice(0, matchStart)}
          <mark className="vt-search-hit">{preview.slice(matchStart, matchStart + matchLength)}</mark>
          {preview.slice(matchStart + matchLength)}
        </span>
      </button>
      {onReplace && (
        <button type="button" className="vt-search-hover vt-icon-button" title="Replace this match" disabled={replacing} onClick={onReplace}>
          ⇄
        </button>
      )}
    </div>
  );
}
