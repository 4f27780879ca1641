// The command palette: every shell action, filtered by a fuzzy query.
import { useMemo } from "react";
import { rankFuzzy, type FuzzyMatch } from "./fuzzy";
import { HighlightedText } from "./HighlightedText";
import { PickerFrame, usePicker } from "./Picker";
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
  const picker = usePicker();
  const { query, selected, setSelected } = picker;
  const rows = useMemo(() => filterCommands(commands, query), [commands, query]);

  // The palette goes first, so the action's own dialogs and focus win.
  const runRow = (row: PaletteRow | undefined) => {
    if (!row) return;
    onClose();
    row.command.run();
  };

  return (
    <PickerFrame
      picker={picker}
      count={rows.length}
      onChoose={(i) => runRow(rows[i])}
      onClose={onClose}
      testId="command-palette"
      label="Command palette"
      className="vt-picker vt-palette"
      inputClassName="vt-picker-input vt-mono"
      placeholder="Run a command…"
      listLabel="Commands"
      footer={
        <div className="vt-picker-footer vt-faint">
          <span>↑↓ navigate</span>
          <span>↵ run</span>
          <span>esc close</span>
        </div>
      }
    >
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
    </PickerFrame>
  );
}
