// The wizard's last step: start an agent or a mission in the first terminal,
// or create one on the spot and start it.
import { useRef, useState, type ReactNode } from "react";
import type { SpawnSpec } from "../shell/events";
import type { WorkspaceRef } from "../shell/workspace";
import { agentSpawnSpec, missionSpawnSpec } from "../team/spawnSpecs";
import { AGENT_ROLES, AGENT_ROLE_LABELS, agentRoleLabel, agentRoleStyle, missionStatus, type Mission, type TeamAgent } from "../team/teamData";
import { emptyListText, filterTeam, type Loaded, type WizardDeps, type WizardMode } from "./wizardModel";
import { WizardActions, WizardBackButton, WizardBody, WizardError, WizardField, WizardFooter, WizardListSection, WizardRow, WizardWhy } from "./WizardFrame";

type AgentsView = "browse" | "create-agent" | "create-mission";

// One creation at a time; a throw or a null answer shows the failure text.
function useBusyRun() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);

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

  return { busy, error, setError, run };
}

// The drafts live with the step, so going back to the list keeps what was typed.
function useTeamDrafts() {
  const [agentName, setAgentName] = useState("");
  const [role, setRole] = useState("custom");
  const [prompt, setPrompt] = useState("");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  return {
    agent: { name: agentName, setName: setAgentName, role, setRole, prompt, setPrompt },
    mission: { title, setTitle, description, setDescription },
  };
}

type AgentDraft = ReturnType<typeof useTeamDrafts>["agent"];
type MissionDraft = ReturnType<typeof useTeamDrafts>["mission"];

export function WizardAgentsStep({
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
  const [view, setView] = useState<AgentsView>("browse");
  const [filter, setFilter] = useState("");
  const drafts = useTeamDrafts();
  const { busy, error, setError, run } = useBusyRun();

  const chooseAgent = (a: TeamAgent) => {
    if (folder) onFinish(agentSpawnSpec(a, folder.path));
  };
  const chooseMission = (m: Mission) => {
    if (folder) onFinish(missionSpawnSpec(m, folder.path));
  };
  const openForm = (v: AgentsView) => {
    setError(null);
    setView(v);
  };

  const createAgent = () =>
    void run(
      () => deps.createAgent(drafts.agent.name.trim(), drafts.agent.role, drafts.agent.prompt),
      "Couldn't create the agent — a name may already be in use, or you're not signed in.",
      chooseAgent,
    );
  const createMission = () =>
    void run(
      () => deps.createMission(drafts.mission.title.trim(), drafts.mission.description),
      "Couldn't create the mission. Please try again.",
      chooseMission,
    );

  return (
    <>
      <WizardBody>
        {view === "create-agent" ? (
          <AgentForm draft={drafts.agent} error={error} />
        ) : view === "create-mission" ? (
          <MissionForm draft={drafts.mission} error={error} />
        ) : !loaded ? (
          <p className="vt-muted">Loading your team…</p>
        ) : (
          <TeamBrowser
            loaded={loaded}
            filter={filter}
            onFilter={setFilter}
            onAgent={chooseAgent}
            onMission={chooseMission}
            onNewAgent={() => openForm("create-agent")}
            onNewMission={() => openForm("create-mission")}
          />
        )}
      </WizardBody>
      {view === "browse" ? (
        <AgentsFooter onBack={mode === "new" ? onBack : undefined} onOpenWithoutAi={() => onFinish(null)} />
      ) : (
        <AgentsFooter onBack={() => setView("browse")}>
          <CreateAndStart
            busy={busy}
            blank={(view === "create-agent" ? drafts.agent.name : drafts.mission.title).trim() === ""}
            what={view === "create-agent" ? "name" : "title"}
            onClick={view === "create-agent" ? createAgent : createMission}
          />
        </AgentsFooter>
      )}
    </>
  );
}

function AgentsFooter({ onBack, onOpenWithoutAi, children }: { onBack?: () => void; onOpenWithoutAi?: () => void; children?: ReactNode }) {
  return (
    <WizardFooter start={onBack ? <WizardBackButton onClick={onBack} /> : undefined}>
      <WizardActions>
        {onOpenWithoutAi && (
          <button type="button" className="vt-button" onClick={onOpenWithoutAi}>
            Open without AI
          </button>
        )}
        {children}
      </WizardActions>
    </WizardFooter>
  );
}

function CreateAndStart({ busy, blank, what, onClick }: { busy: boolean; blank: boolean; what: string; onClick: () => void }) {
  const reason = blank ? `Type a ${what} first.` : null;
  return (
    <>
      <WizardWhy reason={reason} />
      <button type="button" className="vt-button vt-button-primary" disabled={blank || busy} title={reason ?? undefined} onClick={onClick}>
        {busy ? "Creating…" : "Create & start"}
      </button>
    </>
  );
}

function AgentForm({ draft, error }: { draft: AgentDraft; error: string | null }) {
  return (
    <>
      <WizardField label="Name">
        <input
          type="text"
          className="vt-wizard-input"
          aria-label="Name"
          autoFocus
          placeholder="e.g. Refactor Reviewer"
          value={draft.name}
          onChange={(e) => draft.setName(e.target.value)}
        />
      </WizardField>
      <WizardField label="Role">
        <select aria-label="Role" value={draft.role} onChange={(e) => draft.setRole(e.target.value)}>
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
          value={draft.prompt}
          onChange={(e) => draft.setPrompt(e.target.value)}
        />
      </WizardField>
      <WizardError error={error} />
    </>
  );
}

function MissionForm({ draft, error }: { draft: MissionDraft; error: string | null }) {
  return (
    <>
      <WizardField label="Title">
        <input
          type="text"
          className="vt-wizard-input"
          aria-label="Title"
          autoFocus
          placeholder="e.g. Add CSV export to the dashboard"
          value={draft.title}
          onChange={(e) => draft.setTitle(e.target.value)}
        />
      </WizardField>
      <WizardField label="Description" hint="Optional — becomes the session's opening prompt.">
        <textarea
          className="vt-wizard-input vt-wizard-textarea"
          aria-label="Description"
          placeholder="Context, acceptance criteria, links…"
          rows={5}
          value={draft.description}
          onChange={(e) => draft.setDescription(e.target.value)}
        />
      </WizardField>
      <WizardError error={error} />
    </>
  );
}

function TeamBrowser({
  loaded,
  filter,
  onFilter,
  onAgent,
  onMission,
  onNewAgent,
  onNewMission,
}: {
  loaded: Loaded;
  filter: string;
  onFilter: (f: string) => void;
  onAgent: (a: TeamAgent) => void;
  onMission: (m: Mission) => void;
  onNewAgent: () => void;
  onNewMission: () => void;
}) {
  const shown = filterTeam(loaded.agents, loaded.missions, filter);
  const filtering = filter.trim() !== "";
  return (
    <>
      <input
        type="text"
        className="vt-wizard-input"
        aria-label="Filter"
        placeholder="Filter agents + missions…"
        spellCheck={false}
        value={filter}
        onChange={(e) => onFilter(e.target.value)}
      />
      <WizardListSection
        label="Agents"
        count={shown.agents.length}
        emptyText={emptyListText("agents", filtering)}
        newLabel="+ New agent"
        onNew={onNewAgent}
      >
        {shown.agents.map((a) => (
          <WizardRow
            key={a.id}
            name={a.name}
            title={a.system_prompt || a.role}
            pill={agentRoleLabel(a.role)}
            pillStyle={agentRoleStyle(a.role)}
            onClick={() => onAgent(a)}
          />
        ))}
      </WizardListSection>
      <WizardListSection
        label="Missions"
        count={shown.missions.length}
        emptyText={emptyListText("missions", filtering)}
        newLabel="+ New mission"
        onNew={onNewMission}
      >
        {shown.missions.map((m) => {
          const s = missionStatus(m.status);
          return (
            <WizardRow
              key={m.id}
              name={m.title}
              title={m.description || m.title}
              pill={s.label}
              pillStyle={{ color: s.tone.color, background: s.tone.background }}
              onClick={() => onMission(m)}
            />
          );
        })}
      </WizardListSection>
    </>
  );
}
