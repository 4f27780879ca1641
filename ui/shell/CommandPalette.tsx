// The command palette: every shell action, filtered by a fuzzy query.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { rankFuzzy, type FuzzyMatch } from "../editor/fuzzy";
import { HighlightedText } from "../editor/HighlightedText";
import { keepInView } from "../editor/QuickOpen";
import type { PaletteCommand } from "./paletteCommands";

export interface PaletteRow {
  command: PaletteCommand;
  positions: number[];
}

export function filterCommands(commands: readonly PaletteCommand[], query: string): PaletteRow[] {
  if (query.trim() === "") return commands.map((command) => ({ command, positions: [] }));
  return rankFuzzy(commands, query, (c) => `${c.group} ${c.title}`).map(({ item, match }: { item: PaletteCommand; match: FuzzyMatch }) => ({
    command: item,
    positions: match.positions,
  }));
}

export function CommandPalette({ commands, onClose }: { commands: readonly PaletteCommand[]; onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const rows = useMemo(() => filterCommands(commands, query), [commands, query]);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => inputRef.current?.focus(), []);
  useLayoutEffect(() => {
    keepInView(listRef.current, listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`) ?? null);
  }, [selected]);

  // The palette goes first, so the action's own dialogs and focus win.
  const runRow = (row: PaletteRow | undefined) => {
    if (!row) return;
    onClose();
    row.command.run();
  };

  return (
    <div className="vt-backdrop vt-picker-backdrop" onMouseDown={onClose} data-testid="command-palette">
      <div className="vt-picker vt-palette" role="dialog" aria-label="Command palette" onMouseDown={(e) => e.stopPropagation()}>
        <input
          ref={inputRef}
          type="text"
          className="vt-picker-input vt-mono"
          placeholder="Run a command…"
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
              runRow(rows[selected]);
            } else if (e.key === "Escape") {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <div className="vt-picker-list" ref={listRef} role="listbox" aria-label="Commands">
          {rows.length === 0 ? (
            <div className="vt-picker-empty vt-faint">No matching commands.</div>
          ) : (
            rows.map((row, i) => (
              <div
                key={row.command.id}
                data-index={i}
                data-command={row.command.id}
                role="option"
                aria-selected={i === selected}
                className={i === selected ? "vt-picker-row vt-palette-row vt-picker-row-on" : "vt-picker-row vt-palette-row"}
                onMouseMove={() => setSelected(i)}
                onMouseDown={(e) => {
                  e.preventDefault(); // the query field keeps the focus
                  runRow(row);
                }}
              >
                <span className="vt-palette-group vt-caps vt-faint">
                  <HighlightedText text={row.command.group} positions={row.positions} />
                </span>
                <span className="vt-palette-title">
                  <HighlightedText text={row.command.title} positions={row.positions} offset={row.command.group.length + 1} />
                </span>
                {row.command.shortcut && <span className="vt-palette-shortcut vt-mono vt-faint">{row.command.shortcut}</span>}
              </div>
            ))
          )}
        </div>
        <div className="vt-picker-footer vt-faint">
          <span>↑↓ navigate</span>
          <span>↵ run</span>
          <span>esc close</span>
        </div>
      </div>
    </div>
  );
}
