// Stand-in for the Advanced shell until its own issue lands: a bare header
// with the mode, settings and sign-out buttons over the real pane area.
import { useEffect, useState } from "react";
import { useActivePane } from "../activePane";
import { CORVIN_NAME } from "../brand";
import { onWorkspaceChanged } from "../events";
import { loadLayout, useVisiblePanes } from "../layout";
import { PaneArea } from "../PaneArea";
import { SettingsDialog } from "../SettingsDialog";
import { setUiMode } from "../uiMode";
import { GitHubDialogHost } from "../../repository/GitHubDialogHost";

export function AdvancedShell({
  onSignOut,
  userEmail,
  hidden,
}: {
  onSignOut: () => void;
  userEmail: string | null;
  hidden: boolean;
}) {
  const visible = useVisiblePanes();
  const activePane = useActivePane();
  const [workspacePath, setWorkspacePath] = useState<string | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    void loadLayout();
    return onWorkspaceChanged((change) => setWorkspacePath(change?.path ?? null));
  }, []);

  return (
    <div className="vt-face vt-advanced" data-face="advanced" style={{ display: hidden ? "none" : undefined }}>
      <header className="vt-shell-header">
        <span className="vt-caps vt-muted">Advanced mode</span>
        <div className="vt-header-right">
          <GitHubDialogHost workspacePath={workspacePath} />
          {userEmail && <span className="vt-mono vt-muted vt-email">{userEmail}</span>}
          <button
            type="button"
            className="vt-button"
            aria-label={CORVIN_NAME}
            title={`Switch to ${CORVIN_NAME} (Simple mode)`}
            onClick={() => setUiMode("simple")}
          >
            {CORVIN_NAME}
          </button>
          <button
            type="button"
            className="vt-button"
            aria-label="Settings"
            title="Settings (Ctrl/Cmd+,)"
            onClick={() => setSettingsOpen(true)}
          >
            ⚙
          </button>
          <button type="button" className="vt-button" onClick={onSignOut}>
            Sign out
          </button>
        </div>
      </header>
      <PaneArea activePane={activePane} visible={visible} workspacePath={workspacePath} />
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
