// Every operation of the program on the team's data in the backend. Reads
// send no team filter: the backend answers only the signed-in user's team.
// Backend failures never reach a caller as a throw; each operation logs its
// line and answers an empty list, null or false.
import type { CSSProperties } from "react";
import type { RealtimeChannel } from "@supabase/supabase-js";
import { supabase } from "../shell/backend";
import { toBackendText } from "../shell/text";

export type MissionStatus = "backlog" | "in_progress" | "done" | "failed" | "archived";

export interface Mission {
  id: string;
  team_id: string;
  created_by: string | null;
  title: string;
  description: string | null;
  status: MissionStatus;
  priority: number;
  canvas_id: string | null;
  created_at: string;
  canvas_name: string | null;
  [column: string]: unknown;
}

export interface MissionMessage {
  id: string;
  mission_id: string;
  role: string;
  text: string;
  author_id: string | null;
  agent_id: string | null;
  created_at: string;
  author_name: string | null;
  agent_name: string | null;
  agent_role: string | null;
  [column: string]: unknown;
}

export interface TeamAgent {
  id: string;
  team_id: string;
  created_by: string | null;
  name: string;
  role: string;
  system_prompt: string;
  model: string;
  archived_at: string | null;
  [column: string]: unknown;
}

export interface Skill {
  id: string;
  name: string;
  description?: string | null;
  instructions: string;
  [column: string]: unknown;
}

export interface CurrentTeam {
  userId: string;
  teamId: string;
}

// ---- statuses and roles ----

export interface Tone {
  color: string;
  background: string;
}

const soft = (token: string, percent: number) => `color-mix(in srgb, var(${token}) ${percent}%, transparent)`;
const faintWhite = "color-mix(in srgb, var(--text) 5%, transparent)";

export const MISSION_STATUSES: readonly { id: MissionStatus; label: string; tone: Tone }[] = Object.freeze([
  { id: "backlog", label: "Backlog", tone: { color: "var(--muted)", background: faintWhite } },
  { id: "in_progress", label: "In progress", tone: { color: "var(--emerald)", background: soft("--emerald", 20) } },
  { id: "done", label: "Done", tone: { color: soft("--emerald", 80), background: soft("--emerald", 10) } },
  { id: "failed", label: "Failed", tone: { color: "var(--rose)", background: soft("--rose", 20) } },
  { id: "archived", label: "Archived", tone: { color: "var(--violet)", background: soft("--violet", 15) } },
]);

export function missionStatus(status: string): { id: string; label: string; tone: Tone } {
  return MISSION_STATUSES.find((s) => s.id === status) ?? { id: status, label: status, tone: MISSION_STATUSES[0].tone };
}

export const AGENT_ROLES = ["planner", "coder", "reviewer", "tester", "red_team", "custom"] as const;
export type AgentRole = (typeof AGENT_ROLES)[number];

export const AGENT_ROLE_LABELS: Readonly<Record<AgentRole, string>> = Object.freeze({
  planner: "Planner",
  coder: "Coder",
  reviewer: "Reviewer",
  tester: "Tester",
  red_team: "Adversary",
  custom: "Custom",
});

const pill = (token: string): CSSProperties => ({ borderColor: soft(token, 40), background: soft(token, 10), color: `var(${token})` });
const plainPill: CSSProperties = { borderColor: "var(--hairline)", background: faintWhite, color: "var(--muted)" };

export const AGENT_ROLE_STYLES: Readonly<Record<AgentRole, CSSProperties>> = Object.freeze({
  planner: plainPill,
  coder: pill("--sky"),
  reviewer: pill("--emerald"),
  tester: pill("--violet"),
  red_team: pill("--rose"),
  custom: plainPill,
});

const isRole = (role: string): role is AgentRole => (AGENT_ROLES as readonly string[]).includes(role);

// A role outside the list shows its own text in the "custom" style.
export function agentRoleLabel(role: string): string {
  return isRole(role) ? AGENT_ROLE_LABELS[role] : role;
}

export function agentRoleStyle(role: string): CSSProperties {
  return isRole(role) ? AGENT_ROLE_STYLES[role] : AGENT_ROLE_STYLES.custom;
}

// ---- prompts ----

export function missionPrompt(mission: Pick<Mission, "title" | "description">): string {
  const d = mission.description;
  return typeof d === "string" && d.trim() ? `${mission.title}\n\n${d}` : mission.title;
}

export function agentSystemPrompt(agent: Pick<TeamAgent, "name" | "role" | "system_prompt">): string {
  const p = agent.system_prompt;
  if (typeof p === "string" && p.trim()) return p;
  return `You are the ${agent.role} agent named "${agent.name}". Respond in that role.`;
}

export function skillPrompt(skill: Pick<Skill, "name" | "description" | "instructions">): string {
  let text = `# Applied skill · ${skill.name}`;
  if (skill.description) text += `\n\n${skill.description}`;
  return `${text}\n\n${skill.instructions ?? ""}`;
}

// ---- queries ----

const errorText = (e: unknown): string =>
  e && typeof e === "object" && "message" in e ? String((e as { message: unknown }).message) : String(e);

export type TeamLookup = { ok: true; userId: string; teamId: string } | { ok: false; reason: "auth" | "team"; error?: string };

// The user's first team: the oldest membership, then the lowest team id, so
// a member of two teams always lands in the same one.
export async function lookupTeam(): Promise<TeamLookup> {
  let userId: string;
  try {
    const { data, error } = await supabase.auth.getUser();
    if (error || !data?.user?.id) return { ok: false, reason: "auth", error: error ? errorText(error) : undefined };
    userId = data.user.id;
  } catch (e) {
    return { ok: false, reason: "auth", error: errorText(e) };
  }
  try {
    const { data, error } = await supabase
      .from("team_members")
      .select("team_id")
      .eq("user_id", userId)
      .order("created_at", { ascending: true })
      .order("team_id", { ascending: true })
      .limit(1)
      .maybeSingle();
    if (error || !data?.team_id) return { ok: false, reason: "team", error: error ? errorText(error) : undefined };
    return { ok: true, userId, teamId: String(data.team_id) };
  } catch (e) {
    return { ok: false, reason: "team", error: errorText(e) };
  }
}

export async function currentTeam(): Promise<CurrentTeam | null> {
  const t = await lookupTeam();
  return t.ok ? { userId: t.userId, teamId: t.teamId } : null;
}

const MISSION_SELECT = "*, canvases:canvas_id(name)";

function withCanvasName(row: Record<string, unknown>): Mission {
  const { canvases, ...rest } = row;
  const name = canvases && typeof canvases === "object" ? (canvases as { name?: unknown }).name : null;
  return { ...rest, canvas_name: typeof name === "string" ? name : null } as Mission;
}

type Answer<T> = { data: T | null; error: unknown };

// One backend call: its rows, or the operation's line and null.
async function attempt<T>(line: string, call: () => PromiseLike<Answer<T>>): Promise<T | null> {
  try {
    const { data, error } = await call();
    if (error) {
      console.error(line, errorText(error));
      return null;
    }
    return data;
  } catch (e) {
    console.error(line, errorText(e));
    return null;
  }
}

const clean = (text: string) => toBackendText(String(text ?? ""));

// What this page made: the panes listing that kind read their list again at
// once (the roster keeps no channel, and a channel's notice comes late).
export type TeamKind = "agents" | "missions";
const createdListeners: Record<TeamKind, Set<() => void>> = { agents: new Set(), missions: new Set() };
export function onTeamCreated(kind: TeamKind, listener: () => void): () => void {
  createdListeners[kind].add(listener);
  return () => createdListeners[kind].delete(listener);
}
function announceCreated(kind: TeamKind) {
  for (const listener of [...createdListeners[kind]]) {
    try {
      listener();
    } catch (e) {
      console.error("[team] a created-listener failed:", e);
    }
  }
}

export const missions = {
  async list(): Promise<Mission[]> {
    const rows = await attempt<Record<string, unknown>[]>("[missions.list] error:", () =>
      supabase.from("missions").select(MISSION_SELECT).order("priority", { ascending: false }).order("created_at", { ascending: false }),
    );
    return (rows ?? []).map(withCanvasName);
  },

  async create(title: string, description: string): Promise<Mission | null> {
    const team = await currentTeam();
    if (!team) {
      console.error("[missions.create] no team");
      return null;
    }
    const trimmed = String(description ?? "").trim();
    const row = await attempt<Record<string, unknown>>("[missions.create] error:", () =>
      supabase
        .from("missions")
        .insert({
          team_id: team.teamId,
          created_by: team.userId,
          title: clean(title),
          description: trimmed ? clean(trimmed) : null,
          canvas_id: null,
          priority: 0,
          status: "backlog",
        })
        .select(MISSION_SELECT)
        .single(),
    );
    if (!row) return null;
    announceCreated("missions");
    return withCanvasName(row);
  },

  // By id alone a row hidden by the row rules would "succeed" unchanged, so
  // the row is read back: none means nothing was updated.
  async updateStatus(missionId: string, status: MissionStatus | string): Promise<boolean> {
    const rows = await attempt<{ id: string }[]>("[missions.updateStatus] error:", () =>
      supabase.from("missions").update({ status: clean(status) }).eq("id", clean(missionId)).select("id"),
    );
    if (rows === null) return false;
    if (rows.length === 0) {
      console.error("[missions.updateStatus] error:", "no mission was updated");
      return false;
    }
    return true;
  },
};

async function namesOf<T extends { id: string }>(table: string, select: string, ids: string[]): Promise<Map<string, T>> {
  const out = new Map<string, T>();
  if (ids.length === 0) return out;
  try {
    const { data, error } = await supabase.from(table).select(select).in("id", ids);
    if (error || !Array.isArray(data)) return out;
    for (const row of data as unknown as T[]) out.set(row.id, row);
  } catch {
    // A failed look-up only leaves its names blank.
  }
  return out;
}

const distinctTexts = (values: unknown[]): string[] => [...new Set(values.filter((v): v is string => typeof v === "string" && v !== ""))];

export const mission_messages = {
  async list(missionId: string): Promise<MissionMessage[]> {
    const rows = await attempt<Record<string, unknown>[]>("[mission_messages.list] error:", () =>
      supabase.from("mission_messages").select("*").eq("mission_id", clean(missionId)).order("created_at", { ascending: true }),
    );
    if (!rows || rows.length === 0) return [];
    const [authors, agentRows] = await Promise.all([
      namesOf<{ id: string; full_name: string | null }>("profiles", "id, full_name", distinctTexts(rows.map((r) => r.author_id))),
      namesOf<{ id: string; name: string; role: string }>("team_agents", "id, name, role", distinctTexts(rows.map((r) => r.agent_id))),
    ]);
    return rows.map((r) => {
      const author = typeof r.author_id === "string" ? authors.get(r.author_id) : undefined;
      const agent = typeof r.agent_id === "string" ? agentRows.get(r.agent_id) : undefined;
      return {
        ...r,
        author_name: author?.full_name ?? null,
        agent_name: agent?.name ?? null,
        agent_role: agent?.role ?? null,
      } as MissionMessage;
    });
  },
};
export const missionMessages = mission_messages;

export const agents = {
  async list(): Promise<TeamAgent[]> {
    const rows = await attempt<TeamAgent[]>("[agents.list] error:", () =>
      supabase.from("team_agents").select("*").is("archived_at", null).order("name", { ascending: true }),
    );
    return rows ?? [];
  },

  async create(name: string, role: string, systemPrompt: string): Promise<TeamAgent | null> {
    const team = await currentTeam();
    if (!team) {
      console.error("[agents.create] no team");
      return null;
    }
    const agent = await attempt<TeamAgent>("[agents.create] error:", () =>
      supabase
        .from("team_agents")
        .insert({ team_id: team.teamId, created_by: team.userId, name: clean(name), role: clean(role), system_prompt: clean(systemPrompt) })
        .select("*")
        .single(),
    );
    if (agent) announceCreated("agents");
    return agent;
  },
};

export const skills = {
  async list(): Promise<Skill[]> {
    const rows = await attempt<Skill[]>("[skills.list] error:", () => supabase.from("skills").select("*").order("name", { ascending: true }));
    return rows ?? [];
  },
};

// ---- realtime ----

export interface TeamChannelOptions {
  name: string;
  event: "*" | "INSERT" | "UPDATE" | "DELETE";
  table: string;
  filter?: string;
  onChange: () => void;
  // true exactly while the channel is joined.
  onLive?: (live: boolean) => void;
}

export interface TeamChannel {
  close(): void;
}

// The one way a view opens a channel: the access token goes to the realtime
// connection first (a join without it sees no team rows), and nothing is made
// when the view went away meanwhile.
export function openTeamChannel(options: TeamChannelOptions): TeamChannel {
  let closed = false;
  let channel: RealtimeChannel | null = null;
  const client = supabase;

  void (async () => {
    try {
      const { data } = await client.auth.getSession();
      const token = data?.session?.access_token;
      if (token) await client.realtime.setAuth(token);
    } catch {
      // Without a token the join below sees nothing; the view still works by reloading.
    }
    if (closed) return;
    const binding: Record<string, string> = { event: options.event, schema: "public", table: options.table };
    if (options.filter) binding.filter = options.filter;
    channel = client
      .channel(options.name)
      .on("postgres_changes" as never, binding as never, () => {
        if (!closed) options.onChange();
      })
      .subscribe((status: string) => {
        if (!closed) options.onLive?.(status === "SUBSCRIBED");
      });
  })();

  return {
    close() {
      if (closed) return;
      closed = true;
      if (channel) void client.removeChannel(channel).catch(() => {});
    },
  };
}

export function watchMissionsList(onChange: () => void): TeamChannel {
  return openTeamChannel({ name: "missions-list", event: "*", table: "missions", onChange });
}

export function watchMissionMessages(missionId: string, onChange: () => void, onLive?: (live: boolean) => void): TeamChannel {
  return openTeamChannel({
    name: `mission-messages:${missionId}`,
    event: "INSERT",
    table: "mission_messages",
    filter: `mission_id=eq.${missionId}`,
    onChange,
    onLive,
  });
}
