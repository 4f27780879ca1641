// The one unsaved-changes guard: every action that would drop unsaved editor
// files asks it first. The editor pane registers where its unsaved files are.
import { useEffect, useRef, useSyncExternalStore } from "react";
import { closeWindow } from "../host/services";
import { EVENT_WINDOW_CLOSE_REQUEST } from "./events";
import { Modal } from "./Modal";
import { basename } from "./paths";

type Source = () => readonly string[];

const sources = new Set<Source>();
interface Question {
  files: string[];
  answer: (discard: boolean) => void;
}
let queue: Question[] = [];
const listeners = new Set<() => void>();
const declinedListeners = new Set<() => void>();

function notify(): void {
  for (const l of [...listeners]) l();
}

export function registerUnsavedFiles(source: Source): () => void {
  sources.add(source);
  return () => {
    sources.delete(source);
  };
}

export function unsavedFiles(): string[] {
  const all: string[] = [];
  for (const source of sources) {
    try {
      for (const p of source()) if (!all.includes(p)) all.push(p);
    } catch (e) {
      console.error("[unsaved] source failed:", e);
    }
  }
  return all;
}

// True when nothing unsaved would be lost or the user chose to discard.
// `only` narrows the question to the files one action would drop (a tab's close).
export function confirmDiscardUnsaved(only?: readonly string[]): Promise<boolean> {
  const all = unsavedFiles();
  const files = only ? all.filter((f) => only.includes(f)) : all;
  if (files.length === 0) return Promise.resolve(true);
  return new Promise((resolve) => {
    queue = [...queue, { files, answer: resolve }];
    notify();
  });
}

// Called whenever the user kept their unsaved files (Cancel).
export function onDiscardDeclined(listener: () => void): () => void {
  declinedListeners.add(listener);
  return () => {
    declinedListeners.delete(listener);
  };
}

function answer(discard: boolean): void {
  const [first, ...rest] = queue;
  if (!first) return;
  queue = rest;
  notify();
  first.answer(discard);
  if (!discard) for (const l of [...declinedListeners]) l();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
};
const current = () => queue[0] ?? null;

// The window's close request, answered at once (the host waits only a few
// seconds): with nothing unsaved the window closes; otherwise the window
// stays, the question shows (once, however often the request comes) and
// "Discard" closes it.
let closeAsked = false;
function onWindowCloseRequest(e: Event): void {
  if (closeAsked) return e.preventDefault();
  if (unsavedFiles().length === 0) return;
  e.preventDefault();
  closeAsked = true;
  void confirmDiscardUnsaved().then((discard) => {
    closeAsked = false;
    if (discard) closeWindow().catch((err) => console.error("[unsaved] closing the window failed:", err));
  });
}

// Mounted once above both faces, so the question shows whichever is displayed.
export function UnsavedChangesHost() {
  const question = useSyncExternalStore(subscribe, current, current);
  useEffect(() => {
    window.addEventListener(EVENT_WINDOW_CLOSE_REQUEST, onWindowCloseRequest);
    return () => window.removeEventListener(EVENT_WINDOW_CLOSE_REQUEST, onWindowCloseRequest);
  }, []);
  if (!question) return null;
  return <UnsavedChangesDialog key={queue.length} files={question.files} />;
}

function UnsavedChangesDialog({ files }: { files: readonly string[] }) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelRef.current?.focus(), []);
  return (
    <Modal label="Unsaved changes" onClose={() => answer(false)}>
      <div className="vt-dialog-header">
        <h2>Unsaved changes</h2>
      </div>
      <div className="vt-dialog-body">
        <p className="vt-muted">These files have changes that are not saved:</p>
        <ul className="vt-unsaved-list vt-mono">
          {files.map((f) => (
            <li key={f} title={f}>
              {basename(f)}
            </li>
          ))}
        </ul>
      </div>
      <div className="vt-dialog-footer">
        <span />
        <div className="vt-header-right">
          <button ref={cancelRef} type="button" className="vt-button" onClick={() => answer(false)}>
            Cancel
          </button>
          <button type="button" className="vt-button vt-button-danger" onClick={() => answer(true)}>
            Discard changes
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function resetUnsavedGuardForTests(): void {
  closeAsked = false;
  sources.clear();
  for (const q of queue) q.answer(false);
  queue = [];
  listeners.clear();
  declinedListeners.clear();
}
