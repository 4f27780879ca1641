// The Editor pane: owns the workspace (open, restore, close), the file tree,
// the tabs with their text models, saving, the Changes tab and the previews.
// A frame over one store and a hook per concern.
import { useCallback, useEffect, useRef, useState } from "react";
import { setActivePane } from "../shell/activePane";
import { displayName } from "../shell/paths";
import { useSettings } from "../shell/SettingsProvider";
import { EditorArea, EditorSidebar } from "./EditorBody";
import { EditorEmptyState, EditorHeader, TreeOverlays } from "./EditorFrame";
import { useEditorStore } from "./editorStore";
import { NewFileBar } from "./FileTreeView";
import { QuickOpen } from "./QuickOpen";
import { dirtyCount } from "./tabs";
import { useCodeEditor } from "./useCodeEditor";
import { useEditorCommands } from "./useEditorCommands";
import { useGitChanges } from "./useGitChanges";
import { useSaving } from "./useSaving";
import { useSearchReplace } from "./useSearchReplace";
import { useTabModels } from "./useTabModels";
import { useTreeOperations } from "./useTreeOperations";
import { useIndexBuilder, useWorkspaceFlows } from "./useWorkspaceFlows";
import type { SearchPanelHandle } from "./WorkspaceSearchPanel";
import "./editor.css";

export { errorText } from "./editorStore";

// Below this width the pane's own sidebar steps aside until asked for, so
// the editing area keeps room for the text, the preview and the diff.
const NARROW_PANE_PX = 480;

function usePaneWidth() {
  const [width, setWidth] = useState<number | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!el || typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(() => {
      // A hidden pane has no width; it keeps what it had.
      const w = Math.round(el.getBoundingClientRect().width);
      if (w > 0) setWidth(w);
    });
    o.observe(el);
    observer.current = o;
  }, []);
  return [ref, width] as const;
}

export function EditorPanel() {
  const { settings } = useSettings();
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const currentSettings = useCallback(() => settingsRef.current, []);
  const tabSize = useCallback(() => settingsRef.current.editorTabSize, []);
  const editorTheme = useCallback(() => settingsRef.current.theme, []);
  const [store, state] = useEditorStore();
  const searchHandle = useRef<SearchPanelHandle>(null);
  const [paneRef, paneWidth] = usePaneWidth();
  // The user's own choice wins until the pane crosses the threshold; without
  // one the sidebar follows the width.
  const [sidebarChoice, setSidebarChoice] = useState<boolean | null>(null);
  const narrow = paneWidth !== null && paneWidth < NARROW_PANE_PX;
  const sidebarShown = sidebarChoice ?? !narrow;
  useEffect(() => setSidebarChoice(null), [narrow]);

  useEffect(() => {
    store.rt.mounted = true;
    return () => {
      store.rt.mounted = false;
    };
  }, [store]);

  const tabsApi = useTabModels(store, tabSize, editorTheme);
  const editorHostRef = useCodeEditor(store, settings, currentSettings);
  const { saveActiveFile, saveAllFiles } = useSaving(store, tabsApi.markDirty);
  const { replaceAllInFiles, replaceOneMatch } = useSearchReplace(store, tabsApi.markDirty);
  const rebuildIndex = useIndexBuilder(store);
  const treeOps = useTreeOperations(store, { openFileTab: tabsApi.openFileTab, rebuildIndex });
  const { refreshGit, changesProps } = useGitChanges(store);
  const { openFolderDialog, closeWorkspace } = useWorkspaceFlows(store, tabsApi.disposeAllModels, rebuildIndex);
  const showSearch = useEditorCommands(store, searchHandle, {
    openFolderDialog,
    closeWorkspace,
    saveActiveFile,
    saveAllFiles,
    requestCloseTab: tabsApi.requestCloseTab,
    rebuildIndex,
    revealSidebar: () => setSidebarChoice(true),
  });

  const { workspace, error, tabs, active, saving } = state;
  const rootProps = {
    className: "vt-ed",
    ref: paneRef,
    "data-pane": "editor",
    "data-narrow": narrow,
    onFocusCapture: () => setActivePane("editor"),
    onPointerDownCapture: () => setActivePane("editor"),
  };

  if (!workspace) {
    // Until the stored workspace has been read, an empty pane says nothing.
    return <div {...rootProps}>{state.restored && <EditorEmptyState error={error} onOpenFolder={() => void openFolderDialog()} />}</div>;
  }

  return (
    <div {...rootProps}>
      <EditorHeader
        workspace={workspace}
        unsaved={dirtyCount(tabs)}
        saving={saving}
        canSave={!!tabs.find((t) => t.path === active)?.dirty}
        onNewFile={() => store.set({ newFileText: "" })}
        onOpenFolder={() => void openFolderDialog()}
        onSave={() => void saveActiveFile()}
        onSaveAll={() => void saveAllFiles()}
        onCloseWorkspace={() => void closeWorkspace()}
        sidebarShown={sidebarShown}
        onToggleSidebar={() => setSidebarChoice(!sidebarShown)}
      />
      {state.newFileText !== null && (
        <NewFileBar
          workspaceName={workspace.name}
          text={state.newFileText}
          onText={store.setter("newFileText")}
          onCreate={() => void treeOps.createFileFromBar()}
          onCancel={() => store.set({ newFileText: null })}
        />
      )}
      <div className="vt-ed-main">
        <EditorSidebar
          hidden={!sidebarShown}
          state={state}
          store={store}
          searchHandle={searchHandle}
          showSearch={showSearch}
          refreshGit={refreshGit}
          changes={changesProps}
          search={{
            onOpenAtLine: (path, name, line, column) => void tabsApi.openFileAtLine(path, name, line, column),
            onReplace: replaceAllInFiles,
            onReplaceMatch: replaceOneMatch,
          }}
          toggleFolder={treeOps.toggleFolder}
          openFileTab={tabsApi.openFileTab}
        />
        <EditorArea
          state={state}
          store={store}
          editorHostRef={editorHostRef}
          requestCloseTab={tabsApi.requestCloseTab}
          sidebarShown={sidebarShown}
          onShowSidebar={() => setSidebarChoice(true)}
        />
      </div>
      {error && (
        <div className="vt-ed-error" role="alert">
          <span className="vt-ed-error-text">{displayName(error)}</span>
          <button type="button" className="vt-ed-error-close" aria-label="Dismiss error" title="Dismiss" onClick={() => store.set({ error: null })}>
            ×
          </button>
        </div>
      )}
      {state.quickOpen && (
        <QuickOpen files={state.index} indexing={state.indexing} onOpen={(path, name) => void tabsApi.openFileTab(path, name)} onClose={() => store.set({ quickOpen: false })} />
      )}
      <TreeOverlays state={state} store={store} {...treeOps} />
    </div>
  );
}
