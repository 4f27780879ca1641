// Each workspace's terminal tabs in "vantrel-terminal-tabs.json", so they come
// back at the next start.
import { StoreFile } from "../host/services";
import { recoveryAccount } from "../shell/recovery";

export const TERMINAL_TABS_FILE = "vantrel-terminal-tabs.json";
const KEY = "byWorkspace";

export type TerminalLayout = "tabs" | "grid";

export interface StoredTerminalTab {
  id: string;
  label: string;
  cwd?: string;
}

export interface WorkspaceTerminalTabs {
  tabs: StoredTerminalTab[];
  activeId: string;
  counter: number;
  layout: TerminalLayout;
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

// Loaded once per run; a failed load stays failed, so every later use fails the same way.
let handle: Promise<StoreFile> | null = null;

export function getTerminalTabsStore(): Promise<StoreFile> {
  if (!handle) {
    handle = StoreFile.load(TERMINAL_TABS_FILE);
    handle.catch(() => {});
  }
  return handle;
}

async function readByWorkspace(store: StoreFile): Promise<Record<string, unknown>> {
  const value = await store.get(KEY);
  return isRecord(value) ? value : {};
}

let chain: Promise<void> = Promise.resolve();

function enqueue(job: () => Promise<void>): Promise<void> {
  const next = chain.then(job);
  chain = next.catch(() => {});
  return chain;
}

export function saveTerminalTabs(path: string, entry: WorkspaceTerminalTabs): Promise<void> {
  return enqueue(async () => {
    try {
      const store = await getTerminalTabsStore();
      const byWorkspace = await readByWorkspace(store);
      // Labels can be mission titles and agent names: they come back only
      // for the account that saved them.
      const account = recoveryAccount();
      byWorkspace[path] = account ? { ...entry, account } : entry;
      await store.set(KEY, byWorkspace);
      await store.save();
    } catch (e) {
      console.error("[terminal-tabs] save failed:", e);
    }
  });
}

export function clearTerminalTabs(path: string): Promise<void> {
  return enqueue(async () => {
    try {
      const store = await getTerminalTabsStore();
      const byWorkspace = await readByWorkspace(store);
      if (!Object.prototype.hasOwnProperty.call(byWorkspace, path)) return;
      delete byWorkspace[path];
      await store.set(KEY, byWorkspace);
      await store.save();
    } catch (e) {
      console.error("[terminal-tabs] clear failed:", e);
    }
  });
}

// A stored entry made safe to use: only tabs with an id and a label, each id once.
export function readWorkspaceEntry(value: unknown): WorkspaceTerminalTabs | null {
  if (!isRecord(value) || !Array.isArray(value.tabs) || value.tabs.length === 0) return null;
  const tabs: StoredTerminalTab[] = [];
  const seen = new Set<string>();
  for (const raw of value.tabs) {
    if (!isRecord(raw) || typeof raw.id !== "string" || raw.id === "" || typeof raw.label !== "string") continue;
    const id = seen.has(raw.id) ? crypto.randomUUID() : raw.id;
    seen.add(id);
    const tab: StoredTerminalTab = { id, label: raw.label };
    if (typeof raw.cwd === "string" && raw.cwd !== "") tab.cwd = raw.cwd;
    tabs.push(tab);
  }
  const counter = value.counter;
  return {
    tabs,
    activeId: typeof value.activeId === "string" ? value.activeId : "",
    counter: typeof counter === "number" && Number.isFinite(counter) && counter >= 1 ? Math.floor(counter) : 1,
    layout: value.layout === "grid" ? "grid" : "tabs",
  };
}

export async function restoreTerminalTabs(path: string): Promise<WorkspaceTerminalTabs | null> {
  try {
    const store = await getTerminalTabsStore();
    const byWorkspace = await readByWorkspace(store);
    const entry = Object.prototype.hasOwnProperty.call(byWorkspace, path) ? byWorkspace[path] : undefined;
    if (isRecord(entry) && typeof entry.account === "string" && entry.account !== recoveryAccount()) return null;
    return readWorkspaceEntry(entry);
  } catch (e) {
    console.error("[terminal-tabs] restore failed:", e);
    return null;
  }
}

export function resetTerminalTabsStoreForTests(): void {
  handle = null;
  chain = Promise.resolve();
}
