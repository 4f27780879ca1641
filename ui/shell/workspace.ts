// The workspace store (active workspace, recents, open editor files, preview
// URLs), the folder dialog and file-service wrappers, and the workspace events.
import { fs, type DirEntry } from "../host/services";
import { invoke } from "../host";
import { basename, joinPath } from "./paths";
import { openStoreFile, WORKSPACE_FILE } from "./storeFiles";

export { basename, dirname, joinPath } from "./paths";
export { getActivePane, setActivePane, useActivePane, type ActivePane } from "./activePane";
export {
  emitWorkspaceChanged,
  emitWorkspaceClosed,
  emitWorkspaceLayout,
  onOpenWorkspace,
  onWorkspaceChanged,
  onWorkspaceClosed,
  onWorkspaceLayout,
  openWorkspace,
  type WorkspaceChanged,
  type WorkspaceLayout,
} from "./events";

export interface WorkspaceRef {
  path: string;
  name: string;
}

export interface RecentWorkspace {
  path: string;
  name: string;
  lastOpenedAt: number;
  seenAt: number | null;
}

export interface OpenEditorTabs {
  workspacePath: string;
  paths: string[];
  activePath: string | null;
}

export interface DirectoryEntry {
  name: string;
  path: string;
  isDirectory: boolean;
}

export const RECENT_LIMIT = 12;
export const DIALOG_TITLE = "Open workspace folder";

const KEY_WORKSPACE = "workspace";
const KEY_RECENT = "recent";
const KEY_EDITOR_TABS = "editorTabs";
const KEY_PREVIEW_URLS = "previewUrls";

const store = () => openStoreFile(WORKSPACE_FILE);

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

// ---- active workspace ----

export async function pickWorkspaceFolder(): Promise<WorkspaceRef | null> {
  const picked = await invoke<unknown>("plugin:dialog|open", { directory: true, multiple: false, title: DIALOG_TITLE });
  if (typeof picked !== "string") return null;
  return { path: picked, name: basename(picked) };
}

export async function saveActiveWorkspace(ref: WorkspaceRef): Promise<void> {
  const s = await store();
  await s.set(KEY_WORKSPACE, ref);
  await s.save();
}

export async function loadActiveWorkspace(): Promise<WorkspaceRef | null> {
  const value = await (await store()).get(KEY_WORKSPACE);
  if (!isRecord(value) || typeof value.path !== "string" || value.path === "") return null;
  return value as unknown as WorkspaceRef;
}

export async function loadActiveWorkspacePath(): Promise<string | null> {
  return (await loadActiveWorkspace())?.path ?? null;
}

export async function clearActiveWorkspace(): Promise<void> {
  const s = await store();
  await s.delete(KEY_WORKSPACE);
  await s.save();
}

// ---- recents ----

export async function readRecents(): Promise<RecentWorkspace[]> {
  let value: unknown;
  try {
    value = await (await store()).get(KEY_RECENT);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const out: RecentWorkspace[] = [];
  for (const entry of value) {
    if (!isRecord(entry) || typeof entry.path !== "string" || typeof entry.name !== "string") continue;
    out.push({
      path: entry.path,
      name: entry.name,
      lastOpenedAt: typeof entry.lastOpenedAt === "number" ? entry.lastOpenedAt : 0,
      seenAt: typeof entry.seenAt === "number" ? entry.seenAt : null,
    });
  }
  return out;
}

export async function writeRecents(list: RecentWorkspace[]): Promise<void> {
  try {
    const s = await store();
    await s.set(KEY_RECENT, list);
    await s.save();
  } catch (e) {
    console.error("[workspace] writeRecents failed:", e);
  }
}

export async function listRecents(): Promise<RecentWorkspace[]> {
  const list = await readRecents();
  return [...list].sort((a, b) => b.lastOpenedAt - a.lastOpenedAt).slice(0, RECENT_LIMIT);
}

export async function touchRecent(path: string, name: string): Promise<void> {
  const list = await readRecents();
  const existing = list.find((e) => e.path === path);
  const entry: RecentWorkspace = { path, name, lastOpenedAt: Date.now(), seenAt: existing ? existing.seenAt : null };
  await writeRecents([entry, ...list.filter((e) => e.path !== path)].slice(0, RECENT_LIMIT));
}

export async function removeRecent(path: string): Promise<void> {
  const list = await readRecents();
  await writeRecents(list.filter((e) => e.path !== path));
}

// ---- open editor files ----

export async function saveOpenEditorTabs(tabs: OpenEditorTabs): Promise<void> {
  try {
    const s = await store();
    await s.set(KEY_EDITOR_TABS, tabs);
    await s.save();
  } catch (e) {
    console.error("[workspace] saveOpenEditorTabs failed:", e);
  }
}

// Paths compare as exact texts: C:\a and C:/a are different workspaces here.
export async function loadOpenEditorTabs(workspacePath: string): Promise<OpenEditorTabs | null> {
  let value: unknown;
  try {
    value = await (await store()).get(KEY_EDITOR_TABS);
  } catch {
    return null;
  }
  if (!isRecord(value) || value.workspacePath !== workspacePath || !Array.isArray(value.paths)) return null;
  return {
    workspacePath,
    paths: value.paths.filter((p): p is string => typeof p === "string"),
    activePath: typeof value.activePath === "string" ? value.activePath : null,
  };
}

export async function clearOpenEditorTabs(): Promise<void> {
  try {
    const s = await store();
    await s.delete(KEY_EDITOR_TABS);
    await s.save();
  } catch (e) {
    console.error("[workspace] clearOpenEditorTabs failed:", e);
  }
}

// ---- preview URLs ----

export async function savePreviewUrl(workspacePath: string, url: string): Promise<void> {
  const s = await store();
  const current = await s.get(KEY_PREVIEW_URLS);
  const urls: Record<string, unknown> = isRecord(current) ? current : {};
  urls[workspacePath] = url;
  await s.set(KEY_PREVIEW_URLS, urls);
  await s.save();
}

export async function loadPreviewUrl(workspacePath: string): Promise<string | null> {
  const urls = await (await store()).get(KEY_PREVIEW_URLS);
  if (!isRecord(urls)) return null;
  const url = urls[workspacePath];
  return typeof url === "string" ? url : null;
}

// ---- files ----

function shown(entry: DirEntry): boolean {
  return !entry.name.startsWith(".") || entry.name === ".env.example";
}

const byName = new Intl.Collator(undefined);

export async function listDirectory(folder: string): Promise<DirectoryEntry[]> {
  const entries = await fs.readDir(folder);
  return entries
    .filter(shown)
    .map((e) => ({ name: e.name, path: joinPath(folder, e.name), isDirectory: e.isDirectory }))
    .sort((a, b) => (a.isDirectory !== b.isDirectory ? (a.isDirectory ? -1 : 1) : byName.compare(a.name, b.name)));
}

// Past this a file is not opened as text: nobody edits such a file by hand,
// and all of it would have to live in the page. The host refuses a larger
// file before reading any of it.
export const EDITOR_MAX_FILE_BYTES = 50 * 1024 * 1024;

export class FileTooLargeError extends Error {
  constructor(readonly path: string) {
    super(`${path} is larger than ${EDITOR_MAX_FILE_BYTES / (1024 * 1024)} MB`);
    this.name = "FileTooLargeError";
  }
}

// The host's own refusal text, "failed to read <path>: larger than <n> bytes".
const HOST_TOO_LARGE = /: larger than \d+ bytes$/;
function bounded(path: string, read: Promise<string>): Promise<string> {
  return read.catch((e: unknown) => {
    const text = e instanceof Error ? e.message : String(e);
    throw HOST_TOO_LARGE.test(text) ? new FileTooLargeError(path) : e;
  });
}

export const readFile = (path: string): Promise<string> => bounded(path, fs.readTextFile(path, { maxBytes: EDITOR_MAX_FILE_BYTES }));
export const writeFile = (path: string, text: string): Promise<void> => fs.writeTextFile(path, text);
export const createDirectory = (path: string): Promise<void> => fs.mkdir(path, { recursive: true });
export const removePath = (path: string, recursive: boolean): Promise<void> => fs.remove(path, { recursive });
export const renamePath = (from: string, to: string): Promise<void> => fs.rename(from, to);
export const readFileStrict = (path: string): Promise<string> =>
  bounded(path, fs.readTextFileStrict(path, { maxBytes: EDITOR_MAX_FILE_BYTES }));
export const createEmptyFile = (path: string): Promise<void> => fs.createTextFile(path, "");
export const renamePathNoReplace = (from: string, to: string): Promise<void> => fs.renameNoReplace(from, to);
