// Team data through the real client against the local backend: what each
// operation answers, in which order, and what it logs when the backend refuses.
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { startLocalBackendServer, type LocalBackend } from "../../backend/local/server.mjs";
import { setBackendClient } from "../shell/backend";
import { newTeam as makeTeam, signedInUser, type TestUser } from "./testing/localBackend";
import {
  AGENT_ROLES,
  AGENT_ROLE_LABELS,
  MISSION_STATUSES,
  agentRoleLabel,
  agentRoleStyle,
  agentSystemPrompt,
  agents,
  currentTeam,
  mission_messages,
  missionPrompt,
  missions,
  onTeamCreated,
  openTeamChannel,
  skillPrompt,
  skills,
  watchMissionMessages,
  watchMissionsList,
} from "./teamData";

let backend: LocalBackend;
const q = (sql: string, params: unknown[] = []) => backend.db.query(sql, params);

beforeAll(async () => {
  backend = await startLocalBackendServer({ port: 0, allowedOrigins: [window.location.origin], log: () => {} });
}, 60_000);
afterAll(() => backend?.close());

let errors: string[];
afterEach(() => vi.restoreAllMocks());
const captureErrors = () => {
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...a: unknown[]) => void errors.push(a.map(String).join(" ")));
};

type Who = TestUser;
const newTeam = (name = "team") => makeTeam(backend, name);
async function signedIn(teams: string[] = [], fullName: string | null = null): Promise<Who> {
  const who = await signedInUser(backend, teams, fullName);
  setBackendClient(who.sb);
  return who;
}

const use = (who: Who) => setBackendClient(who.sb);
const rest = (who: Who) => who.urls.filter((u) => u.startsWith("/rest/"));

async function mission(teamId: string, title: string, o: { priority?: number; created_at?: string; canvas_id?: string | null } = {}) {
  const { rows } = await q(
    `insert into public.missions (team_id, title, priority, created_at, canvas_id) values ($1, $2, $3, coalesce($4::timestamptz, now()), $5) returning id`,
    [teamId, title, o.priority ?? 0, o.created_at ?? null, o.canvas_id ?? null],
  );
  return String(rows[0].id);
}

describe("currentTeam", () => {
  test("the user and their team; no membership gives null; signed out gives null", async () => {
    const t = await newTeam();
    const a = await signedIn([t]);
    expect(await currentTeam()).toEqual({ userId: a.id, teamId: t });
    await signedIn([]);
    expect(await currentTeam()).toBeNull();
    await a.sb.auth.signOut();
    use(a);
    expect(await currentTeam()).toBeNull();
  });

  test("a member of two teams always gets the oldest membership, then the lowest team id", async () => {
    const [t1, t2] = [await newTeam("older"), await newTeam("newer")];
    const b = await signedIn([]);
    await q(`insert into public.team_members (team_id, user_id, created_at) values ($1, $3, '2024-01-01'), ($2, $3, '2023-01-01')`, [t1, t2, b.id]);
    expect((await currentTeam())?.teamId).toBe(t2);
    const [x, y] = [await newTeam(), await newTeam()].sort();
    const c = await signedIn([]);
    await q(`insert into public.team_members (team_id, user_id, created_at) values ($1, $3, '2024-01-01'), ($2, $3, '2024-01-01')`, [y, x, c.id]);
    for (let i = 0; i < 3; i++) expect((await currentTeam())?.teamId).toBe(x);
  });
});

describe("missions", () => {
  test("listed by priority, then newest first, with the canvas name from the embed", async () => {
    const t = await newTeam();
    const { rows } = await q(`insert into public.canvases (team_id, name) values ($1, 'Board') returning id`, [t]);
    await mission(t, "old", { created_at: "2025-01-01" });
    await mission(t, "new", { created_at: "2025-06-01", canvas_id: String(rows[0].id) });
    await mission(t, "urgent", { priority: 5, created_at: "2024-01-01" });
    const other = await newTeam();
    await mission(other, "not ours");
    const a = await signedIn([t]);
    const list = await missions.list();
    expect(list.map((m) => [m.title, m.canvas_name])).toEqual([["urgent", null], ["new", "Board"], ["old", null]]);
    expect(list[0]).not.toHaveProperty("canvases");
    expect(rest(a)).toEqual(["/rest/v1/missions?select=*,canvases:canvas_id(name)&order=priority.desc,created_at.desc"]);
  });

  test("create trims the description, stores a blank one as null and reads the row back", async () => {
    const t = await newTeam();
    const a = await signedIn([t]);
    const m = await missions.create("  Ship it  ", "   ");
    expect(m).toMatchObject({ title: "  Ship it  ", description: null, status: "backlog", priority: 0, canvas_id: null, canvas_name: null, team_id: t, created_by: a.id });
    expect(missionPrompt(m!)).toBe("  Ship it  ");
    const long = "t".repeat(10_000);
    const d = await missions.create(long, "  first line\nsecond \0 line  ");
    expect(d).toMatchObject({ title: long, description: "first line\nsecond \uFFFD line" });
    expect(missionPrompt(d!)).toBe(`${long}\n\nfirst line\nsecond \uFFFD line`);
  });

  test("no team: the no-team line and null, for missions and agents", async () => {
    captureErrors();
    await signedIn([]);
    expect(await missions.create("x", "")).toBeNull();
    expect(await agents.create("x", "coder", "")).toBeNull();
    expect(errors).toEqual(["[missions.create] no team", "[agents.create] no team"]);
  });

  test("updateStatus: true for the team's mission; false with the line for another team's, a bad id and a bad status", async () => {
    const t = await newTeam();
    const mine = await mission(t, "mine");
    const theirs = await mission(await newTeam(), "theirs");
    await signedIn([t]);
    captureErrors();
    expect(await missions.updateStatus(mine, "in_progress")).toBe(true);
    expect((await q(`select status from public.missions where id = $1`, [mine])).rows[0].status).toBe("in_progress");
    expect(await missions.updateStatus(theirs, "done")).toBe(false);
    expect((await q(`select status from public.missions where id = $1`, [theirs])).rows[0].status).toBe("backlog");
    expect(await missions.updateStatus("not-a-uuid", "done")).toBe(false);
    expect(await missions.updateStatus(mine, "nonsense")).toBe(false);
    expect(errors).toHaveLength(3);
    expect(errors.every((e) => e.startsWith("[missions.updateStatus] error: "))).toBe(true);
  });
});

describe("mission messages", () => {
  test("names looked up once per distinct id, at the same time; a failed look-up blanks only its names", async () => {
    const t = await newTeam();
    const a = await signedIn([t], "Ada Lovelace");
    const ghost = await backend.auth.createUser(`ghost-${a.id}@example.test`);
    await q(`delete from public.profiles where id = $1`, [ghost.id]);
    const { rows } = await q(`insert into public.team_agents (team_id, name, role) values ($1, 'Rex', 'reviewer') returning id`, [t]);
    const agent = String(rows[0].id);
    const m = await mission(t, "with messages");
    await q(
      `insert into public.mission_messages (mission_id, role, text, author_id, agent_id, created_at) values
        ($1, 'user', 'first', $2, null, '2025-01-01'), ($1, 'reviewer', 'second', null, $3, '2025-01-02'),
        ($1, 'user', 'third', $2, null, '2025-01-03'), ($1, 'user', 'fourth', $4, null, '2025-01-04'),
        ($1, 'system', 'fifth', null, null, '2025-01-05')`,
      [m, a.id, agent, ghost.id],
    );
    const list = await mission_messages.list(m);
    expect(list.map((x) => [x.text, x.author_name, x.agent_name, x.agent_role])).toEqual([
      ["first", "Ada Lovelace", null, null],
      ["second", null, "Rex", "reviewer"],
      ["third", "Ada Lovelace", null, null],
      ["fourth", null, null, null],
      ["fifth", null, null, null],
    ]);
    const lookups = rest(a).slice(1).sort();
    expect(lookups).toEqual([`/rest/v1/profiles?select=id,full_name&id=in.(${[a.id, ghost.id].join(",")})`, `/rest/v1/team_agents?select=id,name,role&id=in.(${agent})`]);

    a.failing = [/\/profiles/];
    const partly = await mission_messages.list(m);
    expect(partly.map((x) => [x.author_name, x.agent_name])).toEqual([[null, null], [null, "Rex"], [null, null], [null, null], [null, null]]);
  });

  test("no messages, or messages without author and agent: no look-up", async () => {
    const t = await newTeam();
    const a = await signedIn([t]);
    const empty = await mission(t, "empty");
    expect(await mission_messages.list(empty)).toEqual([]);
    captureErrors();
    expect(await mission_messages.list("not-a-uuid")).toEqual([]);
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatch(/^\[mission_messages\.list\] error: /);
    const quiet = await mission(t, "quiet");
    await q(`insert into public.mission_messages (mission_id, role, text) values ($1, 'system', 'hello')`, [quiet]);
    expect((await mission_messages.list(quiet)).map((x) => x.text)).toEqual(["hello"]);
    expect(rest(a).map((u) => u.split("?")[0])).toEqual(["/rest/v1/mission_messages", "/rest/v1/mission_messages", "/rest/v1/mission_messages"]);
  });
});

describe("agents and skills", () => {
  test("archived agents never appear; names in order; create keeps the prompt unchanged", async () => {
    const t = await newTeam();
    const a = await signedIn([t]);
    await q(`insert into public.team_agents (team_id, name, role, archived_at) values ($1, 'Zed', 'coder', null), ($1, 'Old', 'coder', now())`, [t]);
    const made = await agents.create("Adv", "red_team", "");
    expect(made).toMatchObject({ name: "Adv", role: "red_team", system_prompt: "", team_id: t, created_by: a.id });
    expect(agentSystemPrompt(made!)).toBe('You are the red_team agent named "Adv". Respond in that role.');
    const spaced = await agents.create("Bee", "custom", "  Be brief.\n");
    expect(spaced?.system_prompt).toBe("  Be brief.\n");
    expect((await agents.list()).map((x) => x.name)).toEqual(["Adv", "Bee", "Zed"]);
    captureErrors();
    // Panes hear of what this page made, and of nothing that failed.
    const heard: string[] = [];
    const stops = [onTeamCreated("agents", () => heard.push("agent")), onTeamCreated("missions", () => heard.push("mission"))];
    expect(await agents.create("Adv", "coder", "again")).toBeNull();
    expect(heard).toEqual([]);
    expect(await agents.create("Cee", "coder", "")).not.toBeNull();
    expect(await missions.create("Ship", "")).not.toBeNull();
    for (const stop of stops) stop();
    expect(await agents.create("Dee", "coder", "")).not.toBeNull();
    expect(heard).toEqual(["agent", "mission"]);
    expect(errors).toHaveLength(1);
    expect(errors[0]).toMatch(/^\[agents\.create\] error: /);
  });

  test("skills in name order, whatever their state", async () => {
    const t = await newTeam();
    await q(`insert into public.skills (team_id, name, description, instructions) values ($1, 'beta', null, 'b'), ($1, 'alpha', 'first', 'a')`, [t]);
    await signedIn([t]);
    const list = await skills.list();
    expect(list.map((s) => s.name)).toEqual(["alpha", "beta"]);
    expect(list.map(skillPrompt)).toEqual(["# Applied skill · alpha\n\nfirst\n\na", "# Applied skill · beta\n\nb"]);
  });

  test("a failing backend: each operation's line and its answer, nothing thrown", async () => {
    const t = await newTeam();
    const m = await mission(t, "m");
    const a = await signedIn([t]);
    a.failing = [/\/rest\/v1\/(missions|mission_messages|team_agents|skills)/];
    captureErrors();
    const answers = [
      await missions.list(),
      await mission_messages.list(m),
      await missions.create("x", ""),
      await missions.updateStatus(m, "done"),
      await agents.list(),
      await agents.create("x", "coder", ""),
      await skills.list(),
    ];
    expect(answers).toEqual([[], [], null, false, [], null, []]);
    expect(errors.map((e) => e.replace(/ error: .*/, " error:"))).toEqual([
      "[missions.list] error:",
      "[mission_messages.list] error:",
      "[missions.create] error:",
      "[missions.updateStatus] error:",
      "[agents.list] error:",
      "[agents.create] error:",
      "[skills.list] error:",
    ]);
  });
});

describe("texts, statuses and roles", () => {
  test.each([
    [{ title: "T", description: null }, "T"],
    [{ title: "T", description: " \n " }, "T"],
    [{ title: "T", description: " keep  " }, "T\n\n keep  "],
  ])("missionPrompt %j", (m, text) => {
    expect(missionPrompt(m)).toBe(text);
  });

  test.each([
    [{ name: "Ann", role: "planner", system_prompt: "Plan well." }, "Plan well."],
    [{ name: "Ann", role: "planner", system_prompt: "  " }, 'You are the planner agent named "Ann". Respond in that role.'],
    [{ name: "Q", role: "quant", system_prompt: "" }, 'You are the quant agent named "Q". Respond in that role.'],
  ])("agentSystemPrompt %j", (a, text) => {
    expect(agentSystemPrompt(a)).toBe(text);
  });

  test("statuses and roles in order; an unknown role shows its own text in the custom style", () => {
    expect(MISSION_STATUSES.map((s) => [s.id, s.label])).toEqual([
      ["backlog", "Backlog"],
      ["in_progress", "In progress"],
      ["done", "Done"],
      ["failed", "Failed"],
      ["archived", "Archived"],
    ]);
    expect(AGENT_ROLES.map((r) => AGENT_ROLE_LABELS[r])).toEqual(["Planner", "Coder", "Reviewer", "Tester", "Adversary", "Custom"]);
    expect(agentRoleLabel("quant")).toBe("quant");
    expect(agentRoleStyle("quant")).toBe(agentRoleStyle("custom"));
    expect(agentRoleStyle("planner")).toEqual(agentRoleStyle("custom"));
    for (const r of AGENT_ROLES) for (const v of Object.values(agentRoleStyle(r))) expect(String(v)).toMatch(/var\(--/);
    for (const s of MISSION_STATUSES) for (const v of Object.values(s.tone)) expect(v).toMatch(/var\(--/);
  });
});

describe("realtime channels", () => {
  const until = async (pred: () => boolean, what: string, ms = 5000) => {
    const end = Date.now() + ms;
    while (!pred()) {
      if (Date.now() > end) throw new Error(`timed out: ${what}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };

  test("both channels: notices of the team's missions and of the filtered mission only; live while joined", async () => {
    const t = await newTeam();
    const a = await signedIn([t]);
    const m1 = await mission(t, "one");
    const m2 = await mission(t, "two");
    let listNotices = 0;
    let msgNotices = 0;
    const live: boolean[] = [];
    const list = watchMissionsList(() => listNotices++);
    const detail = watchMissionMessages(m1, () => msgNotices++, (l) => live.push(l));
    await until(() => live.includes(true), "joined");
    await until(() => a.sb.getChannels().every((c) => c.state === "joined"), "both joined");
    expect(a.sb.getChannels().map((c) => c.topic).sort()).toEqual(["realtime:mission-messages:" + m1, "realtime:missions-list"]);

    await a.sb.from("missions").insert({ team_id: t, created_by: a.id, title: "three", priority: 0, status: "backlog" });
    await a.sb.from("mission_messages").insert({ mission_id: m2, role: "user", text: "elsewhere", author_id: a.id });
    await a.sb.from("mission_messages").insert({ mission_id: m1, role: "user", text: "here", author_id: a.id });
    await until(() => listNotices >= 1 && msgNotices >= 1, "notices");
    await new Promise((r) => setTimeout(r, 200));
    expect(msgNotices).toBe(1);

    detail.close();
    list.close();
    await until(() => a.sb.getChannels().length === 0, "channels removed");
    expect(live).toEqual([true]);
    a.sb.realtime.disconnect();
  });

  test("the token reaches realtime before the join; a view that left first never joins", async () => {
    const t = await newTeam();
    const a = await signedIn([t]);
    const setAuth = vi.spyOn(a.sb.realtime, "setAuth");
    const channel = vi.spyOn(a.sb, "channel");
    const gone = openTeamChannel({ name: "missions-list", event: "*", table: "missions", onChange: () => {} });
    gone.close();
    await until(() => setAuth.mock.calls.length === 1, "token handed over");
    await new Promise((r) => setTimeout(r, 100));
    expect(channel).not.toHaveBeenCalled();
    expect(a.sb.getChannels()).toEqual([]);
    expect(setAuth.mock.calls[0][0]).toBe((await a.sb.auth.getSession()).data.session!.access_token);
    a.sb.realtime.disconnect();
  });
});
