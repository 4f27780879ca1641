// The terminal emulator behind one cell, reduced to what the cell uses, so
// tests can put a scripted one in its place.
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon, type ISearchOptions } from "@xterm/addon-search";
import { WebglAddon } from "@xterm/addon-webgl";
import { WebLinksAddon } from "@xterm/addon-web-links";
import "@xterm/xterm/css/xterm.css";
import type { EmulatorOptions, LiveEmulatorOptions } from "./options";
import { boundCounts } from "./bounds";
import { openableLink, TERMINAL_LINK_EVENT } from "./links";
import { cleanPastes } from "./paste";
import { SerializeAddon } from "@xterm/addon-serialize";
import { serializeState } from "./floodState";

export interface Disposable {
  dispose(): void;
}

export interface SearchResult {
  index: number;
  count: number;
}

export interface FindOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
  incremental?: boolean;
}

export interface Emulator {
  readonly cols: number;
  readonly rows: number;
  open(element: HTMLElement): void;
  fit(): void;
  proposeDimensions(): { cols: number; rows: number } | undefined;
  setOptions(options: LiveEmulatorOptions): void;
  // The callback runs once the emulator has parsed the data.
  write(data: string, parsed?: () => void): void;
  onData(handler: (data: string) => void): Disposable;
  // The running program asked for bracketed paste (ESC [?2004h).
  bracketedPasteMode(): boolean;
  // Drawing is held (ESC [?2026h) until the matching release.
  synchronizedOutput(): boolean;
  focus(): void;
  findNext(query: string, options: FindOptions): boolean;
  findPrevious(query: string, options: FindOptions): boolean;
  clearDecorations(): void;
  onSearchResults(handler: (result: SearchResult) => void): Disposable;
  // The rows on screen as text, right-trimmed.
  screenLines(): string[];
  // After every frame the emulator draws.
  onRender(handler: () => void): Disposable;
  // "webgl" or "dom": what draws the screen now.
  renderer(): string;
  // The size of one cell in CSS pixels, once the font is measured.
  cellSize?(): { width: number; height: number } | null;
  // The element the rows are drawn in.
  screenElement?(): HTMLElement | null;
  // While on, the scroll bar waits as while drawing is held.
  holdScrollBar?(on: boolean): void;
  // The whole state as text a fresh emulator of the same size replays.
  state?(): string;
  dispose(): void;
}

export type EmulatorFactory = (options: EmulatorOptions) => Emulator;

function searchOptions(options: FindOptions, decorations: ISearchOptions["decorations"]): ISearchOptions {
  return {
    caseSensitive: options.caseSensitive,
    wholeWord: options.wholeWord,
    regex: options.regex,
    incremental: options.incremental ?? false,
    decorations,
  };
}

let webgl2: boolean | null = null;
// Asked once per page: every probe costs a context.
export function offersWebgl2(): boolean {
  if (webgl2 === null) {
    try {
      webgl2 = typeof document !== "undefined" && !!document.createElement("canvas").getContext("webgl2");
    } catch {
      webgl2 = false;
    }
  }
  return webgl2;
}

type Viewport = { _sync?: (ydisp?: number) => void };

// The emulator moves its scroll bar at every line that scrolls in; while
// drawing is held (synchronized output), the bar follows once drawing goes
// on again instead, at most once a frame.
function coalesceScrollBar(term: Terminal): { stop: () => void; hold: (on: boolean) => void } {
  const core = (term as unknown as { _core?: { _viewport?: Viewport } })._core;
  let pending = false;
  let holding = false;
  const held = () => holding || term.modes.synchronizedOutputMode;
  let patched: Viewport | null = null;
  let original: ((ydisp?: number) => void) | null = null;
  const patch = () => {
    const viewport = core?._viewport;
    if (patched || !viewport || typeof viewport._sync !== "function") return;
    patched = viewport;
    original = viewport._sync.bind(viewport);
    viewport._sync = (ydisp?: number) => {
      // Only the bar's own follow of the buffer is held; everything else goes through.
      if (ydisp === undefined && held()) {
        pending = true;
        return;
      }
      original!(ydisp);
    };
  };
  let queued = false;
  let stopped = false;
  const flush = () => {
    queued = false;
    // A frame asked for before the emulator went runs after it: nothing to move.
    if (stopped || !pending || held()) return;
    pending = false;
    original?.();
  };
  const opened = term.onRender(() => {
    patch();
    flush();
  });
  const parsed = term.onWriteParsed(() => {
    patch();
    if (pending && !queued && !held()) {
      queued = true;
      requestAnimationFrame(flush);
    }
  });
  return {
    stop() {
      stopped = true;
      opened.dispose();
      parsed.dispose();
      if (patched && original) delete patched._sync;
    },
    hold(on) {
      holding = on;
      if (!on && pending && !queued && !stopped) {
        queued = true;
        requestAnimationFrame(flush);
      }
    },
  };
}

export interface RendererChoice {
  // Draw with WebGL2 when the web view offers it.
  webgl: boolean;
}

export function createXtermEmulator(
  options: EmulatorOptions,
  decorations: ISearchOptions["decorations"],
  choice: RendererChoice = { webgl: false },
): Emulator {
  // A clicked link (a program's OSC 8 link or an address in the text) is
  // announced on the element for the cell to ask about; the emulator's own
  // handler would ask with confirm(), which the host answers unseen.
  let host: HTMLElement | null = null;
  const announceLink = (uri: string) => {
    if (host && openableLink(uri) !== null) host.dispatchEvent(new CustomEvent(TERMINAL_LINK_EVENT, { bubbles: true, detail: uri }));
  };
  // The search decorations are a proposed API of the emulator.
  const term = new Terminal({ ...options, allowProposedApi: true, linkHandler: { activate: (_e, uri) => announceLink(uri) } });
  boundCounts(term);
  const fitAddon = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fitAddon);
  term.loadAddon(search);
  term.loadAddon(new WebLinksAddon((_e, uri) => announceLink(uri)));
  let stopCleaning: (() => void) | null = null;
  // The add-on compares new search options with themselves, so a switch
  // flipped on the same query would keep the old highlights and count:
  // forget its cached query whenever a switch changes.
  let lastSwitches = "";
  let gl: WebglAddon | null = null;
  // Loaded the first time a new flood worker needs the state.
  let serializer: SerializeAddon | null = null;
  const scrollBar = coalesceScrollBar(term);
  const safeFind = (o: FindOptions, fn: () => boolean) => {
    const switches = `${o.caseSensitive}|${o.wholeWord}|${o.regex}`;
    if (switches !== lastSwitches) {
      lastSwitches = switches;
      search.clearDecorations();
    }
    try {
      return fn();
    } catch {
      // an invalid regular expression finds nothing
      return false;
    }
  };
  return {
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    open(element) {
      term.open(element);
      host = element;
      stopCleaning = cleanPastes(term, element);
      if (!choice.webgl || !offersWebgl2()) return;
      // The DOM renderer takes over again whenever this one goes: when it
      // cannot start, or when the web view takes its context away.
      try {
        const addon = new WebglAddon();
        addon.onContextLoss(() => {
          gl = null;
          addon.dispose();
        });
        term.loadAddon(addon);
        gl = addon;
      } catch (e) {
        gl = null;
        console.warn("[terminal-cell] WebGL renderer unavailable:", e);
      }
    },
    fit: () => fitAddon.fit(),
    proposeDimensions: () => fitAddon.proposeDimensions(),
    setOptions(live) {
      term.options.fontFamily = live.fontFamily;
      term.options.fontSize = live.fontSize;
      term.options.cursorBlink = live.cursorBlink;
      term.options.cursorStyle = live.cursorStyle;
      term.options.scrollback = live.scrollback;
      term.options.theme = live.theme;
    },
    write: (data, parsed) => term.write(data, parsed),
    onData: (handler) => term.onData(handler),
    bracketedPasteMode: () => term.modes.bracketedPasteMode,
    synchronizedOutput: () => term.modes.synchronizedOutputMode,
    focus: () => term.focus(),
    findNext: (query, o) => safeFind(o, () => search.findNext(query, searchOptions(o, decorations))),
    findPrevious: (query, o) => safeFind(o, () => search.findPrevious(query, searchOptions(o, decorations))),
    clearDecorations: () => search.clearDecorations(),
    onSearchResults: (handler) =>
      search.onDidChangeResults((e) => handler({ index: e.resultIndex, count: e.resultCount })),
    screenLines() {
      const buffer = term.buffer.active;
      const lines: string[] = [];
      for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++)
        lines.push(buffer.getLine(y)?.translateToString(true) ?? "");
      return lines;
    },
    onRender: (handler) => term.onRender(() => handler()),
    renderer: () => (gl ? "webgl" : "dom"),
    cellSize() {
      const cell = (term as unknown as { _core?: { _renderService?: { dimensions?: { css?: { cell?: { width: number; height: number } } } } } })._core?._renderService?.dimensions?.css?.cell;
      return cell && cell.width > 0 && cell.height > 0 ? { width: cell.width, height: cell.height } : null;
    },
    screenElement: () => (term.element?.querySelector(".xterm-screen") as HTMLElement | null) ?? null,
    holdScrollBar: (on) => scrollBar.hold(on),
    state() {
      if (!serializer) {
        serializer = new SerializeAddon();
        term.loadAddon(serializer as never);
      }
      return serializeState(term, serializer);
    },
    dispose() {
      stopCleaning?.();
      host = null;
      scrollBar.stop();
      term.dispose();
    },
  };
}
