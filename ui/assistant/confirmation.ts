// What the confirmation bar shows: the summary of the latest gated call, or
// nothing. The pending confirmation itself lives with the gate.
import { useSyncExternalStore } from "react";
import { applyUserAnswer, clearPendingConfirmation } from "./tools";

let summary: string | null = null;
const listeners = new Set<() => void>();

function set(next: string | null): void {
  if (next === summary) return;
  summary = next;
  for (const l of [...listeners]) l();
}

export function showConfirmation(text: string): void {
  set(text);
}

export function hideConfirmation(): void {
  set(null);
}

export function getConfirmationSummary(): string | null {
  return summary;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useConfirmationSummary(): string | null {
  return useSyncExternalStore(subscribe, getConfirmationSummary);
}

// Run for every utterance before it goes to the brain: while the bar shows,
// a yes word grants and anything else cancels, and the bar hides.
export function answerConfirmation(utterance: string): void {
  if (applyUserAnswer(utterance, summary !== null)) hideConfirmation();
}

// The brain ended: whatever it asked is void.
export function dropConfirmation(): void {
  clearPendingConfirmation();
  hideConfirmation();
}
