// Benchmarks time the road from a key to its echo through these hooks. Only
// a window driven by WebDriver (an --automation run) looks for them.
export interface TerminalMeasureHooks {
  input?: (tabId: string, data: string) => void;
  output?: (tabId: string, chunk: string) => void;
}

declare global {
  interface Window {
    __vantrelTerminalMeasure?: TerminalMeasureHooks;
  }
}

export function measuringHooks(): (() => TerminalMeasureHooks | undefined) | null {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return null;
  return () => window.__vantrelTerminalMeasure;
}
