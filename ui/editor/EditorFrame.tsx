// The Editor pane's view parts: the empty state, the header with the File
// menu, and the overlays of the Files tab. They draw the store and call back.
import { dispatchCommand } from "../shell/events";
import { DropdownMenu, type MenuItem } from "../shell/DropdownMenu";
import { displayName, editedRawName } from "../shell/paths";
import { dirname, type WorkspaceRef } from "../shell/workspace";
import { DeleteConfirmDialog, FileContextMenu, NamePromptDialog } from "./FileTreeView";
import type { EditorState, EditorStore } from "./editorStore";

export function EditorEmptyState({ error, onOpenFolder }: { error: string | null; onOpenFolder: () => void }) {
  return (
    <div className="vt-ed-empty">
      <p>Start a new workspace, or open a folder to edit.</p>
      <div className="vt-ed-empty-buttons">
        <button type="button" className="vt-button vt-button-primary" onClick={() => dispatchCommand("workspace.new")}>
          New Workspace
        </button>
        <button type="button" className="vt-button" onClick={onOpenFolder}>
          Open folder…
        </button>
      </div>
      <p className="vt-faint vt-ed-empty-note">
        New Workspace runs the wizard (pick or create a folder, then optionally an agent or mission). Open folder just
        opens it. Scope: HOME / Documents / Desktop / Downloads.
      </p>
      {error && <div className="vt-ed-empty-error">{displayName(error)}</div>}
    </div>
  );
}

interface HeaderProps {
  workspace: WorkspaceRef;
  unsaved: number;
  saving: boolean;
  canSave: boolean;
  onNewFile: () => void;
  onOpenFolder: () => void;
  onSave: () => void;
  onSaveAll: () => void;
  onCloseWorkspace: () => void;
  sidebarShown: boolean;
  onToggleSidebar: () => void;
}

export function EditorHeader(p: HeaderProps) {
  const items: MenuItem[] = [
    { label: "New file…", onSelect: p.onNewFile },
    { label: "Open folder…", onSelect: p.onOpenFolder },
    "divider",
    { label: "Save", hint: "Ctrl+S", disabled: !p.canSave || p.saving, onSelect: p.onSave },
    {
      label: p.unsaved > 0 ? `Save all (${p.unsaved})` : "Save all",
      hint: "Ctrl+Shift+S",
      disabled: p.unsaved === 0 || p.saving,
      onSelect: p.onSaveAll,
    },
    "divider",
    { label: "Close workspace", tone: "danger", onSelect: p.onCloseWorkspace },
  ];
  return (
    <div className="vt-ed-header">
      <button
        type="button"
        className="vt-icon-button vt-ed-sidebar-toggle"
        aria-label={p.sidebarShown ? "Hide sidebar" : "Show sidebar"}
        title={p.sidebarShown ? "Hide sidebar" : "Show sidebar"}
        aria-pressed={p.sidebarShown}
        onClick={p.onToggleSidebar}
      >
        ◧
      </button>
      <span className="vt-caps vt-faint">Workspace</span>
      <span className="vt-ed-ws-name" title={displayName(p.workspace.path)}>
        {displayName(p.workspace.name)}
      </span>
      <DropdownMenu
        label="File"
        align="right"
        trigger={
          <span title="File actions">
            File
            {p.unsaved > 0 && (
              <span className="vt-ed-unsaved" title={`${p.saving ? "Saving — " : ""}${p.unsaved} unsaved file${p.unsaved === 1 ? "" : "s"}`}>
                ● {p.unsaved}
              </span>
            )}{" "}
            ▾
          </span>
        }
        items={items}
      />
    </div>
  );
}

interface OverlayProps {
  state: EditorState;
  store: EditorStore;
  createFileIn: (folder: string, name: string) => Promise<void>;
  createFolderIn: (folder: string, name: string) => Promise<void>;
  renameTreeEntry: (node: NonNullable<EditorState["deleteNode"]>, name: string) => Promise<void>;
  deleteTreeEntry: (node: NonNullable<EditorState["deleteNode"]>) => Promise<void>;
}

// The context menu, the name dialog and the delete confirmation of the tree.
export function TreeOverlays({ state, store, createFileIn, createFolderIn, renameTreeEntry, deleteTreeEntry }: OverlayProps) {
  const { menu, namePrompt, deleteNode } = state;
  const baseDir = menu ? (menu.node.isDirectory ? menu.node.path : dirname(menu.node.path)) : "";
  return (
    <>
      {menu && (
        <FileContextMenu
          menu={menu}
          onClose={() => store.set({ menu: null })}
          onNewFile={() => store.set({ namePrompt: { kind: "newFile", baseDir, node: null, initial: "" } })}
          onNewFolder={() => store.set({ namePrompt: { kind: "newFolder", baseDir, node: null, initial: "" } })}
          onRename={() =>
            store.set({
              namePrompt: { kind: "rename", baseDir: dirname(menu.node.path), node: menu.node, initial: displayName(menu.node.name) },
            })
          }
          onDelete={() => store.set({ deleteNode: menu.node })}
        />
      )}
      {namePrompt && (
        <NamePromptDialog
          request={namePrompt}
          onCancel={() => store.set({ namePrompt: null })}
          onSubmit={(name) => {
            const req = namePrompt;
            store.set({ namePrompt: null });
            if (req.kind === "newFile") void createFileIn(req.baseDir, name);
            else if (req.kind === "newFolder") void createFolderIn(req.baseDir, name);
            // A raw name is offered as it is shown; what the user left of it keeps its bytes.
            else if (req.node) void renameTreeEntry(req.node, editedRawName(req.node.name, name));
          }}
        />
      )}
      {deleteNode && (
        <DeleteConfirmDialog
          node={deleteNode}
          onCancel={() => store.set({ deleteNode: null })}
          onConfirm={() => {
            store.set({ deleteNode: null });
            void deleteTreeEntry(deleteNode);
          }}
        />
      )}
    </>
  );
}
