// What the GitHub views show while they wait on git or gh: nothing for a
// wait too short to notice, then a still line that says what is awaited
// (no animation: a window at rest draws nothing).
import { useEffect, useState } from "react";

// Waits shorter than this pass unremarked; longer ones are announced.
export const WAIT_NOTICE_MS = 333;

// True once `active` has held for `ms`; false again as soon as it ends.
export function useLate(active: boolean, ms: number = WAIT_NOTICE_MS): boolean {
  const [late, setLate] = useState(false);
  useEffect(() => {
    if (!active) {
      setLate(false);
      return;
    }
    const timer = setTimeout(() => setLate(true), ms);
    return () => clearTimeout(timer);
  }, [active, ms]);
  return active && late;
}

export function Waiting({ active, label, className = "vt-muted vt-gh-small" }: { active: boolean; label: string; className?: string }) {
  const late = useLate(active);
  if (!late) return null;
  return (
    <span className={`vt-gh-waiting ${className}`} role="status" aria-live="polite">
      {label}
    </span>
  );
}
