// Hostile and broken requests: each gets the hosted backend's kind of error,
// nothing reaches SQL but as a parameter, and the server keeps serving.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { signJwt } from "../local/jwt.mjs";
import { startBackend, member, raw } from "./helpers.mjs";

let backend;
let a;
before(async () => {
  backend = await startBackend({ bodyLimit: 256 * 1024 });
  a = await member(backend);
  await a.sb.from("missions").insert({ team_id: a.teamId, created_by: a.id, title: "canary" });
});
after(() => backend?.close());

const token = () => a.session.access_token;

async function stillServing() {
  const { data, error } = await a.sb.from("missions").select("title");
  assert.equal(error, null);
  assert.ok(data.some((m) => m.title === "canary"), "the canary mission survived");
}

const cases = [
  // [what, path, options, status, code]
  ["malformed JSON body", "/rest/v1/missions", { method: "POST", body: "{not json", headers: { "Content-Type": "application/json" } }, 400, "PGRST102"],
  ["a body that is not a row", "/rest/v1/missions", { method: "POST", body: [1, 2] }, 400, "PGRST102"],
  ["an unknown table", "/rest/v1/no_such_table", {}, 404, "PGRST205"],
  ["a table of another schema", "/rest/v1/users", { headers: { "Accept-Profile": "auth" } }, 406, "PGRST106"],
  ["an unknown selected column", "/rest/v1/missions?select=id,nope", {}, 400, "42703"],
  ["an unknown inserted column", "/rest/v1/missions", { method: "POST", body: { title: "x", nope: 1 } }, 400, "PGRST204"],
  ["a filter on an unknown column", "/rest/v1/missions?nope=eq.1", {}, 400, "42703"],
  ["SQL in a column name", `/rest/v1/missions?${encodeURIComponent("id;drop table missions")}=eq.1`, {}, 400, "PGRST100"],
  ["SQL in a select", `/rest/v1/missions?select=${encodeURIComponent("*,pg_sleep(1)")}`, {}, 400, "PGRST100"],
  ["an embed of an unrelated table", `/rest/v1/missions?select=${encodeURIComponent("*,pg_class(*)")}`, {}, 400, "PGRST200"],
  ["SQL in an order", `/rest/v1/missions?order=${encodeURIComponent("id;delete from missions")}`, {}, 400, "PGRST100"],
  ["SQL in a limit", `/rest/v1/missions?limit=${encodeURIComponent("1;delete from missions")}`, {}, 400, "PGRST100"],
  ["an unsupported operator", "/rest/v1/missions?title=fts.x", {}, 400, "PGRST100"],
  ["a bad in-list", "/rest/v1/missions?id=in.(a,", {}, 400, "PGRST100"],
  ["a value of the wrong type", "/rest/v1/missions?id=eq.not-a-uuid", {}, 400, "22P02"],
  ["an unsupported method", "/rest/v1/missions", { method: "PUT", body: {} }, 405, "PGRST117"],
];

for (const [what, path, options, status, code] of cases) {
  test(`${what}: ${status} ${code}`, async () => {
    const r = await raw(backend, path, { token: token(), ...options });
    assert.equal(r.status, status, r.text);
    assert.equal(r.json?.code, code, r.text);
    assert.equal(typeof r.json.message, "string");
    assert.ok("details" in r.json && "hint" in r.json);
  });
}

test("filter values with SQL in them are only values", async () => {
  const sneaky = "x' or '1'='1";
  for (const q of [`title=eq.${encodeURIComponent(sneaky)}`, `title=in.(${encodeURIComponent(`"${sneaky}"`)})`, `title=like.${encodeURIComponent("%' --")}`]) {
    const r = await raw(backend, `/rest/v1/missions?${q}`, { token: token() });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, []);
  }
  const t = await a.sb.from("missions").insert({ team_id: a.teamId, created_by: a.id, title: "'); drop table missions; --" }).select("title").single();
  assert.equal(t.data.title, "'); drop table missions; --");
  await stillServing();
});

test("expired, forged and malformed tokens on tables are refused with 401", async () => {
  const claims = JSON.parse(Buffer.from(token().split(".")[1], "base64url"));
  const expired = await raw(backend, "/rest/v1/missions", { token: signJwt({ ...claims, exp: 1 }, backend.jwtSecret) });
  assert.deepEqual([expired.status, expired.json.code, expired.json.message], [401, "PGRST303", "JWT expired"]);
  const forged = await raw(backend, "/rest/v1/missions", { token: signJwt({ ...claims, role: "postgres" }, "z".repeat(64)) });
  assert.deepEqual([forged.status, forged.json.code], [401, "PGRST301"]);
  const junk = await raw(backend, "/rest/v1/missions", { token: "a.b.c" });
  assert.equal(junk.status, 401);
});

test("a signed token naming a superuser role gets no more than a signed-out request", async () => {
  const claims = JSON.parse(Buffer.from(token().split(".")[1], "base64url"));
  const r = await raw(backend, "/rest/v1/missions?select=title", { token: signJwt({ ...claims, role: "postgres" }, backend.jwtSecret) });
  assert.equal(r.status, 401);
  assert.ok(!r.text.includes("canary"));
});

test("a body over the limit is refused with 413", async () => {
  const big = { title: "x".repeat(300 * 1024), team_id: a.teamId, created_by: a.id };
  const r = await raw(backend, "/rest/v1/missions", { method: "POST", token: token(), body: big });
  assert.equal(r.status, 413);
  await stillServing();
});

test("malformed auth bodies get auth errors", async () => {
  const r = await raw(backend, "/auth/v1/otp", { method: "POST", body: "{", headers: { "Content-Type": "application/json" } });
  assert.equal(r.status, 400);
  const v = await raw(backend, "/auth/v1/verify", { method: "POST", body: { email: ["x"], token: { a: 1 }, type: "email" } });
  assert.equal(v.status, 403);
  await stillServing();
});
