// Table reads go out as the bytes the database wrote. Each answer must be
// exactly what the statement's text result is, with the same headers, for
// every select shape the program uses and for errors.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startBackend, member, raw } from "./helpers.mjs";
import { handleTable, fromPgError } from "../local/rest.mjs";

let backend;
let a;
let mission;
let trace;
before(async () => {
  backend = await startBackend();
  a = await member(backend);
  const db = backend.db;
  const { rows: c } = await db.query(`insert into public.canvases (team_id, name) values ($1, 'Tavla ✓') returning id`, [a.teamId]);
  // Text that JSON escapes or that takes several bytes, and enough rows that
  // the body spans many of the database's output chunks.
  await db.query(
    `insert into public.missions (team_id, created_by, title, description, priority, canvas_id)
     select $1, $2, 'Mission ' || i || E' — "quoted" \\\\ back\\nline 😀 ' || repeat('é', i % 7),
            case when i % 3 = 0 then null else repeat('words ', 40) end, (i % 5) - 2,
            case when i % 4 = 0 then $3::uuid end
     from generate_series(1, 400) i`,
    [a.teamId, a.id, c[0].id],
  );
  const { rows: m } = await db.query(`select id from public.missions where team_id = $1 order by title limit 1`, [a.teamId]);
  mission = m[0].id;
  await db.query(
    `insert into public.mission_messages (mission_id, role, text, created_at)
     select $1, case when i % 2 = 0 then 'user' else 'agent' end, 'reply ' || i || E'\\t\\u0001 ✓', now() + make_interval(secs => i)
     from generate_series(1, 50) i`,
    [mission],
  );
  const { rows: t } = await db.query(
    `insert into public.traces (team_id, name, metadata, total_cost_usd, total_tokens_input, duration_ms)
     values ($1, 'run', '{"b": [1, 2.50, null], "a": {"z": true}}', 0.000123456789, 9007199254740993, null) returning id`,
    [a.teamId],
  );
  trace = t[0].id;
});
after(() => backend?.close());

const claims = () => backend.auth.requestClaims(a.session.access_token);

// The statement a read runs, caught without running it.
async function caughtStatement(table, search) {
  let caught = null;
  const spy = (_cl, fn) => fn({ firstRowBytes: async (sql, values) => ((caught = { sql, values }), [Buffer.from("[]"), Buffer.from("0")]) });
  await handleTable({ catalog: backend.catalog, asUser: spy }, { method: "GET", tableName: table, search: new URLSearchParams(search), headers: {}, claims: claims() });
  return caught;
}

// What that statement answers as text: the reference for the bytes.
async function statementText(table, search) {
  const { sql, values } = await caughtStatement(table, search);
  return backend.asUser(claims(), async (tx) => (await tx.query(sql, values)).rows[0]);
}

describe("table reads answer the statement's text", () => {
  const shapes = () => [
    // [what, table, search, rows]
    ["mission list with the canvas embed", "missions", { select: "*, canvases:canvas_id(name)", order: "priority.desc,created_at.desc" }, 400],
    ["aliases and a to-many embed", "missions", { select: "key:id,title,mission_messages(role,text)", id: `eq.${mission}` }, 1],
    ["transcript in order", "mission_messages", { select: "*", mission_id: `eq.${mission}`, order: "created_at.asc" }, 50],
    ["a page of it", "mission_messages", { select: "text", mission_id: `eq.${mission}`, order: "created_at.asc", limit: "7", offset: "3" }, 7],
    ["numbers, json and nulls", "traces", { select: "*", id: `eq.${trace}` }, 1],
    ["nothing matched", "missions", { select: "id", title: "eq.no such mission" }, 0],
  ];

  test("bodies byte for byte, with Content-Range and the JSON type", async () => {
    for (const [what, table, search, rows] of shapes()) {
      const reference = await statementText(table, search);
      assert.equal(reference.n, rows, what);
      const r = await raw(backend, `/rest/v1/${table}?${new URLSearchParams(search)}`, { token: a.session.access_token });
      assert.equal(r.status, 200, `${what}: ${r.text}`);
      assert.equal(r.text, reference.body, what);
      assert.equal(r.headers.get("content-range"), rows ? `0-${rows - 1}/*` : "*/*", what);
      assert.equal(r.headers.get("content-type"), "application/json; charset=utf-8", what);
    }
  });

  test("the values survive as the client reads them", async () => {
    const { data, error } = await a.sb.from("traces").select("*").eq("id", trace).single();
    assert.equal(error, null);
    assert.deepEqual(data.metadata, { a: { z: true }, b: [1, 2.5, null] });
    assert.equal(data.total_cost_usd, 0.000123456789);
    assert.equal(data.duration_ms, null);
    const m = await a.sb.from("mission_messages").select("text").eq("mission_id", mission).order("created_at").limit(1).single();
    assert.equal(m.data.text, "reply 1\t\u0001 ✓");
    const list = await a.sb.from("missions").select("title, canvases:canvas_id(name)").eq("priority", -2);
    assert.equal(list.error, null);
    assert.ok(list.data.length > 0);
    for (const row of list.data) assert.match(row.title, /^Mission \d+ — "quoted" \\ back\nline 😀 é*$/u);
    assert.ok(list.data.some((row) => row.canvases?.name === "Tavla ✓"));
  });

  test("one row as an object, HEAD with no body", async () => {
    const path = `/rest/v1/mission_messages?select=role,text&mission_id=eq.${mission}&order=created_at.asc&limit=1`;
    const one = await raw(backend, path, { token: a.session.access_token, headers: { Accept: "application/vnd.pgrst.object+json" } });
    assert.equal(one.status, 200);
    assert.equal(one.text, '{"role":"agent","text":"reply 1\\t\\u0001 ✓"}');
    assert.equal(one.headers.get("content-range"), "0-0/*");
    const many = await raw(backend, path.replace("limit=1", "limit=2"), { token: a.session.access_token, headers: { Accept: "application/vnd.pgrst.object+json" } });
    assert.equal(many.status, 406);
    assert.equal(many.json.code, "PGRST116");
    const head = await raw(backend, path, { method: "HEAD", token: a.session.access_token });
    assert.deepEqual([head.status, head.text, head.headers.get("content-range")], [200, "", "0-0/*"]);
  });

  test("a failing statement answers the database's error, and the next read is served", async () => {
    const cases = [
      // [search, code]
      [{ select: "id", id: "eq.not-a-uuid" }, "22P02"],
      [{ select: "id", priority: "gt.99999999999" }, "22003"],
    ];
    for (const [search, code] of cases) {
      let expected;
      await backend
        .asUser(claims(), async (tx) => {
          const { sql, values } = await caughtStatement("missions", search);
          await tx.query(sql, values);
        })
        .catch((e) => (expected = fromPgError(e, "authenticated")));
      assert.ok(expected, `${code}: the statement failed`);
      const r = await raw(backend, `/rest/v1/missions?${new URLSearchParams(search)}`, { token: a.session.access_token });
      assert.equal(r.status, expected.status, r.text);
      assert.deepEqual(r.json, expected.body);
      assert.equal(r.json.code, code);
      const after = await a.sb.from("mission_messages").select("id").eq("mission_id", mission);
      assert.deepEqual([after.error, after.data.length], [null, 50]);
    }
  });
});
