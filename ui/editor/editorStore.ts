// The Editor pane's one store: its state, read synchronously by every flow
// (so a handler that outlives a render never acts on stale tabs or an old
// workspace), and the code editor's handles that are not view state.
import { useRef, useSyncExternalStore } from "react";
import type { FocusGrant } from "../shell/focusGrant";
import type { WorkspaceRef } from "../shell/workspace";
import type { ContextMenuState, NamePromptRequest } from "./FileTreeView";
import type { DiffSelection } from "./DiffView";
import type { FileIndexEntry } from "./fileIndex";
import type { GitStatus } from "./git";
import type { CodeEditor, CodeEditorKit, TextModel, ViewState } from "./codeEditor";
import type { EditorTab } from "./tabs";
import type { FileTreeNode } from "./tree";

export type SidebarTab = "files" | "search" | "changes";

export interface PendingReveal {
  path: string;
  line: number;
  column: number;
}

export interface EditorState {
  workspace: WorkspaceRef | null;
  error: string | null;
  index: FileIndexEntry[];
  // The open workspace's first index is still being built: searches wait for it.
  indexing: boolean;
  restored: boolean;
  sidebar: SidebarTab;
  replaceOpen: boolean;
  quickOpen: boolean;
  tree: FileTreeNode[];
  newFileText: string | null;
  menu: ContextMenuState | null;
  namePrompt: NamePromptRequest | null;
  deleteNode: FileTreeNode | null;
  tabs: EditorTab[];
  active: string | null;
  saving: boolean;
  previewOn: boolean;
  diff: DiffSelection | null;
  git: GitStatus | null;
  gitLoading: boolean;
  kit: CodeEditorKit | null;
  editorReady: boolean;
  // The live text of the file the Markdown preview shows.
  modelText: { path: string; text: string } | null;
}

export const initialEditorState: EditorState = {
  workspace: null,
  error: null,
  index: [],
  indexing: false,
  restored: false,
  sidebar: "files",
  replaceOpen: false,
  quickOpen: false,
  tree: [],
  newFileText: null,
  menu: null,
  namePrompt: null,
  deleteNode: null,
  tabs: [],
  active: null,
  saving: false,
  previewOn: false,
  diff: null,
  git: null,
  gitLoading: false,
  kit: null,
  editorReady: false,
  modelText: null,
};

// Handles of the code editor and its text models: never drawn, never stale.
export interface EditorRuntime {
  // Bumped by every open and close: results of an older one are dropped.
  generation: number;
  mounted: boolean;
  editor: CodeEditor | null;
  models: Map<string, TextModel>;
  // The tab opening each model was made for.
  modelTabs: Map<string, number | undefined>;
  viewStates: Map<string, ViewState>;
  shownPath: string | null;
  pendingReveal: PendingReveal | null;
  // The user's act that asked for this file: only it lets the editor take
  // the keyboard once the file is shown (a restore or a load has none).
  focusWant: { path: string; grant: FocusGrant } | null;
  // Marked on a model's first change, before the tab's flag is drawn.
  dirtyPaths: Set<string>;
  previewLive: boolean;
  // Index builds in the order they started, and the newest one shown.
  indexBuilds: number;
  indexShown: number;
}

type Patch = Partial<EditorState> | ((s: EditorState) => Partial<EditorState>);

export interface EditorStore {
  get(): EditorState;
  set(patch: Patch): void;
  subscribe(listener: () => void): () => void;
  rt: EditorRuntime;
  // A pane setter for one field, as React's state setters take it.
  setter<K extends keyof EditorState>(key: K): (value: EditorState[K] | ((v: EditorState[K]) => EditorState[K])) => void;
}

export function createEditorStore(): EditorStore {
  let state = initialEditorState;
  const listeners = new Set<() => void>();
  const store: EditorStore = {
    get: () => state,
    set(patch) {
      const change = typeof patch === "function" ? patch(state) : patch;
      let differs = false;
      for (const k of Object.keys(change) as (keyof EditorState)[]) if (state[k] !== change[k]) differs = true;
      if (!differs) return;
      state = { ...state, ...change };
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    rt: {
      generation: 0,
      mounted: true,
      editor: null,
      models: new Map(),
      modelTabs: new Map(),
      viewStates: new Map(),
      shownPath: null,
      pendingReveal: null,
      focusWant: null,
      dirtyPaths: new Set(),
      previewLive: false,
      indexBuilds: 0,
      indexShown: 0,
    },
    setter: (key) => (value) =>
      store.set((s) => ({ [key]: typeof value === "function" ? (value as (v: unknown) => unknown)(s[key]) : value }) as Partial<EditorState>),
  };
  return store;
}

// One store per mounted pane.
export function useEditorStore(): [EditorStore, EditorState] {
  const ref = useRef<EditorStore | null>(null);
  if (!ref.current) ref.current = createEditorStore();
  const store = ref.current;
  const state = useSyncExternalStore(store.subscribe, store.get, store.get);
  return [store, state];
}

// The text model of this opening of the tab's file, if one was made.
export function modelOf(rt: EditorRuntime, tab: { path: string; opened?: number } | undefined | null): TextModel | null {
  if (!tab) return null;
  const m = rt.models.get(tab.path);
  return m && !m.isDisposed() && rt.modelTabs.get(tab.path) === tab.opened ? m : null;
}

export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  try {
    return String(e);
  } catch {
    return "unknown error";
  }
}
