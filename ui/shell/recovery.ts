// Unsaved editor text held by the host, so a crash of the page's process
// loses no typing, and the window's one notice that it recovered from one.
//
//   setRecoveryAccount(id)     whose text is kept (the signed-in user)
//   keepUnsaved(ws, path, r)   the host gets r()'s text within KEEP_AFTER_MS (r() null: nothing to keep)
//   dropUnsaved(path)          the host lets that path's text go (saved, closed, discarded)
//   heldPaths()                the paths the host holds or is about to
//   clearUnsaved()             every kept text goes (sign-out)
//   recoveredAfterCrash()      what the host says of this document: after a crash, and the texts kept before
//   claimRecoveredFiles()      those texts, handed once per document to the one who restores them
//   settleRecovered(back, rest) which of them were put back (held on) and which not (let go)
//   useCrashNotice()           the notice text while it shows; dismissCrashNotice()
import { useSyncExternalStore } from "react";
import { recovery, type KeptText } from "../host/services";

export type { KeptText } from "../host/services";

// Well within the second a crash may cost, and few enough calls while typing.
export const KEEP_AFTER_MS = 300;

export const CRASH_NOTICE = "Recovered from a crash.";
export const CRASH_NOTICE_KEPT = "Recovered from a crash. Unsaved changes were kept.";

let account: string | null = null;

export function setRecoveryAccount(id: string | null | undefined): void {
  account = id ? id : null;
}

// The signed-in account whose interface is shown, if any.
export function recoveryAccount(): string | null {
  return account;
}

interface Pending {
  workspace: string;
  read: () => string | null;
  timer: ReturnType<typeof setTimeout>;
}
const pending = new Map<string, Pending>();
// Each path the host holds text of, with the account it was kept for.
const held = new Map<string, string>();

const logFailure = (what: string) => (e: unknown) => console.error(`[recovery] ${what} failed:`, e);

function flush(path: string): void {
  const p = pending.get(path);
  pending.delete(path);
  if (!p || !account) return;
  const text = p.read();
  if (text === null) return;
  held.set(path, account);
  recovery.keep(account, { workspace: p.workspace, path, text }).catch(logFailure("keeping unsaved text"));
}

// A burst of changes costs one call: the text is read when the call leaves.
export function keepUnsaved(workspace: string, path: string, read: () => string | null): void {
  const p = pending.get(path);
  if (p) {
    p.workspace = workspace;
    p.read = read;
    return;
  }
  pending.set(path, { workspace, read, timer: setTimeout(() => flush(path), KEEP_AFTER_MS) });
}

export function dropUnsaved(path: string): void {
  const p = pending.get(path);
  if (p) {
    clearTimeout(p.timer);
    pending.delete(path);
  }
  const owner = held.get(path);
  if (owner === undefined) return;
  held.delete(path);
  recovery.drop(owner, path).catch(logFailure("dropping unsaved text"));
}

export function heldPaths(): string[] {
  return [...new Set([...pending.keys(), ...held.keys()])];
}

export function clearUnsaved(): Promise<void> {
  for (const p of pending.values()) clearTimeout(p.timer);
  pending.clear();
  held.clear();
  return recovery.clear().catch(logFailure("clearing unsaved text"));
}

// ---------------------------------------------------------------- after a crash

export interface Recovered {
  crashed: boolean;
  files: KeptText[];
}

const nothing: Recovered = { crashed: false, files: [] };
let taken: { account: string | null; answer: Promise<Recovered> } | null = null;
let claimed = false;

function shaped(v: unknown): Recovered {
  if (!v || typeof v !== "object") return nothing;
  const o = v as { crashed?: unknown; files?: unknown };
  const files = Array.isArray(o.files)
    ? o.files.filter(
        (f): f is KeptText =>
          !!f && typeof f === "object" && typeof f.path === "string" && typeof f.text === "string" && typeof f.workspace === "string",
      )
    : [];
  return { crashed: o.crashed === true, files };
}

export function recoveredAfterCrash(): Promise<Recovered> {
  if (!taken || taken.account !== account) {
    const who = account;
    const answer = who
      ? recovery.take(who).then(shaped, (e) => {
          logFailure("taking unsaved text")(e);
          return nothing;
        })
      : Promise.resolve(nothing);
    taken = { account: who, answer };
    void answer.then((r) => {
      if (r.crashed && !noticeShown) showNotice(r.files.length > 0 ? CRASH_NOTICE_KEPT : CRASH_NOTICE);
    });
  }
  return taken.answer;
}

export async function claimRecoveredFiles(): Promise<KeptText[]> {
  const r = await recoveredAfterCrash();
  if (!r.crashed || claimed || !taken?.account) return [];
  claimed = true;
  return r.files;
}

// What the claimer put back stays with the host under its path, as if kept
// just now; the rest goes. Called in the same turn as the tabs are set, so
// no check of the tabs can see the one without the other.
export function settleRecovered(back: readonly string[], rest: readonly string[]): void {
  const who = taken?.account;
  if (!who) return;
  for (const p of back) held.set(p, who);
  for (const p of rest) if (!back.includes(p)) recovery.drop(who, p).catch(logFailure("dropping unsaved text"));
}

// ---------------------------------------------------------------- the notice

let notice: string | null = null;
let noticeShown = false;
const listeners = new Set<() => void>();

function showNotice(text: string): void {
  noticeShown = true;
  notice = text;
  for (const l of [...listeners]) l();
}

export function dismissCrashNotice(): void {
  if (notice === null) return;
  notice = null;
  for (const l of [...listeners]) l();
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
};
const current = () => notice;

export function useCrashNotice(): string | null {
  return useSyncExternalStore(subscribe, current, current);
}

export function resetRecoveryForTests(): void {
  for (const p of pending.values()) clearTimeout(p.timer);
  pending.clear();
  held.clear();
  account = null;
  taken = null;
  claimed = false;
  notice = null;
  noticeShown = false;
  listeners.clear();
}
