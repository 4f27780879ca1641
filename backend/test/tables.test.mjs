// Every table call the program makes, through the real client, and the
// row-level rules that keep teams apart.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, member, makeUser, signIn } from "./helpers.mjs";
import { seed } from "../local/seed.mjs";

let backend;
let a; // member of team A
let b; // member of team B
before(async () => {
  backend = await startBackend();
  a = await member(backend, { fullName: "Ann A" });
  b = await member(backend, { fullName: "Bob B" });
});
after(() => backend?.close());

const MISSION_SELECT = "*, canvases:canvas_id(name)";

async function newMission(who, fields = {}) {
  const { data, error } = await who.sb
    .from("missions")
    .insert({ team_id: who.teamId, created_by: who.id, title: "t", description: null, canvas_id: null, priority: 0, status: "backlog", ...fields })
    .select(MISSION_SELECT)
    .single();
  assert.equal(error, null);
  return data;
}

describe("team data", () => {
  test("the user's team: first team_members row by user_id", async () => {
    const { data, error } = await a.sb.from("team_members").select("team_id").eq("user_id", a.id).limit(1).maybeSingle();
    assert.equal(error, null);
    assert.deepEqual(data, { team_id: a.teamId });
    const none = await makeUser(backend, { team: false });
    const { sb } = await signIn(backend, none);
    const empty = await sb.from("team_members").select("team_id").eq("user_id", none.id).limit(1).maybeSingle();
    assert.deepEqual([empty.data, empty.error], [null, null]);
  });

  test("missions: created with the canvas embed read back, listed by priority then newest first", async () => {
    const { rows } = await backend.db.query(`insert into public.canvases (team_id, name) values ($1, 'Board') returning id`, [a.teamId]);
    const created = await newMission(a, { title: "plain", description: null });
    assert.equal(created.canvases, null);
    assert.equal(created.description, null);
    assert.equal(created.status, "backlog");
    const low = await newMission(a, { title: "low", priority: -2 });
    const older = await newMission(a, { title: "older", priority: 3, canvas_id: rows[0].id });
    const newer = await newMission(a, { title: "newer", priority: 3 });
    await backend.db.query(`update public.missions set created_at = now() - interval '1 hour' where id = $1`, [older.id]);

    const { data, error } = await a.sb.from("missions").select(MISSION_SELECT).order("priority", { ascending: false }).order("created_at", { ascending: false });
    assert.equal(error, null);
    const mine = data.filter((m) => [created.id, low.id, older.id, newer.id].includes(m.id));
    assert.deepEqual(mine.map((m) => m.title), ["newer", "older", "plain", "low"]);
    assert.deepEqual(mine[1].canvases, { name: "Board" });
    assert.equal(typeof mine[0].priority, "number");
    assert.match(mine[0].created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/);
  });

  test("missions: status update by id", async () => {
    const m = await newMission(a);
    const { error, status } = await a.sb.from("missions").update({ status: "done" }).eq("id", m.id);
    assert.equal(error, null);
    assert.equal(status, 204);
    const { rows } = await backend.db.query(`select status from public.missions where id = $1`, [m.id]);
    assert.equal(rows[0].status, "done");
    const bad = await a.sb.from("missions").update({ status: "nonsense" }).eq("id", m.id);
    assert.equal(bad.error?.code, "23514");
  });

  test("mission messages in order, with author and agent names looked up by id lists", async () => {
    const m = await newMission(a);
    const { rows: ag } = await backend.db.query(
      `insert into public.team_agents (team_id, name, role) values ($1, 'Scout', 'coder') returning id`,
      [a.teamId],
    );
    await backend.db.query(
      `insert into public.mission_messages (mission_id, role, text, author_id, agent_id, created_at) values
        ($1, 'agent', 'second', null, $3, now()), ($1, 'user', 'first', $2, null, now() - interval '1 minute')`,
      [m.id, a.id, ag[0].id],
    );
    const { data, error } = await a.sb.from("mission_messages").select("*").eq("mission_id", m.id).order("created_at", { ascending: true });
    assert.equal(error, null);
    assert.deepEqual(data.map((x) => x.text), ["first", "second"]);

    const [profiles, agents] = await Promise.all([
      a.sb.from("profiles").select("id, full_name").in("id", [a.id]),
      a.sb.from("team_agents").select("id, name, role").in("id", [ag[0].id]),
    ]);
    assert.deepEqual(profiles.data, [{ id: a.id, full_name: "Ann A" }]);
    assert.deepEqual(agents.data, [{ id: ag[0].id, name: "Scout", role: "coder" }]);
  });

  test("agents: unarchived by name; created with read-back; a name taken in the team answers 409", async () => {
    await backend.db.query(
      `insert into public.team_agents (team_id, name, role, archived_at) values ($1, 'Zed', 'coder', null), ($1, 'Gone', 'coder', now())`,
      [a.teamId],
    );
    const made = await a.sb.from("team_agents").insert({ team_id: a.teamId, created_by: a.id, name: "Alpha", role: "planner", system_prompt: "" }).select().single();
    assert.equal(made.error, null);
    assert.equal(made.data.system_prompt, "");
    assert.equal(typeof made.data.model, "string");
    const list = await a.sb.from("team_agents").select("*").is("archived_at", null).order("name", { ascending: true });
    const names = list.data.map((x) => x.name);
    assert.ok(!names.includes("Gone"));
    assert.deepEqual(names, [...names].sort());
    assert.ok(names.includes("Alpha") && names.includes("Zed"));

    const dup = await a.sb.from("team_agents").insert({ team_id: a.teamId, created_by: a.id, name: "Alpha", role: "coder", system_prompt: "" }).select().single();
    assert.equal(dup.status, 409);
    assert.equal(dup.error.code, "23505");
    assert.ok(dup.error.message.length > 0);
    // the same name in another team is fine
    const elsewhere = await b.sb.from("team_agents").insert({ team_id: b.teamId, created_by: b.id, name: "Alpha", role: "coder", system_prompt: "" }).select().single();
    assert.equal(elsewhere.error, null);
  });

  test("skills by name", async () => {
    await backend.db.query(`insert into public.skills (team_id, name, instructions) values ($1, 'b-skill', 'x'), ($1, 'a-skill', 'y')`, [a.teamId]);
    const { data, error } = await a.sb.from("skills").select("*").order("name", { ascending: true });
    assert.equal(error, null);
    assert.deepEqual(data.map((s) => s.name), ["a-skill", "b-skill"]);
    assert.equal(data[0].description, null);
  });
});

describe("traces", () => {
  const now = () => new Date().toISOString();

  test("a recorded run: trace, root span, batch of spans, big outputs, totals, delete", async () => {
    const trace = await a.sb
      .from("traces")
      .insert({ team_id: a.teamId, created_by: a.id, name: "run", status: "in_progress", started_at: now(), metadata: { runner: "vantrel-space-session", source: "manual", source_id: null } })
      .select("id")
      .single();
    assert.equal(trace.error, null);
    const traceId = trace.data.id;

    const root = await a.sb
      .from("spans")
      .insert({ trace_id: traceId, parent_span_id: null, team_id: a.teamId, name: "terminal.session", kind: "agent", status: "in_progress", started_at: now(), attributes: { runner: "x" }, inputs: { command: "bash", args_preview: null }, outputs: { text: "" } })
      .select("id")
      .single();
    assert.equal(root.error, null);

    // one request, rows with different keys: missing keys become null
    const batch = await a.sb
      .from("spans")
      .insert([
        { trace_id: traceId, parent_span_id: root.data.id, team_id: a.teamId, name: "turn 1", kind: "llm", status: "ok", model: "m", cost_usd: 0.25 },
        { trace_id: traceId, parent_span_id: root.data.id, team_id: a.teamId, name: "src/a.ts", kind: "tool", status: "ok", cost_usd: 0, outputs: { text: "diff" } },
      ])
      .select("id, name, model, cost_usd");
    assert.equal(batch.error, null);
    assert.deepEqual(batch.data.map((s) => [s.name, s.model, s.cost_usd]), [["turn 1", "m", 0.25], ["src/a.ts", null, 0]]);

    // several megabytes of recorded output in one update
    const text = "é".repeat(1_000_000) + "\u001b[0m\n" + "x".repeat(1_000_000);
    const flush = await a.sb.from("spans").update({ outputs: { text } }).eq("id", root.data.id);
    assert.equal(flush.error, null);
    const back = await a.sb.from("spans").select("outputs").eq("id", root.data.id).single();
    assert.equal(back.data.outputs.text, text);

    const totals = await a.sb.from("traces").update({ total_cost_usd: 1.5, total_tokens_input: 10, total_tokens_output: 20, span_count: 4, status: "ok", ended_at: now(), duration_ms: 1234 }).eq("id", traceId);
    assert.equal(totals.error, null);
    const row = await a.sb.from("traces").select("*").eq("id", traceId).single();
    assert.equal(row.data.total_cost_usd, 1.5);
    assert.equal(row.data.duration_ms, 1234);

    const del = await a.sb.from("traces").delete().eq("id", traceId);
    assert.equal(del.error, null);
    const { rows } = await backend.db.query(`select count(*)::int as n from public.spans where trace_id = $1`, [traceId]);
    assert.equal(rows[0].n, 0);
  });
});

describe("row-level rules", () => {
  test("a member of team A sees only team A", async () => {
    const mb = await newMission(b, { title: "B's secret" });
    await b.sb.from("traces").insert({ team_id: b.teamId, created_by: b.id, name: "B's run" });
    for (const table of ["missions", "traces", "team_agents", "team_members", "teams", "skills", "canvases"]) {
      const { data, error } = await a.sb.from(table).select("*");
      assert.equal(error, null, table);
      const foreign = data.filter((r) => (table === "teams" ? r.id : r.team_id) === b.teamId);
      assert.deepEqual(foreign, [], table);
    }
    const direct = await a.sb.from("missions").select("*").eq("id", mb.id);
    assert.deepEqual(direct.data, []);
    const msgs = await a.sb.from("mission_messages").select("*").eq("mission_id", mb.id);
    assert.deepEqual(msgs.data, []);
    const prof = await a.sb.from("profiles").select("id, full_name").in("id", [b.id]);
    assert.deepEqual(prof.data, []);
  });

  const refused = [
    ["another team's id", (w) => ({ team_id: b.teamId, created_by: w.id })],
    ["another user's created_by", (w) => ({ team_id: w.teamId, created_by: b.id })],
  ];
  for (const [what, stamp] of refused) {
    test(`inserting with ${what} is refused`, async () => {
      for (const [table, fields] of [
        ["missions", { title: "x" }],
        ["traces", { name: "x" }],
        ["team_agents", { name: `x-${what}`, role: "coder" }],
      ]) {
        const r = await a.sb.from(table).insert({ ...fields, ...stamp(a) }).select().single();
        assert.equal(r.status, 403, table);
        assert.equal(r.error.code, "42501", table);
        assert.match(r.error.message, /row-level security/);
      }
    });
  }

  test("updates and deletes reach nothing of team B", async () => {
    const mb = await newMission(b, { title: "keep me" });
    const up = await a.sb.from("missions").update({ status: "failed" }).eq("id", mb.id).select();
    assert.deepEqual([up.error, up.data], [null, []]);
    const mv = await newMission(a);
    const move = await a.sb.from("missions").update({ team_id: b.teamId }).eq("id", mv.id);
    assert.equal(move.error?.code, "42501");
    await a.sb.from("missions").delete().eq("id", mb.id);
    const { rows } = await backend.db.query(`select status from public.missions where id = $1`, [mb.id]);
    assert.equal(rows[0].status, "backlog");
  });

  test("a span pointing at another team's trace is refused", async () => {
    const tb = await b.sb.from("traces").insert({ team_id: b.teamId, created_by: b.id, name: "B" }).select("id").single();
    const asOwnTeam = await a.sb.from("spans").insert({ trace_id: tb.data.id, team_id: a.teamId, name: "x", kind: "agent" }).select("id").single();
    assert.ok(asOwnTeam.error);
    assert.ok([403, 409].includes(asOwnTeam.status));
    const asTheirs = await a.sb.from("spans").insert({ trace_id: tb.data.id, team_id: b.teamId, name: "x", kind: "agent" }).select("id").single();
    assert.equal(asTheirs.status, 403);
    const { rows } = await backend.db.query(`select count(*)::int as n from public.spans where trace_id = $1`, [tb.data.id]);
    assert.equal(rows[0].n, 0);
  });

  // B's own rows, each rewritten to reach into team A or to change its writer.
  describe("updates keep a row inside the writer's team", () => {
    let own; // rows of team B
    let foreign; // rows of team A
    before(async () => {
      const trace = async (who) => (await who.sb.from("traces").insert({ team_id: who.teamId, created_by: who.id, name: "run" }).select("id").single()).data.id;
      const span = async (who, traceId, parent = null) =>
        (await who.sb.from("spans").insert({ trace_id: traceId, team_id: who.teamId, parent_span_id: parent, name: "s", kind: "agent" }).select("id").single()).data.id;
      const { rows: canvasA } = await backend.db.query(`insert into public.canvases (team_id, name) values ($1, 'A board') returning id`, [a.teamId]);
      const { rows: canvasB } = await backend.db.query(`insert into public.canvases (team_id, created_by, name) values ($1, $2, 'B board') returning id`, [b.teamId, b.id]);
      const traceA = await trace(a);
      foreign = { trace: traceA, span: await span(a, traceA), canvas: canvasA[0].id };
      const traceB = await trace(b);
      const rootB = await span(b, traceB);
      const agent = await b.sb.from("team_agents").insert({ team_id: b.teamId, created_by: b.id, name: "B agent", role: "coder" }).select("id").single();
      const { rows: skill } = await backend.db.query(`insert into public.skills (team_id, created_by, name) values ($1, $2, 'B skill') returning id`, [b.teamId, b.id]);
      own = {
        trace: traceB,
        root: rootB,
        span: await span(b, traceB, rootB),
        mission: (await newMission(b)).id,
        canvas: canvasB[0].id,
        agent: agent.data.id,
        skill: skill[0].id,
      };
    });

    const refused = [
      ["a span re-parented under team A's span", "spans", () => own.span, () => ({ parent_span_id: foreign.span })],
      ["a span moved to team A's trace", "spans", () => own.span, () => ({ trace_id: foreign.trace, parent_span_id: null })],
      ["a span moved to team A with its trace", "spans", () => own.span, () => ({ trace_id: foreign.trace, team_id: a.teamId, parent_span_id: null })],
      ["a mission on team A's canvas", "missions", () => own.mission, () => ({ canvas_id: foreign.canvas })],
      ["a trace given to team A", "traces", () => own.trace, () => ({ team_id: a.teamId })],
      ["a mission's writer rewritten", "missions", () => own.mission, () => ({ created_by: a.id })],
      ["a trace's writer rewritten", "traces", () => own.trace, () => ({ created_by: a.id })],
      ["a canvas's writer rewritten", "canvases", () => own.canvas, () => ({ created_by: a.id })],
      ["an agent's writer rewritten", "team_agents", () => own.agent, () => ({ created_by: null })],
      ["a skill's writer rewritten", "skills", () => own.skill, () => ({ created_by: a.id })],
    ];
    for (const [what, table, id, change] of refused) {
      test(`${what} is refused and the row stays as it was`, async () => {
        const { rows: before } = await backend.db.query(`select * from public.${table} where id = $1`, [id()]);
        const r = await b.sb.from(table).update(change()).eq("id", id()).select();
        assert.equal(r.error?.code, "42501", JSON.stringify(r.error));
        assert.equal(r.status, 403);
        const { rows: after } = await backend.db.query(`select * from public.${table} where id = $1`, [id()]);
        assert.deepEqual(after, before);
      });
    }

    test("within the team, rows stay writable by every member", async () => {
      const mate = await makeUser(backend, { teamId: b.teamId });
      const { sb } = await signIn(backend, mate);
      const moved = await sb.from("spans").update({ parent_span_id: own.root, status: "ok" }).eq("id", own.span).select("parent_span_id, status");
      assert.equal(moved.error, null);
      assert.deepEqual(moved.data, [{ parent_span_id: own.root, status: "ok" }]);
      const status = await sb.from("missions").update({ status: "done", canvas_id: own.canvas }).eq("id", own.mission).select("status, created_by");
      assert.deepEqual(status.data, [{ status: "done", created_by: b.id }]);
    });
  });

  test("a member of two teams sees both teams' rows and teammates, and nothing of a third", async () => {
    const both = await makeUser(backend, { teamId: a.teamId });
    await backend.db.query(`insert into public.team_members (team_id, user_id) values ($1, $2)`, [b.teamId, both.id]);
    const { sb } = await signIn(backend, both);
    const third = await member(backend, { fullName: "Cid C" });
    const [ma, mb, mc] = [await newMission(a), await newMission(b), await newMission(third)];
    for (const [m, who] of [[ma, a], [mb, b], [mc, third]]) {
      const r = await who.sb.from("mission_messages").insert({ mission_id: m.id, role: "user", text: `to ${m.id}` });
      assert.equal(r.error, null);
    }
    const missions = await sb.from("missions").select("id").in("id", [ma.id, mb.id, mc.id]);
    assert.deepEqual(missions.data.map((m) => m.id).sort(), [ma.id, mb.id].sort());
    const msgs = await sb.from("mission_messages").select("mission_id").in("mission_id", [ma.id, mb.id, mc.id]);
    assert.deepEqual(msgs.data.map((m) => m.mission_id).sort(), [ma.id, mb.id].sort());
    const profiles = await sb.from("profiles").select("id").in("id", [a.id, b.id, third.id, both.id]);
    assert.deepEqual(profiles.data.map((p) => p.id).sort(), [a.id, b.id, both.id].sort());
    const members = await sb.from("team_members").select("team_id");
    assert.ok(members.data.every((m) => m.team_id !== third.teamId));
  });

  test("the rules look up the user's teams once per read, not once per row", async () => {
    const who = await member(backend);
    const claims = backend.auth.requestClaims(who.session.access_token);
    const { rows: c } = await backend.db.query(`insert into public.canvases (team_id, created_by, name) values ($1, $2, 'c') returning id`, [who.teamId, who.id]);
    const { rows: m } = await backend.db.query(`insert into public.missions (team_id, created_by, title) values ($1, $2, 'm') returning id`, [who.teamId, who.id]);
    const { rows: t } = await backend.db.query(`insert into public.traces (team_id, created_by, name) values ($1, $2, 't') returning id`, [who.teamId, who.id]);
    const grow = (n) =>
      backend.db.exec(`
        insert into public.missions (team_id, created_by, title, canvas_id)
          select '${who.teamId}', '${who.id}', 'm' || i, '${c[0].id}' from generate_series(1, ${n}) i;
        insert into public.mission_messages (mission_id, role, text) select '${m[0].id}', 'user', 'x' || i from generate_series(1, ${n}) i;
        insert into public.spans (trace_id, team_id, name, kind) select '${t[0].id}', '${who.teamId}', 's' || i, 'llm' from generate_series(1, ${n}) i;`);
    const reads = [
      ["missions", { select: MISSION_SELECT, order: "priority.desc,created_at.desc" }],
      ["mission_messages", { select: "*", mission_id: `eq.${m[0].id}`, order: "created_at.asc" }],
      ["spans", { select: "*", trace_id: `eq.${t[0].id}` }],
      ["profiles", { select: "id, full_name" }],
      ["team_members", { select: "team_id" }],
    ];
    const { handleTable } = await import("../local/rest.mjs");
    // Calls of the rules' helpers made by the read (the counters are not
    // reset between transactions, so the read's own are a difference).
    const callsOf = async (table, search) => {
      let calls = null;
      const count = async (tx) =>
        (
          await tx.query(
            `select coalesce(sum(pg_stat_get_xact_function_calls(p.oid)), 0)::int as n
             from pg_proc p join pg_namespace s on s.oid = p.pronamespace where s.nspname = 'app_private'`,
          )
        ).rows[0].n;
      const counting = (cl, fn) =>
        backend.asUser(cl, async (tx) => {
          const before = await count(tx);
          const out = await fn(tx);
          calls = (await count(tx)) - before;
          return out;
        });
      const out = await handleTable(
        { catalog: backend.catalog, asUser: counting },
        { method: "GET", tableName: table, search: new URLSearchParams(search), headers: {}, claims },
      );
      assert.equal(out.status, 200, table);
      return calls;
    };
    await backend.db.exec(`set track_functions = 'all'`);
    try {
      await grow(5);
      const few = [];
      for (const [table, search] of reads) few.push(await callsOf(table, search));
      await grow(40);
      for (const [i, [table, search]] of reads.entries()) {
        assert.ok(few[i] > 0, `${table}: no helper was called`);
        assert.equal(await callsOf(table, search), few[i], `${table}: helper calls grew with the rows`);
      }
    } finally {
      await backend.db.exec(`reset track_functions`);
    }
  });

  test("a signed-out request sees nothing", async () => {
    const { client } = await import("./helpers.mjs");
    const anon = client(backend);
    const { data, error } = await anon.from("missions").select("*");
    assert.ok(error || data.length === 0);
  });
});

test("the seed gives a new user a team with missions, messages, agents and skills, once", async () => {
  const email = "seeded@example.test";
  const first = await seed(backend.db, { email });
  const second = await seed(backend.db, { email });
  assert.equal(first.created, true);
  assert.equal(second.created, false);
  const { sb } = await signIn(backend, { email });
  const missions = await sb.from("missions").select(MISSION_SELECT);
  assert.ok(missions.data.length >= 3);
  assert.ok(missions.data.some((m) => m.canvases?.name));
  const withMessages = await sb.from("mission_messages").select("*").eq("mission_id", missions.data[0].id);
  assert.ok(withMessages.data.length + missions.data.length > 3);
  assert.ok((await sb.from("team_agents").select("*")).data.length >= 3);
  assert.ok((await sb.from("skills").select("*")).data.length >= 2);
});
