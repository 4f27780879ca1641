// Both faces stay mounted for the whole signed-in session; the mode only
// decides which one is displayed.
import { useEffect } from "react";
import { AdvancedShell } from "./faces/AdvancedShell";
import { SimpleModeScreen } from "./faces/SimpleModeScreen";
import { loadUiMode, useUiMode } from "../shell/uiMode";
import { endAssistantSession } from "../assistant/page";
import { accountWritesSettled } from "../shell/accountWrites";

// What the signed-in interface still writes for its user after it went away
// (the traces of the terminals it closed, a pull request's trace).
export const signedInWritesSettled = accountWritesSettled;

export function ModeSwitch({ onSignOut, userEmail }: { onSignOut: () => void; userEmail: string | null }) {
  const mode = useUiMode();
  useEffect(() => {
    void loadUiMode();
    // Unmounted at sign-out: the assistant's life ends with the signed-in one.
    return () => endAssistantSession();
  }, []);
  return (
    <div className="vt-faces">
      <SimpleModeScreen hidden={mode !== "simple"} onSignOut={onSignOut} />
      <AdvancedShell hidden={mode !== "advanced"} onSignOut={onSignOut} userEmail={userEmail} />
    </div>
  );
}
