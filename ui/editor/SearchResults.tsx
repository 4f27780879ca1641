// The Search tab's results: one group a file, folding open to its matches.
import { useLayoutEffect, useRef, useState } from "react";
import { displayName } from "../shell/paths";
import type { FileMatches, SearchMatch } from "./search";
import { canvasMeasure, fitPreview, PREVIEW_ELLIPSIS, type PreviewFit } from "./searchPreviewFit";
import { pairSafeStart } from "../shell/text";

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
  // Rows fit their previews again whenever the list's width changes.
  const list = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <div className="vt-search-results" ref={list}>
      {results.map((file) => (
        <SearchResultGroup
          key={file.path}
          width={width}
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
  width,
  file,
  expanded,
  onToggle,
  showReplace,
  replacing,
  onReplaceFile,
  onReplaceMatch,
  onOpen,
}: {
  width: number;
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
            width={width}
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
  width,
  rel,
  match,
  onOpen,
  onReplace,
  replacing,
}: {
  width: number;
  rel: string;
  match: SearchMatch;
  onOpen: () => void;
  onReplace?: () => void;
  replacing: boolean;
}) {
  const { preview, matchStart, matchLength, truncatedLeft } = match;
  // Fitted before the row is drawn, so no frame shows the match cut away.
  const text = useRef<HTMLSpanElement>(null);
  const [fit, setFit] = useState<PreviewFit>({ start: 0, ellipsis: truncatedLeft });
  const hit = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const el = text.current;
    const measure = el ? canvasMeasure(el) : null;
    if (!el || !measure) return;
    const next = fitPreview(preview, matchStart, matchLength, truncatedLeft, el.clientWidth, measure);
    setFit((f) => (f.start === next.start && f.ellipsis === next.ellipsis ? f : next));
  }, [width, preview, matchStart, matchLength, truncatedLeft]);
  const start = Math.min(fit.start, matchStart);
  // The canvas's widths can differ from the row's drawn text by a pixel or
  // two: a match still past the edge takes a unit less of lead.
  useLayoutEffect(() => {
    const el = text.current;
    const mark = hit.current;
    if (!el || !mark || start >= matchStart || el.clientWidth <= 0) return;
    // A cut tail's ellipsis stands at the row's end, over whatever is there.
    const tail = el.scrollWidth > el.clientWidth + 0.5 ? (canvasMeasure(el)?.(PREVIEW_ELLIPSIS) ?? 0) : 0;
    if (mark.getBoundingClientRect().right > el.getBoundingClientRect().right - tail + 0.5) {
      setFit({ start: pairSafeStart(preview, start + 1), ellipsis: true });
    }
  }, [start, preview, matchStart]);
  return (
    <div className="vt-search-match">
      <button type="button" className="vt-search-match-open" title={`${rel}:${match.line}`} onClick={onOpen}>
        <span className="vt-search-line vt-faint">{match.line}</span>
        <span className="vt-search-preview vt-mono" ref={text}>
          {fit.ellipsis && <span className="vt-faint">…</span>}
          {preview.slice(start, matchStart)}
          <mark className="vt-search-hit" ref={hit}>{preview.slice(matchStart, matchStart + matchLength)}</mark>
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
