// The flood worker's side: a headless emulator that takes every chunk of a
// session's output in order, and, while it owns the session, answers the
// program's queries and draws the visible rows into a canvas at most every
// FRAME_MS. The main-thread emulator takes its whole state back as text.
import { Terminal } from "@xterm/headless/lib-headless/xterm-headless.mjs";
import { SerializeAddon } from "@xterm/addon-serialize";
import type { TerminalTheme } from "./options";
import { boundCounts } from "./bounds";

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

export interface EngineOptions {
  cols: number;
  rows: number;
  scrollback: number;
}

// Messages from the page.
export type ToEngine =
  | { t: "init"; options: EngineOptions; canvas?: OffscreenCanvas | null; draw?: DrawSetup; probe?: boolean }
  | { t: "data"; seq: number; text: string }
  | { t: "resize"; cols: number; rows: number }
  | { t: "options"; scrollback: number; draw?: DrawSetup }
  // From chunk `from` on, this side answers the program and draws.
  | { t: "own"; from: number }
  // Whether the cell shows: a hidden one draws nothing until shown again.
  | { t: "visible"; on: boolean }
  // Once every chunk before `upTo` is parsed: the state, and the page owns again.
  | { t: "handBack"; id: number; upTo: number };

export interface EngineModes {
  applicationCursorKeysMode: boolean;
  applicationKeypadMode: boolean;
  bracketedPasteMode: boolean;
  insertMode: boolean;
  mouseTrackingMode: string;
  mouseEncoding: string;
  originMode: boolean;
  reverseWraparoundMode: boolean;
  sendFocusMode: boolean;
  wraparoundMode: boolean;
  cursorHidden: boolean;
  alternate: boolean;
}

// Messages to the page.
export type FromEngine =
  | { t: "parsed"; seq: number }
  | { t: "reply"; data: string }
  | { t: "modes"; modes: EngineModes }
  | { t: "frame"; lines?: string[] }
  | { t: "state"; id: number; text: string; modes: EngineModes }
  // The state after chunk `seq`.
  | { t: "snapshot"; seq: number; text: string }
  | { t: "failed"; error: string };

type Post = (message: FromEngine) => void;

// Replies made while the page owned the session, kept in case the page's
// switch to this side arrives after the chunk that asked.
const REPLY_KEEP = 64;

interface Core {
  coreMouseService?: { activeEncoding?: string };
  coreService?: { isCursorHidden?: boolean };
  buffer?: { scrollTop?: number; scrollBottom?: number };
}

function core(term: Terminal): Core {
  return ((term as unknown as { _core?: Core })._core ?? {}) as Core;
}

export function engineModes(term: Terminal): EngineModes {
  const m = term.modes;
  const c = core(term);
  return {
    applicationCursorKeysMode: m.applicationCursorKeysMode,
    applicationKeypadMode: m.applicationKeypadMode,
    bracketedPasteMode: m.bracketedPasteMode,
    insertMode: m.insertMode,
    mouseTrackingMode: m.mouseTrackingMode,
    mouseEncoding: c.coreMouseService?.activeEncoding ?? "DEFAULT",
    originMode: m.originMode,
    reverseWraparoundMode: m.reverseWraparoundMode,
    sendFocusMode: m.sendFocusMode,
    wraparoundMode: m.wraparoundMode,
    cursorHidden: c.coreService?.isCursorHidden ?? false,
    alternate: term.buffer.active.type === "alternate",
  };
}

interface Attr {
  isBold(): number;
  isItalic(): number;
  isDim(): number;
  isUnderline(): number;
  isBlink(): number;
  isInverse(): number;
  isInvisible(): number;
  isStrikethrough(): number;
  isOverline(): number;
  getFgColorMode(): number;
  getFgColor(): number;
  getBgColorMode(): number;
  getBgColor(): number;
}
interface BufferCore {
  x: number;
  y: number;
  ybase: number;
  savedX: number;
  savedY: number;
  savedCurAttrData: Attr;
  savedCharset: unknown;
  tabs: Record<number, boolean>;
}
interface FullCore extends Core {
  _charsetService?: { glevel: number; _charsets: unknown[] };
  _inputHandler?: { _curAttrData?: Attr; selectCharset?: (s: string) => void };
  _bufferService?: { buffers?: { normal: BufferCore; alt: BufferCore } };
}

// Colour modes of the emulator's attributes.
const CM_P16 = 0x1000000;
const CM_P256 = 0x2000000;
const CM_RGB = 0x3000000;

// The pen as one SGR sequence, from a reset.
function penOf(a: Attr): string {
  const p = ["0"];
  if (a.isBold()) p.push("1");
  if (a.isDim()) p.push("2");
  if (a.isItalic()) p.push("3");
  if (a.isUnderline()) p.push("4");
  if (a.isBlink()) p.push("5");
  if (a.isInverse()) p.push("7");
  if (a.isInvisible()) p.push("8");
  if (a.isStrikethrough()) p.push("9");
  if (a.isOverline()) p.push("53");
  const colour = (mode: number, c: number, base: number) => {
    if (mode === CM_P16) p.push(String(c < 8 ? base + c : base + 60 + c - 8));
    else if (mode === CM_P256) p.push(`${base + 8};5;${c}`);
    else if (mode === CM_RGB) p.push(`${base + 8};2;${(c >>> 16) & 255};${(c >>> 8) & 255};${c & 255}`);
  };
  colour(a.getFgColorMode(), a.getFgColor(), 30);
  colour(a.getBgColorMode(), a.getBgColor(), 40);
  return `\x1b[${p.join(";")}m`;
}

// The designation (ESC ( X) of each character set the emulator holds, found
// once on a scratch emulator of the same build.
const CHARSET_FINALS = ["0", "4", "5", "6", "7", "=", "A", "R", "Q", "K", "Y", "Z"];
let designations: Map<unknown, string> | null = null;
function designationOf(charset: unknown): string {
  if (!charset) return "B";
  if (!designations) {
    designations = new Map();
    const scratch = new Terminal({ cols: 2, rows: 1, allowProposedApi: true });
    const c = core(scratch) as FullCore;
    for (const f of CHARSET_FINALS) {
      c._inputHandler?.selectCharset?.("(" + f);
      const set = c._charsetService?._charsets[0];
      if (set && !designations.has(set)) designations.set(set, f);
    }
    scratch.dispose();
  }
  return designations.get(charset) ?? "B";
}

const G_INTRO = ["(", ")", "*", "+"];
const G_LEVEL = ["\x0f", "\x0e", "\x1bn", "\x1bo"];

const cup = (row: number, col: number) => `\x1b[${row + 1};${col + 1}H`;

// A buffer's tab stops and saved cursor (DECSC), which the serializer leaves
// out; the cursor ends where it was.
function bufferState(term: Terminal, b: BufferCore | undefined): string {
  if (!b) return "";
  let out = "";
  const cols = term.cols;
  const stops = Object.keys(b.tabs)
    .map(Number)
    .filter((x) => b.tabs[x] && x < cols)
    .sort((x, y) => x - y);
  const usual = stops.length === Math.ceil(cols / 8) && stops.every((x, i) => x === i * 8);
  if (!usual) {
    out += "\x1b[3g";
    for (const x of stops) out += `\x1b[${x + 1}G\x1bH`;
  }
  const a = b.savedCurAttrData;
  const plain = b.savedX === 0 && b.savedY === 0 && !b.savedCharset && penOf(a) === "\x1b[0m";
  if (!plain) {
    const row = Math.min(term.rows - 1, Math.max(0, b.savedY - b.ybase));
    // Saved through G0 at level 0: the sets in use are put back after.
    out += cup(row, Math.min(cols - 1, b.savedX)) + penOf(a) + `\x1b(${designationOf(b.savedCharset)}\x0f\x1b7`;
  }
  if (out) out += cup(b.y, Math.min(cols - 1, b.x));
  return out;
}

// The pen and the character sets in use (G0 to G3 and the one shifted in).
function penState(term: Terminal): string {
  const c = core(term) as FullCore;
  let out = "";
  const pen = c._inputHandler?._curAttrData;
  if (pen) out += penOf(pen);
  const cs = c._charsetService;
  if (cs) {
    for (let g = 0; g < 4; g++) out += `\x1b${G_INTRO[g]}${designationOf(cs._charsets[g])}`;
    out += G_LEVEL[cs.glevel] ?? "";
  }
  return out;
}

// Sequences for what the serializer leaves out: the mouse encoding, a hidden
// cursor and the scroll region (the region homes the cursor: put it back).
function extraState(term: Terminal): string {
  const c = core(term);
  let out = "";
  const encoding = c.coreMouseService?.activeEncoding;
  if (encoding === "SGR") out += "\x1b[?1006h";
  else if (encoding === "SGR_PIXELS") out += "\x1b[?1016h";
  const top = c.buffer?.scrollTop;
  const bottom = c.buffer?.scrollBottom;
  if (typeof top === "number" && typeof bottom === "number" && (top !== 0 || bottom !== term.rows - 1) && !term.modes.originMode) {
    const b = term.buffer.active;
    out += `\x1b[${top + 1};${bottom + 1}r\x1b[${b.cursorY + 1};${b.cursorX + 1}H`;
  }
  if (c.coreService?.isCursorHidden) out += "\x1b[?25l";
  return out;
}

const ALT_SWITCH = "\x1b[?1049h\x1b[H";

// The whole state as text a fresh emulator of the same size replays: reset
// first, then each buffer with its tab stops and saved cursor, the pen and
// the character sets, then the modes.
export function serializeState(term: Terminal, serializer: SerializeAddon): string {
  const buffers = (core(term) as FullCore)._bufferService?.buffers;
  const body = serializer.serialize({ excludeModes: true });
  const own = serializer as unknown as { _serializeModes?: (t: Terminal) => string };
  const modes = typeof own._serializeModes === "function" ? own._serializeModes(term) : "";
  const at = term.buffer.active.type === "alternate" ? body.indexOf(ALT_SWITCH) : -1;
  // Into the alternate screen without DECSC's save, so the normal buffer keeps its own.
  const text =
    at >= 0
      ? body.slice(0, at) + bufferState(term, buffers?.normal) + "\x1b[?1047h\x1b[H" + body.slice(at + ALT_SWITCH.length) + bufferState(term, buffers?.alt)
      : body + bufferState(term, buffers?.normal);
  // CAN first: the page's emulator may be inside a sequence of the output it stopped at.
  return "\x18\x1bc" + text + penState(term) + modes + extraState(term);
}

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
  const cursorShown = !(core(term).coreService?.isCursorHidden ?? false);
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
          term = new Terminal({ cols: m.options.cols, rows: m.options.rows, scrollback: m.options.scrollback, allowProposedApi: true });
          boundCounts(term);
          serializer = new SerializeAddon();
          term.loadAddon(serializer as never);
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
          break;
        }
        case "data": {
          const t = term;
          if (!t) return;
          const seq = m.seq;
          t.write("", () => {
            if (live(t)) writing = seq;
          });
          const length = m.text.length;
          t.write(m.text, () => guard(() => {
            if (!live(t)) return;
            post({ t: "parsed", seq });
            if (!owning()) return;
            noteModes();
            wantFrame();
            sinceSnapshot += length;
            if (sinceSnapshot >= SNAPSHOT_CHARS && serializer) {
              sinceSnapshot = 0;
              post({ t: "snapshot", seq, text: serializeState(t, serializer) });
            }
          }));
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
          t.write("", () => guard(() => {
            if (!live(t)) return;
            t.options.scrollback = m.scrollback;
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
            post({ t: "state", id, text: serializeState(t, serializer), modes: engineModes(t) });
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
      const t = term;
      term = null;
      serializer = null;
      canvas = null;
      ctx = null;
      t?.dispose();
    },
  };
}
