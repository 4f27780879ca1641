// Every spawn request made from the team's data: the panes, the wizard, the
// presets and the agent lanes build them here.
import type { SpawnSpec } from "../shell/events";
import { ellipsize } from "../shell/text";
import { agentRoleLabel, agentSystemPrompt, missionPrompt, skillPrompt, type Mission, type Skill, type TeamAgent } from "./teamData";

// Labels become trace names: cut pair-safe.
const titleLabel = (title: string) => ellipsize(title, 32);
const nameLabel = (name: string, kind: "agent" | "skill") => `${ellipsize(name, 20)} (${kind})`;

export function missionSpawnSpec(mission: Pick<Mission, "id" | "title" | "description">, cwd?: string): SpawnSpec {
  const spec: SpawnSpec = {
    label: titleLabel(mission.title),
    command: "claude",
    args: [missionPrompt(mission)],
    trace: true,
    source: "mission",
    sourceId: mission.id,
  };
  if (cwd) spec.cwd = cwd;
  return spec;
}

// The Tasks pane's request names the mission it came from.
export function taskPaneSpawnSpec(mission: Pick<Mission, "id" | "title" | "description">): SpawnSpec {
  return { ...missionSpawnSpec(mission), context: `mission:${mission.id}` };
}

// The greeting shows in the terminal: the role as the user reads it, not its stored id.
export function agentGreeting(agent: Pick<TeamAgent, "name" | "role">): string {
  return `Hi — you're ${agent.name} (${agentRoleLabel(agent.role)}). Introduce yourself in one short line, then ask what you should work on.`;
}

export function agentSpawnSpec(agent: Pick<TeamAgent, "id" | "name" | "role" | "system_prompt">, cwd?: string): SpawnSpec {
  const spec: SpawnSpec = {
    label: nameLabel(agent.name, "agent"),
    command: "claude",
    args: ["--append-system-prompt", agentSystemPrompt(agent), agentGreeting(agent)],
    trace: true,
    source: "agent",
    sourceId: agent.id,
  };
  if (cwd) spec.cwd = cwd;
  return spec;
}

export function skillSpawnSpec(skill: Pick<Skill, "id" | "name" | "description" | "instructions">, cwd?: string): SpawnSpec {
  const prompt = skillPrompt(skill);
  const spec: SpawnSpec = {
    label: nameLabel(skill.name, "skill"),
    command: "claude",
    args: ["--append-system-prompt", prompt, `Acknowledge that the "${skill.name}" skill is now applied, then ask what task to use it on.`],
    trace: true,
    source: "skill",
    sourceId: skill.id,
    injectText: prompt,
  };
  if (cwd) spec.cwd = cwd;
  return spec;
}

// A plain Claude Code session: no arguments, source "manual".
export function plainSessionSpec(label: string, cwd?: string): SpawnSpec {
  const spec: SpawnSpec = { label: titleLabel(label), command: "claude", args: [], trace: true, source: "manual" };
  if (cwd) spec.cwd = cwd;
  return spec;
}

// A lane's session is named after its branch and runs in the lane's folder.
export function laneSpawnSpec(
  agent: Pick<TeamAgent, "id" | "name" | "role" | "system_prompt"> | null,
  branch: string,
  cwd: string,
): SpawnSpec {
  if (!agent) return plainSessionSpec(branch, cwd);
  const greeting = `Hi — you're ${agent.name} (${agentRoleLabel(agent.role)}), working in an isolated worktree on branch ${branch}. Introduce yourself in one short line, then ask what you should work on.`;
  return {
    label: titleLabel(branch),
    command: "claude",
    args: ["--append-system-prompt", agentSystemPrompt(agent), greeting],
    cwd,
    trace: true,
    source: "agent",
    sourceId: agent.id,
  };
}
