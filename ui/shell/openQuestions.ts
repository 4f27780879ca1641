// What opening a workspace may have to ask before anything changes: how many
// terminals the terminal panel holds for a workspace this run (a layout for
// it replaces them), and an open whose unsaved-files question its sender has
// already asked, so the editor pane does not ask again.
import { openWorkspace } from "./events";

type TerminalCounter = (path: string) => number;
let counter: TerminalCounter | null = null;

export function registerOpenTerminals(count: TerminalCounter): () => void {
  counter = count;
  return () => {
    if (counter === count) counter = null;
  };
}

// Sessions run only in the terminal panel: without one, none would end.
export function openTerminalsOf(path: string): number {
  try {
    return counter ? counter(path) : 0;
  } catch {
    return 0;
  }
}

let answered: string | null = null;

// "vantrel:workspace-open" for a path whose unsaved files the user has just
// agreed to drop. Sending is synchronous, so the mark lasts only the delivery.
export function openWorkspaceAnswered(path: string): void {
  answered = path;
  try {
    openWorkspace(path);
  } finally {
    answered = null;
  }
}

// Asked by the open's listener while the event is delivered.
export function unsavedQuestionAnswered(path: string): boolean {
  return answered !== null && answered === path;
}
