// The new-workspace wizard: a folder (optionally published as a new GitHub
// repository), a terminal layout, and optionally an agent or a mission in the
// first terminal. In mode "session" only the last step, on the open workspace.
import { useEffect, useRef, useState } from "react";
import { fs, openUrl } from "../host/services";
import { dispatchCommand, emitWorkspaceLayout, openWorkspace, spawnTerminal, type SpawnSpec, type WorkspaceLayout } from "../shell/events";
import { Modal } from "../shell/Modal";
import { openTerminalsOf, openWorkspaceAnswered } from "../shell/openQuestions";
import { loadPresets, presetLayout, removePreset, savePreset, type LaunchPreset } from "../shell/presets";
import { confirmDiscardUnsaved } from "../shell/unsavedGuard";
import { basename, createDirectory, listRecents, loadActiveWorkspacePath, pickWorkspaceFolder, type RecentWorkspace, type WorkspaceRef } from "../shell/workspace";
import { agentSpawnSpec } from "../team/spawnSpecs";
import { agents as teamAgents, missions as teamMissions, type TeamAgent } from "../team/teamData";
import { createRepo, ghAuthStatus } from "./gh";
import { WizardAgentsStep } from "./WizardAgentsStep";
import { RecentGrid, WizardActions, WizardBackButton, WizardBody, WizardField, WizardFooter, WizardWhy } from "./WizardFrame";
import { terminalBadge, terminalGrid, TERMINAL_COUNT_CHOICES, type Loaded, type WizardDeps, type WizardMode, type WizardStep } from "./wizardModel";
import { WizardStartStep } from "./WizardStartStep";
import "./lanes.css";
import "./wizard.css";

export {
  emptyListText,
  filterTeam,
  folderNameProblem,
  GITHUB_HOST,
  repoPathPreview,
  terminalBadge,
  terminalGrid,
  TERMINAL_COUNT_CHOICES,
  type WizardDeps,
  type WizardMode,
  type WizardStep,
} from "./wizardModel";
export { WizardField } from "./WizardFrame";
export { RepoOption, WizardStartStep } from "./WizardStartStep";

const NO_FOLDER_REASON = "Choose a working folder first.";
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
  openTerminalCount: async (path) => openTerminalsOf(path),
  confirmUnsaved: () => confirmDiscardUnsaved(),
  spawn: spawnTerminal,
  emitLayout: emitWorkspaceLayout,
  openWorkspace: (path, asked) => (asked ? openWorkspaceAnswered(path) : openWorkspace(path)),
  newTerminal: () => dispatchCommand("terminal.new"),
  randomId: () => crypto.randomUUID(),
};

interface Confirm {
  count: number;
  name: string;
  answer: (replace: boolean) => void;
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

  // Every question comes before anything changes, and a Cancel changes
  // nothing: first the target's own terminals (a layout replaces them,
  // ending their sessions, whichever workspace is open), then the unsaved
  // files the editor would drop in switching. Only then the layout and the open.
  const asking = useRef(false);
  const askReplace = (count: number, name: string) =>
    new Promise<boolean>((resolve) =>
      setConfirm({
        count,
        name,
        answer: (replace) => {
          setConfirm(null);
          resolve(replace);
        },
      }),
    );
  const launchAfterQuestions = async (path: string, name: string, layout: WorkspaceLayout) => {
    if (asking.current) return;
    asking.current = true;
    try {
      const count = await deps.openTerminalCount(path).catch(() => 0);
      if (!alive.current) return;
      if (count > 0 && !(await askReplace(count, name))) return;
      const active = await deps.activeWorkspacePath();
      if (!alive.current) return;
      // The editor compares paths as written; only a switch drops its files.
      const switching = active !== path;
      if (switching && !(await deps.confirmUnsaved())) return;
      if (!alive.current) return;
      deps.emitLayout(path, layout);
      deps.openWorkspace(path, switching);
      onClose();
    } finally {
      asking.current = false;
    }
  };

  const finish = (spec: SpawnSpec | null) => {
    if (mode === "session") {
      if (folder && spec) deps.spawn(spec);
      else deps.newTerminal();
      onClose();
      return;
    }
    if (!folder) return;
    void launchAfterQuestions(folder.path, folder.name, { terminals, spawn: spec });
  };

  const launch = (preset: LaunchPreset) => {
    // The question names the workspace whose terminals it replaces, not the preset.
    void launchAfterQuestions(preset.path, basename(preset.path), presetLayout(preset, loaded?.agents ?? [], agentSpawnSpec));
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
        <ReplaceQuestion confirm={confirm} />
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

// The question takes the keyboard when it shows, as the delete question does:
// the field of the step behind it is gone.
function ReplaceQuestion({ confirm }: { confirm: Confirm }) {
  const n = confirm.count;
  const replaceRef = useRef<HTMLButtonElement>(null);
  useEffect(() => replaceRef.current?.focus(), []);
  return (
    <>
      <WizardBody role="alertdialog" label="Replace open terminals?">
        <h3 className="vt-wizard-heading">Replace open terminals?</h3>
        <p className="vt-muted">
          {confirm.name} already has {n} terminal{n === 1 ? "" : "s"} open. Starting this layout closes {n === 1 ? "it" : `all ${n}`} and ends
          {n === 1 ? " its session" : " their sessions"}, agents included.
        </p>
      </WizardBody>
      <WizardFooter>
        <WizardActions>
          <button type="button" className="vt-button" onClick={() => confirm.answer(false)}>
            Cancel
          </button>
          <button ref={replaceRef} type="button" className="vt-button vt-button-primary" onClick={() => confirm.answer(true)}>
            Replace
          </button>
        </WizardActions>
      </WizardFooter>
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

export function RepoCreatedCard({ url, onOpen, onContinue }: { url: string; onOpen: () => void; onContinue: () => void }) {
  return (
    <>
      <WizardBody className="vt-wizard-created">
        <span className="vt-wizard-created-mark" aria-hidden="true">
          ✓
        </span>
        <h3 className="vt-wizard-heading">Repository created</h3>
        <p className="vt-muted">Your new GitHub repo is ready.</p>
        <button type="button" className="vt-button vt-wizard-mono" title="Open on GitHub" onClick={onOpen}>
          {url.replace(/^https?:\/\//, "")} ↗
        </button>
      </WizardBody>
      <WizardFooter>
        <button type="button" className="vt-button vt-button-primary" onClick={onContinue}>
          Continue to layout →
        </button>
      </WizardFooter>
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
      <WizardBody>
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
      </WizardBody>
      <WizardFooter start={<WizardBackButton onClick={onBack} />}>
        <WizardActions>
          <WizardWhy reason={folder ? null : NO_FOLDER_REASON} />
          <button type="button" className="vt-button" disabled={!folder} title={folder ? undefined : NO_FOLDER_REASON} onClick={onOpenWithoutAi}>
            Open without AI
          </button>
          <button
            type="button"
            className="vt-button vt-button-primary"
            disabled={!folder}
            title={folder ? undefined : NO_FOLDER_REASON}
            onClick={onNext}
          >
            Next: Add AI agents ›
          </button>
        </WizardActions>
      </WizardFooter>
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
