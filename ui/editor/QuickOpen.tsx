// "Go to file…": a fuzzy picker over the file index.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { FileIndexEntry } from "./fileIndex";
import { createFuzzyFilter } from "./fuzzy";
import { HighlightedText } from "./HighlightedText";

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

// Scrolls the least that shows `el` inside `box`.
export function keepInView(box: HTMLElement | null, el: HTMLElement | null): void {
  if (!box || !el) return;
  const top = el.offsetTop - box.offsetTop;
  const bottom = top + el.offsetHeight;
  if (top < box.scrollTop) box.scrollTop = top;
  else if (bottom > box.scrollTop + box.clientHeight) box.scrollTop = bottom - box.clientHeight;
}

export function QuickOpen({
  files,
  onOpen,
  onClose,
}: {
  files: readonly FileIndexEntry[];
  onOpen: (path: string, name: string) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const filter = useMemo(() => createFuzzyFilter(files, (f: FileIndexEntry) => f.rel), [files]);
  const rows = useMemo(() => quickOpenRows(files, query, filter), [files, query, filter]);
  const listRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  useEffect(() => inputRef.current?.focus(), []);
  useLayoutEffect(() => {
    keepInView(listRef.current, listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`) ?? null);
  }, [selected]);

  const open = (row: QuickOpenRow | undefined) => {
    if (!row) return;
    onOpen(row.file.path, row.file.name);
    onClose();
  };

  return (
    <div className="vt-backdrop vt-picker-backdrop" onMouseDown={onClose} data-testid="quick-open">
      <div className="vt-picker" role="dialog" aria-label="Go to file" onMouseDown={(e) => e.stopPropagation()}>
        <input
          ref={inputRef}
          type="text"
          className="vt-picker-input"
          placeholder="Go to file…"
          spellCheck={false}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setSelected((s) => Math.max(0, Math.min(rows.length - 1, s + 1)));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setSelected((s) => Math.max(0, s - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              open(rows[selected]);
            } else if (e.key === "Escape") {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <div className="vt-picker-list" ref={listRef} role="listbox" aria-label="Files">
          {rows.length === 0 ? (
            <div className="vt-picker-empty vt-faint">{files.length === 0 ? "No workspace indexed." : "No matching files."}</div>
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
        </div>
        <div className="vt-picker-footer vt-faint">
          <span>↑↓ navigate</span>
          <span>↵ open</span>
          <span>esc close</span>
        </div>
      </div>
    </div>
  );
}
