// "Go to file…": a fuzzy picker over the file index.
import { useMemo } from "react";
import { PickerFrame, usePicker } from "../shell/Picker";
import type { FileIndexEntry } from "./fileIndex";
import { createFuzzyFilter } from "../shell/fuzzy";
import { HighlightedText } from "../shell/HighlightedText";

export const QUICK_OPEN_LIMIT = 50;

export interface QuickOpenRow {
  file: FileIndexEntry;
  positions: number[];
}

export function quickOpenRows(
  files: readonly FileIndexEntry[],
  query: string,
  filter = createFuzzyFilter(files, (f) => f.rel),
): QuickOpenRow[] {
  if (query.trim() === "") return files.slice(0, QUICK_OPEN_LIMIT).map((file) => ({ file, positions: [] }));
  return filter(query, QUICK_OPEN_LIMIT).map(({ item, match }) => ({ file: item, positions: match.positions }));
}

export function QuickOpen({
  files,
  indexing = false,
  onOpen,
  onClose,
}: {
  files: readonly FileIndexEntry[];
  // The workspace's first index is still being built: its rows come when it ends.
  indexing?: boolean;
  onOpen: (path: string, name: string) => void;
  onClose: () => void;
}) {
  const picker = usePicker();
  const { query, selected, setSelected } = picker;
  const filter = useMemo(() => createFuzzyFilter(files, (f: FileIndexEntry) => f.rel), [files]);
  const rows = useMemo(() => quickOpenRows(files, query, filter), [files, query, filter]);

  const open = (row: QuickOpenRow | undefined) => {
    if (!row) return;
    onOpen(row.file.path, row.file.name);
    onClose();
  };

  return (
    <PickerFrame
      picker={picker}
      count={rows.length}
      onChoose={(i) => open(rows[i])}
      onClose={onClose}
      testId="quick-open"
      label="Go to file"
      className="vt-picker"
      inputClassName="vt-picker-input"
      placeholder="Go to file…"
      listLabel="Files"
      footer={
        <div className="vt-picker-footer vt-faint">
          <span>↑↓ navigate</span>
          <span>↵ open</span>
          <span>esc close</span>
        </div>
      }
    >
      {rows.length === 0 ? (
        <div className="vt-picker-empty vt-faint">
          {indexing ? "Indexing workspace…" : files.length === 0 ? "No workspace indexed." : "No matching files."}
        </div>
      ) : (
        rows.map((row, i) => {
          const shift = row.file.rel.length - row.file.name.length;
          return (
            <div
              key={row.file.path}
              data-index={i}
              role="option"
              aria-selected={i === selected}
              className={i === selected ? "vt-picker-row vt-picker-row-on" : "vt-picker-row"}
              onMouseMove={() => setSelected(i)}
              onMouseDown={(e) => {
                e.preventDefault(); // the query box keeps the focus
                open(row);
              }}
            >
              <span className="vt-picker-title">
                <HighlightedText text={row.file.name} positions={row.positions} offset={shift} />
              </span>
              <span className="vt-picker-sub vt-faint vt-mono">
                <HighlightedText text={row.file.rel} positions={row.positions} />
              </span>
            </div>
          );
        })
      )}
    </PickerFrame>
  );
}
