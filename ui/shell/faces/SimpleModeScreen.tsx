// Stand-in for the Simple mode screen until its own issue lands: it shows its
// name and the header buttons that reach settings, Advanced mode and sign-out,
// starts the assistant on its first display and shows the confirmation bar.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { corvinBrain } from "../../assistant/brain";
import { setOnConfirmRequest } from "../../assistant/actuator";
import { dropConfirmation, showConfirmation, useConfirmationSummary } from "../../assistant/confirmation";
import { ConfirmBar } from "../../assistant/ConfirmBar";
import { startAssistant } from "../../assistant/start";
import { CORVIN_NAME } from "../brand";
import { SettingsDialog } from "../SettingsDialog";
import { setUiMode } from "../uiMode";

export function SimpleModeScreen({ hidden, onSignOut }: { hidden: boolean; onSignOut?: () => void }) {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const summary = useConfirmationSummary();
  const status = useSyncExternalStore(
    (l) => corvinBrain.onStatus(l),
    () => corvinBrain.status,
  );
  useEffect(() => {
    setOnConfirmRequest(showConfirmation);
    const stopExit = corvinBrain.onExit(dropConfirmation);
    return () => {
      setOnConfirmRequest(null);
      stopExit();
    };
  }, []);
  const started = useRef(false);
  useEffect(() => {
    if (hidden || started.current) return;
    started.current = true;
    void startAssistant();
  }, [hidden]);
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
      <div className="vt-simple-stage" data-brain-status={status}>
        <div className="vt-placeholder" data-placeholder="simple">
          Simple mode
        </div>
        {summary !== null && <ConfirmBar summary={summary} />}
      </div>
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
