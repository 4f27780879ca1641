// The face of Advanced mode: header, workspace rail, pane area, status bar,
// the dialogs above them, the window shortcuts and the dialog commands.
import { useCallback, useEffect, useRef, useState } from "react";
import { useActivePane } from "../../shell/activePane";
import { CommandPalette } from "../../shell/CommandPalette";
import { dispatchCommand, onCommand, onWorkspaceChanged, onWorkspaceClosed, openWorkspace, readPrDetail } from "../../shell/events";
import { loadLayout, usePreviewLayout, useVisiblePanes } from "../../shell/layout";
import { buildPaletteCommands } from "../../shell/paletteCommands";
import { PaneArea } from "../PaneArea";
import { ShellHeader } from "../../shell/ShellHeader";
import type { WizardMode } from "../../repository/NewWorkspaceWizard";
import type { GitHubView } from "../../repository/GitHubDialog";
import { RepoChip } from "../../repository/RepoChip";
import { releaseStartKeys } from "../../shell/bootScreen";
import { installShellShortcuts } from "../../shell/shortcuts";
import { StatusBar } from "../../shell/StatusBar";
import { OverlayHost } from "../../shell/Overlay";
import { onDiscardDeclined } from "../../shell/unsavedGuard";
import { WorkspaceRail } from "../../shell/WorkspaceRail";
import { listRecents, removeRecent, type RecentWorkspace, type WorkspaceRef } from "../../shell/workspace";
import { AgentLanesDialog, GitHubDialog, NewWorkspaceWizard, SettingsDialog } from "../dialogs";

interface WizardState {
  mode: WizardMode;
  workspace: WorkspaceRef | null;
}

// The commands that open the shell's dialogs, from menus, the palette and other panes.
function useDialogCommands(
  openWizard: (mode: WizardMode) => void,
  setWizard: (wizard: WizardState) => void,
  setLanesOpen: (open: boolean) => void,
  setGithub: (view: GitHubView) => void,
) {
  useEffect(() => {
    const stops = [
      onCommand("workspace.new", () => setWizard({ mode: "new", workspace: null })),
      onCommand("tasks.new", () => openWizard("session")),
      onCommand("agents.new", () => openWizard("session")),
      onCommand("workspace.worktrees", () => setLanesOpen(true)),
      onCommand("github.openHome", () => setGithub({ kind: "home" })),
      onCommand("github.openPrDetail", (detail) => {
        const pr = readPrDetail(detail);
        // Pull request numbers are positive whole numbers; anything else names none.
        if (!pr || !Number.isInteger(pr.prNumber) || pr.prNumber <= 0) return;
        setGithub({ kind: "pr-detail", prNumber: pr.prNumber, prTitle: pr.prTitle });
      }),
      onCommand("github.openPrCreate", (detail) => {
        const head =
          detail !== null && typeof detail === "object" && typeof (detail as { head?: unknown }).head === "string"
            ? (detail as { head: string }).head
            : undefined;
        setGithub(head === undefined ? { kind: "pr-create" } : { kind: "pr-create", head });
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [openWizard, setWizard, setLanesOpen, setGithub]);
}

export function AdvancedShell({
  onSignOut,
  userEmail,
  hidden,
}: {
  onSignOut: () => void;
  userEmail: string | null;
  hidden: boolean;
}) {
  const visible = useVisiblePanes();
  const preview = usePreviewLayout();
  const activePane = useActivePane();
  const [current, setCurrent] = useState<WorkspaceRef | null>(null);
  const [recents, setRecents] = useState<RecentWorkspace[] | null>(null);
  const [railCollapsed, setRailCollapsed] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [lanesOpen, setLanesOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [github, setGithub] = useState<GitHubView | null>(null);
  const [wizard, setWizard] = useState<WizardState | null>(null);

  const currentRef = useRef(current);
  currentRef.current = current;
  // The current workspace the rail's "×" asked to close; its entry goes
  // only once that close happened, never when the user kept the workspace.
  const pendingRemoval = useRef<string | null>(null);

  // A list read that ends after the shell is gone (sign-out, mode switch) is dropped.
  const mounted = useRef(true);
  const refreshRecents = useCallback(async () => {
    const list = await listRecents();
    if (mounted.current) setRecents(list);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    void loadLayout();
    void refreshRecents();
    const stops = [
      onWorkspaceChanged((change) => {
        const path = change && typeof change.path === "string" && change.path !== "" ? change.path : null;
        setCurrent(path ? { path, name: typeof change.name === "string" ? change.name : path } : null);
        void refreshRecents();
      }),
      onWorkspaceClosed((path) => {
        if (pendingRemoval.current === null || pendingRemoval.current !== path) return;
        pendingRemoval.current = null;
        void removeRecent(path).then(refreshRecents);
      }),
      onDiscardDeclined(() => {
        pendingRemoval.current = null;
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [refreshRecents]);

  const openWizard = useCallback((mode: WizardMode) => {
    const ws = currentRef.current;
    setWizard(mode === "session" && ws ? { mode, workspace: ws } : { mode: "new", workspace: null });
  }, []);

  useDialogCommands(openWizard, setWizard, setLanesOpen, setGithub);

  const toggleRail = useCallback(() => setRailCollapsed((c) => !c), []);

  useEffect(
    () =>
      installShellShortcuts((shortcut) => {
        switch (shortcut) {
          case "palette":
            return setPaletteOpen((o) => !o);
          case "settings":
            return setSettingsOpen((o) => !o);
          case "rail":
            return toggleRail();
          case "terminal.new":
          case "tab.closeActive":
          case "terminal.search":
            return dispatchCommand(shortcut);
        }
      }),
    [toggleRail],
  );
  // The keys pressed during the start, now that the shell's and its panes' handlers listen.
  useEffect(() => releaseStartKeys(), []);

  const removeEntry = (path: string) => {
    if (current?.path === path) {
      pendingRemoval.current = path;
      dispatchCommand("editor.closeWorkspace");
      return;
    }
    void removeRecent(path).then(refreshRecents);
  };

  const commands = buildPaletteCommands({
    railCollapsed,
    previewVisible: preview.visible,
    hasWorkspace: current !== null,
    openWizard,
    openLanes: () => setLanesOpen(true),
    toggleRail,
    openSettings: () => setSettingsOpen(true),
    signOut: onSignOut,
  });

  return (
    <div className="vt-face vt-advanced" data-face="advanced" style={{ display: hidden ? "none" : undefined }}>
      <OverlayHost>
        <ShellHeader
          userEmail={userEmail}
          hasWorkspace={current !== null}
          onOpenSettings={() => setSettingsOpen(true)}
          onSignOut={onSignOut}
          menus={{
            visible,
            railCollapsed,
            previewVisible: preview.visible,
            onToggleRail: toggleRail,
            onOpenSettings: () => setSettingsOpen(true),
          }}
        />
        <div className="vt-shell-body">
          {!railCollapsed && (
            <WorkspaceRail
              recents={recents}
              current={current}
              onOpen={openWorkspace}
              onRemove={removeEntry}
              onNewWorkspace={() => setWizard({ mode: "new", workspace: null })}
            />
          )}
          <PaneArea activePane={activePane} visible={visible} workspacePath={current?.path ?? null} />
        </div>
        <StatusBar visible={visible} previewVisible={preview.visible} chip={null} repo={<RepoChip workspacePath={current?.path ?? null} />} />
        {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
        {lanesOpen && <AgentLanesDialog workspace={current} onClose={() => setLanesOpen(false)} />}
        {github && <GitHubDialog view={github} workspace={current} onClose={() => setGithub(null)} />}
        {wizard && <NewWorkspaceWizard mode={wizard.mode} workspace={wizard.workspace} onClose={() => setWizard(null)} />}
        {paletteOpen && <CommandPalette commands={commands} onClose={() => setPaletteOpen(false)} />}
      </OverlayHost>
    </div>
  );
}
