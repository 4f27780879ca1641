import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { onBackdropPress, Overlay, useOverlayLayer } from "../shell/Overlay";
import { displayName, hasRawBytes } from "../shell/paths";
import { basename } from "../shell/workspace";
import { treeKey, type FileTreeNode } from "./tree";

export interface FileTreeProps {
  nodes: FileTreeNode[];
  depth: number;
  activeFile: string | null;
  openFiles: Set<string>; // tree keys
  onToggle: (node: FileTreeNode) => void;
  onOpenFile: (node: FileTreeNode) => void;
  onContextMenu: (node: FileTreeNode, x: number, y: number) => void;
}

export function FileTree(props: FileTreeProps) {
  const activeKey = props.activeFile ? treeKey(props.activeFile) : null;
  return (
    <>
      {props.nodes.map((n) => {
        const key = treeKey(n.path);
        const open = props.openFiles.has(key);
        const mark = n.isDirectory ? (n.expanded ? "▾" : "▸") : open ? "•" : "";
        return (
          <div key={n.path}>
            <div
              className="vt-ed-tree-row"
              data-active={!n.isDirectory && key === activeKey}
              data-open={open}
              data-path={n.path}
              style={{ paddingLeft: 8 + 12 * props.depth }}
              onClick={() => (n.isDirectory ? props.onToggle(n) : props.onOpenFile(n))}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                props.onContextMenu(n, e.clientX, e.clientY);
              }}
            >
              <span className="vt-ed-tree-mark">{mark}</span>
              {hasRawBytes(n.name) ? (
                <span className="vt-ed-tree-name" data-raw="true" title={RAW_NAME_TITLE}>
                  {displayName(n.name)}
                </span>
              ) : (
                <span className="vt-ed-tree-name">{n.name}</span>
              )}
            </div>
            {n.isDirectory && n.expanded && n.children && (
              <FileTree {...props} nodes={n.children} depth={props.depth + 1} />
            )}
          </div>
        );
      })}
    </>
  );
}

export const RAW_NAME_TITLE = "This name is not valid UTF-8: each \\xNN stands for one byte.";

export interface ContextMenuState {
  node: FileTreeNode;
  x: number;
  y: number;
  isRoot: boolean;
}

export function FileContextMenu({
  menu,
  onClose,
  onNewFile,
  onNewFolder,
  onRename,
  onDelete,
}: {
  menu: ContextMenuState;
  onClose: () => void;
  onNewFile: () => void;
  onNewFolder: () => void;
  onRename: () => void;
  onDelete: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      }
    };
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener("keydown", key, true);
    window.addEventListener("mousedown", down, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("mousedown", down, true);
    };
  }, [onClose]);
  const left = Math.max(0, Math.min(menu.x, window.innerWidth - 200));
  const top = Math.max(0, Math.min(menu.y, window.innerHeight - 180));
  const pick = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <Overlay>
      <div
        ref={ref}
        className="vt-ed-menu"
        role="menu"
        style={{ left, top }}
        onContextMenu={(e) => e.preventDefault()}
      >
        <button type="button" role="menuitem" onClick={pick(onNewFile)}>
          New file…
        </button>
        <button type="button" role="menuitem" onClick={pick(onNewFolder)}>
          New folder…
        </button>
        {!menu.isRoot && (
          <>
            <div className="vt-ed-menu-rule" />
            <button type="button" role="menuitem" onClick={pick(onRename)}>
              Rename…
            </button>
            <button type="button" role="menuitem" className="vt-ed-danger" onClick={pick(onDelete)}>
              {menu.node.isDirectory ? "Delete folder" : "Delete file"}
            </button>
          </>
        )}
      </div>
    </Overlay>
  );
}

export interface NamePromptRequest {
  kind: "newFile" | "newFolder" | "rename";
  baseDir: string;
  node: FileTreeNode | null;
  initial: string;
}

// The frame of the tree's two dialogs, drawn above the whole face: Escape
// (heard first) and a press on the backdrop cancel; the keyboard goes back
// where it was when the dialog is cancelled.
function EditorDialog({ onCancel, children }: { onCancel: () => void; children: (cancel: () => void) => ReactNode }) {
  const cancel = useRef(onCancel);
  const [before] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const cancelled = useRef(false);
  cancel.current = () => {
    cancelled.current = true;
    onCancel();
  };
  const isTop = useOverlayLayer();
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && isTop()) {
        e.preventDefault();
        e.stopPropagation();
        cancel.current();
      }
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [isTop]);
  useEffect(
    () => () => {
      const now = document.activeElement;
      if (cancelled.current && before?.isConnected && (now === null || now === document.body)) before.focus({ preventScroll: true });
    },
    [before],
  );
  return (
    <Overlay>
        <div className="vt-ed-backdrop" onMouseDown={(e) => onBackdropPress(e, () => cancel.current())}>
          {children(() => cancel.current())}
        </div>
    </Overlay>
  );
}

export function NamePromptDialog({
  request,
  onCancel,
  onSubmit,
}: {
  request: NamePromptRequest;
  onCancel: () => void;
  onSubmit: (name: string) => void;
}) {
  const [text, setText] = useState(request.initial);
  const input = useRef<HTMLInputElement>(null);
  const title =
    request.kind === "rename"
      ? "Rename"
      : `${request.kind === "newFolder" ? "New folder in " : "New file in "}${basename(request.baseDir)}`;
  useLayoutEffect(() => input.current?.focus(), []);
  const onFocus = () => {
    const el = input.current;
    if (!el) return;
    const dot = el.value.lastIndexOf(".");
    if (request.kind === "rename" && dot > 0) el.setSelectionRange(0, dot);
    else el.select();
  };
  const submit = () => {
    if (text.trim() === "") return;
    onSubmit(text.trim());
  };
  return (
    <EditorDialog onCancel={onCancel}>
      {(cancel) => (
        <div className="vt-ed-dialog" role="dialog" aria-modal="true" aria-label={title}>
          <div className="vt-ed-dialog-title">{title}</div>
          <input
            ref={input}
            className="vt-input"
            value={text}
            spellCheck={false}
            placeholder={request.kind === "newFolder" ? "folder-name" : "file-name.ts"}
            onFocus={onFocus}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                submit();
              }
            }}
          />
          <div className="vt-ed-dialog-buttons">
            <button type="button" className="vt-button" onClick={cancel}>
              Cancel
            </button>
            <button type="button" className="vt-button vt-button-primary" disabled={text.trim() === ""} onClick={submit}>
              {request.kind === "rename" ? "Rename" : "Create"}
            </button>
          </div>
        </div>
      )}
    </EditorDialog>
  );
}

export function DeleteConfirmDialog({
  node,
  onCancel,
  onConfirm,
}: {
  node: FileTreeNode;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const del = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => del.current?.focus(), []);
  const what = node.isDirectory ? "folder" : "file";
  return (
    <EditorDialog onCancel={onCancel}>
      {(cancel) => (
        <div className="vt-ed-dialog" role="alertdialog" aria-modal="true" aria-label={`Delete ${what}`}>
          <div className="vt-ed-dialog-title vt-rose">Delete {what}</div>
          <p className="vt-ed-dialog-text">
            Permanently delete <span className="vt-mono">{displayName(node.name)}</span>
            {node.isDirectory ? " and everything inside it" : ""}? This can’t be undone.
          </p>
          <div className="vt-ed-dialog-buttons">
            <button type="button" className="vt-button" onClick={cancel}>
              Cancel
            </button>
            <button type="button" ref={del} className="vt-button vt-ed-danger-button" onClick={onConfirm}>
              Delete
            </button>
          </div>
        </div>
      )}
    </EditorDialog>
  );
}

export function NewFileBar({
  workspaceName,
  text,
  onText,
  onCreate,
  onCancel,
}: {
  workspaceName: string;
  text: string;
  onText: (t: string) => void;
  onCreate: () => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => input.current?.focus(), []);
  return (
    <div className="vt-ed-newfile">
      <span className="vt-caps">New file</span>
      <span className="vt-mono vt-muted">{workspaceName}/</span>
      <input
        ref={input}
        className="vt-input vt-ed-newfile-input"
        value={text}
        spellCheck={false}
        placeholder="path/to/file.ts"
        onChange={(e) => onText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            onCreate();
          } else if (e.key === "Escape") {
            e.preventDefault();
            onCancel();
          }
        }}
      />
      <button type="button" className="vt-button vt-button-primary" disabled={text.trim() === ""} onClick={onCreate}>
        Create
      </button>
      <button type="button" className="vt-button" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}
