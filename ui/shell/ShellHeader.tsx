// The Advanced shell's header: the pane menus on the left, the account
// controls on the right. The whole bar is the window's drag region.
import { useEffect, useState } from "react";
import { getVersion } from "../host/services";
import { CORVIN_NAME } from "./brand";
import { DropdownMenu, type MenuItem } from "./DropdownMenu";
import { dispatchCommand } from "./events";
import { hidePane, PANE_DEFS, paneMenuState, showAllPanes, showPane, togglePreview, type PaneId } from "./layout";
import { brandMarkUrl } from "./session";
import { setUiMode } from "./uiMode";

export function GitHubMark({ size = 16 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" fill="currentColor">
      <path d="M8 0C3.58 0 0 3.58 0 8c0 3.54 2.29 6.53 5.47 7.59.4.07.55-.17.55-.38 0-.19-.01-.82-.01-1.49-2.01.37-2.53-.49-2.69-.94-.09-.23-.48-.94-.82-1.13-.28-.15-.68-.52-.01-.53.63-.01 1.08.58 1.23.82.72 1.21 1.87.87 2.33.66.07-.52.28-.87.51-1.07-1.78-.2-3.64-.89-3.64-3.95 0-.87.31-1.59.82-2.15-.08-.2-.36-1.02.08-2.12 0 0 .67-.21 2.2.82.64-.18 1.32-.27 2-.27.68 0 1.36.09 2 .27 1.53-1.04 2.2-.82 2.2-.82.44 1.1.16 1.92.08 2.12.51.56.82 1.27.82 2.15 0 3.07-1.87 3.75-3.65 3.95.29.25.54.73.54 1.48 0 1.07-.01 1.93-.01 2.2 0 .21.15.46.55.38A8.01 8.01 0 0 0 16 8c0-4.42-3.58-8-8-8z" />
    </svg>
  );
}

export function WorkspaceMenus({
  visible,
  railCollapsed,
  previewVisible,
  onToggleRail,
  onOpenSettings,
}: {
  visible: ReadonlySet<PaneId>;
  railCollapsed: boolean;
  previewVisible: boolean;
  onToggleRail: () => void;
  onOpenSettings: () => void;
}) {
  const view: MenuItem[] = [
    { label: "Show all panes", onSelect: showAllPanes },
    "divider",
    { label: railCollapsed ? "Show workspace rail" : "Hide workspace rail", hint: "Ctrl+B", onSelect: onToggleRail },
    { label: previewVisible ? "Hide Preview" : "Show Preview", onSelect: togglePreview },
    { label: "Settings", hint: "Ctrl+,", onSelect: onOpenSettings },
  ];
  return (
    <nav className="vt-menus" aria-label="Workspace menus">
      {PANE_DEFS.map((def) => {
        const state = paneMenuState(def.id, visible);
        return (
          <DropdownMenu
            key={def.id}
            label={def.title}
            items={[
              {
                label: "New",
                onSelect: () => {
                  showPane(def.id);
                  dispatchCommand(def.newCommand);
                },
              },
              "divider",
              { label: "Hide", disabled: state.hideDisabled, onSelect: () => hidePane(def.id) },
              { label: "Show", disabled: state.showDisabled, onSelect: () => showPane(def.id) },
            ]}
          />
        );
      })}
      <DropdownMenu label="View" items={view} />
    </nav>
  );
}

export function ShellHeader({
  userEmail,
  hasWorkspace,
  onOpenSettings,
  onSignOut,
  menus,
}: {
  userEmail: string | null;
  hasWorkspace: boolean;
  onOpenSettings: () => void;
  onSignOut: () => void;
  menus: Parameters<typeof WorkspaceMenus>[0];
}) {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    getVersion().then(
      (v) => {
        if (alive && typeof v === "string") setVersion(v);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);
  return (
    <header className="vt-shell-header" data-vantrel-drag-region="">
      <WorkspaceMenus {...menus} />
      <div className="vt-header-right">
        {userEmail && <span className="vt-mono vt-muted vt-email">{userEmail}</span>}
        {version !== null && <span className="vt-faint vt-mono vt-version">v{version}</span>}
        <button
          type="button"
          className="vt-button vt-mode-button"
          aria-label={CORVIN_NAME}
          title={`Switch to ${CORVIN_NAME} (Simple mode)`}
          onClick={() => setUiMode("simple")}
        >
          <img
            src={brandMarkUrl}
            alt=""
            width={18}
            height={18}
            draggable={false}
            // No broken-image glyph in the header when the mark cannot be loaded.
            onError={(e) => {
              e.currentTarget.style.visibility = "hidden";
            }}
          />
          {CORVIN_NAME}
        </button>
        <button
          type="button"
          className="vt-button vt-icon-only"
          aria-label="GitHub"
          title={hasWorkspace ? "GitHub" : "Open a workspace first"}
          disabled={!hasWorkspace}
          onClick={() => dispatchCommand("github.openHome")}
        >
          <GitHubMark />
        </button>
        <button type="button" className="vt-button vt-icon-only" aria-label="Settings" title="Settings (Ctrl+,)" onClick={onOpenSettings}>
          ⚙
        </button>
        <button type="button" className="vt-button" onClick={onSignOut}>
          Sign out
        </button>
      </div>
    </header>
  );
}
