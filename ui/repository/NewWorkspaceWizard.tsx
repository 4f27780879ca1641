// The new-workspace wizard: a folder (optionally published as a new GitHub
// repository), a terminal layout, and optionally an agent or a mission in the
// first terminal. In mode "session" only the last step, on the open workspace.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { fs, openUrl } from "../host/services";
import { dispatchCommand, emitWorkspaceLayout, openWorkspace, spawnTerminal, type SpawnSpec, type WorkspaceLayout } from "../shell/events";
import { Modal } from "../shell/Modal";
import { launchPreset, loadPresets, removePreset, savePreset, type LaunchPreset } from "../shell/presets";
import { openStoreFile } from "../shell/storeFiles";
import {
  createDirectory,
  joinPath,
  listRecents,
  loadActiveWorkspacePath,
  pickWorkspaceFolder,
  type RecentWorkspace,
  type WorkspaceRef,
} from "../shell/workspace";
import { agentSpawnSpec, missionSpawnSpec } from "../team/spawnSpecs";
import {
  AGENT_ROLES,
  AGENT_ROLE_LABELS,
  agentRoleLabel,
  agentRoleStyle,
  agents as teamAgents,
  missions as teamMissions,
  missionStatus,
  type Mission,
  type TeamAgent,
} from "../team/teamData";
import { createRepo, ghAuthStatus, type CreateRepoRequest, type GhAuthStatus, type GitResult } from "./gh";
import { pathKey } from "./worktrees";
import "./lanes.css";
import "./wizard.css";

export type WizardMode = "new" | "session";
export type WizardStep = "start" | "layout" | "agents";

export const TERMINAL_COUNT_CHOICES = [1, 2, 4, 6, 8, 10, 12] as const;
export const GITHUB_HOST = "github.com";
const RECENTS_SHOWN = 6;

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

// The terminal panel saves the open workspace's tabs on every change, so the
// store file tells how many a layout for it would close.
const TERMINAL_TABS_FILE = "vantrel-terminal-tabs.json";
export async function openTerminalCount(path: string): Promise<number> {
  try {
    const byWorkspace = await (await openStoreFile(TERMINAL_TABS_FILE)).get("byWorkspace");
    if (byWorkspace === null || typeof byWorkspace !== "object" || Array.isArray(byWorkspace)) return 0;
    const entry = (byWorkspace as Record<string, unknown>)[path];
    const tabs = entry !== null && typeof entry === "object" ? (entry as { tabs?: unknown }).tabs : null;
    return Array.isArray(tabs) ? tabs.length : 0;
  } catch {
    return 0;
  }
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
  openTerminalCount: (path: string) => Promise<number>;
  spawn: (spec: SpawnSpec) => void;
  emitLayout: (path: string, layout: WorkspaceLayout) => void;
  openWorkspace: (path: string) => void;
  newTerminal: () => void;
  randomId: () => string;
}

const orEmpty = <T,>(p: () => Promise<T[]>) => p().catch(() => [] as T[]);

const hostDeps: WizardDeps = {
  listAgents: () => teamAgents.list(),
  listMissions: () => teamMissions.list(),
  listRecents,
  loadPresets,
  savePreset,
  removePreset,
  pickFolder: pickWorkspaceFolder,
  pathExists: (p) => fs.exists(p),
  createDirectory,
  ghAuthStatus: (folder) => ghAuthStatus(folder),
  createRepo: (req) => createRepo(req),
  createAgent: (n, r, p) => teamAgents.create(n, r, p),
  createMission: (t, d) => teamMissions.create(t, d),
  openUrl: (url) => void openUrl(url).catch(() => {}),
  activeWorkspacePath: () => loadActiveWorkspacePath().catch(() => null),
  openTerminalCount,
  spawn: spawnTerminal,
  emitLayout: emitWorkspaceLayout,
  openWorkspace,
  newTerminal: () => dispatchCommand("terminal.new"),
  randomId: () => crypto.randomUUID(),
};

interface Loaded {
  agents: TeamAgent[];
  missions: Mission[];
  recents: RecentWorkspace[];
}

interface Confirm {
  count: number;
  name: string;
  proceed: () => void;
}

export function NewWorkspaceWizard({
  mode,
  workspace,
  onClose,
  deps = hostDeps,
}: {
  mode: WizardMode;
  workspace: WorkspaceRef | null;
  onClose: () => void;
  deps?: WizardDeps;
}) {
  const [step, setStep] = useState<WizardStep>(mode === "session" ? "agents" : "start");
  const [folder, setFolder] = useState<WorkspaceRef | null>(mode === "session" ? workspace : null);
  const [terminals, setTerminals] = useState(1);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [presets, setPresets] = useState<LaunchPreset[]>([]);
  const [repoUrl, setRepoUrl] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    void Promise.all([orEmpty(deps.listAgents), orEmpty(deps.listMissions), orEmpty(deps.listRecents), orEmpty(deps.loadPresets)]).then(
      ([agents, missions, recents, stored]) => {
        if (!alive.current) return;
        setLoaded({ agents, missions, recents });
        setPresets(stored);
      },
    );
    return () => {
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A layout for the open workspace replaces its tabs, ending every session in them.
  const guardReplace = async (path: string, name: string, proceed: () => void) => {
    const active = await deps.activeWorkspacePath();
    const count = active !== null && pathKey(active) === pathKey(path) ? await deps.openTerminalCount(path) : 0;
    if (!alive.current) return;
    if (count > 0) setConfirm({ count, name, proceed });
    else proceed();
  };

  const finish = (spec: SpawnSpec | null) => {
    if (mode === "session") {
      if (folder && spec) deps.spawn(spec);
      else deps.newTerminal();
      onClose();
      return;
    }
    if (!folder) return;
    const target = folder;
    void guardReplace(target.path, target.name, () => {
      deps.emitLayout(target.path, { terminals, spawn: spec });
      deps.openWorkspace(target.path);
      onClose();
    });
  };

  const launch = (preset: LaunchPreset) => {
    const agents = loaded?.agents ?? [];
    void guardReplace(preset.path, preset.name, () => {
      launchPreset(preset, agents, agentSpawnSpec);
      onClose();
    });
  };

  const chooseFolder = (ref: WorkspaceRef) => {
    setFolder(ref);
  };

  return (
    <Modal
      label={mode === "session" ? "Add an agent" : "New workspace"}
      onClose={onClose}
      width={620}
      panelStyle={{ width: "min(620px, 94vw)", maxHeight: "82vh" }}
      backdropStyle={{ paddingTop: "8vh" }}
    >
      <div className="vt-dialog-header">
        {mode === "new" ? <WizardStepper step={step} folderChosen={folder !== null} /> : <h2>Add an agent</h2>}
        <button type="button" className="vt-icon-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {confirm ? (
        <ReplaceQuestion confirm={confirm} onCancel={() => setConfirm(null)} />
      ) : step === "start" ? (
        repoUrl ? (
          <RepoCreatedCard url={repoUrl} onOpen={() => deps.openUrl(repoUrl)} onContinue={() => setStep("layout")} />
        ) : (
          <WizardStartStep
            deps={deps}
            recents={loaded?.recents ?? []}
            folder={folder}
            onFolder={chooseFolder}
            onRepoCreated={setRepoUrl}
            onStep={setStep}
            onCancel={onClose}
          />
        )
      ) : step === "layout" ? (
        <WizardLayoutStep
          deps={deps}
          folder={folder}
          onFolder={chooseFolder}
          terminals={terminals}
          onTerminals={setTerminals}
          recents={loaded?.recents ?? []}
          agents={loaded?.agents ?? []}
          presets={presets}
          onPresets={setPresets}
          onLaunch={launch}
          onBack={() => setStep("start")}
          onOpenWithoutAi={() => finish(null)}
          onNext={() => setStep("agents")}
        />
      ) : (
        <WizardAgentsStep
          deps={deps}
          mode={mode}
          loaded={loaded}
          onBack={() => setStep("layout")}
          onFinish={finish}
          folder={folder}
        />
      )}
    </Modal>
  );
}

function ReplaceQuestion({ confirm, onCancel }: { confirm: Confirm; onCancel: () => void }) {
  const n = confirm.count;
  return (
    <>
      <div className="vt-dialog-body vt-wizard-body" role="alertdialog" aria-label="Replace open terminals?">
        <h3 className="vt-wizard-heading">Replace open terminals?</h3>
        <p className="vt-muted">
          {confirm.name} already has {n} terminal{n === 1 ? "" : "s"} open. Starting this layout closes {n === 1 ? "it" : `all ${n}`} and ends
          {n === 1 ? " its session" : " their sessions"}, agents included.
        </p>
      </div>
      <div className="vt-dialog-footer">
        <span />
        <div className="vt-wizard-actions">
          <button type="button" className="vt-button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="vt-button vt-button-primary" onClick={confirm.proceed}>
            Replace
          </button>
        </div>
      </div>
    </>
  );
}

const STEPS: { id: WizardStep; label: string }[] = [
  { id: "start", label: "Start" },
  { id: "layout", label: "Layout" },
  { id: "agents", label: "Agents" },
];

export function WizardStepper({ step, folderChosen }: { step: WizardStep; folderChosen: boolean }) {
  const current = STEPS.findIndex((s) => s.id === step);
  return (
    <ol className="vt-wizard-stepper" aria-label="Steps">
      {STEPS.map((s, i) => {
        const passed = i < current && (s.id !== "start" || folderChosen);
        return (
          <li key={s.id} className={i === current ? "vt-wizard-step-current" : passed ? "vt-wizard-step-passed" : undefined} data-step={s.id}>
            {i > 0 && <span className="vt-wizard-rule" aria-hidden="true" />}
            <span className="vt-wizard-step-number">{passed ? "✓" : i + 1}</span>
            <span>{s.label}</span>
          </li>
        );
      })}
    </ol>
  );
}

export function WizardField({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="vt-wizard-field">
      <div className="vt-wizard-field-head">
        <span className="vt-wizard-field-label">{label}</span>
        {hint !== undefined && <span className="vt-wizard-field-hint">{hint}</span>}
      </div>
      {children}
    </div>
  );
}

function RecentGrid({
  recents,
  highlight,
  onPick,
}: {
  recents: RecentWorkspace[];
  highlight?: string | null;
  onPick: (r: RecentWorkspace) => void;
}) {
  return (
    <div className="vt-wizard-recents">
      {recents.slice(0, RECENTS_SHOWN).map((r) => (
        <button
          key={r.path}
          type="button"
          className={`vt-wizard-recent${highlight === r.path ? " vt-wizard-recent-on" : ""}`}
          title={r.path}
          onClick={() => onPick(r)}
        >
          <span className="vt-wizard-recent-name">{r.name}</span>
          <span className="vt-wizard-recent-path">{r.path}</span>
        </button>
      ))}
    </div>
  );
}

export function WizardStartStep({
  deps,
  recents,
  folder,
  onFolder,
  onRepoCreated,
  onStep,
  onCancel,
}: {
  deps: WizardDeps;
  recents: RecentWorkspace[];
  folder: WorkspaceRef | null;
  onFolder: (ref: WorkspaceRef) => void;
  onRepoCreated: (url: string) => void;
  onStep: (step: WizardStep) => void;
  onCancel: () => void;
}) {
  const [view, setView] = useState<"choose" | "create">("choose");
  const [parent, setParent] = useState<WorkspaceRef | null>(null);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [withRepo, setWithRepo] = useState(false);
  const [visibility, setVisibility] = useState<"private" | "public">("private");
  const [auth, setAuth] = useState<GhAuthStatus | null>(null);
  const authAsked = useRef(false);
  const busyRef = useRef(false);

  const openExisting = async () => {
    setError(null);
    const picked = await deps.pickFolder();
    if (!picked) return;
    onFolder(picked);
    onStep("layout");
  };

  const toggleRepo = (on: boolean) => {
    setWithRepo(on);
    if (on && !authAsked.current) {
      authAsked.current = true;
      void deps.ghAuthStatus(parent?.path ?? "").then(setAuth, () => setAuth({ installed: false, loggedIn: false, account: null }));
    }
  };

  const create = async () => {
    const trimmed = name.trim();
    if (!parent || trimmed === "" || busyRef.current) return;
    const problem = folderNameProblem(trimmed);
    if (problem) {
      setError(problem);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError(null);
    const path = joinPath(parent.path, trimmed);
    try {
      let exists: boolean;
      try {
        exists = await deps.pathExists(path);
      } catch {
        setError(`Couldn't create ${path} — check the location is writable.`);
        return;
      }
      // Taking an existing folder would publish whatever it holds.
      if (exists) {
        setError(`${path} already exists — choose another name, or open it with “Open existing folder…”.`);
        return;
      }
      try {
        await deps.createDirectory(path);
      } catch {
        setError(`Couldn't create ${path} — check the location is writable.`);
        return;
      }
      const ref = { path, name: trimmed };
      onFolder(ref);
      if (!withRepo) {
        onStep("layout");
        return;
      }
      const r = await deps.createRepo({ name: trimmed, visibility, cwd: path });
      if (r.ok) onRepoCreated(r.url);
      else setError(r.error);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  if (view === "choose") {
    return (
      <>
        <div className="vt-dialog-body vt-wizard-body">
          <p className="vt-muted">Open an existing folder, or create a new one, as your workspace.</p>
          <div className="vt-wizard-actions">
            <button type="button" className="vt-button vt-button-primary" onClick={() => void openExisting()}>
              Open existing folder…
            </button>
            <button
              type="button"
              className="vt-button"
              onClick={() => {
                setError(null);
                setView("create");
              }}
            >
              Create new folder…
            </button>
          </div>
          {error && <p className="vt-wizard-error">{error}</p>}
          {recents.length > 0 && (
            <>
              <h3 className="vt-wizard-subheading">Recent</h3>
              <RecentGrid
                recents={recents}
                onPick={(r) => {
                  onFolder({ path: r.path, name: r.name });
                  onStep("layout");
                }}
              />
            </>
          )}
        </div>
        <div className="vt-dialog-footer">
          <span />
          <button type="button" className="vt-button" onClick={onCancel}>
            Cancel
          </button>
        </div>
      </>
    );
  }

  const nameBlank = name.trim() === "";
  return (
    <>
      <div className="vt-dialog-body vt-wizard-body">
        <WizardField label="Location" hint="The new folder is created inside this directory.">
          <button
            type="button"
            className="vt-button vt-wizard-path"
            title={parent?.path}
            onClick={() =>
              void deps.pickFolder().then((p) => {
                if (p) setParent(p);
              })
            }
          >
            {parent ? parent.path : "Choose parent location…"}
          </button>
        </WizardField>
        <WizardField label="Folder name">
          <input
            type="text"
            className="vt-wizard-input"
            aria-label="Folder name"
            autoFocus
            placeholder="my-project"
            spellCheck={false}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void create();
              }
            }}
          />
        </WizardField>
        <RepoOption
          on={withRepo}
          onToggle={toggleRepo}
          name={name}
          visibility={visibility}
          onVisibility={setVisibility}
          auth={auth}
        />
        {error && <p className="vt-wizard-error">{error}</p>}
      </div>
      <div className="vt-dialog-footer">
        <button type="button" className="vt-button" onClick={() => setView("choose")}>
          ‹ Back
        </button>
        <div className="vt-wizard-actions">
          {error && folder && (
            <button
              type="button"
              className="vt-button"
              onClick={() => {
                setError(null);
                onStep("layout");
              }}
            >
              Continue to layout →
            </button>
          )}
          <button
            type="button"
            className="vt-button vt-button-primary"
            disabled={!parent || nameBlank || busy}
            onClick={() => void create()}
          >
            {busy ? "Creating…" : withRepo ? "Create repo & continue" : "Create & continue"}
          </button>
        </div>
      </div>
    </>
  );
}

export function RepoOption({
  on,
  onToggle,
  name,
  visibility,
  onVisibility,
  auth,
}: {
  on: boolean;
  onToggle: (on: boolean) => void;
  name: string;
  visibility: "private" | "public";
  onVisibility: (v: "private" | "public") => void;
  auth: GhAuthStatus | null;
}) {
  const preview = repoPathPreview(auth?.account ?? null, name);
  return (
    <div className="vt-wizard-repo">
      <label className="vt-wizard-check">
        <input type="checkbox" checked={on} onChange={(e) => onToggle(e.target.checked)} />
        Create a GitHub repository
      </label>
      {on && (
        <div className="vt-wizard-repo-detail">
          <div className="vt-wizard-mono" title={preview}>
            {preview}
          </div>
          <div className="vt-segmented" role="group" aria-label="Visibility">
            {(["private", "public"] as const).map((v) => (
              <button
                key={v}
                type="button"
                className={`vt-seg${visibility === v ? " vt-seg-on" : ""}`}
                aria-pressed={visibility === v}
                onClick={() => onVisibility(v)}
              >
                {v === "private" ? "Private" : "Public"}
              </button>
            ))}
          </div>
          {auth === null ? (
            <p className="vt-muted">Checking GitHub sign-in…</p>
          ) : auth.loggedIn && auth.account ? (
            <p className="vt-wizard-ok">✓ Signed in as {auth.account}</p>
          ) : (
            <p className="vt-muted">Not signed in to GitHub — the folder is still created; sign in later from the GitHub panel to publish it.</p>
          )}
        </div>
      )}
    </div>
  );
}

export function RepoCreatedCard({ url, onOpen, onContinue }: { url: string; onOpen: () => void; onContinue: () => void }) {
  return (
    <>
      <div className="vt-dialog-body vt-wizard-body vt-wizard-created">
        <span className="vt-wizard-created-mark" aria-hidden="true">
          ✓
        </span>
        <h3 className="vt-wizard-heading">Repository created</h3>
        <p className="vt-muted">Your new GitHub repo is ready.</p>
        <button type="button" className="vt-button vt-wizard-mono" title="Open on GitHub" onClick={onOpen}>
          {url.replace(/^https?:\/\//, "")} ↗
        </button>
      </div>
      <div className="vt-dialog-footer">
        <span />
        <button type="button" className="vt-button vt-button-primary" onClick={onContinue}>
          Continue to layout →
        </button>
      </div>
    </>
  );
}

export function WizardLayoutStep({
  deps,
  folder,
  onFolder,
  terminals,
  onTerminals,
  recents,
  agents,
  presets,
  onPresets,
  onLaunch,
  onBack,
  onOpenWithoutAi,
  onNext,
}: {
  deps: WizardDeps;
  folder: WorkspaceRef | null;
  onFolder: (ref: WorkspaceRef) => void;
  terminals: number;
  onTerminals: (n: number) => void;
  recents: RecentWorkspace[];
  agents: TeamAgent[];
  presets: LaunchPreset[];
  onPresets: (list: LaunchPreset[]) => void;
  onLaunch: (p: LaunchPreset) => void;
  onBack: () => void;
  onOpenWithoutAi: () => void;
  onNext: () => void;
}) {
  return (
    <>
      <div className="vt-dialog-body vt-wizard-body">
        <h3 className="vt-wizard-heading">Set up your workspace</h3>
        <p className="vt-muted">Pick a folder to work in and choose how many terminals you want.</p>
        <WizardField label="Working folder" hint="Where your terminals will start">
          <button
            type="button"
            className="vt-button vt-wizard-path"
            onClick={() =>
              void deps.pickFolder().then((p) => {
                if (p) onFolder(p);
              })
            }
          >
            <span aria-hidden="true">▸</span>
            <span className="vt-wizard-path-text">{folder ? folder.path : "Choose a folder…"}</span>
            <span className="vt-wizard-browse">Browse</span>
          </button>
        </WizardField>
        <WizardField
          label={
            <>
              How many terminals? <span className="vt-wizard-badge">{terminalBadge(terminals)}</span>
            </>
          }
          hint="Tap a tile to choose a layout"
        >
          <div className="vt-wizard-tiles">
            {TERMINAL_COUNT_CHOICES.map((n) => (
              <button
                key={n}
                type="button"
                className={`vt-wizard-tile${n === terminals ? " vt-wizard-tile-on" : ""}`}
                aria-pressed={n === terminals}
                aria-label={`${n} terminal${n === 1 ? "" : "s"}`}
                onClick={() => onTerminals(n)}
              >
                <span className="vt-wizard-tile-grid" style={{ gridTemplateColumns: `repeat(${terminalGrid(n).columns}, 1fr)` }}>
                  {Array.from({ length: n }, (_, i) => (
                    <span key={i} />
                  ))}
                </span>
                <span>{n}</span>
              </button>
            ))}
          </div>
        </WizardField>
        {recents.length > 0 && (
          <WizardField label="Recent" hint="Last opened workspaces">
            <RecentGrid recents={recents} highlight={folder?.path ?? null} onPick={(r) => onFolder({ path: r.path, name: r.name })} />
          </WizardField>
        )}
        <PresetBar deps={deps} folder={folder} terminals={terminals} agents={agents} presets={presets} onPresets={onPresets} onLaunch={onLaunch} />
      </div>
      <div className="vt-dialog-footer">
        <button type="button" className="vt-button" onClick={onBack}>
          ‹ Back
        </button>
        <div className="vt-wizard-actions">
          <button type="button" className="vt-button" disabled={!folder} onClick={onOpenWithoutAi}>
            Open without AI
          </button>
          <button type="button" className="vt-button vt-button-primary" disabled={!folder} onClick={onNext}>
            Next: Add AI agents ›
          </button>
        </div>
      </div>
    </>
  );
}

export function PresetBar({
  deps,
  folder,
  terminals,
  agents,
  presets,
  onPresets,
  onLaunch,
}: {
  deps: WizardDeps;
  folder: WorkspaceRef | null;
  terminals: number;
  agents: TeamAgent[];
  presets: LaunchPreset[];
  onPresets: (list: LaunchPreset[]) => void;
  onLaunch: (p: LaunchPreset) => void;
}) {
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState("");
  const [agentId, setAgentId] = useState("");

  const save = async () => {
    if (!folder || name.trim() === "") return;
    const list = await deps.savePreset({
      id: deps.randomId(),
      name: name.trim(),
      path: folder.path,
      terminals,
      agentId: agentId === "" ? null : agentId,
    });
    onPresets(list);
    setName("");
    setAgentId("");
    setFormOpen(false);
  };

  return (
    <WizardField label="Presets" hint="One-click launch">
      <div className="vt-wizard-presets">
        {presets.map((p) => {
          const agent = p.agentId === null ? undefined : agents.find((a) => a.id === p.agentId);
          const title = `${p.path} · ${p.terminals} terminal${p.terminals === 1 ? "" : "s"}${agent ? ` · ${agent.name}` : ""}`;
          return (
            <span key={p.id} className="vt-wizard-chip">
              <button type="button" className="vt-wizard-chip-main" title={title} onClick={() => onLaunch(p)}>
                <span className="vt-wizard-chip-count">{p.terminals}×</span>
                <span>{p.name}</span>
                {agent && <span className="vt-muted">· {agent.name}</span>}
              </button>
              <button
                type="button"
                className="vt-wizard-chip-delete"
                aria-label={`Delete preset ${p.name}`}
                title="Delete preset"
                onClick={() => void deps.removePreset(p.id).then(onPresets)}
              >
                ×
              </button>
            </span>
          );
        })}
        <button type="button" className="vt-button" disabled={!folder && !formOpen} onClick={() => setFormOpen((o) => !o)}>
          + New
        </button>
      </div>
      {formOpen && (
        <div className="vt-wizard-preset-form">
          <input
            type="text"
            className="vt-wizard-input"
            aria-label="Preset name"
            placeholder="Preset name"
            autoFocus
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void save();
              }
            }}
          />
          <select aria-label="Preset agent" value={agentId} onChange={(e) => setAgentId(e.target.value)}>
            <option value="">No agent</option>
            {agents.map((a) => (
              <option key={a.id} value={a.id}>
                {a.name}
              </option>
            ))}
          </select>
          <button type="button" className="vt-button" disabled={name.trim() === "" || !folder} onClick={() => void save()}>
            Save
          </button>
        </div>
      )}
      {!folder && <p className="vt-muted vt-wizard-small">Choose a folder above to save it as a preset.</p>}
    </WizardField>
  );
}

function WizardAgentsStep({
  deps,
  mode,
  loaded,
  folder,
  onBack,
  onFinish,
}: {
  deps: WizardDeps;
  mode: WizardMode;
  loaded: Loaded | null;
  folder: WorkspaceRef | null;
  onBack: () => void;
  onFinish: (spec: SpawnSpec | null) => void;
}) {
  const [view, setView] = useState<"browse" | "create-agent" | "create-mission">("browse");
  const [filter, setFilter] = useState("");
  const [agentName, setAgentName] = useState("");
  const [role, setRole] = useState("custom");
  const [prompt, setPrompt] = useState("");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);

  const chooseAgent = (a: TeamAgent) => {
    if (folder) onFinish(agentSpawnSpec(a, folder.path));
  };
  const chooseMission = (m: Mission) => {
    if (folder) onFinish(missionSpawnSpec(m, folder.path));
  };

  const run = async <T,>(work: () => Promise<T | null>, failure: string, done: (v: T) => void) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    let value: T | null = null;
    try {
      value = await work();
    } catch {
      value = null;
    }
    busyRef.current = false;
    setBusy(false);
    if (value === null) setError(failure);
    else done(value);
  };

  const footer = (extra?: ReactNode) => (
    <div className="vt-dialog-footer">
      {view !== "browse" ? (
        <button type="button" className="vt-button" onClick={() => setView("browse")}>
          ‹ Back
        </button>
      ) : mode === "new" ? (
        <button type="button" className="vt-button" onClick={onBack}>
          ‹ Back
        </button>
      ) : (
        <span />
      )}
      <div className="vt-wizard-actions">
        {view === "browse" && (
          <button type="button" className="vt-button" onClick={() => onFinish(null)}>
            Open without AI
          </button>
        )}
        {extra}
      </div>
    </div>
  );

  if (view === "create-agent") {
    return (
      <>
        <div className="vt-dialog-body vt-wizard-body">
          <WizardField label="Name">
            <input
              type="text"
              className="vt-wizard-input"
              aria-label="Name"
              autoFocus
              placeholder="e.g. Refactor Reviewer"
              value={agentName}
              onChange={(e) => setAgentName(e.target.value)}
            />
          </WizardField>
          <WizardField label="Role">
            <select aria-label="Role" value={role} onChange={(e) => setRole(e.target.value)}>
              {AGENT_ROLES.map((r) => (
                <option key={r} value={r}>
                  {AGENT_ROLE_LABELS[r]}
                </option>
              ))}
            </select>
          </WizardField>
          <WizardField label="System prompt" hint="Optional — a sensible default is used if blank.">
            <textarea
              className="vt-wizard-input vt-wizard-textarea"
              aria-label="System prompt"
              placeholder="You are a meticulous reviewer who…"
              rows={5}
              value={prompt}
              onChange={(e) => setPrompt(e.target.value)}
            />
          </WizardField>
          {error && <p className="vt-wizard-error">{error}</p>}
        </div>
        {footer(
          <button
            type="button"
            className="vt-button vt-button-primary"
            disabled={agentName.trim() === "" || busy}
            onClick={() =>
              void run(
                () => deps.createAgent(agentName.trim(), role, prompt),
                "Couldn't create the agent — a name may already be in use, or you're not signed in.",
                chooseAgent,
              )
            }
          >
            {busy ? "Creating…" : "Create & start"}
          </button>,
        )}
      </>
    );
  }

  if (view === "create-mission") {
    return (
      <>
        <div className="vt-dialog-body vt-wizard-body">
          <WizardField label="Title">
            <input
              type="text"
              className="vt-wizard-input"
              aria-label="Title"
              autoFocus
              placeholder="e.g. Add CSV export to the dashboard"
              value={title}
              onChange={(e) => setTitle(e.target.value)}
            />
          </WizardField>
          <WizardField label="Description" hint="Optional — becomes the session's opening prompt.">
            <textarea
              className="vt-wizard-input vt-wizard-textarea"
              aria-label="Description"
              placeholder="Context, acceptance criteria, links…"
              rows={5}
              value={description}
              onChange={(e) => setDescription(e.target.value)}
            />
          </WizardField>
          {error && <p className="vt-wizard-error">{error}</p>}
        </div>
        {footer(
          <button
            type="button"
            className="vt-button vt-button-primary"
            disabled={title.trim() === "" || busy}
            onClick={() =>
              void run(() => deps.createMission(title.trim(), description), "Couldn't create the mission. Please try again.", chooseMission)
            }
          >
            {busy ? "Creating…" : "Create & start"}
          </button>,
        )}
      </>
    );
  }

  if (!loaded) {
    return (
      <>
        <div className="vt-dialog-body vt-wizard-body">
          <p className="vt-muted">Loading your team…</p>
        </div>
        {footer()}
      </>
    );
  }

  const shown = filterTeam(loaded.agents, loaded.missions, filter);
  const filtering = filter.trim() !== "";
  return (
    <>
      <div className="vt-dialog-body vt-wizard-body">
        <input
          type="text"
          className="vt-wizard-input"
          aria-label="Filter"
          placeholder="Filter agents + missions…"
          spellCheck={false}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <section className="vt-wizard-section" aria-label="Agents">
          <h3 className="vt-wizard-subheading">
            Agents <span className="vt-muted">{shown.agents.length}</span>
          </h3>
          {shown.agents.length === 0 ? (
            <p className="vt-muted vt-wizard-small">{emptyListText("agents", filtering)}</p>
          ) : (
            shown.agents.map((a) => (
              <button key={a.id} type="button" className="vt-wizard-row" title={a.system_prompt || a.role} onClick={() => chooseAgent(a)}>
                <span className="vt-wizard-row-name">{a.name}</span>
                <span className="vt-wizard-pill" style={agentRoleStyle(a.role)}>
                  {agentRoleLabel(a.role)}
                </span>
              </button>
            ))
          )}
          <button
            type="button"
            className="vt-wizard-new"
            onClick={() => {
              setError(null);
              setView("create-agent");
            }}
          >
            + New agent
          </button>
        </section>
        <section className="vt-wizard-section" aria-label="Missions">
          <h3 className="vt-wizard-subheading">
            Missions <span className="vt-muted">{shown.missions.length}</span>
          </h3>
          {shown.missions.length === 0 ? (
            <p className="vt-muted vt-wizard-small">{emptyListText("missions", filtering)}</p>
          ) : (
            shown.missions.map((m) => {
              const s = missionStatus(m.status);
              return (
                <button key={m.id} type="button" className="vt-wizard-row" title={m.description || m.title} onClick={() => chooseMission(m)}>
                  <span className="vt-wizard-row-name">{m.title}</span>
                  <span className="vt-wizard-pill" style={{ color: s.tone.color, background: s.tone.background }}>
                    {s.label}
                  </span>
                </button>
              );
            })
          )}
          <button
            type="button"
            className="vt-wizard-new"
            onClick={() => {
              setError(null);
              setView("create-mission");
            }}
          >
            + New mission
          </button>
        </section>
      </div>
      {footer()}
    </>
  );
}
