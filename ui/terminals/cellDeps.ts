// What a terminal cell reaches outside the page's host calls: the emulator,
// the trace recorder, the frame clock and the size observer. Tests replace
// them here.
import { startTraceSession, type TraceSession, type TraceSessionOptions } from "../telemetry/traceSession";
import { createXtermEmulator, type EmulatorFactory } from "./emulator";
import { wantWebgl } from "./measure";
import { SEARCH_DECORATIONS } from "./options";

export interface CellDeps {
  createEmulator: EmulatorFactory;
  startTraceSession: (options: TraceSessionOptions) => Promise<TraceSession | null>;
  requestFrame: (fn: () => void) => number;
  cancelFrame: (handle: number) => void;
  // Calls back with the element's content size on every change.
  observeSize: (element: HTMLElement, onSize: (width: number, height: number) => void) => () => void;
}

function observeSize(element: HTMLElement, onSize: (width: number, height: number) => void): () => void {
  if (typeof ResizeObserver === "undefined") return () => {};
  const observer = new ResizeObserver((entries) => {
    const rect = entries[entries.length - 1]?.contentRect;
    if (rect) onSize(rect.width, rect.height);
  });
  observer.observe(element);
  return () => observer.disconnect();
}

const defaults: CellDeps = {
  createEmulator: (options) => createXtermEmulator(options, { ...SEARCH_DECORATIONS }, { webgl: wantWebgl() }),
  startTraceSession,
  requestFrame: (fn) => window.requestAnimationFrame(fn),
  cancelFrame: (handle) => window.cancelAnimationFrame(handle),
  observeSize,
};

let current: CellDeps = defaults;

export function cellDeps(): CellDeps {
  return current;
}

export function setCellDeps(patch: Partial<CellDeps> | null): void {
  current = patch ? { ...defaults, ...patch } : defaults;
}
