// The local backend's table reads with the row rules on, as the Tasks pane
// makes them: the 2,000-mission list (with its canvas embed) and a
// 5,000-message transcript, for a member of one team beside a second team of
// the same size whose rows the rules must hide. Each read is timed
//  - through the REST layer by a plain HTTP client taking the body's bytes,
//    and through supabase-js (which also decodes and parses the JSON); the
//    client runs on a thread of its own, as the interface runs in a process
//    of its own,
//  - as the very statement the REST layer runs, in PGlite in process as the
//    same user (the reference: goal REST layer ≤ 1.5× this), and as its
//    bytes undecoded, the way the REST layer takes them (what HTTP adds),
//  - as that statement with the row rules off (the database owner), which
//    shows what the rules themselves cost,
//  - and under per-row rules (a membership function called for every row,
//    an EXISTS on missions for every message), for comparison.
// Prints figures and ratios; asserts nothing.
//   node bench/backend_rows.mjs
// Figures, goals, modes and loads: bench/README.md.
import { createClient } from "@supabase/supabase-js";
import { readFileSync } from "node:fs";
import { Agent, request } from "node:http";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import ws from "ws";

const MISSIONS = Number(process.env.BENCH_MISSIONS ?? 2000);
const MESSAGES = Number(process.env.BENCH_MESSAGES ?? 5000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 15);
const MISSION_SELECT = "*, canvases:canvas_id(name)";
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The client thread: makes each read it is asked for and answers its time.
function clientThread() {
  const { url, publishableKey, accessToken, missionId } = workerData;
  const sb = createClient(url, publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    global: { headers: { Authorization: `Bearer ${accessToken}` } },
    realtime: { transport: ws },
  });
  const viaClient = {
    missions: () => sb.from("missions").select(MISSION_SELECT).order("priority", { ascending: false }).order("created_at", { ascending: false }),
    messages: () => sb.from("mission_messages").select("*").eq("mission_id", missionId).order("created_at", { ascending: true }),
  };
  const headers = { apikey: publishableKey, Authorization: `Bearer ${accessToken}` };
  const agent = new Agent({ keepAlive: true });
  const viaHttp = (path) =>
    new Promise((resolve, reject) => {
      const req = request(`${url}${path}`, { headers, agent }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks)) : reject(new Error(`HTTP ${res.statusCode}`))));
      });
      req.on("error", reject);
      req.end();
    });
  parentPort.on("message", async ({ name, path }) => {
    try {
      const t0 = performance.now();
      let size;
      if (path) size = (await viaHttp(path)).length;
      else {
        const { data, error } = await viaClient[name]();
        if (error) throw new Error(error.message);
        size = data.length;
      }
      parentPort.postMessage({ ms: performance.now() - t0, size });
    } catch (e) {
      parentPort.postMessage({ error: String(e?.message ?? e) });
    }
  });
}

// The variants take turns within each round, so a burst of load on a busy
// machine falls on all of them; ratios are the medians of each round's.
async function rounds(variants) {
  const names = Object.keys(variants);
  const once = async (v) => {
    await v.before?.();
    const t0 = performance.now();
    const own = await v.run();
    const ms = typeof own === "number" ? own : performance.now() - t0;
    await v.after?.();
    return ms;
  };
  for (const n of names) await once(variants[n]);
  const ms = Object.fromEntries(names.map((n) => [n, []]));
  for (let i = 0; i < ROUNDS; i++) for (const n of names) ms[n].push(await once(variants[n]));
  const out = Object.fromEntries(names.map((n) => [n, median(ms[n])]));
  out.ratio = (a, b) => median(ms[a].map((x, k) => x / ms[b][k]));
  return out;
}

async function main() {
  const { startLocalBackendServer } = await import("../backend/local/server.mjs");
  const { handleTable } = await import("../backend/local/rest.mjs");
  const backend = await startLocalBackendServer({ port: 0, log: () => {} });
  const { db } = backend;
  let client = null;
  try {
    // Two teams of the same size; the member belongs to the first only.
    async function seedTeam(name, email) {
      const user = await backend.auth.createUser(email);
      const { rows: t } = await db.query(`insert into public.teams (name) values ($1) returning id`, [name]);
      const team = t[0].id;
      await db.query(`insert into public.team_members (team_id, user_id) values ($1, $2)`, [team, user.id]);
      const { rows: c } = await db.query(`insert into public.canvases (team_id, created_by, name) values ($1, $2, 'Board') returning id`, [team, user.id]);
      await db.query(
        `insert into public.missions (team_id, created_by, title, priority, canvas_id)
         select $1, $2, 'Mission ' || i || ': a fairly ordinary title', 100, case when i % 4 = 0 then $3::uuid end
         from generate_series(1, $4) i`,
        [team, user.id, c[0].id, MISSIONS],
      );
      const { rows: m } = await db.query(`select id from public.missions where team_id = $1 order by created_at desc limit 1`, [team]);
      await db.query(
        `insert into public.mission_messages (mission_id, role, text, created_at)
         select $1, case when i % 3 = 0 then 'user' else 'agent' end, 'message ' || i || ' with some words with some words',
                now() + make_interval(secs => i)
         from generate_series(1, $2) i`,
        [m[0].id, MESSAGES],
      );
      return { user, team, mission: m[0].id };
    }
    const mine = await seedTeam("Mine", "bench-member@example.test");
    const theirs = await seedTeam("Theirs", "bench-other@example.test");

    const sb = createClient(backend.url, backend.publishableKey, {
      auth: { persistSession: false, autoRefreshToken: false },
      realtime: { transport: ws },
    });
    await sb.auth.signInWithOtp({ email: mine.user.email, options: { shouldCreateUser: false } });
    const { data: signed, error: signError } = await sb.auth.verifyOtp({
      email: mine.user.email,
      token: backend.auth.latestCode(mine.user.email).code,
      type: "email",
    });
    if (signError) throw signError;
    const claims = backend.auth.requestClaims(signed.session.access_token);
    const hidden = await sb.from("missions").select("id").eq("team_id", theirs.team);
    if (hidden.error || hidden.data.length) throw new Error("the other team's missions were visible");

    client = new Worker(new URL(import.meta.url), {
      workerData: { url: backend.url, publishableKey: backend.publishableKey, accessToken: signed.session.access_token, missionId: mine.mission },
    });
    const ask = (message) =>
      new Promise((resolve, reject) => {
        client.once("message", (m) => (m.error ? reject(new Error(m.error)) : resolve(m)));
        client.postMessage(message);
      });

    const reads = [
      {
        name: "missions",
        what: `mission list (${MISSIONS} of ${2 * MISSIONS})`,
        rows: MISSIONS,
        table: "missions",
        search: new URLSearchParams({ select: MISSION_SELECT, order: "priority.desc,created_at.desc" }),
        // The same rows named outright, for the reference with the rules off.
        plain: { team_id: `eq.${mine.team}` },
      },
      {
        name: "messages",
        what: `transcript (${MESSAGES} of ${2 * MESSAGES} messages)`,
        rows: MESSAGES,
        table: "mission_messages",
        search: new URLSearchParams({ select: "*", mission_id: `eq.${mine.mission}`, order: "created_at.asc" }),
        plain: {},
      },
    ];

    // The statement the REST layer runs for a read, caught on its way in.
    async function statementOf(read, extra = {}) {
      let caught = null;
      const spy = (c, fn) =>
        backend.asUser(c, (tx) => fn({ firstRowBytes: (sql, values) => ((caught = { sql, values }), tx.firstRowBytes(sql, values)) }));
      const search = new URLSearchParams([...read.search, ...Object.entries(extra)]);
      await handleTable({ catalog: backend.catalog, asUser: spy }, { method: "GET", tableName: read.table, search, headers: {}, claims });
      return caught;
    }

    // The per-row form of the two select rules, for the comparison, and
    // the schema's own form of them to put back.
    const PER_ROW = `
      drop policy if exists missions_select on public.missions;
      create policy missions_select on public.missions for select to authenticated
        using (app_private.is_team_member(team_id));
      drop policy if exists mission_messages_select on public.mission_messages;
      create policy mission_messages_select on public.mission_messages for select to authenticated
        using (exists (select 1 from public.missions m
                       where m.id = mission_messages.mission_id and app_private.is_team_member(m.team_id)));
    `;
    const SCHEMA_RULES = readFileSync(new URL("../backend/schema.sql", import.meta.url), "utf8")
      .match(/drop policy if exists (missions_select|mission_messages_select) [^;]*;\s*create policy \1 [^;]*;/g)
      .join("\n");
    // Changing the rules drops the cached plans and relation data; the read
    // after the restore (unmeasured) loads them again, so the variant timed
    // next does not pay for it.
    const perRow = (run, warm) => ({
      before: () => db.exec(PER_ROW),
      run,
      after: async () => {
        await db.exec(SCHEMA_RULES);
        await warm();
      },
    });

    async function measure(read) {
      const st = await statementOf(read);
      const plain = await statementOf(read, read.plain);
      const { rows } = await db.query(plain.sql, plain.values);
      if (rows[0].n !== read.rows) throw new Error(`${read.what}: the reference has ${rows[0].n} rows`);
      const viaClient = await ask({ name: read.name });
      if (viaClient.size !== read.rows) throw new Error(`${read.what}: supabase-js got ${viaClient.size} rows`);
      const path = `/rest/v1/${read.table}?${read.search}`;
      const viaHttp = async () => (await ask({ path })).ms;
      const inProcess = () => backend.asUser(claims, (tx) => tx.query(st.sql, st.values));
      const inProcessBytes = () => backend.asUser(claims, (tx) => tx.firstRowBytes(st.sql, st.values));
      return rounds({
        http: { run: viaHttp },
        supabase: { run: async () => (await ask({ name: read.name })).ms },
        inProcess: { run: inProcess },
        inProcessBytes: { run: inProcessBytes },
        owner: { run: () => db.query(plain.sql, plain.values) },
        perRowHttp: perRow(viaHttp, inProcess),
        perRowInProcess: perRow(inProcess, inProcess),
      });
    }

    const figures = [];
    for (const read of reads) figures.push(await measure(read));

    const f = (ms) => `${ms.toFixed(1)} ms`;
    console.log(`local backend table reads, median of ${ROUNDS}; the other team's ${MISSIONS} missions and ${MESSAGES} messages hidden by the rules`);
    for (const [i, read] of reads.entries()) {
      const c = figures[i];
      console.log(`${read.what}:`);
      console.log(`  REST layer (plain HTTP client) ${f(c.http)}; the same statement in PGlite in process as the user ${f(c.inProcess)}; ratio ${c.ratio("http", "inProcess").toFixed(2)} (goal <= 1.5)`);
      console.log(`  the statement's bytes in process, undecoded, as the REST layer takes them ${f(c.inProcessBytes)}; the REST layer over them: ratio ${c.ratio("http", "inProcessBytes").toFixed(2)}`);
      console.log(`  through supabase-js (JSON decoded and parsed too) ${f(c.supabase)}; ratio ${c.ratio("supabase", "inProcess").toFixed(2)} to in process`);
      console.log(`  row rules: as the user ${f(c.inProcess)}, rules off (the same rows named by the query) ${f(c.owner)}; ratio ${c.ratio("inProcess", "owner").toFixed(2)}`);
      console.log(`  per-row rules instead: REST ${f(c.perRowHttp)}, in process ${f(c.perRowInProcess)}; the schema's rules take ${c.ratio("inProcess", "perRowInProcess").toFixed(2)} of their time in process, ${c.ratio("http", "perRowHttp").toFixed(2)} through REST`);
    }
  } finally {
    await client?.terminate();
    await backend.close();
  }
}

if (isMainThread) await main();
else clientThread();
