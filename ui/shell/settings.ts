// The user's settings record, kept under `settings` in the settings store file.
import { openStoreFile, SETTINGS_FILE } from "./storeFiles";

export const CURSOR_STYLES = ["block", "bar", "underline"] as const;
export type CursorStyle = (typeof CURSOR_STYLES)[number];
export type Theme = "dark" | "light";

export interface Settings {
  theme: Theme;
  editorFontSize: number;
  terminalFontSize: number;
  fontFamily: string;
  editorTabSize: number;
  terminalScrollback: number;
  defaultShell: string;
  cursorBlink: boolean;
  cursorStyle: CursorStyle;
  corvinMuted: boolean;
  corvinVoice: string;
}

export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 32;
export const TAB_SIZE_MIN = 1;
export const TAB_SIZE_MAX = 8;
export const SCROLLBACK_MIN = 100;
export const SCROLLBACK_MAX = 100000;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  theme: "dark",
  editorFontSize: 13,
  terminalFontSize: 13,
  fontFamily: "",
  editorTabSize: 2,
  terminalScrollback: 5000,
  defaultShell: "",
  cursorBlink: true,
  cursorStyle: "block",
  corvinMuted: false,
  corvinVoice: "",
});

export const SETTINGS_KEY = "settings";

export const MONOSPACE_FALLBACK = "ui-monospace, SFMono-Regular, 'SF Mono', Monaco, Menlo, Consolas, monospace";

export function monospaceFontStack(family: string): string {
  const trimmed = family.trim();
  return trimmed ? `${trimmed}, ${MONOSPACE_FALLBACK}` : MONOSPACE_FALLBACK;
}

// Math.round rounds halves upwards, as the settings expect.
export function clampInt(value: number, min: number, max: number, fallback: number): number {
  if (!Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, Math.round(value)));
}

export const clampFontSize = (value: number) =>
  clampInt(value, FONT_SIZE_MIN, FONT_SIZE_MAX, DEFAULT_SETTINGS.editorFontSize);
export const clampTabSize = (value: number) => clampInt(value, TAB_SIZE_MIN, TAB_SIZE_MAX, DEFAULT_SETTINGS.editorTabSize);
export const clampScrollback = (value: number) =>
  clampInt(value, SCROLLBACK_MIN, SCROLLBACK_MAX, DEFAULT_SETTINGS.terminalScrollback);

function num(value: unknown, clamp: (v: number) => number, fallback: number): number {
  return typeof value === "number" ? clamp(value) : fallback;
}
function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}
function bool(value: unknown, fallback: boolean): boolean {
  return typeof value === "boolean" ? value : fallback;
}

// Reads a stored record field by field; a wrong field gets its default.
export function normalizeSettings(stored: unknown): Settings {
  if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
  const s = stored as Record<string, unknown>;
  const d = DEFAULT_SETTINGS;
  return {
    theme: s.theme === "light" ? "light" : "dark",
    editorFontSize: num(s.editorFontSize, clampFontSize, d.editorFontSize),
    terminalFontSize: num(s.terminalFontSize, clampFontSize, d.terminalFontSize),
    fontFamily: text(s.fontFamily),
    editorTabSize: num(s.editorTabSize, clampTabSize, d.editorTabSize),
    terminalScrollback: num(s.terminalScrollback, clampScrollback, d.terminalScrollback),
    defaultShell: text(s.defaultShell),
    cursorBlink: bool(s.cursorBlink, d.cursorBlink),
    cursorStyle: (CURSOR_STYLES as readonly unknown[]).includes(s.cursorStyle) ? (s.cursorStyle as CursorStyle) : d.cursorStyle,
    corvinMuted: bool(s.corvinMuted, d.corvinMuted),
    corvinVoice: text(s.corvinVoice),
  };
}

async function readSettings(): Promise<Settings> {
  try {
    const store = await openStoreFile(SETTINGS_FILE);
    return normalizeSettings(await store.get(SETTINGS_KEY));
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

// A signed-in start reads the record while the signed-in interface's code
// loads; the next load takes that read, once (a save makes it stale).
let early: { read: Promise<Settings>; value: Settings | null } | null = null;
export function readSettingsEarly(): void {
  if (early) return;
  const entry: { read: Promise<Settings>; value: Settings | null } = { read: readSettings(), value: null };
  void entry.read.then((v) => (entry.value = v));
  early = entry;
}

// The early read's record when it has arrived already (taken, like a load).
export function takeEarlySettings(): Settings | null {
  const value = early?.value ?? null;
  if (value) early = null;
  return value;
}

export function loadSettings(): Promise<Settings> {
  const taken = early;
  early = null;
  return taken?.read ?? readSettings();
}

export async function saveSettings(settings: Settings): Promise<void> {
  early = null;
  try {
    const store = await openStoreFile(SETTINGS_FILE);
    await store.set(SETTINGS_KEY, settings);
    await store.save();
  } catch (e) {
    console.error("[settings] saveSettings failed:", e);
  }
}
