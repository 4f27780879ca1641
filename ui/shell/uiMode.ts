// The interface mode: which face of the signed-in interface is shown. Stored
// under `uiMode` beside the settings record in the same store file.
import { useSyncExternalStore } from "react";
import { openStoreFile, SETTINGS_FILE } from "./storeFiles";

export type UiMode = "simple" | "advanced";

export const UI_MODE_KEY = "uiMode";

let mode: UiMode = "simple";
let chosen = false;
const listeners = new Set<() => void>();
let writes: Promise<void> = Promise.resolve();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function getUiMode(): UiMode {
  return mode;
}

export function setUiMode(next: UiMode): void {
  chosen = true;
  if (next === mode) return;
  mode = next;
  notify();
  void persistUiMode(next);
}

// Writes run one after another in the order asked; a failure never stops the chain.
export function persistUiMode(value: UiMode): Promise<void> {
  writes = writes.then(async () => {
    try {
      const store = await openStoreFile(SETTINGS_FILE);
      await store.set(UI_MODE_KEY, value);
      await store.save();
    } catch (e) {
      console.error("uiMode persist failed", e);
    }
  });
  return writes;
}

// The stored mode applies only until the user picks one in this page's life.
export async function loadUiMode(): Promise<UiMode> {
  try {
    const store = await openStoreFile(SETTINGS_FILE);
    const stored = await store.get(UI_MODE_KEY);
    if (!chosen && (stored === "simple" || stored === "advanced") && stored !== mode) {
      mode = stored;
      notify();
    }
  } catch {
    // The mode in memory stays.
  }
  return mode;
}

export function listenUiMode(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useUiMode(): UiMode {
  return useSyncExternalStore(listenUiMode, getUiMode, getUiMode);
}

// Tests begin each case as a fresh page would.
export function resetUiModeForTests(): void {
  mode = "simple";
  chosen = false;
  listeners.clear();
  writes = Promise.resolve();
}
