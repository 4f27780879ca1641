// The list of recent workspaces at the shell's left edge.
import type { RecentWorkspace, WorkspaceRef } from "./workspace";
import { displayName } from "./paths";

export function WorkspaceRail({
  recents,
  current,
  onOpen,
  onRemove,
  onNewWorkspace,
}: {
  // null until the stored list has been read: no "no workspaces" before then.
  recents: readonly RecentWorkspace[] | null;
  current: WorkspaceRef | null;
  onOpen: (path: string) => void;
  onRemove: (path: string) => void;
  onNewWorkspace: () => void;
}) {
  return (
    <aside className="vt-rail" aria-label="Workspaces">
      <div className="vt-rail-title vt-caps vt-faint">Workspaces</div>
      <div className="vt-rail-list">
        {recents === null ? null : recents.length === 0 ? (
          <p className="vt-rail-empty vt-faint">No workspaces yet. Open a folder to start.</p>
        ) : (
          recents.map((r) => {
            const isCurrent = current?.path === r.path;
            const removeLabel = isCurrent ? `Close ${r.name}` : `Remove ${r.name} from recents`;
            return (
              <div key={r.path} className={isCurrent ? "vt-rail-entry vt-rail-current" : "vt-rail-entry"} data-path={r.path}>
                <button type="button" className="vt-rail-open" onClick={() => onOpen(r.path)} aria-current={isCurrent || undefined}>
                  <span className={isCurrent ? "vt-dot vt-dot-emerald" : "vt-dot vt-dot-faint"} />
                  <span className="vt-rail-text">
                    <span className="vt-rail-name">{displayName(r.name)}</span>
                    <span className="vt-rail-path vt-mono vt-faint" title={displayName(r.path)}>
                      {displayName(r.path)}
                    </span>
                  </span>
                </button>
                <button
                  type="button"
                  className="vt-icon-button vt-rail-remove"
                  aria-label={removeLabel}
                  title={isCurrent ? "Close workspace" : "Remove from recents"}
                  onClick={() => onRemove(r.path)}
                >
                  ×
                </button>
              </div>
            );
          })
        )}
        <button type="button" className="vt-rail-new" onClick={onNewWorkspace}>
          + New workspace
        </button>
      </div>
      <p className="vt-rail-note vt-faint">Click a workspace to switch; hover to remove from the list. Opens in the Editor pane.</p>
    </aside>
  );
}
