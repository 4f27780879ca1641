// The palette's command list, rebuilt on every render of the shell so the
// titles that follow state (rail, preview) are always current.
import { CORVIN_NAME } from "./brand";
import { dispatchCommand, type CommandId } from "./events";
import { togglePreview } from "./layout";
import { setUiMode } from "./uiMode";

export interface PaletteCommand {
  id: string;
  group: string;
  title: string;
  shortcut?: string;
  run: () => void;
}

export interface PaletteContext {
  railCollapsed: boolean;
  previewVisible: boolean;
  hasWorkspace: boolean;
  openWizard: (mode: "new" | "session") => void;
  openLanes: () => void;
  toggleRail: () => void;
  openSettings: () => void;
  signOut: () => void;
}

export function buildPaletteCommands(ctx: PaletteContext): PaletteCommand[] {
  const send =
    (id: CommandId) =>
    (): void =>
      dispatchCommand(id);
  return [
    { id: "terminal.new", group: "Terminal", title: "New terminal", shortcut: "Ctrl+T", run: send("terminal.new") },
    { id: "terminal.toggleGrid", group: "Terminal", title: "Toggle terminal grid", run: send("terminal.toggleGrid") },
    { id: "terminal.search", group: "Terminal", title: "Find in terminal", shortcut: "Ctrl+F", run: send("terminal.search") },
    { id: "workspace.new", group: "Workspace", title: "New workspace…", run: () => ctx.openWizard("new") },
    { id: "workspace.worktrees", group: "Workspace", title: "Agent lanes (isolated worktrees)…", run: ctx.openLanes },
    { id: "workspace.pullRequests", group: "GitHub", title: "GitHub · Pull requests…", run: send("github.openHome") },
    { id: "editor.closeWorkspace", group: "Editor", title: "Close workspace", run: send("editor.closeWorkspace") },
    { id: "editor.newFile", group: "Editor", title: "New file", run: send("editor.newFile") },
    { id: "editor.quickOpen", group: "Editor", title: "Quick open file", shortcut: "Ctrl+P", run: send("editor.quickOpen") },
    {
      id: "editor.findInFiles",
      group: "Editor",
      title: "Find in files",
      shortcut: "Ctrl+Shift+F",
      run: send("editor.findInFiles"),
    },
    { id: "editor.replaceInFiles", group: "Editor", title: "Replace in files", run: send("editor.replaceInFiles") },
    { id: "editor.save", group: "Editor", title: "Save file", shortcut: "Ctrl+S", run: send("editor.save") },
    { id: "editor.saveAll", group: "Editor", title: "Save all files", shortcut: "Ctrl+Shift+S", run: send("editor.saveAll") },
    {
      id: "workspace.startSession",
      group: "Workspace",
      title: "Start session in workspace…",
      run: () => ctx.openWizard(ctx.hasWorkspace ? "session" : "new"),
    },
    { id: "tab.closeActive", group: "View", title: "Close active tab", shortcut: "Ctrl+W", run: send("tab.closeActive") },
    {
      id: "view.toggleRail",
      group: "View",
      title: ctx.railCollapsed ? "Show workspace rail" : "Hide workspace rail",
      shortcut: "Ctrl+B",
      run: ctx.toggleRail,
    },
    { id: "preview.toggle", group: "View", title: ctx.previewVisible ? "Hide preview" : "Show preview", run: togglePreview },
    { id: "preview.rescan", group: "View", title: "Preview: rescan dev servers", run: send("preview.rescan") },
    { id: "view.settings", group: "View", title: "Settings", shortcut: "Ctrl+,", run: ctx.openSettings },
    { id: "mode.simple", group: "Mode", title: `${CORVIN_NAME}: enter Simple mode`, run: () => setUiMode("simple") },
    { id: "mode.advanced", group: "Mode", title: "Workspace: enter Advanced mode", run: () => setUiMode("advanced") },
    { id: "account.signOut", group: "Account", title: "Sign out", run: ctx.signOut },
  ];
}
