// The one unsaved-changes guard: every action that would drop unsaved editor
// files asks it first. The editor pane registers where its unsaved files are
// and how one of them is saved; the question offers Save (the default),
// Discard changes and Cancel.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { closeWindow } from "../host/services";
import { EVENT_WINDOW_CLOSE_REQUEST } from "./events";
import { Modal } from "./Modal";
import { basename } from "./paths";

type Source = () => readonly string[];
// Writes one unsaved file: false when the file is not this saver's, a
// throw (with the failure's reason) when the write failed.
export type UnsavedSaver = (path: string) => Promise<boolean>;

const sources = new Set<Source>();
const savers = new Set<UnsavedSaver>();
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

export function registerUnsavedSaver(saver: UnsavedSaver): () => void {
  savers.add(saver);
  return () => {
    savers.delete(saver);
  };
}

const reason = (e: unknown) => (e instanceof Error ? e.message : typeof e === "string" ? e : String(e));

// Saves the files one after another in their order; stops at the first that
// could not be written and answers which one and why.
export async function saveUnsavedFiles(files: readonly string[]): Promise<string | null> {
  for (const path of files) {
    let saved = false;
    try {
      for (const saver of [...savers]) {
        saved = await saver(path);
        if (saved) break;
      }
    } catch (e) {
      return `Could not save ${path}: ${reason(e)}`;
    }
    if (!saved && unsavedFiles().includes(path)) return `Could not save ${path}: nothing here can write it`;
  }
  return null;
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

// True when nothing unsaved would be lost: none was unsaved, the user saved
// every listed file, or chose to discard them.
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
// "Save" or "Discard" closes it.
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
  const saveRef = useRef<HTMLButtonElement>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => saveRef.current?.focus(), []);
  // The question stays while its writes run: closing it then would leave
  // the action waiting on files half written.
  const cancel = () => {
    if (!saving) answer(false);
  };
  const save = async () => {
    if (saving) return;
    setSaving(true);
    setFailure(null);
    const failed = await saveUnsavedFiles(files);
    if (current()?.files !== files) return;
    setSaving(false);
    if (failed === null) answer(true);
    else {
      setFailure(failed);
      saveRef.current?.focus();
    }
  };
  return (
    <Modal label="Unsaved changes" onClose={cancel}>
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
        {failure !== null && (
          <p className="vt-rose vt-unsaved-error" role="alert">
            {failure}
          </p>
        )}
      </div>
      <div className="vt-dialog-footer">
        <span />
        <div className="vt-header-right">
          <button type="button" className="vt-button" disabled={saving} onClick={cancel}>
            Cancel
          </button>
          <button type="button" className="vt-button vt-button-danger" disabled={saving} onClick={() => answer(true)}>
            Discard changes
          </button>
          <button ref={saveRef} type="button" className="vt-button vt-button-primary" disabled={saving} onClick={() => void save()}>
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function resetUnsavedGuardForTests(): void {
  closeAsked = false;
  sources.clear();
  savers.clear();
  for (const q of queue) q.answer(false);
  queue = [];
  listeners.clear();
  declinedListeners.clear();
}
