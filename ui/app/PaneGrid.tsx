// The four panes in a two-by-two grid. Hidden panes stay mounted and are only
// not displayed, so their listeners and sessions keep running.
import { useRef, useState, type CSSProperties, type DragEvent } from "react";
import type { ActivePane } from "../shell/activePane";
import { PANE_DRAG_TYPE } from "../shell/events";
import {
  computePaneGrid,
  hidePane,
  isPaneId,
  PANE_DEFS,
  setColFrac,
  setRowFrac,
  showAllPanes,
  swapPanes,
  usePaneOrder,
  useSplitFracs,
  type PaneId,
} from "../shell/layout";
import { PaneFrame } from "../shell/PaneFrame";
import { PANE_VIEWS } from "./panes";
import { GridSplitter } from "../shell/Splitter";

function carriesPane(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes(PANE_DRAG_TYPE);
}

export function PaneGrid({ activePane, visible }: { activePane: ActivePane; visible: ReadonlySet<PaneId> }) {
  const { colFrac, rowFrac } = useSplitFracs();
  const order = usePaneOrder();
  const grid = computePaneGrid(visible, colFrac, rowFrac, order);
  const gridRef = useRef<HTMLDivElement>(null);
  const [dropTarget, setDropTarget] = useState<PaneId | null>(null);
  const [dragging, setDragging] = useState<PaneId | null>(null);

  const style: CSSProperties = { gridTemplateColumns: grid.columns, gridTemplateRows: grid.rows };

  return (
    <div className="vt-pane-grid-wrap">
      <div className="vt-pane-grid" ref={gridRef} style={style} data-testid="pane-grid">
        {PANE_DEFS.map((def) => {
          const cell = grid.cells[def.id];
          const View = PANE_VIEWS[def.id];
          return (
            <div
              key={def.id}
              className={dropTarget === def.id ? "vt-pane-cell vt-drop-target" : "vt-pane-cell"}
              data-pane={def.id}
              style={{ gridRow: cell.row, gridColumn: cell.column, display: cell.hidden ? "none" : undefined }}
              onDragOver={(e) => {
                if (!carriesPane(e) || dragging === def.id) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                if (dropTarget !== def.id) setDropTarget(def.id);
              }}
              onDragLeave={(e) => {
                const to = e.relatedTarget;
                if (to instanceof Node && e.currentTarget.contains(to)) return;
                setDropTarget((t) => (t === def.id ? null : t));
              }}
              onDrop={(e) => {
                if (!carriesPane(e)) return;
                e.preventDefault();
                setDropTarget(null);
                const carried = e.dataTransfer.getData(PANE_DRAG_TYPE);
                if (isPaneId(carried) && carried !== def.id) swapPanes(carried, def.id);
              }}
            >
              <PaneFrame
                def={def}
                active={activePane === def.id}
                onClose={() => hidePane(def.id)}
                onHeaderDragStart={(e) => {
                  e.dataTransfer.setData(PANE_DRAG_TYPE, def.id);
                  e.dataTransfer.effectAllowed = "move";
                  setDragging(def.id);
                }}
                onHeaderDragEnd={() => {
                  setDragging(null);
                  setDropTarget(null);
                }}
              >
                <View />
              </PaneFrame>
            </div>
          );
        })}
        {grid.colGutter && (
          <div className="vt-gutter" style={{ gridRow: grid.colGutter.row, gridColumn: grid.colGutter.column }}>
            <GridSplitter axis="columns" gridRef={gridRef} onFraction={setColFrac} />
          </div>
        )}
        {grid.rowGutter && (
          <div className="vt-gutter" style={{ gridRow: grid.rowGutter.row, gridColumn: grid.rowGutter.column }}>
            <GridSplitter axis="rows" gridRef={gridRef} onFraction={setRowFrac} />
          </div>
        )}
        {visible.size === 0 && (
          <div className="vt-all-hidden">
            <p>All panes hidden.</p>
            <button type="button" className="vt-button" onClick={showAllPanes}>
              Show all panes
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
