// Which of the editor and the terminal pane the user last worked in.
import { useSyncExternalStore } from "react";

export type ActivePane = "editor" | "terminal" | null;

let active: ActivePane = null;
const listeners = new Set<() => void>();

export function setActivePane(pane: ActivePane): void {
  if (pane === active) return;
  active = pane;
  for (const listener of [...listeners]) listener();
}

// Keyboard focus tells the truth even when no pointer went down since.
export function getActivePane(): ActivePane {
  const focused = typeof document !== "undefined" ? document.activeElement : null;
  if (focused instanceof Element) {
    if (focused.closest('[data-pane="editor"]')) return "editor";
    if (focused.closest('[data-pane="terminal"]')) return "terminal";
  }
  return active;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const recorded = () => active;

export function useActivePane(): ActivePane {
  return useSyncExternalStore(subscribe, recorded, recorded);
}

export function resetActivePaneForTests(): void {
  active = null;
  listeners.clear();
}
