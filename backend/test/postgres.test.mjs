// The schema on a real PostgreSQL server set up as a hosted project is: the
// request roles start with ALL on every new table (TRUNCATE included), and
// the schema must take that back and keep teams apart by itself.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, chownSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { randomUUID } from "node:crypto";

const backendDir = join(dirname(fileURLToPath(import.meta.url)), "..");

function findBinDir() {
  const root = "/usr/lib/postgresql";
  const versions = existsSync(root) ? readdirSync(root).sort((x, y) => Number(y) - Number(x)) : [];
  const dirs = [...new Set(["15", ...versions])].map((v) => join(root, v, "bin"));
  return dirs.find((d) => ["initdb", "postgres", "psql"].every((b) => existsSync(join(d, b)))) ?? null;
}

const bin = findBinDir();
const TABLES = ["teams", "team_members", "profiles", "canvases", "missions", "team_agents", "mission_messages", "skills", "traces", "spans"];

// initdb and postgres refuse to run as root: then the cluster belongs to an
// unprivileged user. setpriv execs in place, so the server is our child and
// our signals reach it.
const asRoot = process.getuid?.() === 0;
const idOf = (flag) => Number(spawnSync("id", [flag, "nobody"], { encoding: "utf8" }).stdout);
function serverCommand(program, args) {
  return asRoot
    ? ["setpriv", [`--reuid=${idOf("-u")}`, `--regid=${idOf("-g")}`, "--clear-groups", "--", join(bin, program), ...args]]
    : [join(bin, program), args];
}

let dir;
let server;

function psql(script, { allowFail = false } = {}) {
  const r = spawnSync(join(bin, "psql"), ["-h", dir, "-U", "postgres", "-d", "postgres", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1"], {
    input: script,
    encoding: "utf8",
  });
  if (r.status !== 0 && !allowFail) throw new Error(`psql failed (${r.status}): ${r.stderr}`);
  return { ok: r.status === 0, out: r.stdout.trim(), err: r.stderr.trim() };
}
const psqlFile = (file) => {
  const r = spawnSync(join(bin, "psql"), ["-h", dir, "-U", "postgres", "-d", "postgres", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", file], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${file}: ${r.stderr}`);
};

// One statement as a request role would run it, in its own transaction.
function as(role, sub, statement) {
  const claims = JSON.stringify({ sub, role });
  return psql(
    `begin;\nset local role ${role};\nselect set_config('request.jwt.claims', '${claims}', true) \\g /dev/null\n${statement};\ncommit;\n`,
    { allowFail: true },
  );
}

async function waitReady() {
  const until = Date.now() + 30_000;
  for (;;) {
    if (psql("select 1", { allowFail: true }).ok) return;
    if (server.exitCode !== null) throw new Error("postgres exited during start-up");
    if (Date.now() > until) throw new Error("postgres did not start in 30 s");
    await new Promise((r) => setTimeout(r, 100));
  }
}

const ids = {};

describe("schema.sql on PostgreSQL with a hosted project's default grants", { skip: bin ? false : "PostgreSQL server binaries are not installed" }, () => {
  before(async () => {
    // As root, in /tmp itself: the server's user must be able to reach it,
    // and the socket's path must stay short.
    dir = mkdtempSync(join(asRoot ? "/tmp" : tmpdir(), "vantrel-pg-"));
    if (asRoot) chownSync(dir, idOf("-u"), idOf("-g"));
    const data = join(dir, "data");
    const [initProgram, initArgs] = serverCommand("initdb", ["-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C", "--no-instructions"]);
    const init = spawnSync(initProgram, initArgs, { encoding: "utf8" });
    assert.equal(init.status, 0, `initdb failed: ${init.stderr}`);
    // Unix socket only, in the test's own folder; no TCP port to collide on.
    const [program, args] = serverCommand("postgres", ["-D", data, "-k", dir, "-c", "listen_addresses=", "-c", "fsync=off", "-c", "full_page_writes=off"]);
    server = spawn(program, args, { stdio: ["ignore", "ignore", "pipe"] });
    server.stderr.resume();
    await waitReady();

    psqlFile(join(backendDir, "auth-stub.sql"));
    // What a hosted project does for every table, function and sequence
    // created in the public schema.
    psql(`
      grant usage on schema public to anon, authenticated, service_role;
      alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
      alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
      alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
    `);
    psqlFile(join(backendDir, "schema.sql"));
    psqlFile(join(backendDir, "schema.sql"));

    for (const k of ["userA", "userB", "teamA", "teamB", "traceA", "spanA", "traceB", "rootB", "spanB", "missionA", "missionB", "canvasA"]) ids[k] = randomUUID();
    psql(`
      insert into auth.users (id, email) values ('${ids.userA}', 'a@example.test'), ('${ids.userB}', 'b@example.test');
      insert into public.teams (id, name) values ('${ids.teamA}', 'A'), ('${ids.teamB}', 'B');
      insert into public.team_members (team_id, user_id) values ('${ids.teamA}', '${ids.userA}'), ('${ids.teamB}', '${ids.userB}');
      insert into public.canvases (id, team_id, created_by, name) values ('${ids.canvasA}', '${ids.teamA}', '${ids.userA}', 'A board');
      insert into public.missions (id, team_id, created_by, title) values
        ('${ids.missionA}', '${ids.teamA}', '${ids.userA}', 'A mission'), ('${ids.missionB}', '${ids.teamB}', '${ids.userB}', 'B mission');
      insert into public.traces (id, team_id, created_by, name) values
        ('${ids.traceA}', '${ids.teamA}', '${ids.userA}', 'A run'), ('${ids.traceB}', '${ids.teamB}', '${ids.userB}', 'B run');
      insert into public.spans (id, trace_id, team_id, parent_span_id, name, kind) values
        ('${ids.spanA}', '${ids.traceA}', '${ids.teamA}', null, 'root', 'agent'),
        ('${ids.rootB}', '${ids.traceB}', '${ids.teamB}', null, 'root', 'agent'),
        ('${ids.spanB}', '${ids.traceB}', '${ids.teamB}', '${ids.rootB}', 'turn 1', 'llm');
    `);
  });

  after(async () => {
    if (server && server.exitCode === null) {
      const exited = new Promise((r) => server.once("exit", r));
      server.kill("SIGINT");
      await exited;
    }
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const rowCounts = () => psql(TABLES.map((t) => `select '${t}', count(*) from public.${t};`).join("\n")).out;

  test("TRUNCATE is refused to both request roles on every table", () => {
    const counts = rowCounts();
    for (const table of TABLES) {
      for (const role of ["authenticated", "anon"]) {
        const r = as(role, ids.userB, `truncate public.${table} cascade`);
        assert.equal(r.ok, false, `${role} truncated ${table}`);
        assert.match(r.err, /permission denied/, `${role} ${table}`);
      }
    }
    assert.equal(rowCounts(), counts);
  });

  test("signed out, no table can be read or written", () => {
    for (const table of TABLES) {
      const r = as("anon", "", `select count(*) from public.${table}`);
      assert.match(r.err, /permission denied/, table);
    }
    assert.match(as("anon", "", `insert into public.teams (name) values ('x')`).err, /permission denied/);
  });

  const crossTeam = [
    // [what, statement B runs, expected refusal]
    ["re-parenting B's span under A's span", () => `update public.spans set parent_span_id = '${ids.spanA}' where id = '${ids.spanB}'`, /row-level security/],
    ["moving B's span to A's trace", () => `update public.spans set trace_id = '${ids.traceA}', team_id = '${ids.teamA}', parent_span_id = null where id = '${ids.spanB}'`, /row-level security/],
    ["a span in A's trace", () => `insert into public.spans (trace_id, team_id, name, kind) values ('${ids.traceA}', '${ids.teamA}', 'x', 'tool')`, /row-level security/],
    ["a span of B under A's span", () => `insert into public.spans (trace_id, team_id, parent_span_id, name, kind) values ('${ids.traceB}', '${ids.teamB}', '${ids.spanA}', 'x', 'tool')`, /row-level security/],
    ["giving B's mission to A", () => `update public.missions set team_id = '${ids.teamA}' where id = '${ids.missionB}'`, /row-level security/],
    ["putting B's mission on A's canvas", () => `update public.missions set canvas_id = '${ids.canvasA}' where id = '${ids.missionB}'`, /row-level security/],
    ["a mission in team A", () => `insert into public.missions (team_id, created_by, title) values ('${ids.teamA}', '${ids.userB}', 'x')`, /row-level security/],
    ["rewriting who made B's mission", () => `update public.missions set created_by = '${ids.userA}' where id = '${ids.missionB}'`, /permission denied/],
    ["rewriting who made B's trace", () => `update public.traces set created_by = null where id = '${ids.traceB}'`, /permission denied/],
    ["joining team A", () => `insert into public.team_members (team_id, user_id) values ('${ids.teamA}', '${ids.userB}')`, /permission denied/],
  ];

  for (const [what, statement, refusal] of crossTeam) {
    test(`${what} is refused`, () => {
      const counts = rowCounts();
      const r = as("authenticated", ids.userB, statement());
      assert.equal(r.ok, false, `accepted: ${r.out}`);
      assert.match(r.err, refusal);
      assert.equal(rowCounts(), counts);
    });
  }

  test("A's rows are out of B's reach: updates and deletes touch nothing", () => {
    for (const statement of [
      `update public.missions set title = 'mine' where id = '${ids.missionA}' returning id`,
      `delete from public.spans where id = '${ids.spanA}' returning id`,
      `delete from public.traces where id = '${ids.traceA}' returning id`,
      `select id from public.missions where id = '${ids.missionA}'`,
    ]) {
      const r = as("authenticated", ids.userB, statement);
      assert.equal(r.ok, true, r.err);
      assert.equal(r.out, "", statement);
    }
    assert.equal(psql(`select title from public.missions where id = '${ids.missionA}'`).out, "A mission");
  });

  test("the rules look up the user's teams once per read, not once per row", () => {
    const rows = 60;
    psql(`
      insert into public.missions (team_id, created_by, title) select '${ids.teamB}', '${ids.userB}', 'm' || i from generate_series(1, ${rows}) i;
      insert into public.mission_messages (mission_id, role, text) select '${ids.missionB}', 'user', 'x' || i from generate_series(1, ${rows}) i;
    `);
    const calls = `select coalesce(sum(pg_stat_get_xact_function_calls(p.oid)), 0)
      from pg_proc p join pg_namespace s on s.oid = p.pronamespace where s.nspname = 'app_private';`;
    const reads = [
      `select count(*) from (select m.*, (select c.name from public.canvases c where c.id = m.canvas_id) as canvas from public.missions m) x;`,
      `select count(*) from public.mission_messages where mission_id = '${ids.missionB}';`,
      `select count(*) from public.spans;`,
      `select count(*) from public.team_members;`,
    ];
    const claims = JSON.stringify({ sub: ids.userB, role: "authenticated" });
    const out = psql(
      `begin;\nset local track_functions = 'all';\nset local role authenticated;\n` +
        `select set_config('request.jwt.claims', '${claims}', true) \\g /dev/null\n${calls}\n` +
        reads.map((r) => `${r}\n${calls}`).join("\n") +
        `\ncommit;\n`,
    ).out.split("\n").map(Number);
    for (const [i, read] of reads.entries()) {
      const [before, seen, after] = out.slice(2 * i, 2 * i + 3);
      assert.ok(seen >= 1, read);
      assert.ok(after - before <= 4, `${read}: ${after - before} helper calls for ${seen} rows`);
    }
    assert.ok(out[1] >= rows && out[3] >= rows, "the reads saw the added rows");
  });

  test("B still writes B's own rows", () => {
    const r = as("authenticated", ids.userB, `update public.spans set status = 'ok', parent_span_id = '${ids.rootB}' where id = '${ids.spanB}' returning status`);
    assert.equal(r.err, "");
    assert.equal(r.out, "ok");
    const m = as("authenticated", ids.userB, `insert into public.missions (team_id, created_by, title) values ('${ids.teamB}', '${ids.userB}', 'new') returning title`);
    assert.equal(m.out, "new", m.err);
  });
});
