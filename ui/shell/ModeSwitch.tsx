// Both faces stay mounted for the whole signed-in session; the mode only
// decides which one is displayed.
import { useEffect } from "react";
import { AdvancedShell } from "./faces/AdvancedShell";
import { SimpleModeScreen } from "./faces/SimpleModeScreen";
import { loadUiMode, useUiMode } from "./uiMode";

export function ModeSwitch({ onSignOut, userEmail }: { onSignOut: () => void; userEmail: string | null }) {
  const mode = useUiMode();
  useEffect(() => {
    void loadUiMode();
  }, []);
  return (
    <div className="vt-faces">
      <SimpleModeScreen hidden={mode !== "simple"} onSignOut={onSignOut} />
      <AdvancedShell hidden={mode !== "advanced"} onSignOut={onSignOut} userEmail={userEmail} />
    </div>
  );
}
