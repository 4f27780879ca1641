// Simple mode's header: mute, settings, the way to Advanced mode, sign out.
import { CORVIN_NAME } from "../../shell/brand";
import { setUiMode } from "../../shell/uiMode";

export function SimpleHeader({
  muted,
  onToggleMute,
  onOpenSettings,
  onSignOut,
}: {
  muted: boolean;
  onToggleMute: () => void;
  onOpenSettings: () => void;
  onSignOut?: () => void;
}) {
  return (
    <header className="corvin-header" data-vantrel-drag-region="">
      <div className="corvin-header-right">
        <button
          type="button"
          className="corvin-header-button"
          aria-label={muted ? `Unmute ${CORVIN_NAME}` : `Mute ${CORVIN_NAME}`}
          title={muted ? `Unmute ${CORVIN_NAME}` : `Mute ${CORVIN_NAME}`}
          onClick={onToggleMute}
        >
          {muted ? "🔇" : "🔊"}
        </button>
        <button
          type="button"
          className="corvin-header-button"
          aria-label="Settings"
          title="Settings (Ctrl+,)"
          onClick={onOpenSettings}
        >
          ⚙
        </button>
        <button type="button" className="corvin-header-button" onClick={() => setUiMode("advanced")}>
          ⌥ Advanced
        </button>
        {onSignOut && (
          <button type="button" className="corvin-header-button" aria-label="Sign out" title="Sign out" onClick={onSignOut}>
            Sign out
          </button>
        )}
      </div>
    </header>
  );
}
