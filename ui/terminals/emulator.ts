// The terminal emulator behind one cell, reduced to what the cell uses, so
// tests can put a scripted one in its place.
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon, type ISearchOptions } from "@xterm/addon-search";
import "@xterm/xterm/css/xterm.css";
import type { EmulatorOptions, LiveEmulatorOptions } from "./options";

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

export function createXtermEmulator(options: EmulatorOptions, decorations: ISearchOptions["decorations"]): Emulator {
  // The search decorations are a proposed API of the emulator.
  const term = new Terminal({ ...options, allowProposedApi: true });
  const fitAddon = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fitAddon);
  term.loadAddon(search);
  // The add-on compares new search options with themselves, so a switch
  // flipped on the same query would keep the old highlights and count:
  // forget its cached query whenever a switch changes.
  let lastSwitches = "";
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
    open: (element) => term.open(element),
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
    dispose: () => term.dispose(),
  };
}
