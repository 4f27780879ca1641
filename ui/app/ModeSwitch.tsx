// Both faces stay mounted for the whole signed-in session; the mode only
// decides which one is displayed.
import { useEffect, type ComponentProps } from "react";
import { AdvancedShell } from "./faces/AdvancedShell";
import { loadUiMode, useUiMode } from "../shell/uiMode";
import { accountWritesSettled } from "../shell/accountWrites";
import { deferredView } from "../shell/deferred";

// The Simple face and the assistant behind it (conversation, brain, voice,
// speech) are code of their own: a start in Advanced mode draws its first
// frame without them, and they arrive right after it. A start in Simple
// mode fetches them before its first frame (see loadSignedIn).
export const SimpleFace = deferredView<ComponentProps<typeof import("./faces/SimpleFace").SimpleFace>>(
  () => import("./faces/SimpleFace"),
  "SimpleFace",
);

// What the signed-in interface still writes for its user after it went away
// (the traces of the terminals it closed, a pull request's trace).
export const signedInWritesSettled = accountWritesSettled;

export function ModeSwitch({ onSignOut, userEmail }: { onSignOut: () => void; userEmail: string | null }) {
  const mode = useUiMode();
  useEffect(() => {
    void loadUiMode();
  }, []);
  return (
    <div className="vt-faces">
      <SimpleFace hidden={mode !== "simple"} onSignOut={onSignOut} />
      <AdvancedShell hidden={mode !== "advanced"} onSignOut={onSignOut} userEmail={userEmail} />
    </div>
  );
}
