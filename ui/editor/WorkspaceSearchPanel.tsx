// The Search tab of the editor's sidebar: find in the indexed files, with
// replace across the result files (carried out by the editor pane).
import { useImperativeHandle, useRef, type Ref } from "react";
import type { FileIndexEntry } from "./fileIndex";
import type { ReplaceMatchReport, ReplaceMatchRequest, ReplaceReport, ReplaceRequest, SearchReader } from "./search";
import { searchStatus } from "./searchPanelStatus";
import { ReplaceRow, SearchQueryRow } from "./SearchPanelRows";
import { SearchResults } from "./SearchResults";
import { useSearchPanelReplace } from "./useSearchPanelReplace";
import { useSearchRun } from "./useSearchRun";

export { replaceAllMessage } from "./searchPanelStatus";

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
  // The workspace's first index is not there yet: runs wait for it.
  indexing?: boolean;
}

export function WorkspaceSearchPanel({
  files,
  handle,
  onOpenAtLine,
  onReplace,
  onReplaceMatch,
  replaceOpen,
  setReplaceOpen,
  read,
  indexing = false,
}: WorkspaceSearchPanelProps) {
  const search = useSearchRun(files, read, indexing);
  const { query, switches, results, summary, searching, collapsed, queryRef, run } = search;
  const replace = useSearchPanelReplace({
    onReplace,
    onReplaceMatch,
    results,
    queryRef,
    switchesRef: search.switchesRef,
    run,
  });
  const { replacing, message, confirming } = replace;

  const inputRef = useRef<HTMLInputElement>(null);
  useImperativeHandle(handle, () => ({ focus: () => inputRef.current?.focus() }), []);

  const canReplace = onReplace !== undefined;
  const status = searchStatus({
    searching,
    replacing,
    confirming,
    message,
    summary,
    resultFiles: results.length,
    regex: switches.regex,
  });

  return (
    <div className="vt-search-panel" data-testid="workspace-search">
      <SearchQueryRow
        inputRef={inputRef}
        query={query}
        switches={switches}
        canReplace={canReplace}
        replaceOpen={replaceOpen}
        setReplaceOpen={setReplaceOpen}
        onQueryChange={(text) => search.changeQuery(text, replace.clearNotice)}
        canRun={() => queryRef.current.trim() !== ""}
        onRun={() => void run()}
        onToggle={(key) => search.toggle(key, replace.clearNotice)}
      />
      {canReplace && replaceOpen && (
        <ReplaceRow
          regex={switches.regex}
          replacement={replace.replacement}
          onReplacementChange={replace.changeReplacement}
          confirming={confirming}
          resultFiles={results.length}
          replacing={replacing}
          onAskConfirm={replace.askConfirm}
          onCancelConfirm={() => replace.setConfirming(false)}
          onReplaceAll={() => void replace.replaceAll()}
        />
      )}
      <div className={status.tone ? `vt-search-status vt-${status.tone}` : "vt-search-status vt-faint"} role="status">
        {status.text}
      </div>
      <SearchResults
        results={results}
        collapsed={collapsed}
        onToggleCollapsed={search.toggleCollapsed}
        showReplace={canReplace && replaceOpen}
        replacing={replacing}
        onReplaceFile={(path) => void replace.replaceFile(path)}
        onReplaceMatch={onReplaceMatch ? (file, m) => void replace.replaceOne(file, m) : undefined}
        onOpen={(file, m) => onOpenAtLine(file.path, file.name, m.line, m.column)}
      />
    </div>
  );
}
