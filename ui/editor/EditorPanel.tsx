// The Editor pane: owns the workspace (open, restore, close), the file tree,
// the tabs with their text models, saving, the Changes tab and the previews.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { getActivePane, setActivePane } from "../shell/activePane";
import { dispatchCommand, emitWorkspaceChanged, emitWorkspaceClosed, onCommand, onOpenWorkspace } from "../shell/events";
import { monospaceFontStack } from "../shell/settings";
import { useSettings } from "../shell/SettingsProvider";
import { getUiMode } from "../shell/uiMode";
import {
  basename,
  clearActiveWorkspace,
  clearOpenEditorTabs,
  createDirectory,
  createEmptyFile,
  dirname,
  joinPath,
  listDirectory,
  loadActiveWorkspace,
  loadOpenEditorTabs,
  pickWorkspaceFolder,
  readFile,
  readFileStrict,
  removePath,
  renamePathNoReplace,
  saveActiveWorkspace,
  saveOpenEditorTabs,
  touchRecent,
  writeFile,
  type DirectoryEntry,
  type WorkspaceRef,
} from "../shell/workspace";
import { ChangesView } from "./ChangesView";
import { DiffView, type DiffSelection } from "./DiffView";
import { EditorTabStrip } from "./EditorTabStrip";
import {
  DeleteConfirmDialog,
  FileContextMenu,
  FileTree,
  NamePromptDialog,
  NewFileBar,
  type ContextMenuState,
  type NamePromptRequest,
} from "./FileTreeView";
import {
  commitStaged,
  getGitStatus,
  listRecentCommits,
  loadDiffSides,
  pullFastForward,
  pushCurrentBranch,
  stageAll,
  stageFile,
  unstageFile,
  type GitChange,
  type GitStatus,
} from "./git";
import { MarkdownPreview } from "./MarkdownPreview";
import {
  configureCodeEditorAssets,
  defineEditorThemes,
  editorThemeFor,
  fileUri,
  type CodeEditor,
  type Monaco,
  type TextModel,
  type ViewState,
} from "./monaco";
import { replaceInFile, type FileReplaceOutcome, type Transform } from "./replaceInFile";
import { buildFileIndex, type FileIndexEntry } from "./fileIndex";
import { QuickOpen } from "./QuickOpen";
import { buildReplaceRegex, replaceAllInText, replaceMatchAt, type ReplaceMatchReport, type ReplaceMatchRequest, type ReplaceReport, type ReplaceRequest } from "./search";
import { WorkspaceSearchPanel, type SearchPanelHandle } from "./WorkspaceSearchPanel";
import { DropdownMenu, type MenuItem } from "../shell/DropdownMenu";
import { confirmDiscardUnsaved, registerUnsavedFiles } from "../shell/unsavedGuard";
import { closeTab, closeTabs, dirtyCount, makeTab, reorderTabs, type EditorTab } from "./tabs";
import { isPathWithin, mergeTreeChildren, samePath, treeKey, updateTreeNode, type FileTreeNode } from "./tree";
import "./editor.css";

type SidebarTab = "files" | "search" | "changes";

interface PendingReveal {
  path: string;
  line: number;
  column: number;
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

const toNodes = (entries: DirectoryEntry[]): FileTreeNode[] =>
  entries.map((e) => ({ name: e.name, path: e.path, isDirectory: e.isDirectory, expanded: false }));

export function EditorPanel() {
  const { settings } = useSettings();
  const [workspace, setWorkspace] = useState<WorkspaceRef | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [index, setIndex] = useState<FileIndexEntry[]>([]);
  const [restored, setRestored] = useState(false);
  const [sidebar, setSidebar] = useState<SidebarTab>("files");
  const [replaceOpen, setReplaceOpen] = useState(false);
  const [quickOpen, setQuickOpen] = useState(false);
  const searchHandle = useRef<SearchPanelHandle>(null);
  const [tree, setTree] = useState<FileTreeNode[]>([]);
  const [newFileText, setNewFileText] = useState<string | null>(null);
  const [menu, setMenu] = useState<ContextMenuState | null>(null);
  const [namePrompt, setNamePrompt] = useState<NamePromptRequest | null>(null);
  const [deleteNode, setDeleteNode] = useState<FileTreeNode | null>(null);
  const [tabs, setTabs] = useState<EditorTab[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [previewOn, setPreviewOn] = useState(false);
  const [diff, setDiff] = useState<DiffSelection | null>(null);
  const [git, setGit] = useState<GitStatus | null>(null);
  const [gitLoading, setGitLoading] = useState(false);
  const [monaco, setMonaco] = useState<Monaco | null>(null);
  const [editorReady, setEditorReady] = useState(false);
  const [modelText, setModelText] = useState<{ path: string; text: string } | null>(null);

  // Current values for handlers that outlive a render.
  const live = useRef({ workspace, tabs, active, restored });
  live.current = { workspace, tabs, active, restored };
  // Bumped by every open and close: results of an older one are dropped.
  const generation = useRef(0);
  const mounted = useRef(true);
  const editorHost = useRef<HTMLDivElement | null>(null);
  const editor = useRef<CodeEditor | null>(null);
  const models = useRef(new Map<string, TextModel>());
  const viewStates = useRef(new Map<string, ViewState>());
  const shownPath = useRef<string | null>(null);
  const pendingReveal = useRef<PendingReveal | null>(null);
  const dirtyPaths = useRef(new Set<string>());
  const previewLive = useRef(false);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // ---- tabs and models ----

  const markDirty = useCallback((path: string, dirty: boolean) => {
    if (dirty) dirtyPaths.current.add(path);
    else dirtyPaths.current.delete(path);
    setTabs((list) => list.map((t) => (t.path === path && t.dirty !== dirty ? { ...t, dirty } : t)));
  }, []);

  const disposeAllModels = useCallback(() => {
    editor.current?.setModel(null);
    shownPath.current = null;
    for (const m of models.current.values()) m.dispose();
    models.current.clear();
    viewStates.current.clear();
    dirtyPaths.current.clear();
  }, []);

  const resetEditing = useCallback(() => {
    disposeAllModels();
    setTabs([]);
    setActive(null);
    setGit(null);
    setDiff(null);
    setSidebar("files");
    setTree([]);
    pendingReveal.current = null;
  }, [disposeAllModels]);

  const rebuildIndex = useCallback((path: string) => {
    const gen = generation.current;
    void buildFileIndex(path)
      .catch(() => [] as FileIndexEntry[])
      .then((list) => {
        if (mounted.current && gen === generation.current) setIndex(list);
      });
  }, []);

  const openFileTab = useCallback(async (path: string, name: string) => {
    setError(null);
    if (live.current.tabs.some((t) => t.path === path)) {
      setActive(path);
      return;
    }
    const gen = generation.current;
    let contents: string;
    try {
      contents = await readFile(path);
    } catch (e) {
      if (gen === generation.current) setError(`Could not open ${path}: ${errorText(e)}`);
      return;
    }
    if (!mounted.current || gen !== generation.current) return;
    setTabs((list) => (list.some((t) => t.path === path) ? list : [...list, makeTab(path, name, contents)]));
    setActive(path);
  }, []);

  const revealNow = useCallback((r: PendingReveal) => {
    const ed = editor.current;
    if (!ed) return;
    ed.revealLineInCenter(r.line);
    ed.setPosition({ lineNumber: r.line, column: r.column });
    ed.focus();
  }, []);

  const openFileAtLine = useCallback(
    async (path: string, name: string, line: number, column: number) => {
      const wasActive = live.current.active === path && shownPath.current === path;
      pendingReveal.current = { path, line, column };
      await openFileTab(path, name);
      if (wasActive) {
        const r = pendingReveal.current;
        pendingReveal.current = null;
        if (r) revealNow(r);
      }
    },
    [openFileTab, revealNow],
  );

  // Closes without asking; the user's own closes go through requestCloseTab.
  const closeEditorTab = useCallback((path: string) => {
    const out = closeTab(live.current.tabs, live.current.active, path);
    dirtyPaths.current.delete(path);
    live.current = { ...live.current, tabs: out.tabs, active: out.active };
    setTabs(out.tabs);
    setActive(out.active);
  }, []);

  const isDirty = (path: string) => dirtyPaths.current.has(path) || live.current.tabs.some((t) => t.path === path && t.dirty);

  // A tab's "×", Ctrl/Cmd+W and "Close tab": unsaved text is dropped only
  // when the user says so; Cancel keeps the tab as it is.
  const requestCloseTab = useCallback(async (path: string) => {
    if (isDirty(path)) {
      const gen = generation.current;
      if (!(await confirmDiscardUnsaved([path]))) return;
      if (!mounted.current || gen !== generation.current) return;
    }
    closeEditorTab(path);
  }, [closeEditorTab]);

  const modelFor = useCallback(
    (tab: EditorTab): TextModel | null => {
      if (!monaco) return null;
      const existing = models.current.get(tab.path);
      if (existing && !existing.isDisposed()) return existing;
      const uri = fileUri(monaco, tab.path);
      const found = monaco.editor.getModel(uri);
      const model = found ?? monaco.editor.createModel(tab.contents, tab.language, uri);
      model.updateOptions({ tabSize: settingsRef.current.editorTabSize });
      model.onDidChangeContent(() => {
        if (!dirtyPaths.current.has(tab.path)) markDirty(tab.path, true);
        // Only the preview needs the live text; nothing else re-renders per keystroke.
        if (previewLive.current) setModelText((cur) => (cur && cur.path === tab.path ? { path: tab.path, text: model.getValue() } : cur));
      });
      models.current.set(tab.path, model);
      return model;
    },
    [monaco, markDirty],
  );

  // Showing the active file's model.
  const showFileModel = useCallback(() => {
    const ed = editor.current;
    if (!ed || !monaco) return;
    const path = live.current.active;
    const before = shownPath.current;
    if (before && before !== path) {
      const state = ed.saveViewState();
      if (state) viewStates.current.set(before, state);
    }
    if (!path) {
      ed.setModel(null);
      shownPath.current = null;
      setModelText(null);
      return;
    }
    const tab = live.current.tabs.find((t) => t.path === path);
    if (!tab) return;
    const model = modelFor(tab);
    if (!model) return;
    if (ed.getModel() !== model) ed.setModel(model);
    shownPath.current = path;
    const state = viewStates.current.get(path);
    if (state && before !== path) ed.restoreViewState(state);
    setModelText({ path, text: model.getValue() });
    const r = pendingReveal.current;
    if (r && r.path === path) {
      pendingReveal.current = null;
      revealNow(r);
    }
    ed.focus();
  }, [monaco, modelFor, revealNow]);

  useEffect(() => {
    if (editorReady) showFileModel();
  }, [active, editorReady, showFileModel]);

  // Models of closed tabs go (the shown one at the next change).
  useEffect(() => {
    const open = new Set(tabs.map((t) => t.path));
    for (const [path, model] of models.current) {
      if (open.has(path)) continue;
      if (editor.current?.getModel() === model) continue;
      model.dispose();
      models.current.delete(path);
      viewStates.current.delete(path);
    }
    for (const p of [...dirtyPaths.current]) if (!open.has(p)) dirtyPaths.current.delete(p);
  }, [tabs]);

  // The shell's guard asks before anything drops these.
  useEffect(() => registerUnsavedFiles(() => live.current.tabs.filter((t) => isDirty(t.path)).map((t) => t.path)), []);

  // ---- the code editor component ----

  const hasWorkspace = workspace !== null;
  useEffect(() => {
    if (!hasWorkspace || monaco) return;
    let alive = true;
    configureCodeEditorAssets().then(
      (m) => {
        if (alive) setMonaco(m);
      },
      (e) => {
        if (alive) setError(`Could not load the code editor: ${errorText(e)}`);
      },
    );
    return () => {
      alive = false;
    };
  }, [hasWorkspace, monaco]);

  const editorHostRef = useCallback(
    (el: HTMLDivElement | null) => {
      editorHost.current = el;
      if (!el) {
        if (editor.current) {
          const ed = editor.current;
          const state = shownPath.current ? ed.saveViewState() : null;
          if (state && shownPath.current) viewStates.current.set(shownPath.current, state);
          // The pane disposes models itself; the component only lets go.
          ed.setModel(null);
          ed.dispose();
          editor.current = null;
          shownPath.current = null;
          setEditorReady(false);
        }
        return;
      }
      if (!monaco || editor.current) return;
      const s = settingsRef.current;
      defineEditorThemes(monaco);
      const ed = monaco.editor.create(el, {
        fontFamily: monospaceFontStack(s.fontFamily),
        fontSize: s.editorFontSize,
        minimap: { enabled: false },
        scrollBeyondLastLine: false,
        renderWhitespace: "selection",
        tabSize: s.editorTabSize,
        wordWrap: "off",
        automaticLayout: true,
      });
      monaco.editor.setTheme(editorThemeFor(s.theme));
      // The empty model the component starts with is never used.
      const initial = ed.getModel();
      ed.setModel(null);
      initial?.dispose();
      editor.current = ed;
      setEditorReady(true);
    },
    [monaco],
  );

  // Settings followed live.
  useEffect(() => {
    editor.current?.updateOptions({
      fontFamily: monospaceFontStack(settings.fontFamily),
      fontSize: settings.editorFontSize,
    });
  }, [settings.fontFamily, settings.editorFontSize, editorReady]);
  useEffect(() => {
    monaco?.editor.setTheme(editorThemeFor(settings.theme));
  }, [monaco, settings.theme]);
  useEffect(() => {
    for (const m of models.current.values()) if (!m.isDisposed()) m.updateOptions({ tabSize: settings.editorTabSize });
  }, [settings.editorTabSize]);

  // ---- saving ----

  const saveActiveFile = useCallback(async () => {
    const path = live.current.active;
    const model = path ? models.current.get(path) : undefined;
    if (!path || !editor.current || !model || model.isDisposed()) return;
    setSaving(true);
    setError(null);
    const version = model.getVersionId();
    try {
      await writeFile(path, model.getValue());
      // Typing during the write keeps the tab dirty.
      if (!model.isDisposed() && model.getVersionId() === version) markDirty(path, false);
    } catch (e) {
      setError(`Could not save ${path}: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  }, [markDirty]);

  const saveAllFiles = useCallback(async () => {
    if (!editor.current) return;
    const dirty = live.current.tabs.filter((t) => t.dirty);
    if (dirty.length === 0) return;
    setSaving(true);
    setError(null);
    const written: { path: string; model: TextModel; version: number }[] = [];
    try {
      for (const t of dirty) {
        const model = models.current.get(t.path);
        if (!model || model.isDisposed()) continue;
        const version = model.getVersionId();
        await writeFile(t.path, model.getValue());
        written.push({ path: t.path, model, version });
      }
      for (const w of written) if (!w.model.isDisposed() && w.model.getVersionId() === w.version) markDirty(w.path, false);
    } catch (e) {
      setError(`Save all failed: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  }, [markDirty]);

  // ---- replacing for the Search tab ----

  const replaceInOneFile = useCallback(
    (path: string, transform: Transform): Promise<FileReplaceOutcome> => {
      const tab = live.current.tabs.find((t) => t.path === path) ?? null;
      const m = tab ? models.current.get(path) : undefined;
      const model = m && !m.isDisposed() ? m : null;
      return replaceInFile(
        {
          tab: tab ? { dirty: tab.dirty || dirtyPaths.current.has(path), contents: tab.contents } : null,
          model: model && {
            getValue: () => model.getValue(),
            getVersionId: () => model.getVersionId(),
            replaceAll: (text) => {
              model.pushEditOperations([], [{ range: model.getFullModelRange(), text }], () => null);
              model.pushStackElement();
            },
          },
          readStrict: readFileStrict,
          write: writeFile,
          markClean: (p, contents) => {
            if (contents === undefined) markDirty(p, false);
            else setTabs((list) => list.map((t) => (t.path === p ? { ...t, contents, dirty: false } : t)));
          },
        },
        path,
        transform,
      );
    },
    [markDirty],
  );
  const replaceAllInFiles = useCallback(
    async (req: ReplaceRequest): Promise<ReplaceReport> => {
      const pattern = buildReplaceRegex(req.query, req.mode);
      if (!pattern) return { filesChanged: 0, replacements: 0, skipped: 0, invalidRegex: true };
      const report: ReplaceReport = { filesChanged: 0, replacements: 0, skipped: 0 };
      for (const path of req.paths) {
        const out = await replaceInOneFile(path, (text) => replaceAllInText(text, pattern, req.replacement, req.mode.regex));
        if (out.skipped) report.skipped += 1;
        else if (out.changed) {
          report.filesChanged += 1;
          report.replacements += out.count;
        }
      }
      return report;
    },
    [replaceInOneFile],
  );

  const replaceOneMatch = useCallback(
    async (req: ReplaceMatchRequest): Promise<ReplaceMatchReport> => {
      const pattern = buildReplaceRegex(req.query, req.mode);
      if (!pattern) return { changed: false, skipped: false, invalidRegex: true };
      const out = await replaceInOneFile(req.path, (text) =>
        replaceMatchAt(text, pattern, req.replacement, req.mode.regex, req.line, req.column),
      );
      return { changed: out.changed, skipped: out.skipped, invalidRegex: false };
    },
    [replaceInOneFile],
  );

  // ---- the tree ----

  const refreshTreeFolder = useCallback(async (folder: string) => {
    const ws = live.current.workspace;
    if (!ws) return;
    const gen = generation.current;
    let listing: FileTreeNode[];
    try {
      listing = toNodes(await listDirectory(folder));
    } catch (e) {
      if (gen === generation.current) setError(`Could not list ${folder}: ${errorText(e)}`);
      return;
    }
    if (gen !== generation.current) return;
    if (samePath(folder, ws.path)) setTree((root) => mergeTreeChildren(root, listing));
    else setTree((root) => updateTreeNode(root, folder, (n) => ({ ...n, expanded: true, children: mergeTreeChildren(n.children, listing) })));
  }, []);

  const toggleFolder = useCallback(async (node: FileTreeNode) => {
    const expanded = !node.expanded;
    setTree((root) => updateTreeNode(root, node.path, (n) => ({ ...n, expanded })));
    if (!expanded || node.children) return;
    const gen = generation.current;
    try {
      const listing = toNodes(await listDirectory(node.path));
      if (gen === generation.current) setTree((root) => updateTreeNode(root, node.path, (n) => ({ ...n, children: listing })));
    } catch (e) {
      if (gen !== generation.current) return;
      setError(`Could not list ${node.path}: ${errorText(e)}`);
      setTree((root) => updateTreeNode(root, node.path, (n) => ({ ...n, expanded: true, children: [] })));
    }
  }, []);

  const createFileIn = useCallback(
    async (folder: string, name: string) => {
      const ws = live.current.workspace;
      if (!ws) return;
      setError(null);
      const path = joinPath(folder, name);
      try {
        await createEmptyFile(path);
      } catch (e) {
        setError(`Could not create ${path}: ${errorText(e)}`);
        return;
      }
      await refreshTreeFolder(folder);
      rebuildIndex(ws.path);
      await openFileTab(path, basename(path));
    },
    [refreshTreeFolder, rebuildIndex, openFileTab],
  );

  const createFolderIn = useCallback(
    async (folder: string, name: string) => {
      if (!live.current.workspace) return;
      const path = joinPath(folder, name);
      setError(null);
      try {
        await createDirectory(path);
      } catch (e) {
        setError(`Could not create folder ${path}: ${errorText(e)}`);
        return;
      }
      await refreshTreeFolder(folder);
    },
    [refreshTreeFolder],
  );

  const renameTreeEntry = useCallback(
    async (node: FileTreeNode, name: string) => {
      const ws = live.current.workspace;
      if (!ws) return;
      const parent = dirname(node.path);
      const newPath = joinPath(parent, name);
      if (samePath(newPath, node.path)) return;
      setError(null);
      const affected = live.current.tabs.filter((t) => isPathWithin(node.path, t.path));
      if (affected.some((t) => t.dirty)) {
        setError("Save or discard changes in the affected file(s) before renaming.");
        return;
      }
      try {
        await renamePathNoReplace(node.path, newPath);
      } catch (e) {
        setError(`Could not rename to ${newPath}: ${errorText(e)}`);
        return;
      }
      const gone = new Set(affected.map((t) => t.path));
      const left = live.current.tabs.filter((t) => !gone.has(t.path));
      const activeLeft = live.current.active && !gone.has(live.current.active) ? live.current.active : left[0]?.path ?? null;
      live.current = { ...live.current, tabs: left, active: activeLeft };
      setTabs(left);
      setActive(activeLeft);
      for (const t of affected) {
        const moved = newPath + t.path.slice(node.path.length);
        await openFileTab(moved, basename(moved));
      }
      await refreshTreeFolder(parent);
      rebuildIndex(ws.path);
    },
    [openFileTab, refreshTreeFolder, rebuildIndex],
  );

  const deleteTreeEntry = useCallback(
    async (node: FileTreeNode) => {
      const ws = live.current.workspace;
      if (!ws) return;
      setError(null);
      try {
        await removePath(node.path, node.isDirectory);
      } catch (e) {
        setError(`Could not delete ${node.path}: ${errorText(e)}`);
        return;
      }
      const inside = live.current.tabs.filter((t) => isPathWithin(node.path, t.path)).map((t) => t.path);
      if (inside.length > 0) {
        const out = closeTabs(live.current.tabs, live.current.active, inside);
        for (const p of inside) dirtyPaths.current.delete(p);
        live.current = { ...live.current, tabs: out.tabs, active: out.active };
        setTabs(out.tabs);
        setActive(out.active);
      }
      await refreshTreeFolder(dirname(node.path));
      rebuildIndex(ws.path);
    },
    [refreshTreeFolder, rebuildIndex],
  );

  const createFileFromBar = useCallback(async () => {
    const ws = live.current.workspace;
    const text = (newFileText ?? "").trim();
    if (!ws || text === "") return;
    setError(null);
    const path = ws.path.replace(/[/\\]+$/, "") + "/" + text.replace(/^[/\\]+/, "");
    try {
      await createEmptyFile(path);
    } catch (e) {
      setError(`Could not create ${path}: ${errorText(e)}`);
      return;
    }
    setNewFileText(null);
    const gen = generation.current;
    try {
      const listing = toNodes(await listDirectory(ws.path));
      if (gen === generation.current) setTree(listing);
    } catch {
      // the tree stays as it was
    }
    rebuildIndex(ws.path);
    await openFileTab(path, basename(path));
  }, [newFileText, rebuildIndex, openFileTab]);

  // ---- git ----

  const refreshGit = useCallback(async () => {
    const ws = live.current.workspace;
    if (!ws) return;
    const gen = generation.current;
    setGitLoading(true);
    try {
      const result = await getGitStatus(ws.path);
      if (gen === generation.current) setGit(result);
    } catch (e) {
      if (gen === generation.current) setGit({ ok: false, error: errorText(e) });
    } finally {
      if (gen === generation.current) setGitLoading(false);
    }
  }, []);

  const gitRoot = git?.ok ? git.repoRoot : null;

  const chooseChange = useCallback(
    async (change: GitChange) => {
      if (!gitRoot) return;
      const sides = await loadDiffSides(gitRoot, change);
      setDiff({ change, ...sides });
    },
    [gitRoot],
  );

  const runAction = useCallback(
    async (action: () => Promise<{ ok: boolean; error?: string }>) => {
      try {
        const out = await action();
        if (!out.ok) setError(out.error ?? "");
      } catch (e) {
        setError(errorText(e));
      }
      await refreshGit();
    },
    [refreshGit],
  );

  // ---- workspaces ----

  const applyWorkspace = useCallback(
    async (ref: WorkspaceRef) => {
      const gen = ++generation.current;
      // An open during the start-up restore ends it: this workspace's files are recorded.
      setRestored(true);
      setError(null);
      setWorkspace(ref);
      live.current = { ...live.current, workspace: ref, tabs: [], active: null };
      resetEditing();
      setIndex([]);
      await saveActiveWorkspace(ref);
      if (gen !== generation.current || !mounted.current) return;
      rebuildIndex(ref.path);
      try {
        const listing = toNodes(await listDirectory(ref.path));
        if (gen === generation.current) setTree(listing);
      } catch (e) {
        if (gen === generation.current) setError(`Could not list ${ref.path}: ${errorText(e)}`);
      }
      if (gen !== generation.current) return;
      await touchRecent(ref.path, ref.name);
      if (gen !== generation.current) return;
      emitWorkspaceChanged({ path: ref.path, name: ref.name });
    },
    [resetEditing, rebuildIndex],
  );

  const guardDirty = useCallback(async () => {
    if (!live.current.tabs.some((t) => t.dirty)) return true;
    return confirmDiscardUnsaved();
  }, []);

  const openFolderDialog = useCallback(async () => {
    const picked = await pickWorkspaceFolder().catch(() => null);
    if (!picked) return;
    if (!(await guardDirty())) return;
    await applyWorkspace(picked);
  }, [applyWorkspace, guardDirty]);

  const closeWorkspace = useCallback(async () => {
    const ws = live.current.workspace;
    if (!ws) return;
    if (!(await guardDirty())) return;
    const noted = ws.path;
    const gen = ++generation.current;
    await clearActiveWorkspace();
    await clearOpenEditorTabs();
    if (gen !== generation.current) return;
    setWorkspace(null);
    live.current = { ...live.current, workspace: null, tabs: [], active: null };
    resetEditing();
    setIndex([]);
    setNewFileText(null);
    setQuickOpen(false);
    emitWorkspaceChanged({ path: null, name: null });
    emitWorkspaceClosed(noted);
  }, [guardDirty, resetEditing]);

  // Restore at start, once.
  useEffect(() => {
    let alive = true;
    void (async () => {
      const gen = generation.current;
      const ref = await loadActiveWorkspace().catch(() => null);
      if (!alive || gen !== generation.current) return;
      if (!ref) {
        setRestored(true);
        return;
      }
      setWorkspace(ref);
      live.current = { ...live.current, workspace: ref };
      try {
        const listing = toNodes(await listDirectory(ref.path));
        if (alive && gen === generation.current) setTree(listing);
      } catch (e) {
        if (alive && gen === generation.current) setError(`Could not list ${ref.path}: ${errorText(e)}`);
      }
      if (!alive || gen !== generation.current) return;
      rebuildIndex(ref.path);
      await touchRecent(ref.path, ref.name);
      if (!alive || gen !== generation.current) return;
      emitWorkspaceChanged({ path: ref.path, name: ref.name });
      const stored = await loadOpenEditorTabs(ref.path);
      if (!alive || gen !== generation.current) return;
      if (stored && stored.paths.length > 0) {
        const read: EditorTab[] = [];
        for (const p of stored.paths) {
          try {
            read.push(makeTab(p, basename(p), await readFile(p)));
          } catch {
            // dropped without a message
          }
          if (!alive || gen !== generation.current) return;
        }
        if (read.length > 0) {
          const activePath = read.some((t) => t.path === stored.activePath) ? stored.activePath : read[0].path;
          setTabs(read);
          setActive(activePath);
        }
      }
      setRestored(true);
    })();
    return () => {
      alive = false;
    };
    // once per mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Recording the open files once restored.
  const tabPaths = tabs.map((t) => t.path).join("\u0000");
  useEffect(() => {
    if (!restored || !workspace) return;
    void saveOpenEditorTabs({ workspacePath: workspace.path, paths: tabPaths === "" ? [] : tabPaths.split("\u0000"), activePath: active });
  }, [restored, workspace, tabPaths, active]);

  // One listener for "vantrel:workspace-open" for the page's life.
  useEffect(
    () =>
      onOpenWorkspace((path) => {
        if (typeof path !== "string" || path === "") return;
        if (live.current.workspace?.path === path) return;
        void (async () => {
          if (!(await guardDirty())) return;
          await applyWorkspace({ path, name: basename(path) });
        })();
      }),
    [applyWorkspace, guardDirty],
  );

  // ---- commands and keys ----

  const showSearch = useCallback(() => {
    setSidebar("search");
    setDiff(null);
    const ws = live.current.workspace;
    if (ws) rebuildIndex(ws.path);
    requestAnimationFrame(() => searchHandle.current?.focus());
  }, [rebuildIndex]);

  useEffect(() => {
    const offs = [
      onCommand("editor.openFolder", () => void openFolderDialog()),
      onCommand("editor.closeWorkspace", () => void closeWorkspace()),
      onCommand("editor.newFile", () => {
        if (live.current.workspace) setNewFileText("");
      }),
      onCommand("editor.quickOpen", () => {
        if (live.current.workspace) setQuickOpen(true);
      }),
      onCommand("editor.findInFiles", () => {
        if (live.current.workspace) showSearch();
      }),
      onCommand("editor.replaceInFiles", () => {
        if (!live.current.workspace) return;
        showSearch();
        setReplaceOpen(true);
      }),
      onCommand("editor.save", () => void saveActiveFile()),
      onCommand("editor.saveAll", () => void saveAllFiles()),
      onCommand("tab.closeActive", () => {
        const a = live.current.active;
        if (getActivePane() === "editor" && a) void requestCloseTab(a);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [openFolderDialog, closeWorkspace, showSearch, saveActiveFile, saveAllFiles, requestCloseTab]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "s") return;
      e.preventDefault();
      if (e.shiftKey) void saveAllFiles();
      else void saveActiveFile();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [saveActiveFile, saveAllFiles]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!live.current.workspace || getUiMode() === "simple" || e.altKey) return;
      if (!(e.ctrlKey || e.metaKey)) return;
      const k = e.key.toLowerCase();
      if (k === "f" && e.shiftKey) {
        e.preventDefault();
        e.stopPropagation();
        showSearch();
      } else if (k === "p" && !e.shiftKey) {
        e.preventDefault();
        e.stopPropagation();
        setQuickOpen(true);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [showSearch]);

  // ---- view ----

  const openKeys = useMemo(() => new Set(tabs.map((t) => treeKey(t.path))), [tabs]);
  const activeTab = tabs.find((t) => t.path === active) ?? null;
  const isMarkdown = activeTab?.language === "markdown";
  const unsaved = dirtyCount(tabs);
  const showDiff = sidebar === "changes" && diff !== null;
  const previewShown = previewOn && isMarkdown;
  previewLive.current = previewShown;
  useEffect(() => {
    if (!previewShown || !active) return;
    const m = models.current.get(active);
    if (m && !m.isDisposed()) setModelText({ path: active, text: m.getValue() });
  }, [previewShown, active]);
  const previewSource = activeTab ? (modelText && modelText.path === activeTab.path ? modelText.text : activeTab.contents) : "";

  const rootProps = {
    className: "vt-ed",
    "data-pane": "editor",
    onFocusCapture: () => setActivePane("editor"),
    onPointerDownCapture: () => setActivePane("editor"),
  };

  if (!workspace) {
    return (
      <div {...rootProps}>
        <div className="vt-ed-empty">
          <p>Start a new workspace, or open a folder to edit.</p>
          <div className="vt-ed-empty-buttons">
            <button type="button" className="vt-button vt-button-primary" onClick={() => dispatchCommand("workspace.new")}>
              New Workspace
            </button>
            <button type="button" className="vt-button" onClick={() => void openFolderDialog()}>
              Open folder…
            </button>
          </div>
          <p className="vt-faint vt-ed-empty-note">
            New Workspace runs the wizard (pick or create a folder, then optionally an agent or mission). Open folder just
            opens it. Scope: HOME / Documents / Desktop / Downloads.
          </p>
          {error && <div className="vt-ed-empty-error">{error}</div>}
        </div>
      </div>
    );
  }

  const fileMenuItems: MenuItem[] = [
    { label: "New file…", onSelect: () => setNewFileText("") },
    { label: "Open folder…", onSelect: () => void openFolderDialog() },
    "divider",
    { label: "Save", hint: "Ctrl/Cmd+S", disabled: !activeTab?.dirty || saving, onSelect: () => void saveActiveFile() },
    {
      label: unsaved > 0 ? `Save all (${unsaved})` : "Save all",
      hint: "Ctrl/Cmd+Shift+S",
      disabled: unsaved === 0 || saving,
      onSelect: () => void saveAllFiles(),
    },
    "divider",
    { label: "Close workspace", tone: "danger", onSelect: () => void closeWorkspace() },
  ];

  return (
    <div {...rootProps}>
      <div className="vt-ed-header">
        <span className="vt-caps vt-faint">Workspace</span>
        <span className="vt-ed-ws-name" title={workspace.path}>
          {workspace.name}
        </span>
        <DropdownMenu
          label="File"
          align="right"
          trigger={
            <span title="File actions">
              File
              {unsaved > 0 && (
                <span className="vt-ed-unsaved" title={`${saving ? "Saving — " : ""}${unsaved} unsaved file${unsaved === 1 ? "" : "s"}`}>
                  ● {unsaved}
                </span>
              )}{" "}
              ▾
            </span>
          }
          items={fileMenuItems}
        />
      </div>
      {newFileText !== null && (
        <NewFileBar
          workspaceName={workspace.name}
          text={newFileText}
          onText={setNewFileText}
          onCreate={() => void createFileFromBar()}
          onCancel={() => setNewFileText(null)}
        />
      )}
      <div className="vt-ed-main">
        <div className="vt-ed-sidebar">
          <div className="vt-ed-sidetabs">
            <button
              type="button"
              data-on={sidebar === "files"}
              onClick={() => {
                setSidebar("files");
                setDiff(null);
              }}
            >
              Files
            </button>
            <button type="button" data-on={sidebar === "search"} onClick={showSearch}>
              Search
            </button>
            <button
              type="button"
              data-on={sidebar === "changes"}
              onClick={() => {
                setSidebar("changes");
                void refreshGit();
              }}
            >
              Changes
            </button>
          </div>
          <div className="vt-ed-sidebody">
            {sidebar === "files" && (
              <div
                className="vt-ed-tree"
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({
                    node: { name: workspace.name, path: workspace.path, isDirectory: true, expanded: true },
                    x: e.clientX,
                    y: e.clientY,
                    isRoot: true,
                  });
                }}
              >
                {tree.length === 0 ? (
                  <div className="vt-chg-note">Empty workspace. Right-click here to add a file.</div>
                ) : (
                  <FileTree
                    nodes={tree}
                    depth={0}
                    activeFile={active}
                    openFiles={openKeys}
                    onToggle={(n) => void toggleFolder(n)}
                    onOpenFile={(n) => void openFileTab(n.path, n.name)}
                    onContextMenu={(node, x, y) => setMenu({ node, x, y, isRoot: false })}
                  />
                )}
              </div>
            )}
            {sidebar === "search" && (
              <WorkspaceSearchPanel
                files={index}
                handle={searchHandle}
                onOpenAtLine={(path, name, line, column) => void openFileAtLine(path, name, line, column)}
                onReplace={replaceAllInFiles}
                onReplaceMatch={replaceOneMatch}
                replaceOpen={replaceOpen}
                setReplaceOpen={setReplaceOpen}
              />
            )}
            {sidebar === "changes" && (
              <ChangesView
                result={git}
                loading={gitLoading}
                selectedRel={diff?.change.rel ?? null}
                onRefresh={() => void refreshGit()}
                onChoose={(c) => void chooseChange(c)}
                onToggleStage={(c) => {
                  if (!gitRoot) return;
                  void runAction(() => (c.staged ? unstageFile(gitRoot, c.rel) : stageFile(gitRoot, c.rel)));
                }}
                onStageAll={() => {
                  if (gitRoot) void runAction(() => stageAll(gitRoot));
                }}
                onCommit={async (message) => {
                  if (!gitRoot) return false;
                  const out = await commitStaged(gitRoot, message).catch((e) => ({ ok: false as const, error: errorText(e) }));
                  if (!out.ok) {
                    setError(out.error);
                    await refreshGit();
                    return false;
                  }
                  setError(null);
                  setDiff(null);
                  await refreshGit();
                  return true;
                }}
                onPush={async () => {
                  if (!gitRoot) return null;
                  const out = await pushCurrentBranch(gitRoot).catch((e) => ({ ok: false as const, error: errorText(e) }));
                  if (!out.ok) {
                    setError(out.error);
                    await refreshGit();
                    return null;
                  }
                  setError(null);
                  await refreshGit();
                  return out.message;
                }}
                onPull={async () => {
                  if (!gitRoot) return null;
                  const out = await pullFastForward(gitRoot).catch((e) => ({ ok: false as const, error: errorText(e) }));
                  if (!out.ok) {
                    setError(out.error);
                    await refreshGit();
                    return null;
                  }
                  setError(null);
                  await refreshGit();
                  return out.message;
                }}
                loadHistory={() => (gitRoot ? listRecentCommits(gitRoot, 30) : Promise.resolve([]))}
              />
            )}
          </div>
        </div>
        <div className="vt-ed-area">
          {tabs.length > 0 && (
            <EditorTabStrip
              tabs={tabs}
              active={active}
              onActivate={setActive}
              onClose={(path) => void requestCloseTab(path)}
              onReorder={(from, onto) => setTabs((list) => reorderTabs(list, from, onto))}
              showPreviewButton={isMarkdown}
              previewOn={previewOn}
              onTogglePreview={() => setPreviewOn((p) => !p)}
            />
          )}
          <div className="vt-ed-editing">
            <div className="vt-ed-split" data-preview={previewOn && isMarkdown}>
              <div className="vt-ed-code" ref={editorHostRef} data-testid="code-editor" />
              {previewOn && isMarkdown && (
                <div className="vt-ed-preview">
                  <MarkdownPreview source={previewSource} />
                </div>
              )}
            </div>
            {!active && <div className="vt-ed-noactive">Click a file on the left to open it.</div>}
            {showDiff && diff && <DiffView monaco={monaco} selection={diff} onClose={() => setDiff(null)} />}
          </div>
        </div>
      </div>
      {error && <div className="vt-ed-error">{error}</div>}
      {quickOpen && (
        <QuickOpen
          files={index}
          onOpen={(path, name) => void openFileTab(path, name)}
          onClose={() => setQuickOpen(false)}
        />
      )}
      {menu && (
        <FileContextMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onNewFile={() =>
            setNamePrompt({
              kind: "newFile",
              baseDir: menu.node.isDirectory ? menu.node.path : dirname(menu.node.path),
              node: null,
              initial: "",
            })
          }
          onNewFolder={() =>
            setNamePrompt({
              kind: "newFolder",
              baseDir: menu.node.isDirectory ? menu.node.path : dirname(menu.node.path),
              node: null,
              initial: "",
            })
          }
          onRename={() => setNamePrompt({ kind: "rename", baseDir: dirname(menu.node.path), node: menu.node, initial: menu.node.name })}
          onDelete={() => setDeleteNode(menu.node)}
        />
      )}
      {namePrompt && (
        <NamePromptDialog
          request={namePrompt}
          onCancel={() => setNamePrompt(null)}
          onSubmit={(name) => {
            const req = namePrompt;
            setNamePrompt(null);
            if (req.kind === "newFile") void createFileIn(req.baseDir, name);
            else if (req.kind === "newFolder") void createFolderIn(req.baseDir, name);
            else if (req.node) void renameTreeEntry(req.node, name);
          }}
        />
      )}
      {deleteNode && (
        <DeleteConfirmDialog
          node={deleteNode}
          onCancel={() => setDeleteNode(null)}
          onConfirm={() => {
            const node = deleteNode;
            setDeleteNode(null);
            void deleteTreeEntry(node);
          }}
        />
      )}
    </div>
  );
}
