// The wizard's plain rules and the seam to the host, shared by its steps.
import type { SpawnSpec, WorkspaceLayout } from "../shell/events";
import type { LaunchPreset } from "../shell/presets";
import type { RecentWorkspace, WorkspaceRef } from "../shell/workspace";
import type { Mission, TeamAgent } from "../team/teamData";
import type { CreateRepoRequest, GhAuthStatus, GitResult } from "./gh";

export type WizardMode = "new" | "session";
export type WizardStep = "start" | "layout" | "agents";

export const TERMINAL_COUNT_CHOICES = [1, 2, 4, 6, 8, 10, 12] as const;
export const GITHUB_HOST = "github.com";

// The grid the terminal panel lays n terminals out in.
export function terminalGrid(n: number): { columns: number; rows: number } {
  const columns = Math.min(3, Math.max(1, Math.ceil(Math.sqrt(n))));
  return { columns, rows: Math.ceil(n / columns) };
}

export function terminalBadge(n: number): string {
  const { columns, rows } = terminalGrid(n);
  return `${n} terminal${n === 1 ? "" : "s"} · ${columns}×${rows}`;
}

export function repoPathPreview(account: string | null, folderName: string): string {
  const a = account?.trim() || "your-account";
  const n = folderName.trim() || "repo-name";
  return `${GITHUB_HOST}/${a}/${n}`;
}

export function filterTeam(agents: readonly TeamAgent[], missions: readonly Mission[], filter: string) {
  const f = filter.trim().toLowerCase();
  if (f === "") return { agents: [...agents], missions: [...missions] };
  return {
    agents: agents.filter((a) => a.name.toLowerCase().includes(f)),
    missions: missions.filter((m) => m.title.toLowerCase().includes(f)),
  };
}

export function emptyListText(kind: "agents" | "missions", filtering: boolean): string {
  return `No ${kind}${filtering ? " match" : " yet"}.`;
}

// A name that would leave the chosen location, or name it itself.
export function folderNameProblem(name: string): string | null {
  const segments = name.trim().split(/[/\\]+/);
  if (segments.some((s) => s === "." || s === "..")) {
    return "A folder name can't be “.” or “..”, or contain “..” — pick a name inside the chosen location.";
  }
  return null;
}

export interface WizardDeps {
  listAgents: () => Promise<TeamAgent[]>;
  listMissions: () => Promise<Mission[]>;
  listRecents: () => Promise<RecentWorkspace[]>;
  loadPresets: () => Promise<LaunchPreset[]>;
  savePreset: (p: LaunchPreset) => Promise<LaunchPreset[]>;
  removePreset: (id: string) => Promise<LaunchPreset[]>;
  pickFolder: () => Promise<WorkspaceRef | null>;
  pathExists: (path: string) => Promise<boolean>;
  createDirectory: (path: string) => Promise<void>;
  ghAuthStatus: (folder: string) => Promise<GhAuthStatus>;
  createRepo: (req: CreateRepoRequest) => Promise<GitResult<{ url: string }>>;
  createAgent: (name: string, role: string, systemPrompt: string) => Promise<TeamAgent | null>;
  createMission: (title: string, description: string) => Promise<Mission | null>;
  openUrl: (url: string) => void;
  activeWorkspacePath: () => Promise<string | null>;
  // The tabs the terminal panel holds for the path: a layout replaces them.
  openTerminalCount: (path: string) => Promise<number>;
  // The unsaved-changes question; true when nothing is lost or the user discards.
  confirmUnsaved: () => Promise<boolean>;
  spawn: (spec: SpawnSpec) => void;
  emitLayout: (path: string, layout: WorkspaceLayout) => void;
  // `asked`: the unsaved-changes question was asked for this open.
  openWorkspace: (path: string, asked: boolean) => void;
  newTerminal: () => void;
  randomId: () => string;
}

export interface Loaded {
  agents: TeamAgent[];
  missions: Mission[];
  recents: RecentWorkspace[];
}
