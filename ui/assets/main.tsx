import { createRoot } from "react-dom/client";
import "./index.css";
import { App } from "../shell/App";
import { installBenchHook } from "../editor/benchHook";

declare global {
  interface Window {
    // When the first real screen (sign-in or the signed-in shell) was drawn; a benchmark reads it.
    __VANTREL_BOOTED__?: number;
  }
}

installBenchHook();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <App
      onFirstScreen={() => {
        window.__VANTREL_BOOTED__ ??= performance.now();
      }}
    />,
  );
}
