// The Terminal pane: every workspace's terminal tabs, one at a time under a
// tab strip or all at once in a grid. Cells stay mounted while their tab
// exists, so hidden sessions run on.
import { useEffect, useRef, useState, useSyncExternalStore, type DragEvent } from "react";
import { getActivePane, setActivePane } from "../shell/activePane";
import { grantFocus, type FocusGrant } from "../shell/focusGrant";
import { showPane } from "../shell/layout";
import {
  dispatchCommand,
  emitSpawnCreated,
  onCommand,
  onSpawnTerminal,
  onWorkspaceChanged,
  onWorkspaceClosed,
  onWorkspaceLayout,
  readSpawnDragData,
  SPAWN_DRAG_TYPE,
} from "../shell/events";
import { registerOpenTerminals } from "../shell/openQuestions";
import { useTerminalSettings } from "./useTerminalSettings";
import { loadActiveWorkspacePath } from "../shell/workspace";
import { gridShape, shownActiveId, tabsOf, TerminalPanelModel, type PanelDeps, type PanelState } from "./panelModel";
import type { TerminalCellProps } from "./TerminalCell";
import { deferredView } from "../shell/deferred";
import { claimedByCell } from "./dropClaim";
import { hasType, TerminalTabStrip } from "./TerminalTabStrip";
import { clearTerminalTabs, restoreTerminalTabs, saveTerminalTabs } from "./terminalTabs";
import "./terminals.css";
import { useElementSize } from "./useElementSize";

type TabFocus = { id: string; seq: number; grant: FocusGrant };

// The emulator is the largest code of the interface and is not drawn until
// a workspace has a terminal: its cell's code comes when the first one does.
const TerminalCell = deferredView<TerminalCellProps>(() => import("./TerminalCell"), "TerminalCell");

function NoTerminalsState({ onStart }: { onStart: () => void }) {
  return (
    <div className="vt-term-empty" data-empty="no-terminals">
      <p>No terminals open.</p>
      <button type="button" className="vt-button" onClick={onStart}>
        Start a terminal
      </button>
    </div>
  );
}

function NoWorkspaceState() {
  return (
    <div className="vt-term-empty" data-empty="no-workspace">
      <p>No workspace open. Start one to get terminals here.</p>
      <div className="vt-term-empty-buttons">
        <button type="button" className="vt-button vt-button-primary" onClick={() => dispatchCommand("workspace.new")}>
          New Workspace
        </button>
        <button type="button" className="vt-button" onClick={() => dispatchCommand("editor.openFolder")}>
          Open folder…
        </button>
      </div>
    </div>
  );
}

// Every tab's cell, shown or hidden: a cell stays mounted while its tab exists.
function TerminalSlots({
  state,
  current,
  activeId,
  grid,
  focus,
  onChoose,
}: {
  state: PanelState;
  current: string;
  activeId: string | null;
  grid: boolean;
  focus: TabFocus | null;
  onChoose: (id: string) => void;
}) {
  return (
    <>
      {state.tabs.map((tab) => {
        const inCurrent = tab.workspaceKey === current;
        const isActive = inCurrent && tab.id === activeId;
        const shown = inCurrent && (grid || isActive);
        const ringed = grid && isActive;
        return (
          <div
            key={tab.id}
            className={ringed ? "vt-term-slot vt-term-slot-ringed" : "vt-term-slot"}
            data-slot={tab.id}
            data-shown={shown ? "true" : "false"}
            style={{ display: shown ? undefined : "none" }}
            onPointerDown={grid && !isActive ? () => onChoose(tab.id) : undefined}
          >
            <TerminalCell
              command={tab.command}
              args={tab.args}
              cwd={tab.cwd}
              trace={tab.trace}
              traceSource={tab.source}
              traceSourceId={tab.sourceId}
              traceLabel={tab.label}
              label={grid ? tab.label : undefined}
              tabId={tab.id}
              spawnTag={tab.spawnTag}
              active={isActive}
              focusRequest={focus?.id === tab.id ? focus.seq : 0}
              focusGrant={focus?.id === tab.id ? focus.grant : null}
            />
          </div>
        );
      })}
    </>
  );
}

export function TerminalPanel() {
  const settings = useTerminalSettings();
  const shellRef = useRef(settings.defaultShell);
  shellRef.current = settings.defaultShell;

  const modelRef = useRef<TerminalPanelModel | null>(null);
  if (!modelRef.current) {
    const deps: PanelDeps = {
      loadActiveWorkspacePath,
      restore: restoreTerminalTabs,
      save: saveTerminalTabs,
      clear: clearTerminalTabs,
      emitSpawnCreated,
      shellCommand: () => {
        const shell = shellRef.current.trim();
        return shell === "" ? undefined : shell;
      },
      keyboardInTerminal: () => {
        const el = document.activeElement;
        const body = rootRef.current?.querySelector(".vt-term-panel-body");
        return el instanceof Element && !!body?.contains(el);
      },
    };
    modelRef.current = new TerminalPanelModel(deps);
  }
  const model = modelRef.current;
  const state = useSyncExternalStore(model.subscribe, model.getState, model.getState);
  const [dragOver, setDragOver] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  // The tab the user last opened or chose takes the keyboard; tabs that open
  // by themselves (spawn requests, drops, layouts, restores) leave it alone.
  // The grant is taken at the act; a cell that starts later still asks it.
  const [focus, setFocus] = useState<TabFocus | null>(null);
  const focusTab = (id: string | undefined, grant: FocusGrant = grantFocus()) => {
    if (id) setFocus((f) => ({ id, seq: (f?.seq ?? 0) + 1, grant }));
  };
  const openShellTab = () => focusTab(model.addShellTab()?.id);
  const chooseTab = (id: string) => {
    model.selectTab(id);
    focusTab(id);
  };

  useEffect(() => {
    const stops = [
      onSpawnTerminal((spec) => {
        const grant = grantFocus();
        const answered = spec !== null && typeof spec === "object" && spec.focus === true;
        void model.spawnTab(spec, answered).then((tab) => {
          if (!tab || !answered) return;
          // The user answers it now: a hidden Terminal pane is shown again.
          showPane("terminal");
          focusTab(tab.id, grant);
        });
      }),
      onCommand("terminal.new", () => openShellTab()),
      onCommand("terminal.toggleGrid", () => model.toggleLayout()),
      onCommand("tab.closeActive", () => model.closeActive(getActivePane())),
      onWorkspaceChanged((change) => model.onWorkspaceChanged(change?.path)),
      onWorkspaceLayout((path, layout) => model.applyWorkspaceLayout(typeof path === "string" ? path : "", layout)),
      onWorkspaceClosed((path) => model.dropWorkspaceTabs(path)),
      registerOpenTerminals((path) => model.openTabCount(path)),
    ];
    void model.mount();
    return () => {
      model.unmount();
      for (const stop of stops) stop();
    };
  }, [model]);

  const current = state.current;
  const mine = tabsOf(state, current);
  const activeId = shownActiveId(state);
  // A grid whose cells would be too small to read takes fewer columns, or
  // shows one at a time and says so.
  const bodySize = useElementSize(bodyRef);
  const { columns, fits: gridFits } = gridShape(bodySize, mine.length, settings.terminalFontSize);
  const gridWanted = state.layout === "grid" && mine.length > 0;
  const grid = gridWanted && gridFits;

  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!hasType(e, SPAWN_DRAG_TYPE)) return;
    e.preventDefault();
    // Over a session that will take the drop as typed text, only its own overlay shows.
    if (claimedByCell(e)) {
      setDragOver(false);
      return;
    }
    e.dataTransfer.dropEffect = "copy";
    setDragOver(true);
  };
  const onDragLeave = (e: DragEvent<HTMLDivElement>) => {
    const to = e.relatedTarget;
    if (to instanceof Node && rootRef.current?.contains(to)) return;
    setDragOver(false);
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    const raw = e.dataTransfer.getData(SPAWN_DRAG_TYPE);
    if (!raw) return;
    e.preventDefault();
    const spec = readSpawnDragData(raw);
    if (spec) void model.spawnTab(spec, true);
  };

  const rootClass = dragOver ? "vt-term-panel vt-term-panel-drag" : "vt-term-panel";
  return (
    <div
      ref={rootRef}
      className={rootClass}
      data-pane="terminal"
      data-testid="terminal-panel"
      data-layout={state.layout}
      onFocusCapture={() => setActivePane("terminal")}
      onPointerDownCapture={() => setActivePane("terminal")}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      // Every drop ends the drag look, also one a cell takes for itself.
      onDropCapture={() => setDragOver(false)}
      onDrop={onDrop}
    >
      {current !== "" && (
        <TerminalTabStrip
          tabs={mine}
          activeId={activeId}
          unseen={state.unseen}
          layout={state.layout}
          dragOver={dragOver}
          onSelect={chooseTab}
          onClose={(id) => model.closeTab(id)}
          onReorder={(a, b) => model.reorderTabs(a, b)}
          onToggleLayout={() => model.toggleLayout()}
          onNew={openShellTab}
        />
      )}
      {gridWanted && !gridFits && (
        <div className="vt-term-grid-note" role="note">
          Too small for {mine.length} terminals at once: showing one at a time. Widen the pane or close some to see them all.
        </div>
      )}
      <div className="vt-term-panel-body" ref={bodyRef}>
        <div
          className={grid ? "vt-term-grid" : "vt-term-tabs-body"}
          style={grid ? { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gridAutoRows: "minmax(0, 1fr)" } : undefined}
          data-testid="terminal-body"
          data-columns={grid ? columns : undefined}
        >
          <TerminalSlots state={state} current={current} activeId={activeId} grid={grid} focus={focus} onChoose={chooseTab} />
        </div>
        {state.ready && current === "" && mine.length === 0 && <NoWorkspaceState />}
        {state.ready && current !== "" && mine.length === 0 && <NoTerminalsState onStart={openShellTab} />}
        {dragOver && <div className="vt-term-drop-overlay">Drop to spawn</div>}
      </div>
    </div>
  );
}
