// The Editor pane: owns the workspace (open, restore, close), the file tree,
// the tabs with their text models, saving, the Changes tab and the previews.
// A frame over one store and a hook per concern.
import { useCallback, useEffect, useRef } from "react";
import { setActivePane } from "../shell/activePane";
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

export function EditorPanel() {
  const { settings } = useSettings();
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const currentSettings = useCallback(() => settingsRef.current, []);
  const tabSize = useCallback(() => settingsRef.current.editorTabSize, []);
  const [store, state] = useEditorStore();
  const searchHandle = useRef<SearchPanelHandle>(null);

  useEffect(() => {
    store.rt.mounted = true;
    return () => {
      store.rt.mounted = false;
    };
  }, [store]);

  const tabsApi = useTabModels(store, tabSize);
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
  });

  const { workspace, error, tabs, active, saving } = state;
  const rootProps = {
    className: "vt-ed",
    "data-pane": "editor",
    onFocusCapture: () => setActivePane("editor"),
    onPointerDownCapture: () => setActivePane("editor"),
  };

  if (!workspace) {
    return (
      <div {...rootProps}>
        <EditorEmptyState error={error} onOpenFolder={() => void openFolderDialog()} />
      </div>
    );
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
        <EditorArea state={state} store={store} editorHostRef={editorHostRef} requestCloseTab={tabsApi.requestCloseTab} />
      </div>
      {error && <div className="vt-ed-error">{error}</div>}
      {state.quickOpen && (
        <QuickOpen files={state.index} indexing={state.indexing} onOpen={(path, name) => void tabsApi.openFileTab(path, name)} onClose={() => store.set({ quickOpen: false })} />
      )}
      <TreeOverlays state={state} store={store} {...treeOps} />
    </div>
  );
}
