// The Search tab of the editor's sidebar: find in the indexed files, with
// replace across the result files (carried out by the editor pane).
import { useCallback, useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import type { FileIndexEntry } from "./fileIndex";
import {
  SEARCH_DEBOUNCE_MS,
  SEARCH_MIN_CHARS,
  SEARCH_REDRAW_EVERY,
  searchInFiles,
  type FileMatches,
  type ReplaceMatchReport,
  type ReplaceMatchRequest,
  type ReplaceMode,
  type ReplaceReport,
  type ReplaceRequest,
  type SearchMatch,
  type SearchReader,
  type SearchSummary,
} from "./search";

export interface SearchPanelHandle {
  focus(): void;
}

export interface WorkspaceSearchPanelProps {
  files: readonly FileIndexEntry[];
  handle?: Ref<SearchPanelHandle>;
  onOpenAtLine: (path: string, name: string, line: number, column: number) => void;
  onReplace?: (request: ReplaceRequest) => Promise<ReplaceReport>;
  onReplaceMatch?: (request: ReplaceMatchRequest) => Promise<ReplaceMatchReport>;
  replaceOpen: boolean;
  setReplaceOpen: (open: boolean) => void;
  // The file reads of a run; the host's service unless given.
  read?: SearchReader;
}

const INVALID = "Invalid regular expression.";
const SKIPPED_ONE = "Skipped — unsaved changes (save or close first)";
const plural = (n: number, word: string) => `${word}${n === 1 ? "" : "s"}`;

export function replaceAllMessage(r: ReplaceReport): string {
  if (r.filesChanged > 0)
    return (
      `Replaced ${r.replacements} in ${r.filesChanged} ${plural(r.filesChanged, "file")}` +
      (r.skipped > 0 ? ` · ${r.skipped} skipped (unsaved)` : "")
    );
  if (r.skipped > 0) return `Nothing replaced — ${r.skipped} file(s) skipped (save or close first)`;
  return "Nothing replaced";
}

type Switches = { caseSensitive: boolean; wholeWord: boolean; regex: boolean };

export function WorkspaceSearchPanel({
  files,
  handle,
  onOpenAtLine,
  onReplace,
  onReplaceMatch,
  replaceOpen,
  setReplaceOpen,
  read,
}: WorkspaceSearchPanelProps) {
  const [query, setQuery] = useState("");
  const [switches, setSwitches] = useState<Switches>({ caseSensitive: false, wholeWord: false, regex: false });
  const [results, setResults] = useState<FileMatches[]>([]);
  const [summary, setSummary] = useState<SearchSummary | null>(null);
  const [searching, setSearching] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const [message, setMessage] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [replacement, setReplacement] = useState("");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());

  const inputRef = useRef<HTMLInputElement>(null);
  const queryRef = useRef(query);
  const switchesRef = useRef(switches);
  const filesRef = useRef(files);
  filesRef.current = files;
  const readRef = useRef(read);
  readRef.current = read;
  const runRef = useRef(0);
  const timerRef = useRef<ReturnType<typeof setTimeout> | null>(null);

  useImperativeHandle(handle, () => ({ focus: () => inputRef.current?.focus() }), []);

  const clearTimer = () => {
    if (timerRef.current !== null) clearTimeout(timerRef.current);
    timerRef.current = null;
  };

  useEffect(
    () => () => {
      clearTimer();
      runRef.current++; // a run still going is stale once the panel is gone
    },
    [],
  );

  const run = useCallback(async (next?: Partial<Switches>) => {
    clearTimer();
    const text = queryRef.current;
    const sw = { ...switchesRef.current, ...next };
    const id = ++runRef.current;
    if (text.trim() === "") {
      setResults([]);
      setSummary(null);
      setSearching(false);
      return;
    }
    setResults([]);
    setSummary(null);
    setSearching(true);
    setCollapsed(new Set());
    const found: FileMatches[] = [];
    const stale = () => runRef.current !== id;
    const outcome = await searchInFiles(
      filesRef.current,
      text,
      {
        ...sw,
        isCancelled: stale,
        onFile: (file) => {
          found.push(file);
          if (found.length % SEARCH_REDRAW_EVERY === 0 && !stale()) setResults([...found]);
        },
      },
      readRef.current,
    );
    if (stale()) return;
    setResults(found);
    setSearching(false);
    setSummary({
      total: outcome.total,
      files: found.length,
      truncated: outcome.truncated,
      invalidRegex: outcome.invalidRegex === true,
    });
  }, []);

  const onQueryChange = (text: string) => {
    queryRef.current = text;
    setQuery(text);
    setMessage("");
    setConfirming(false);
    if (text.trim().length < SEARCH_MIN_CHARS) {
      clearTimer();
      runRef.current++;
      setResults([]);
      setSummary(null);
      setSearching(false);
      return;
    }
    clearTimer();
    timerRef.current = setTimeout(() => void run(), SEARCH_DEBOUNCE_MS);
  };

  const toggle = (key: keyof Switches) => {
    const value = !switchesRef.current[key];
    switchesRef.current = { ...switchesRef.current, [key]: value };
    setSwitches(switchesRef.current);
    setMessage("");
    setConfirming(false);
    if (queryRef.current.trim() !== "") void run({ [key]: value });
  };

  const mode = (): ReplaceMode => ({ ...switchesRef.current });
  const canReplace = onReplace !== undefined;

  const replaceAll = async () => {
    if (!onReplace || results.length === 0 || replacing) return;
    setConfirming(false);
    setReplacing(true);
    setMessage("");
    let report: ReplaceReport;
    try {
      report = await onReplace({ paths: results.map((f) => f.path), query: queryRef.current, replacement, mode: mode() });
    } catch (e) {
      setReplacing(false);
      setMessage(e instanceof Error ? e.message : String(e));
      return;
    }
    setReplacing(false);
    if (report.invalidRegex) {
      setMessage(INVALID);
      return;
    }
    setMessage(replaceAllMessage(report));
    void run();
  };

  const replaceFile = async (path: string) => {
    if (!onReplace || replacing) return;
    setReplacing(true);
    setMessage("");
    let report: ReplaceReport;
    try {
      report = await onReplace({ paths: [path], query: queryRef.current, replacement, mode: mode() });
    } catch (e) {
      setReplacing(false);
      setMessage(e instanceof Error ? e.message : String(e));
      return;
    }
    setReplacing(false);
    if (report.invalidRegex) return setMessage(INVALID);
    setMessage(
      report.filesChanged > 0
        ? `Replaced ${report.replacements} in 1 file`
        : report.skipped > 0
          ? SKIPPED_ONE
          : "Nothing replaced",
    );
    void run();
  };

  const replaceOne = async (file: FileMatches, match: SearchMatch) => {
    if (!onReplaceMatch || replacing) return;
    setReplacing(true);
    setMessage("");
    let report: ReplaceMatchReport;
    try {
      report = await onReplaceMatch({
        path: file.path,
        query: queryRef.current,
        replacement,
        mode: mode(),
        line: match.line,
        column: match.column,
      });
    } catch (e) {
      setReplacing(false);
      setMessage(e instanceof Error ? e.message : String(e));
      return;
    }
    setReplacing(false);
    if (report.invalidRegex) return setMessage(INVALID);
    setMessage(report.changed ? "Replaced 1 match" : report.skipped ? SKIPPED_ONE : "Match not found (file changed?)");
    void run();
  };

  const askConfirm = () => {
    if (results.length > 0 && !replacing) setConfirming(true);
  };

  let status: { text: string; tone?: "rose" | "emerald" };
  if (searching) status = { text: "Searching…" };
  else if (replacing) status = { text: "Replacing…" };
  else if (confirming)
    status = {
      text: `Replace all in ${results.length}${results.length === 1 ? " file" : " files"}? Writes to disk — closed files can’t be undone.`,
      tone: "rose",
    };
  else if (message) status = { text: message, tone: "emerald" };
  else if (summary?.invalidRegex) status = { text: INVALID, tone: "rose" };
  else if (summary)
    status = {
      text:
        summary.total === 0
          ? "No results."
          : `${summary.total} ${plural(summary.total, "result")} in ${summary.files} ${plural(summary.files, "file")}` +
            (summary.truncated ? " (capped)" : ""),
    };
  else status = { text: switches.regex ? "Type to search (regex)." : "Type to search." };

  const showRowButtons = canReplace && replaceOpen;

  return (
    <div className="vt-search-panel" data-testid="workspace-search">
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
            if (e.key === "Enter" && queryRef.current.trim() !== "") {
              e.preventDefault();
              void run();
            }
          }}
        />
        {(
          [
            ["caseSensitive", "Aa", "Match case"],
            ["wholeWord", "\\b", "Match whole word"],
            ["regex", ".*", "Use regular expression"],
          ] as const
        ).map(([key, face, title]) => (
          <button
            key={key}
            type="button"
            className={switches[key] ? "vt-toggle vt-toggle-on" : "vt-toggle"}
            title={title}
            aria-pressed={switches[key]}
            onClick={() => toggle(key)}
          >
            {face}
          </button>
        ))}
      </div>
      {canReplace && replaceOpen && (
        <div className="vt-search-row">
          <input
            type="text"
            className="vt-search-input"
            placeholder={switches.regex ? "Replace… ($1, $&)" : "Replace…"}
            spellCheck={false}
            value={replacement}
            onChange={(e) => {
              setReplacement(e.target.value);
              setMessage("");
              setConfirming(false);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                askConfirm();
              } else if (e.key === "Escape") {
                setConfirming(false);
              }
            }}
          />
          {confirming ? (
            <>
              <button type="button" className="vt-button vt-button-danger" title="Confirm replace" onClick={() => void replaceAll()}>
                Replace {results.length}
              </button>
              <button type="button" className="vt-icon-button" title="Cancel" onClick={() => setConfirming(false)}>
                ✕
              </button>
            </>
          ) : (
            <button
              type="button"
              className="vt-button"
              title="Replace across all result files"
              disabled={results.length === 0 || replacing}
              onClick={askConfirm}
            >
              Replace All
            </button>
          )}
        </div>
      )}
      <div className={status.tone ? `vt-search-status vt-${status.tone}` : "vt-search-status vt-faint"} role="status">
        {status.text}
      </div>
      <div className="vt-search-results">
        {results.map((file) => (
          <SearchResultGroup
            key={file.path}
            file={file}
            expanded={!collapsed.has(file.path)}
            onToggle={() =>
              setCollapsed((prev) => {
                const next = new Set(prev);
                if (next.has(file.path)) next.delete(file.path);
                else next.add(file.path);
                return next;
              })
            }
            showReplace={showRowButtons}
            replacing={replacing}
            onReplaceFile={() => void replaceFile(file.path)}
            onReplaceMatch={onReplaceMatch ? (m) => void replaceOne(file, m) : undefined}
            onOpen={(m) => onOpenAtLine(file.path, file.name, m.line, m.column)}
          />
        ))}
      </div>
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
          <span className="vt-search-name">{file.name}</span>
          <span className="vt-search-rel vt-faint">{file.rel}</span>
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
