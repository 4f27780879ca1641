// The state of an emulator as text a fresh one of the same size replays, with
// what the serializer leaves out: tab stops, the saved cursor, the pen, the
// character sets, the mouse encoding, the scroll region, colours the program
// set, and an escape sequence still open. Works on either build of the
// emulator: the page's and the flood worker's headless one.
import type { TerminalTheme } from "./options";

// What both builds offer that the state reads; the rest is reached through `_core`.
export interface StateTerminal {
  readonly cols: number;
  readonly rows: number;
  readonly modes: {
    applicationCursorKeysMode: boolean;
    applicationKeypadMode: boolean;
    bracketedPasteMode: boolean;
    insertMode: boolean;
    mouseTrackingMode: string;
    originMode: boolean;
    reverseWraparoundMode: boolean;
    sendFocusMode: boolean;
    wraparoundMode: boolean;
  };
  readonly buffer: { readonly active: { readonly type: string; readonly cursorX: number; readonly cursorY: number } };
}

export interface Serializer {
  serialize(options?: { excludeModes?: boolean }): string;
}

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

interface Core {
  coreMouseService?: { activeEncoding?: string };
  coreService?: { isCursorHidden?: boolean; decPrivateModes?: { cursorStyle?: string; cursorBlink?: boolean } };
  buffer?: { scrollTop?: number; scrollBottom?: number };
}

function core(term: StateTerminal): Core {
  return ((term as unknown as { _core?: Core })._core ?? {}) as Core;
}

export function engineModes(term: StateTerminal): EngineModes {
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
const designations = new Map<unknown, Map<unknown, string>>();
// Found on a scratch emulator of the caller's build: each build has its own sets.
function designationOf(charset: unknown, like: StateTerminal): string {
  if (!charset) return "B";
  let known = designations.get(like.constructor);
  if (!known) {
    known = new Map();
    designations.set(like.constructor, known);
    const Make = like.constructor as new (o: object) => StateTerminal & { dispose(): void };
    const scratch = new Make({ cols: 2, rows: 1, allowProposedApi: true });
    const c = core(scratch) as FullCore;
    for (const f of CHARSET_FINALS) {
      c._inputHandler?.selectCharset?.("(" + f);
      const set = c._charsetService?._charsets[0];
      if (set && !known.has(set)) known.set(set, f);
    }
    scratch.dispose();
  }
  return known.get(charset) ?? "B";
}

const G_INTRO = ["(", ")", "*", "+"];
const G_LEVEL = ["\x0f", "\x0e", "\x1bn", "\x1bo"];

const cup = (row: number, col: number) => `\x1b[${row + 1};${col + 1}H`;

// A buffer's tab stops and saved cursor (DECSC), which the serializer leaves
// out; the cursor ends where it was.
function bufferState(term: StateTerminal, b: BufferCore | undefined): string {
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
    out += cup(row, Math.min(cols - 1, b.savedX)) + penOf(a) + `\x1b(${designationOf(b.savedCharset, term)}\x0f\x1b7`;
  }
  if (out) out += cup(b.y, Math.min(cols - 1, b.x));
  return out;
}

// The pen and the character sets in use (G0 to G3 and the one shifted in).
function penState(term: StateTerminal): string {
  const c = core(term) as FullCore;
  let out = "";
  const pen = c._inputHandler?._curAttrData;
  if (pen) out += penOf(pen);
  const cs = c._charsetService;
  if (cs) {
    for (let g = 0; g < 4; g++) out += `\x1b${G_INTRO[g]}${designationOf(cs._charsets[g], term)}`;
    out += G_LEVEL[cs.glevel] ?? "";
  }
  return out;
}

// Sequences for what the serializer leaves out: the mouse encoding, a hidden
// cursor and the scroll region (the region homes the cursor: put it back).
function extraState(term: StateTerminal): string {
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
  // The cursor's shape as the program set it (DECSCUSR); the reset forgot it.
  const shape = c.coreService?.decPrivateModes;
  const styles: Record<string, number> = { block: 1, underline: 3, bar: 5 };
  if (shape?.cursorStyle && styles[shape.cursorStyle]) out += `\x1b[${styles[shape.cursorStyle]! + (shape.cursorBlink ? 0 : 1)} q`;
  return out;
}

const ALT_SWITCH = "\x1b[?1049h\x1b[H";

// The whole state as text a fresh emulator of the same size replays: reset
// first, then each buffer with its tab stops and saved cursor, the pen and
// the character sets, then the modes.
export function serializeState(term: StateTerminal, serializer: Serializer, tail = ""): string {
  const buffers = (core(term) as FullCore)._bufferService?.buffers;
  const body = serializer.serialize({ excludeModes: true });
  const own = serializer as unknown as { _serializeModes?: (t: StateTerminal) => string };
  const modes = typeof own._serializeModes === "function" ? own._serializeModes(term) : "";
  const at = term.buffer.active.type === "alternate" ? body.indexOf(ALT_SWITCH) : -1;
  // Into the alternate screen without DECSC's save, so the normal buffer keeps its own.
  const text =
    at >= 0
      ? body.slice(0, at) + bufferState(term, buffers?.normal) + "\x1b[?1047h\x1b[H" + body.slice(at + ALT_SWITCH.length) + bufferState(term, buffers?.alt)
      : body + bufferState(term, buffers?.normal);
  // CAN first: the page's emulator may be inside a sequence of the output it stopped at.
  // The open sequence goes last: the page's parser goes on inside it, as this one would.
  return "\x18\x1bc" + text + penState(term) + modes + extraState(term) + tail;
}


// The parser's state: 0 is ground, where no sequence is open.
export function parserState(term: StateTerminal): number {
  const parser = (core(term) as { _inputHandler?: { _parser?: { currentState?: number } } })._inputHandler?._parser;
  return typeof parser?.currentState === "number" ? parser.currentState : 0;
}

// A sequence open this long is carried only up to here: its payload is past
// what any handler keeps.
export const TAIL_MAX = 1024 * 1024;

// Where the sequence still open at the end of `text` began: the last ESC or
// 8-bit introducer (DCS, SOS, CSI, OSC, PM, APC), since from the ground state
// only those leave it. -1 when the text has none.
export function lastIntroducer(text: string): number {
  const esc = text.lastIndexOf("\x1b");
  for (let i = text.length - 1; i > esc; i--) {
    const c = text.charCodeAt(i);
    if (c === 0x90 || c === 0x98 || c === 0x9b || c === 0x9d || c === 0x9e || c === 0x9f) return i;
  }
  return esc;
}

// The output since the parser last left the ground state, noted at the end
// of every chunk: a chunk that ends in ground costs one read of the state.
export function createOpenTail() {
  let parts: string[] = [];
  let chars = 0;
  return {
    // The chunk is parsed; `open`: the parser is not in its ground state after it.
    note(text: string, open: boolean) {
      if (!open) {
        if (chars > 0) parts = [];
        chars = 0;
        return;
      }
      const at = lastIntroducer(text);
      if (at >= 0) {
        const piece = text.slice(at, at + TAIL_MAX);
        parts = [piece];
        chars = piece.length;
      } else if (chars > 0 && chars < TAIL_MAX) {
        const piece = text.slice(0, TAIL_MAX - chars);
        parts.push(piece);
        chars += piece.length;
      }
    },
    text: () => (chars > 0 ? parts.join("") : ""),
  };
}

// The colours a program reads and sets (OSC 4, 10, 11, 12 and their resets),
// kept as the page's emulator keeps them from its theme: the worker answers
// with the same bytes and hands the changes back with its state.
type Rgb = [number, number, number];
const FG = 256;
const BG = 257;
const CURSOR = 258;
const ANSI_DEFAULTS = [
  "#2e3436", "#cc0000", "#4e9a06", "#c4a000", "#3465a4", "#75507b", "#06989a", "#d3d7cf",
  "#555753", "#ef2929", "#8ae234", "#fce94f", "#729fcf", "#ad7fa8", "#34e2e2", "#eeeeec",
];
const ANSI_KEYS: (keyof TerminalTheme)[] = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue", "brightMagenta", "brightCyan", "brightWhite",
];
const CUBE = [0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff];

function hexColour(css: string | undefined): Rgb | null {
  const m = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(css ?? "");
  if (!m) return null;
  let h = m[1]!;
  if (h.length <= 4) h = [...h.slice(0, 3)].map((c) => c + c).join("");
  return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
}

function themeColours(theme: Partial<TerminalTheme> | undefined): Rgb[] {
  const out: Rgb[] = [];
  for (let i = 0; i < 16; i++) out.push(hexColour(theme?.[ANSI_KEYS[i]!]) ?? hexColour(ANSI_DEFAULTS[i])!);
  for (let i = 0; i < 216; i++) out.push([CUBE[Math.floor(i / 36) % 6]!, CUBE[Math.floor(i / 6) % 6]!, CUBE[i % 6]!]);
  for (let i = 0; i < 24; i++) {
    const v = 8 + i * 10;
    out.push([v, v, v]);
  }
  out[FG] = hexColour(theme?.foreground) ?? [255, 255, 255];
  out[BG] = hexColour(theme?.background) ?? [0, 0, 0];
  out[CURSOR] = hexColour(theme?.cursor) ?? [255, 255, 255];
  return out;
}

const hex4 = (n: number) => {
  const s = n.toString(16).padStart(2, "0");
  return s + s;
};
const rgbText = (c: Rgb) => `rgb:${hex4(c[0])}/${hex4(c[1])}/${hex4(c[2])}`;
const slotName = (i: number) => (i === FG ? "10" : i === BG ? "11" : i === CURSOR ? "12" : `4;${i}`);

export interface ColourRequest {
  type: number; // 0 report, 1 set, 2 restore
  index?: number;
  color?: Rgb;
}

export function createColourTable(theme: Partial<TerminalTheme> | undefined) {
  let base = themeColours(theme);
  let now = base.map((c) => [...c] as Rgb);
  let touched = false;
  return {
    // A new theme replaces every colour, as the page's emulator does.
    setTheme(next: Partial<TerminalTheme> | undefined) {
      base = themeColours(next);
      now = base.map((c) => [...c] as Rgb);
      touched = false;
    },
    handle(event: ColourRequest[], reply: (text: string) => void) {
      for (const req of event) {
        if (req.type === 0 && req.index !== undefined && now[req.index]) reply(`\x1b]${slotName(req.index)};${rgbText(now[req.index]!)}\x1b\\`);
        else if (req.type === 1 && req.index !== undefined && req.color && now[req.index]) {
          now[req.index] = [req.color[0], req.color[1], req.color[2]];
          touched = true;
        } else if (req.type === 2) {
          // Without an index only the 256 are reset, as the page's emulator does.
          if (req.index === undefined) for (let i = 0; i < 256; i++) now[i] = [...base[i]!] as Rgb;
          else if (base[req.index]) now[req.index] = [...base[req.index]!] as Rgb;
          touched = true;
        }
      }
    },
    // Sequences that put the same colours on a page that saw other changes; nothing when none were made.
    state(): string {
      if (!touched) return "";
      let out = "\x1b]104\x1b\\\x1b]110\x1b\\\x1b]111\x1b\\\x1b]112\x1b\\";
      for (let i = 0; i < now.length; i++) {
        const c = now[i]!;
        const b = base[i]!;
        if (c[0] !== b[0] || c[1] !== b[1] || c[2] !== b[2]) out += `\x1b]${slotName(i)};${rgbText(c)}\x1b\\`;
      }
      return out;
    },
  };
}
