// Said once, after the page's process crashed and the interface came back.
import { useEffect } from "react";
import { dismissCrashNotice, recoveredAfterCrash, useCrashNotice } from "./recovery";
import "./crashNotice.css";

export function CrashNotice() {
  const notice = useCrashNotice();
  useEffect(() => {
    void recoveredAfterCrash();
  }, []);
  if (!notice) return null;
  return (
    <div className="vt-crash-notice" role="status">
      <span className="vt-crash-notice-text">{notice}</span>
      <button type="button" className="vt-crash-notice-close" aria-label="Dismiss notice" title="Dismiss" onClick={dismissCrashNotice}>
        ×
      </button>
    </div>
  );
}
