// The Editor pane's body: the sidebar (Files, Search, Changes) and the
// editing area (tab strip, code editor, Markdown preview, diff view).
import { useEffect, useLayoutEffect, useMemo, useRef, type ComponentProps, type RefObject } from "react";
import { ChangesView } from "./ChangesView";
import { DiffView } from "./DiffView";
import { EditorTabStrip } from "./EditorTabStrip";
import { modelOf, type EditorState, type EditorStore } from "./editorStore";
import { FileTree } from "./FileTreeView";
import { deferredView } from "../shell/deferred";
import { grantFocus } from "../shell/focusGrant";
import { EDITOR_MAX_FILE_BYTES } from "../shell/workspace";
import { sourceMinWidth } from "./readableWidth";
import { reorderTabs } from "./tabs";
import { treeKey, type FileTreeNode } from "./tree";
import { wantFocus } from "./useTextModels";
import { WorkspaceSearchPanel, type SearchPanelHandle } from "./WorkspaceSearchPanel";

// Markdown's renderer is sizeable and shown only for a Markdown file's preview.
const MarkdownPreview = deferredView<{ source: string }>(() => import("./MarkdownPreview"), "MarkdownPreview");

type ChangesProps = Omit<ComponentProps<typeof ChangesView>, "result" | "loading" | "selectedRel">;
type SearchProps = Pick<ComponentProps<typeof WorkspaceSearchPanel>, "onOpenAtLine" | "onReplace" | "onReplaceMatch">;

interface SidebarProps {
  // Hidden, not unmounted: the Search tab keeps its query.
  hidden: boolean;
  state: EditorState;
  store: EditorStore;
  searchHandle: RefObject<SearchPanelHandle | null>;
  showSearch: () => void;
  refreshGit: () => Promise<void>;
  changes: ChangesProps;
  search: SearchProps;
  toggleFolder: (node: FileTreeNode) => Promise<void>;
  openFileTab: (path: string, name: string) => Promise<void>;
}

export function EditorSidebar({ hidden, state, store, searchHandle, showSearch, refreshGit, changes, search, toggleFolder, openFileTab }: SidebarProps) {
  const { sidebar, workspace, tree, tabs, active } = state;
  const openKeys = useMemo(() => new Set(tabs.map((t) => treeKey(t.path))), [tabs]);
  if (!workspace) return null;
  return (
    <div className="vt-ed-sidebar" hidden={hidden}>
      <div className="vt-ed-sidetabs">
        <button type="button" data-on={sidebar === "files"} onClick={() => store.set({ sidebar: "files", diff: null })}>
          Files
        </button>
        <button type="button" data-on={sidebar === "search"} onClick={showSearch}>
          Search
        </button>
        <button
          type="button"
          data-on={sidebar === "changes"}
          onClick={() => {
            store.set({ sidebar: "changes" });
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
              store.set({
                menu: {
                  node: { name: workspace.name, path: workspace.path, isDirectory: true, expanded: true },
                  x: e.clientX,
                  y: e.clientY,
                  isRoot: true,
                },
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
                onContextMenu={(node, x, y) => store.set({ menu: { node, x, y, isRoot: false } })}
              />
            )}
          </div>
        )}
        {sidebar === "search" && (
          <WorkspaceSearchPanel
            files={state.index}
            indexing={state.indexing}
            handle={searchHandle}
            {...search}
            replaceOpen={state.replaceOpen}
            setReplaceOpen={store.setter("replaceOpen")}
          />
        )}
        {sidebar === "changes" && (
          <ChangesView result={state.git} loading={state.gitLoading} selectedRel={state.diff?.change.rel ?? null} {...changes} />
        )}
      </div>
    </div>
  );
}

interface AreaProps {
  state: EditorState;
  store: EditorStore;
  editorHostRef: (el: HTMLDivElement | null) => void;
  requestCloseTab: (path: string) => Promise<void>;
  // The sidebar stepped aside (a narrow pane): the hint says how to bring it.
  sidebarShown: boolean;
  onShowSidebar: () => void;
}

export function EditorArea({ state, store, editorHostRef, requestCloseTab, sidebarShown, onShowSidebar }: AreaProps) {
  const { tabs, active, previewOn, sidebar, diff, kit, modelText, editorReady } = state;
  const rt = store.rt;
  const activeTab = tabs.find((t) => t.path === active) ?? null;
  const isMarkdown = activeTab?.language === "markdown";
  const previewShown = previewOn && isMarkdown;
  rt.previewLive = previewShown;
  useEffect(() => {
    if (!previewShown || !active) return;
    const m = modelOf(rt, store.get().tabs.find((t) => t.path === active));
    if (m) store.set({ modelText: { path: active, text: m.getValue() } });
  }, [rt, store, previewShown, active, editorReady]);
  const previewSource = activeTab ? (modelText && modelText.path === activeTab.path ? modelText.text : activeTab.contents) : "";
  const showDiff = sidebar === "changes" && diff !== null;

  // The source's least width, from the editor's margin and its font: the
  // split lays the preview beside it while both get theirs, else below.
  const split = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const ed = rt.editor;
    const el = split.current;
    if (!previewShown || !ed || !el) return;
    const fit = () => {
      const layout = ed.layout();
      el.style.setProperty("--vt-source-min", `${sourceMinWidth(layout, layout.charWidth)}px`);
    };
    fit();
    const subscription = ed.onDidLayoutChange(fit);
    return () => subscription.dispose();
  }, [rt, previewShown, editorReady]);

  return (
    <div className="vt-ed-area">
      {tabs.length > 0 && (
        <EditorTabStrip
          tabs={tabs}
          active={active}
          onActivate={(path) => {
            wantFocus(rt, path, grantFocus());
            store.set({ active: path });
          }}
          onClose={(path) => void requestCloseTab(path)}
          onReorder={(from, onto) => store.set((s) => ({ tabs: reorderTabs(s.tabs, from, onto) }))}
          showPreviewButton={isMarkdown}
          previewOn={previewOn && !showDiff}
          onTogglePreview={() => store.set((s) => ({ previewOn: !s.previewOn }))}
        />
      )}
      <div className="vt-ed-editing">
        <div className="vt-ed-split" data-preview={previewShown} ref={split}>
          <div className="vt-ed-code" ref={editorHostRef} data-testid="code-editor" />
          {previewShown && (
            <div className="vt-ed-preview">
              <MarkdownPreview source={previewSource} />
            </div>
          )}
        </div>
        {!active &&
          (sidebarShown ? (
            <div className="vt-ed-noactive">Click a file on the left to open it.</div>
          ) : (
            <div className="vt-ed-noactive" data-sidebar-hidden>
              <span>
                <button type="button" className="vt-chg-small" onClick={onShowSidebar}>
                  Show files
                </button>{" "}
                and click one to open it, or press Ctrl+P.
              </span>
            </div>
          ))}
        {activeTab?.tooLarge && (
          <div className="vt-ed-noactive vt-ed-toolarge" role="status" data-too-large>
            This file is larger than {EDITOR_MAX_FILE_BYTES / (1024 * 1024)} MB and is not opened in the editor.
          </div>
        )}
        {showDiff && diff && <DiffView kit={kit} selection={diff} onClose={() => store.set({ diff: null })} />}
      </div>
    </div>
  );
}
