// The Advanced shell's window shortcuts. Keys it does not own (Ctrl+P,
// Ctrl+Shift+F, Ctrl+S, Ctrl+F in the editor) pass untouched.
import { getActivePane } from "./activePane";
import { getUiMode } from "./uiMode";

export type ShellShortcut = "palette" | "settings" | "terminal.new" | "rail" | "tab.closeActive" | "terminal.search";

// Inside a terminal whose program runs, Ctrl+W is the shell's delete-word:
// the window leaves it to the terminal rather than end that program.
function inRunningTerminal(): boolean {
  const el = typeof document !== "undefined" ? document.activeElement : null;
  return el instanceof Element && el.closest('[data-session-running="true"]') !== null;
}

export function shellShortcut(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">): ShellShortcut | null {
  if (getUiMode() === "simple") return null;
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  if (typeof e.key !== "string") return null;
  const key = e.key.toLowerCase();
  if (e.shiftKey) return key === "p" ? "palette" : null;
  switch (key) {
    case ",":
      return "settings";
    case "t":
      return "terminal.new";
    case "b":
      return "rail";
    case "w":
      return inRunningTerminal() ? null : "tab.closeActive";
    case "f":
      return getActivePane() === "terminal" ? "terminal.search" : null;
    default:
      return null;
  }
}

// One capture-phase listener on the window; handled keys are prevented and stopped.
export function installShellShortcuts(run: (shortcut: ShellShortcut) => void): () => void {
  const onKey = (e: KeyboardEvent) => {
    const shortcut = shellShortcut(e);
    if (!shortcut) return;
    e.preventDefault();
    e.stopPropagation();
    run(shortcut);
  };
  window.addEventListener("keydown", onKey, true);
  return () => window.removeEventListener("keydown", onKey, true);
}
