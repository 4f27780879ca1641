// The flood worker's side: a headless emulator that takes every chunk of a
// session's output in order, and, while it owns the session, answers the
// program's queries and draws the visible rows into a canvas at most every
// FRAME_MS. The main-thread emulator takes its whole state back as text.
import { Terminal } from "@xterm/headless/lib-headless/xterm-headless.mjs";
import { SerializeAddon } from "@xterm/addon-serialize";
import type { LiveEmulatorOptions, TerminalTheme } from "./options";
import { boundCounts } from "./bounds";
import { createColourTable, createOpenTail, engineModes, parserState, serializeState, type ColourRequest, type EngineModes } from "./floodState";

export { engineModes, serializeState, type EngineModes };

export const FRAME_MS = 33;
// While it owns the session, the worker sends its state after this much output,
// so that a worker that dies loses nothing the page can't replay.
export const SNAPSHOT_CHARS = 16 * 1024 * 1024;

export interface DrawSetup {
  cellWidth: number;
  cellHeight: number;
  dpr: number;
  fontFamily: string;
  fontSize: number;
  theme: TerminalTheme;
  cursorStyle: string;
}

// While it has output to parse, the worker says so this often: a worker that
// is slow on a heavy stretch is told apart from one that stopped.
export const ALIVE_MS = 1000;

// The page emulator's options, every one that changes how the output is
// parsed or answered (the cursor's style in DECRQSS, the theme's colours in
// OSC 10, 11, 12 and 4).
export type EngineOptions = Partial<LiveEmulatorOptions> & {
  scrollback: number;
  lineHeight?: number;
  allowTransparency?: boolean;
};

// Messages from the page.
export type ToEngine =
  // `state`: a page's state to start from, for a worker that takes over a running session.
  | { t: "init"; cols: number; rows: number; options: EngineOptions; canvas?: OffscreenCanvas | null; draw?: DrawSetup; probe?: boolean; state?: string }
  | { t: "data"; seq: number; text: string }
  | { t: "resize"; cols: number; rows: number }
  | { t: "options"; options: EngineOptions; draw?: DrawSetup }
  // From chunk `from` on, this side answers the program and draws.
  | { t: "own"; from: number }
  // Whether the cell shows: a hidden one draws nothing until shown again.
  | { t: "visible"; on: boolean }
  // Once every chunk before `upTo` is parsed: the state, and the page owns again.
  | { t: "handBack"; id: number; upTo: number };


// Messages to the page.
export type FromEngine =
  | { t: "parsed"; seq: number }
  // Still parsing: nothing is stuck.
  | { t: "alive" }
  | { t: "reply"; data: string }
  | { t: "modes"; modes: EngineModes }
  | { t: "frame"; lines?: string[] }
  | { t: "state"; id: number; text: string; modes: EngineModes }
  // The state after chunk `seq`.
  | { t: "snapshot"; seq: number; text: string }
  | { t: "failed"; error: string };

type Post = (message: FromEngine) => void;

interface TermCore {
  _inputHandler?: { onColor?: (fn: (event: ColourRequest[]) => void) => unknown };
  coreService?: { triggerDataEvent?: (data: string) => void };
}

// Replies made while the page owned the session, kept in case the page's
// switch to this side arrives after the chunk that asked.
const REPLY_KEEP = 64;

const XTERM_CUBE = [0, 95, 135, 175, 215, 255];
function paletteColor(index: number, theme: TerminalTheme): string {
  const base = [
    theme.black, theme.red, theme.green, theme.yellow, theme.blue, theme.magenta, theme.cyan, theme.white,
    theme.brightBlack, theme.brightRed, theme.brightGreen, theme.brightYellow, theme.brightBlue, theme.brightMagenta,
    theme.brightCyan, theme.brightWhite,
  ];
  if (index < 16) return base[index]!;
  if (index < 232) {
    const i = index - 16;
    return `rgb(${XTERM_CUBE[Math.floor(i / 36)]},${XTERM_CUBE[Math.floor(i / 6) % 6]},${XTERM_CUBE[i % 6]})`;
  }
  const v = 8 + (index - 232) * 10;
  return `rgb(${v},${v},${v})`;
}

type Cell = NonNullable<ReturnType<NonNullable<ReturnType<Terminal["buffer"]["active"]["getLine"]>>["getCell"]>>;

function fgOf(cell: Cell, theme: TerminalTheme): string {
  if (cell.isFgRGB()) {
    const c = cell.getFgColor();
    return `rgb(${(c >>> 16) & 255},${(c >>> 8) & 255},${c & 255})`;
  }
  if (cell.isFgPalette()) {
    let i = cell.getFgColor();
    // Bold text in the first eight colours is drawn bright, as the page's emulator does.
    if (cell.isBold() && i < 8) i += 8;
    return paletteColor(i, theme);
  }
  return theme.foreground;
}

function bgOf(cell: Cell, theme: TerminalTheme): string | null {
  if (cell.isBgRGB()) {
    const c = cell.getBgColor();
    return `rgb(${(c >>> 16) & 255},${(c >>> 8) & 255},${c & 255})`;
  }
  if (cell.isBgPalette()) return paletteColor(cell.getBgColor(), theme);
  return null;
}

type Ctx = OffscreenCanvasRenderingContext2D;

function drawScreen(term: Terminal, ctx: Ctx, canvas: OffscreenCanvas, d: DrawSetup) {
  const { cellWidth: w, cellHeight: h, theme } = d;
  const width = Math.round(term.cols * w * d.dpr);
  const height = Math.round(term.rows * h * d.dpr);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  ctx.setTransform(d.dpr, 0, 0, d.dpr, 0, 0);
  ctx.fillStyle = theme.background;
  ctx.fillRect(0, 0, term.cols * w, term.rows * h);
  ctx.textBaseline = "middle";
  const buffer = term.buffer.active;
  const cell = buffer.getNullCell();
  const cursorShown = !((term as unknown as { _core?: { coreService?: { isCursorHidden?: boolean } } })._core?.coreService?.isCursorHidden ?? false);
  let lastFont = "";
  for (let y = 0; y < term.rows; y++) {
    const line = buffer.getLine(buffer.viewportY + y);
    if (!line) continue;
    const top = y * h;
    for (let x = 0; x < term.cols; x++) {
      if (!line.getCell(x, cell)) continue;
      const width = cell.getWidth();
      if (width === 0) continue;
      let fg = fgOf(cell, theme);
      let bg = bgOf(cell, theme);
      if (cell.isInverse()) {
        const was = fg;
        fg = bg ?? theme.background;
        bg = was;
      }
      const isCursor = cursorShown && buffer.cursorY === y && buffer.cursorX === x && buffer.viewportY === buffer.baseY;
      if (isCursor && d.cursorStyle === "block") {
        bg = theme.cursor;
        fg = theme.cursorAccent;
      }
      if (bg) {
        ctx.fillStyle = bg;
        ctx.fillRect(x * w, top, w * width, h);
      }
      const chars = cell.getChars();
      if (chars && chars !== " " && !cell.isInvisible()) {
        const font = `${cell.isItalic() ? "italic " : ""}${cell.isBold() ? "bold " : ""}${d.fontSize}px ${d.fontFamily}`;
        if (font !== lastFont) {
          ctx.font = font;
          lastFont = font;
        }
        ctx.globalAlpha = cell.isDim() ? 0.5 : 1;
        ctx.fillStyle = fg;
        ctx.fillText(chars, x * w, top + h / 2, w * width);
        if (cell.isUnderline()) ctx.fillRect(x * w, top + h - 2, w * width, 1);
        if (cell.isStrikethrough()) ctx.fillRect(x * w, top + h / 2, w * width, 1);
        ctx.globalAlpha = 1;
      }
      if (isCursor && d.cursorStyle !== "block") {
        ctx.fillStyle = theme.cursor;
        if (d.cursorStyle === "underline") ctx.fillRect(x * w, top + h - 2, w * width, 2);
        else ctx.fillRect(x * w, top, 2, h);
      }
    }
  }
}

function screenLines(term: Terminal): string[] {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let y = buffer.viewportY; y < buffer.viewportY + term.rows; y++)
    lines.push(buffer.getLine(y)?.translateToString(true) ?? "");
  return lines;
}

export interface FloodEngine {
  receive(message: ToEngine): void;
  dispose(): void;
}

export function createFloodEngine(send: Post): FloodEngine {
  // Called as plain functions: a worker's timers refuse any other `this`.
  const timers = {
    set: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clear: (handle: ReturnType<typeof setTimeout>) => clearTimeout(handle),
    every: (fn: () => void, ms: number) => setInterval(fn, ms),
    stop: (handle: ReturnType<typeof setInterval>) => clearInterval(handle),
  };
  let term: Terminal | null = null;
  let serializer: SerializeAddon | null = null;
  let canvas: OffscreenCanvas | null = null;
  let ctx: Ctx | null = null;
  let draw: DrawSetup | undefined;
  let probe = false;
  let visible = true;
  // Chunks from `ownFrom` on are this side's; -1: the page owns.
  let ownFrom = -1;
  let writing = -1; // the chunk being parsed
  let dirty = false;
  let frameTimer: ReturnType<typeof setTimeout> | null = null;
  let lastFrame = -Infinity;
  let lastModes = "";
  let sinceSnapshot = 0;
  const kept: { seq: number; data: string }[] = [];
  let colours = createColourTable(undefined);
  let themeKey = "null";
  // The output of a sequence still open, for the page to go on with.
  const tail = createOpenTail();
  const stateOf = (t: Terminal, s: SerializeAddon) => serializeState(t, s, colours.state() + tail.text());
  let received = -1;
  let parsedUpTo = -1;
  let aliveTimer: ReturnType<typeof setInterval> | null = null;
  // Once disposed, no callback still queued in the emulator or a timer acts.
  let disposed = false;
  const post: Post = (message) => {
    if (!disposed) send(message);
  };
  // A write callback acts only on the emulator it was queued on, while it lives.
  const live = (t: Terminal | null): t is Terminal => !disposed && t !== null && t === term;

  const fail = (e: unknown) => post({ t: "failed", error: e instanceof Error ? e.message : String(e) });
  // A callback the emulator runs later throws into the emulator's own loop,
  // where nothing would tell the page: it says so instead.
  const guard = (fn: () => void) => {
    try {
      fn();
    } catch (e) {
      fail(e);
    }
  };

  const owning = () => ownFrom >= 0;

  // While output waits to be parsed, the page hears that parsing goes on.
  const keepAlive = () => {
    if (aliveTimer !== null || disposed) return;
    aliveTimer = timers.every(() => {
      if (disposed || parsedUpTo >= received) {
        if (aliveTimer !== null) timers.stop(aliveTimer);
        aliveTimer = null;
        return;
      }
      post({ t: "alive" });
    }, ALIVE_MS);
  };

  const frame = () => {
    frameTimer = null;
    // Hidden: the screen stays dirty and is drawn once shown.
    if (!live(term) || !owning() || !dirty || !visible) return;
    dirty = false;
    lastFrame = performance.now();
    try {
      if (ctx && canvas && draw) drawScreen(term, ctx, canvas, draw);
    } catch (e) {
      fail(e);
      return;
    }
    post(probe ? { t: "frame", lines: screenLines(term) } : { t: "frame" });
  };

  const wantFrame = () => {
    dirty = true;
    if (disposed || frameTimer !== null || !owning() || !visible) return;
    frameTimer = timers.set(frame, Math.max(0, FRAME_MS - (performance.now() - lastFrame)));
  };

  const noteModes = () => {
    if (!term || !owning()) return;
    const modes = engineModes(term);
    const key = JSON.stringify(modes);
    if (key === lastModes) return;
    lastModes = key;
    post({ t: "modes", modes });
  };

  const receive = (m: ToEngine) => {
    if (disposed) return;
    try {
      switch (m.t) {
        case "init": {
          const { theme, ...rest } = m.options;
          term = new Terminal({ ...rest, theme: theme ? { ...theme } : undefined, cols: m.cols, rows: m.rows, allowProposedApi: true });
          boundCounts(term);
          serializer = new SerializeAddon();
          term.loadAddon(serializer as never);
          colours = createColourTable(theme);
          themeKey = JSON.stringify(theme ?? null);
          const c = (term as unknown as { _core?: TermCore })._core;
          const t = term;
          // Colour queries are the page's theme's to answer; the headless build leaves them unanswered.
          c?._inputHandler?.onColor?.((event) => {
            if (live(t)) colours.handle(event, (text) => c.coreService?.triggerDataEvent?.(text));
          });
          term.onData((data) => {
            if (owning() && writing >= ownFrom) post({ t: "reply", data });
            else {
              kept.push({ seq: writing, data });
              if (kept.length > REPLY_KEEP) kept.shift();
            }
          });
          canvas = m.canvas ?? null;
          ctx = canvas ? (canvas.getContext("2d") as Ctx | null) : null;
          draw = m.draw;
          probe = m.probe === true;
          // A page's state to go on from: what it asked of the program was answered there.
          if (m.state) {
            term.write("", () => {
              if (live(t)) writing = -2;
            });
            term.write(m.state);
          }
          break;
        }
        case "data": {
          const t = term;
          if (!t) return;
          const seq = m.seq;
          received = seq;
          t.write("", () => {
            if (live(t)) writing = seq;
          });
          const text = m.text;
          t.write(text, () => guard(() => {
            if (!live(t)) return;
            parsedUpTo = seq;
            tail.note(text, parserState(t) !== 0);
            post({ t: "parsed", seq });
            if (!owning()) return;
            noteModes();
            wantFrame();
            sinceSnapshot += text.length;
            if (sinceSnapshot >= SNAPSHOT_CHARS && serializer) {
              sinceSnapshot = 0;
              post({ t: "snapshot", seq, text: stateOf(t, serializer) });
            }
          }));
          keepAlive();
          break;
        }
        case "resize": {
          const t = term;
          if (!t) return;
          t.write("", () => guard(() => {
            if (!live(t)) return;
            t.resize(Math.max(1, m.cols), Math.max(1, m.rows));
            if (owning()) wantFrame();
          }));
          break;
        }
        case "options": {
          const t = term;
          if (!t) return;
          const next = m.options;
          t.write("", () => guard(() => {
            if (!live(t)) return;
            const { theme, ...rest } = next;
            for (const [key, value] of Object.entries(rest)) if (value !== undefined) (t.options as Record<string, unknown>)[key] = value;
            const key = JSON.stringify(theme ?? null);
            if (theme && key !== themeKey) {
              themeKey = key;
              t.options.theme = { ...theme };
              colours.setTheme(theme);
            }
            if (m.draw) draw = m.draw;
            if (owning()) wantFrame();
          }));
          break;
        }
        case "own": {
          if (!term) return;
          ownFrom = m.from;
          sinceSnapshot = 0;
          // Queries the page's switch came too late for.
          for (const r of kept.splice(0)) if (r.seq >= m.from) post({ t: "reply", data: r.data });
          lastModes = "";
          noteModes();
          wantFrame();
          break;
        }
        case "visible":
          visible = m.on;
          if (visible && owning() && dirty) wantFrame();
          else if (!visible && frameTimer !== null) {
            timers.clear(frameTimer);
            frameTimer = null;
          }
          break;
        case "handBack": {
          const t = term;
          if (!t) return;
          const { id } = m;
          t.write("", () => guard(() => {
            if (!live(t) || !serializer) return;
            ownFrom = -1;
            kept.length = 0;
            if (frameTimer !== null) timers.clear(frameTimer);
            frameTimer = null;
            dirty = false;
            post({ t: "state", id, text: stateOf(t, serializer), modes: engineModes(t) });
          }));
          break;
        }
      }
    } catch (e) {
      fail(e);
    }
  };

  return {
    receive,
    dispose() {
      disposed = true;
      if (frameTimer !== null) timers.clear(frameTimer);
      frameTimer = null;
      if (aliveTimer !== null) timers.stop(aliveTimer);
      aliveTimer = null;
      const t = term;
      term = null;
      serializer = null;
      canvas = null;
      ctx = null;
      t?.dispose();
    },
  };
}
