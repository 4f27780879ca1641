// Stand-in for the Simple mode screen until its own issue lands: it shows its
// name and the header buttons that reach settings, Advanced mode and sign-out.
import { useState } from "react";
import { CORVIN_NAME } from "../brand";
import { SettingsDialog } from "../SettingsDialog";
import { setUiMode } from "../uiMode";

export function SimpleModeScreen({ hidden, onSignOut }: { hidden: boolean; onSignOut?: () => void }) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  return (
    <div className="vt-face vt-simple" data-face="simple" style={{ display: hidden ? "none" : undefined }}>
      <header className="vt-shell-header">
        <span className="vt-caps vt-muted">{CORVIN_NAME}</span>
        <div className="vt-header-right">
          <button
            type="button"
            className="vt-button"
            aria-label="Settings"
            title="Settings (Ctrl/Cmd+,)"
            onClick={() => setSettingsOpen(true)}
          >
            ⚙
          </button>
          <button type="button" className="vt-button" onClick={() => setUiMode("advanced")}>
            ⌥ Advanced
          </button>
          {onSignOut && (
            <button type="button" className="vt-button" aria-label="Sign out" title="Sign out" onClick={onSignOut}>
              Sign out
            </button>
          )}
        </div>
      </header>
      <div className="vt-placeholder" data-placeholder="simple">
        Simple mode
      </div>
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
