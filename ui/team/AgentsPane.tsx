// The team's roster and skills; a card starts Claude Code as that agent or with that skill.
import { useEffect, useRef, useState, type DragEvent } from "react";
import { agentsDashboardUrl, kestrelDashboardUrl } from "../shell/buildConfig";
import { useWholeRows } from "../shell/wholeRows";
import { SKILL_INJECT_DRAG_TYPE, spawnTerminal, SPAWN_DRAG_TYPE, type SpawnSpec } from "../shell/events";
import { agentRoleLabel, agentRoleStyle, agents as agentOps, onTeamCreated, skills as skillOps, type Skill, type TeamAgent, type TeamKind } from "./teamData";
import { agentSpawnSpec, skillSpawnSpec } from "./spawnSpecs";
import "./team.css";

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const count = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

const dragSpec = (spec: SpawnSpec) => (e: DragEvent) => {
  e.dataTransfer.setData(SPAWN_DRAG_TYPE, JSON.stringify(spec));
  if (spec.source === "skill" && typeof spec.injectText === "string" && spec.injectText !== "") {
    e.dataTransfer.setData(SKILL_INJECT_DRAG_TYPE, "1");
  }
  e.dataTransfer.effectAllowed = "copy";
};

// Loaded once per mount (the pane keeps no channel), and again when this
// page made one of its kind, so a new agent is listed at once.
function useOnce<T>(load: () => Promise<T[]>, kind?: TeamKind): { list: T[] | null; error: string | null } {
  const [list, setList] = useState<T[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    let serial = 0;
    const read = () => {
      const mine = ++serial;
      load().then(
        (l) => alive && mine === serial && setList(l),
        (e) => alive && mine === serial && setError(messageOf(e)),
      );
    };
    read();
    const stop = kind ? onTeamCreated(kind, read) : () => {};
    return () => {
      alive = false;
      stop();
    };
    // once
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { list, error };
}

export function AgentCard({ agent }: { agent: TeamAgent }) {
  const spec = agentSpawnSpec(agent);
  return (
    <div className="vt-team-card" draggable onDragStart={dragSpec(spec)}>
      <span className="vt-team-role" style={agentRoleStyle(agent.role)}>
        {agentRoleLabel(agent.role)}
      </span>
      <span className="vt-team-card-name vt-team-trunc">{agent.name}</span>
      <span className="vt-team-model vt-mono">{agent.model}</span>
      <button type="button" className="vt-team-button" onClick={() => spawnTerminal(spec)}>
        Spawn
      </button>
    </div>
  );
}

export function SkillCard({ skill }: { skill: Skill }) {
  const spec = skillSpawnSpec(skill);
  return (
    <div className="vt-team-card vt-team-skill" draggable onDragStart={dragSpec(spec)}>
      <span className="vt-team-violet-dot" />
      <span className="vt-team-skill-text">
        <span className="vt-team-card-name vt-team-trunc">{skill.name}</span>
        {skill.description && <span className="vt-team-skill-desc">{skill.description}</span>}
      </span>
      <button type="button" className="vt-team-button" onClick={() => spawnTerminal(spec)}>
        Spawn
      </button>
    </div>
  );
}

export function RosterSection() {
  const { list, error } = useOnce(() => agentOps.list(), "agents");
  const frame = useRef<HTMLElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  useWholeRows(frame, rows, foot, ".vt-team-card");
  return (
    <section className="vt-team-section" ref={frame}>
      <div className="vt-team-heading">
        Roster{list && <span className="vt-faint"> {count(list.length, "agent")}</span>}
      </div>
      <div className="vt-team-scroll" ref={rows}>
        {error ? (
          <div className="vt-rose vt-team-pad">{error}</div>
        ) : list === null ? (
          <div className="vt-muted vt-team-pad">Loading roster…</div>
        ) : list.length === 0 ? (
          <div className="vt-muted vt-team-pad">
            No agents yet. Add one on <span className="vt-mono">{agentsDashboardUrl}</span>.
          </div>
        ) : (
          list.map((a) => <AgentCard key={a.id} agent={a} />)
        )}
      </div>
    </section>
  );
}

export function SkillsSection() {
  const { list, error } = useOnce(() => skillOps.list());
  const frame = useRef<HTMLElement>(null);
  const rows = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  useWholeRows(frame, rows, foot, ".vt-team-card");
  return (
    <section className="vt-team-section" ref={frame}>
      <div className="vt-team-heading">
        Skills{list && <span className="vt-faint"> {count(list.length, "skill")}</span>}
      </div>
      <div className="vt-team-scroll" ref={rows}>
        {error ? (
          <div className="vt-rose vt-team-pad">{error}</div>
        ) : list === null ? (
          <div className="vt-muted vt-team-pad">Loading skills…</div>
        ) : list.length === 0 ? (
          <div className="vt-muted vt-team-pad">
            No skills yet. Kestrel distills them from successful canvas runs — open <span className="vt-mono">{kestrelDashboardUrl}</span> to capture one.
          </div>
        ) : (
          list.map((s) => <SkillCard key={s.id} skill={s} />)
        )}
      </div>
      <div className="vt-team-foot" ref={foot}>
        Drag onto Terminal tab strip to spawn <code>claude</code> with the skill in its system prompt — or drop onto a running terminal to inject
        the skill into the live session.
      </div>
    </section>
  );
}

export function AgentsPane() {
  return (
    <div className="vt-team-agents" data-testid="agents-pane">
      <RosterSection />
      <SkillsSection />
    </div>
  );
}
