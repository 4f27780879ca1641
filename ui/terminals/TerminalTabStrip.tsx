// The Terminal pane's tab strip: the current workspace's tabs, reorderable by
// dragging, and the pane's buttons.
import { useState, type DragEvent } from "react";
import { StripArrows } from "../shell/StripArrows";
import { TabListMenu } from "../shell/TabListMenu";
import { useStripScroll } from "../shell/useStripScroll";
import { displayName } from "../shell/paths";
import { dispatchCommand, TAB_REORDER_DRAG_TYPE } from "../shell/events";
import type { TerminalTab } from "./panelModel";
import type { TerminalLayout } from "./terminalTabs";

export const hasType = (e: DragEvent, type: string) => [...e.dataTransfer.types].includes(type);

function TerminalTabItem({
  tab,
  active,
  fresh,
  dragging,
  target,
  setDragging,
  setTarget,
  onSelect,
  onClose,
  onReorder,
}: {
  tab: TerminalTab;
  active: boolean;
  fresh: boolean;
  dragging: string | null;
  target: string | null;
  setDragging: (id: string | null) => void;
  setTarget: (id: string | null) => void;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  onReorder: (dragged: string, target: string) => void;
}) {
  const cls = ["vt-term-tab"];
  if (active) cls.push("vt-term-tab-active");
  if (fresh) cls.push("vt-term-tab-new");
  if (dragging === tab.id) cls.push("vt-term-tab-dragging");
  if (target === tab.id && dragging !== tab.id) cls.push("vt-term-tab-target");
  return (
    <div
      role="tab"
      tabIndex={0}
      aria-selected={active}
      className={cls.join(" ")}
      data-tab-id={tab.id}
      data-new={fresh || undefined}
      draggable
      onClick={() => onSelect(tab.id)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          onSelect(tab.id);
        }
      }}
      onDragStart={(e) => {
        e.dataTransfer.setData(TAB_REORDER_DRAG_TYPE, tab.id);
        e.dataTransfer.effectAllowed = "move";
        setDragging(tab.id);
      }}
      onDragOver={(e) => {
        if (!dragging || !hasType(e, TAB_REORDER_DRAG_TYPE)) return;
        e.preventDefault();
        e.stopPropagation();
        e.dataTransfer.dropEffect = "move";
        if (tab.id !== dragging) setTarget(tab.id);
      }}
      onDrop={(e) => {
        if (!hasType(e, TAB_REORDER_DRAG_TYPE)) return;
        e.preventDefault();
        e.stopPropagation();
        const from = e.dataTransfer.getData(TAB_REORDER_DRAG_TYPE) || dragging;
        if (from && from !== tab.id) onReorder(from, tab.id);
        setDragging(null);
        setTarget(null);
      }}
      onDragEnd={() => {
        setDragging(null);
        setTarget(null);
      }}
    >
      <span className={active ? "vt-term-dot vt-term-dot-emerald" : "vt-term-dot vt-term-dot-faint"} />
      <span className="vt-term-tab-label" title={displayName(tab.label)}>
        {displayName(tab.label)}
      </span>
      {fresh && (
        <span className="vt-term-tab-new-mark" title="Opened while you were typing in another terminal">
          new
        </span>
      )}
      <button
        type="button"
        className="vt-term-tab-close"
        aria-label={`Close ${displayName(tab.label)}`}
        title={`Close ${displayName(tab.label)}`}
        draggable={false}
        onClick={(e) => {
          e.stopPropagation();
          onClose(tab.id);
        }}
      >
        ×
      </button>
    </div>
  );
}

function StripButtons({ grid, onToggleLayout, onNew }: { grid: boolean; onToggleLayout: () => void; onNew: () => void }) {
  return (
    <div className="vt-term-strip-buttons">
      <button
        type="button"
        className="vt-term-strip-button"
        aria-label="Agent lanes"
        title="Agent lanes — run parallel agents in isolated git worktrees"
        onClick={() => dispatchCommand("workspace.worktrees")}
      >
        ⎇
      </button>
      <button
        type="button"
        className="vt-term-strip-button"
        aria-label="Toggle grid view"
        aria-pressed={grid}
        title={grid ? "Grid view — show one at a time" : "Grid view — show all at once"}
        onClick={onToggleLayout}
      >
        ▦
      </button>
      <button type="button" className="vt-term-strip-button" aria-label="New terminal" onClick={onNew}>
        + New
      </button>
    </div>
  );
}

export function TerminalTabStrip({
  tabs,
  activeId,
  unseen = [],
  layout,
  dragOver,
  onSelect,
  onClose,
  onReorder,
  onToggleLayout,
  onNew,
}: {
  tabs: TerminalTab[];
  activeId: string | null;
  unseen?: readonly string[];
  layout: TerminalLayout;
  dragOver: boolean;
  onSelect: (id: string) => void;
  onClose: (id: string) => void;
  onReorder: (dragged: string, target: string) => void;
  onToggleLayout: () => void;
  onNew: () => void;
}) {
  const [dragging, setDragging] = useState<string | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const grid = layout === "grid";
  // The active tab is always in sight; only the strip scrolls, never the window.
  // terminals.css draws this strip's fades 28 px wide.
  const strip = useStripScroll(activeId ? `[data-tab-id="${CSS.escape(activeId)}"]` : null, tabs.map((t) => t.id).join(" "), 28);

  return (
    <div className={dragOver ? "vt-term-strip vt-term-strip-drag" : "vt-term-strip"} data-testid="terminal-strip">
      <div className="vt-term-tabs-wrap" data-more-before={strip.more.before} data-more-after={strip.more.after}>
        <div className="vt-term-tabs" role="tablist" ref={strip.listRef} onScroll={strip.onScroll} onWheel={strip.onWheel}>
          {tabs.map((tab) => (
            <TerminalTabItem
              key={tab.id}
              tab={tab}
              active={tab.id === activeId}
              fresh={unseen.includes(tab.id)}
              dragging={dragging}
              target={target}
              setDragging={setDragging}
              setTarget={setTarget}
              onSelect={onSelect}
              onClose={onClose}
              onReorder={onReorder}
            />
          ))}
        </div>
        <StripArrows strip={strip} className="vt-term-strip-arrow" />
      </div>
      {(strip.more.before || strip.more.after) && (
        <TabListMenu
          entries={tabs.map((t) => ({ id: t.id, label: t.label }))}
          activeId={activeId}
          onChoose={onSelect}
          hiddenNow={() => strip.hiddenNow("data-tab-id")}
          fresh={unseen}
        />
      )}
      <StripButtons grid={grid} onToggleLayout={onToggleLayout} onNew={onNew} />
    </div>
  );
}
