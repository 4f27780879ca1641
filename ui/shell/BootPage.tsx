import { useEffect, useState } from "react";
import { invoke, isHostAvailable } from "../host";

declare global {
  interface Window {
    __VANTREL_BOOTED__?: number;
  }
}

// A first page that proves the road: it asks the host for its version.
export function BootPage() {
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    window.__VANTREL_BOOTED__ = performance.now();
    if (!isHostAvailable()) {
      setError("the host is not available");
      return;
    }
    invoke<string>("plugin:app|version").then(setVersion, (e) => setError(String(e)));
  }, []);

  return (
    <main style={{ display: "grid", placeItems: "center", height: "100%" }}>
      <div style={{ textAlign: "center" }}>
        <h1 style={{ fontWeight: 600, fontSize: 28, margin: 0 }}>Vantrel Space</h1>
        <p data-testid="host-version" style={{ color: "var(--muted)" }}>
          {version ? `Host ${version}` : error ? `Host unavailable: ${error}` : "Connecting to the host…"}
        </p>
      </div>
    </main>
  );
}
