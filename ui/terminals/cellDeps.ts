// What a terminal cell reaches outside the page's host calls: the emulator,
// the trace recorder, the frame clock and the size observer. Tests replace
// them here.
import { startTraceSession, type TraceSession, type TraceSessionOptions } from "../telemetry/traceSession";
import { createXtermEmulator, type EmulatorFactory } from "./emulator";
import type { FloodWorker } from "./floodPath";
import { floodWorkerAllowed, wantWebgl } from "./measure";
import { SEARCH_DECORATIONS } from "./options";

export interface CellDeps {
  createEmulator: EmulatorFactory;
  startTraceSession: (options: TraceSessionOptions) => Promise<TraceSession | null>;
  requestFrame: (fn: () => void) => number;
  cancelFrame: (handle: number) => void;
  // Calls back with the element's content size on every change.
  observeSize: (element: HTMLElement, onSize: (width: number, height: number) => void) => () => void;
  // The worker a flooding terminal is parsed and drawn in; null where the web view has none.
  createFloodWorker: () => FloodWorker | null;
}

function createFloodWorker(): FloodWorker | null {
  if (typeof Worker === "undefined" || typeof OffscreenCanvas === "undefined" || !floodWorkerAllowed()) return null;
  return new Worker(new URL("./flood.worker.ts", import.meta.url), { type: "module", name: "terminal-flood" }) as unknown as FloodWorker;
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
  createFloodWorker,
};

let current: CellDeps = defaults;

export function cellDeps(): CellDeps {
  return current;
}

export function setCellDeps(patch: Partial<CellDeps> | null): void {
  current = patch ? { ...defaults, ...patch } : defaults;
}
