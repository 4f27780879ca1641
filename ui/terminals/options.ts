// How an emulator looks, from the user's settings.
import { monospaceFontStack, type CursorStyle, type Settings } from "../shell/settings";

export interface TerminalTheme {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export const DARK_TERMINAL_THEME: Readonly<TerminalTheme> = Object.freeze({
  background: "#0A0A0A",
  foreground: "#FAFAFA",
  cursor: "#34D399",
  cursorAccent: "#0A0A0A",
  selectionBackground: "rgba(255,255,255,0.18)",
  black: "#0A0A0A",
  red: "#FB7185",
  green: "#34D399",
  yellow: "#FBBF24",
  blue: "#38BDF8",
  magenta: "#A78BFA",
  cyan: "#22D3EE",
  white: "#FAFAFA",
  brightBlack: "#52525B",
  brightRed: "#FCA5A5",
  brightGreen: "#6EE7B7",
  brightYellow: "#FCD34D",
  brightBlue: "#7DD3FC",
  brightMagenta: "#C4B5FD",
  brightCyan: "#67E8F9",
  brightWhite: "#FFFFFF",
});

export const LIGHT_TERMINAL_THEME: Readonly<TerminalTheme> = Object.freeze({
  background: "#FFFFFF",
  foreground: "#18181B",
  cursor: "#059669",
  cursorAccent: "#FFFFFF",
  selectionBackground: "rgba(0,0,0,0.15)",
  black: "#18181B",
  red: "#E11D48",
  green: "#059669",
  yellow: "#B45309",
  blue: "#0284C7",
  magenta: "#7C3AED",
  cyan: "#0891B2",
  white: "#52525B",
  brightBlack: "#A1A1AA",
  brightRed: "#F43F5E",
  brightGreen: "#10B981",
  brightYellow: "#D97706",
  brightBlue: "#0EA5E9",
  brightMagenta: "#8B5CF6",
  brightCyan: "#06B6D4",
  brightWhite: "#18181B",
});

export const SEARCH_DECORATIONS = Object.freeze({
  matchBackground: "rgba(52,211,153,0.25)",
  matchBorder: "rgba(52,211,153,0.45)",
  matchOverviewRuler: "rgba(52,211,153,0.5)",
  activeMatchBackground: "rgba(52,211,153,0.55)",
  activeMatchBorder: "#34D399",
  activeMatchColorOverviewRuler: "#34D399",
});

// The six options that follow the settings while a session runs.
export interface LiveEmulatorOptions {
  fontFamily: string;
  fontSize: number;
  cursorBlink: boolean;
  cursorStyle: CursorStyle;
  scrollback: number;
  theme: TerminalTheme;
}

export interface EmulatorOptions extends LiveEmulatorOptions {
  lineHeight: number;
  allowTransparency: boolean;
}

export function liveEmulatorOptions(settings: Settings): LiveEmulatorOptions {
  return {
    fontFamily: monospaceFontStack(settings.fontFamily),
    fontSize: settings.terminalFontSize,
    cursorBlink: settings.cursorBlink,
    cursorStyle: settings.cursorStyle,
    scrollback: settings.terminalScrollback,
    theme: { ...(settings.theme === "light" ? LIGHT_TERMINAL_THEME : DARK_TERMINAL_THEME) },
  };
}

export function emulatorOptions(settings: Settings): EmulatorOptions {
  return { ...liveEmulatorOptions(settings), lineHeight: 1.2, allowTransparency: true };
}
