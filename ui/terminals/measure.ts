// Benchmarks time the road from a key to its echo through these hooks. Only
// a window driven by WebDriver (an --automation run) looks for them.
export interface TerminalMeasureHooks {
  input?: (tabId: string, data: string) => void;
  output?: (tabId: string, chunk: string) => void;
  // A frame of the tab's terminal was drawn.
  rendered?: (tabId: string) => void;
}

// What a cell shows, for tests and benchmarks that read the screen whatever
// draws it.
export interface TerminalProbe {
  lines(): string[];
  renderer(): string;
  // The font the cell started with.
  font(): { family: string; size: number };
  // Output that reached the cell and is not in the emulator yet.
  waiting(): number;
  // Who parses and draws the output now: "page", "worker" or "handing-back".
  flood(): string;
}

declare global {
  interface Window {
    __vantrelTerminalMeasure?: TerminalMeasureHooks;
    // The probe of the cell around (or inside) an element.
    __vantrelTerminalScreen?: (element: Element) => TerminalProbe | null;
    // "webgl": the cells that start next draw with WebGL2 when offered.
    __vantrelTerminalRenderer?: string;
    // "page": the cells that start next keep a flood on the page's emulator.
    __vantrelTerminalFlood?: string;
  }
}

const probes = new WeakMap<Element, TerminalProbe>();

// Registers the cell body's probe; the returned function forgets it.
export function exposeScreen(body: HTMLElement, probe: TerminalProbe): () => void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return () => {};
  probes.set(body, probe);
  window.__vantrelTerminalScreen ??= (element) => {
    const body = element.closest(".vt-term-body") ?? element.querySelector(".vt-term-body");
    return (body && probes.get(body)) ?? null;
  };
  return () => probes.delete(body);
}

// The DOM renderer draws the cells; a driven window may ask for WebGL2
// ("webgl") so that benchmarks can weigh the two in the real program.
export function wantWebgl(): boolean {
  return typeof navigator !== "undefined" && navigator.webdriver === true && window.__vantrelTerminalRenderer === "webgl";
}

export function measuringHooks(): (() => TerminalMeasureHooks | undefined) | null {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return null;
  return () => window.__vantrelTerminalMeasure;
}

// A driven window may keep floods on the page (benchmarks weigh the two paths).
export function floodWorkerAllowed(): boolean {
  return !(typeof navigator !== "undefined" && navigator.webdriver === true && window.__vantrelTerminalFlood === "page");
}
