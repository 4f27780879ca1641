// Scripted stand-ins for the emulator, the frame clock, the size observer and
// the trace recorder of a terminal cell.
import { createEvent, fireEvent } from "@testing-library/react";
import type { TraceSession, TraceSessionOptions } from "../../telemetry/traceSession";
import { setCellDeps } from "../cellDeps";
import type { Emulator, FindOptions, SearchResult } from "../emulator";
import type { EmulatorOptions, LiveEmulatorOptions } from "../options";

export class FakeEmulator implements Emulator {
  cols = 80;
  rows = 24;
  written: string[] = [];
  optionsSet: LiveEmulatorOptions[] = [];
  fits = 0;
  focused = 0;
  disposed = false;
  bracketed = true;
  // What the fit add-on would propose; fit() takes it.
  proposal: { cols: number; rows: number } | undefined = { cols: 80, rows: 24 };
  finds: { dir: "next" | "previous"; query: string; options: FindOptions }[] = [];
  cleared = 0;
  private dataHandlers = new Set<(d: string) => void>();
  private resultHandlers = new Set<(r: SearchResult) => void>();

  constructor(readonly options: EmulatorOptions) {}

  open(): void {}
  fit(): void {
    this.fits++;
    if (this.proposal) {
      this.cols = this.proposal.cols;
      this.rows = this.proposal.rows;
    }
  }
  proposeDimensions() {
    return this.proposal ? { ...this.proposal } : undefined;
  }
  setOptions(options: LiveEmulatorOptions): void {
    this.optionsSet.push(options);
  }
  write(data: string, parsed?: () => void): void {
    this.written.push(data);
    if (parsed) queueMicrotask(parsed);
  }
  onData(handler: (d: string) => void) {
    this.dataHandlers.add(handler);
    return { dispose: () => this.dataHandlers.delete(handler) };
  }
  type(data: string): void {
    for (const h of [...this.dataHandlers]) h(data);
  }
  listeningForData(): boolean {
    return this.dataHandlers.size > 0;
  }
  bracketedPasteMode(): boolean {
    return this.bracketed;
  }
  synchronizedOutput(): boolean {
    return false;
  }
  focus(): void {
    this.focused++;
  }
  findNext(query: string, options: FindOptions): boolean {
    this.finds.push({ dir: "next", query, options });
    return true;
  }
  findPrevious(query: string, options: FindOptions): boolean {
    this.finds.push({ dir: "previous", query, options });
    return true;
  }
  clearDecorations(): void {
    this.cleared++;
  }
  onSearchResults(handler: (r: SearchResult) => void) {
    this.resultHandlers.add(handler);
    return { dispose: () => this.resultHandlers.delete(handler) };
  }
  results(result: SearchResult): void {
    for (const h of [...this.resultHandlers]) h(result);
  }
  screenLines(): string[] {
    return this.written.join("").split(/\r?\n/);
  }
  onRender() {
    return { dispose: () => {} };
  }
  renderer(): string {
    return "dom";
  }
  dispose(): void {
    this.disposed = true;
  }
}

export class FakeTrace implements TraceSession {
  appended: [string, string][] = [];
  closes: string[] = [];
  capped = false;
  constructor(readonly traceId: string) {}
  append(text: string, kind: "output" | "input"): void {
    if (this.closes.length === 0) this.appended.push([text, kind]);
  }
  async close(status: string): Promise<void> {
    this.closes.push(status);
  }
}

// Installs fakes for every cell dependency; `answerTrace` decides what each trace start gives.
export function installCellFakes(
  answerTrace: (options: TraceSessionOptions) => Promise<TraceSession | null> = async () => null,
  onEmulator: (emulator: FakeEmulator) => void = () => {},
) {
  const emulators: FakeEmulator[] = [];
  const frames = new Map<number, () => void>();
  let nextFrame = 1;
  const sizeCallbacks: ((w: number, h: number) => void)[] = [];
  const traceStarts: TraceSessionOptions[] = [];
  setCellDeps({
    createEmulator: (options) => {
      const e = new FakeEmulator(options);
      onEmulator(e);
      emulators.push(e);
      return e;
    },
    startTraceSession: (options) => {
      traceStarts.push(options);
      return answerTrace(options);
    },
    requestFrame: (fn) => {
      const id = nextFrame++;
      frames.set(id, fn);
      return id;
    },
    cancelFrame: (id) => {
      frames.delete(id);
    },
    observeSize: (_el, onSize) => {
      sizeCallbacks.push(onSize);
      return () => {
        const i = sizeCallbacks.indexOf(onSize);
        if (i >= 0) sizeCallbacks.splice(i, 1);
      };
    },
  });
  return {
    emulators,
    traceStarts,
    // Runs the frames asked for so far.
    runFrames() {
      const pending = [...frames.entries()];
      frames.clear();
      for (const [, fn] of pending) fn();
    },
    pendingFrames: () => frames.size,
    resizeTo(width: number, height: number) {
      for (const cb of [...sizeCallbacks]) cb(width, height);
    },
    observing: () => sizeCallbacks.length,
    uninstall: () => setCellDeps(null),
  };
}

// Drag data as the handlers read it; the test DOM has no DragEvent.
export function dataTransfer(entries: Record<string, string> = {}) {
  const data = new Map<string, string>(Object.entries(entries));
  return {
    get types() {
      return [...data.keys()];
    },
    setData: (t: string, v: string) => void data.set(t, v),
    getData: (t: string) => data.get(t) ?? "",
    effectAllowed: "all",
    dropEffect: "none",
  };
}

export type FakeDataTransfer = ReturnType<typeof dataTransfer>;

export function drag(
  kind: "dragStart" | "dragEnter" | "dragOver" | "dragLeave" | "drop" | "dragEnd",
  el: Element,
  dt: FakeDataTransfer,
  relatedTarget?: Element | null,
): Event {
  const ev = createEvent[kind](el);
  Object.defineProperty(ev, "dataTransfer", { value: dt });
  if (relatedTarget !== undefined) Object.defineProperty(ev, "relatedTarget", { value: relatedTarget });
  fireEvent(el, ev);
  return ev;
}
