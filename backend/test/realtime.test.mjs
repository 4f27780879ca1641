// The realtime channels the program opens, through the real client, and the
// frames of the protocol that the client relies on.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import WebSocket from "ws";
import { signJwt } from "../local/jwt.mjs";
import { startBackend, member, waitFor, sleep } from "./helpers.mjs";

let backend;
let a;
let b;
before(async () => {
  backend = await startBackend();
  a = await member(backend);
  b = await member(backend);
});
after(async () => {
  for (const who of [a, b]) who?.sb.realtime.disconnect();
  await backend?.close();
});

// Opened the way the panes do: hand the token over first, then join.
async function openChannel(who, name, binding) {
  const got = [];
  const statuses = [];
  const { data } = await who.sb.auth.getSession();
  await who.sb.realtime.setAuth(data.session.access_token);
  const channel = who.sb
    .channel(name)
    .on("postgres_changes", binding, (payload) => got.push(payload))
    .subscribe((status) => statuses.push(status));
  await waitFor(() => statuses.includes("SUBSCRIBED"), 5000, `${name} joined`);
  return { channel, got, statuses };
}

const insertMission = (who, title) =>
  who.sb.from("missions").insert({ team_id: who.teamId, created_by: who.id, title, priority: 0, status: "backlog" }).select("id").single();

describe("postgres_changes channels", () => {
  test('"missions-list" follows every change of the team\'s missions, and only the team\'s', async () => {
    const mine = await openChannel(a, "missions-list", { event: "*", schema: "public", table: "missions" });
    const theirs = await openChannel(b, "missions-list", { event: "*", schema: "public", table: "missions" });

    const m = await insertMission(a, "live one");
    await a.sb.from("missions").update({ status: "in_progress" }).eq("id", m.data.id);
    await a.sb.from("missions").delete().eq("id", m.data.id);
    await waitFor(() => mine.got.length >= 3, 5000, "three notices");
    assert.deepEqual(mine.got.map((p) => p.eventType), ["INSERT", "UPDATE", "DELETE"]);
    assert.equal(mine.got[0].new.title, "live one");
    assert.equal(mine.got[1].new.status, "in_progress");
    assert.equal(mine.got[2].old.id, m.data.id);
    assert.equal(mine.got[0].schema, "public");
    assert.equal(mine.got[0].table, "missions");
    await sleep(200);
    assert.deepEqual(theirs.got, []);

    await a.sb.removeChannel(mine.channel);
    await b.sb.removeChannel(theirs.channel);
  });

  test('"mission-messages:<id>" hears inserts of that mission only', async () => {
    const m1 = (await insertMission(a, "one")).data.id;
    const m2 = (await insertMission(a, "two")).data.id;
    const live = await openChannel(a, `mission-messages:${m1}`, {
      event: "INSERT",
      schema: "public",
      table: "mission_messages",
      filter: `mission_id=eq.${m1}`,
    });
    const post = (mission, text) => a.sb.from("mission_messages").insert({ mission_id: mission, role: "user", text, author_id: a.id });
    assert.equal((await post(m2, "elsewhere")).error, null);
    assert.equal((await post(m1, "here")).error, null);
    await waitFor(() => live.got.length >= 1, 5000, "the insert notice");
    await sleep(200);
    assert.deepEqual(live.got.map((p) => p.new.text), ["here"]);
    await a.sb.removeChannel(live.channel);
  });

  test("an inserts-only channel hears no updates", async () => {
    const ch = await openChannel(a, "inserts-only", { event: "INSERT", schema: "public", table: "missions" });
    const m = await insertMission(a, "x");
    await a.sb.from("missions").update({ status: "done" }).eq("id", m.data.id);
    await waitFor(() => ch.got.length >= 1);
    await sleep(200);
    assert.deepEqual(ch.got.map((p) => p.eventType), ["INSERT"]);
    await a.sb.removeChannel(ch.channel);
  });

  test("a removed channel hears nothing more", async () => {
    const ch = await openChannel(a, "gone", { event: "*", schema: "public", table: "missions" });
    await a.sb.removeChannel(ch.channel);
    await insertMission(a, "after removal");
    await sleep(300);
    assert.deepEqual(ch.got, []);
  });
});

describe("protocol frames", () => {
  async function socket(vsn = "2.0.0") {
    const ws = new WebSocket(`${backend.url.replace("http", "ws")}/realtime/v1/websocket?apikey=${backend.publishableKey}&vsn=${vsn}`);
    const frames = [];
    ws.on("message", (d) => frames.push(JSON.parse(d.toString())));
    await new Promise((resolve, reject) => {
      ws.once("open", resolve);
      ws.once("error", reject);
    });
    return { ws, frames, send: (m) => ws.send(JSON.stringify(m)) };
  }
  const replyTo = (frames, ref) => frames.find((f) => f[1] === ref && f[3] === "phx_reply");

  test("join answers the bindings in order with ids; heartbeat and leave are answered", async () => {
    const s = await socket();
    const bindings = [
      { event: "INSERT", schema: "public", table: "mission_messages", filter: "mission_id=eq.abc" },
      { event: "*", schema: "public", table: "missions" },
    ];
    s.send(["1", "1", "realtime:two", "phx_join", { config: { postgres_changes: bindings }, access_token: a.session.access_token }]);
    const join = await waitFor(() => replyTo(s.frames, "1"));
    assert.equal(join[0], "1");
    assert.equal(join[2], "realtime:two");
    assert.equal(join[4].status, "ok");
    const answered = join[4].response.postgres_changes;
    assert.deepEqual(answered.map(({ event, schema, table, filter }) => ({ event, schema, table, filter })), [
      bindings[0],
      { ...bindings[1], filter: undefined },
    ]);
    assert.ok(answered.every((x) => Number.isInteger(x.id)));
    assert.notEqual(answered[0].id, answered[1].id);

    s.send([null, "2", "phoenix", "heartbeat", {}]);
    assert.deepEqual((await waitFor(() => replyTo(s.frames, "2")))[4], { status: "ok", response: {} });
    s.send(["1", "3", "realtime:two", "phx_leave", {}]);
    assert.equal((await waitFor(() => replyTo(s.frames, "3")))[4].status, "ok");
    s.ws.close();
  });

  test("the older frame format is spoken too", async () => {
    const s = await socket("1.0.0");
    s.send({ topic: "phoenix", event: "heartbeat", payload: {}, ref: "7" });
    const r = await waitFor(() => s.frames.find((f) => f.ref === "7"));
    assert.equal(r.payload.status, "ok");
    s.ws.close();
  });

  test("frames of the wrong shape are dropped and the socket lives on", async () => {
    const s = await socket();
    for (const junk of ["not json", "[1,2]", '{"a":1}', '[null,"9","t","phx_join","x"]', "[]", "null"]) s.ws.send(junk);
    s.send(["1", "10", "realtime:bad", "phx_join", { config: { postgres_changes: [{ event: "*", schema: "public", table: "no_such" }] } }]);
    s.send(["1", "11", "realtime:bad2", "phx_join", { config: { postgres_changes: [{ event: "*", schema: "public", table: "missions", filter: "id=eq.1; drop table missions" }] } }]);
    s.send([null, "12", "phoenix", "heartbeat", {}]);
    assert.equal((await waitFor(() => replyTo(s.frames, "10")))[4].status, "error");
    await waitFor(() => replyTo(s.frames, "11"));
    assert.equal((await waitFor(() => replyTo(s.frames, "12")))[4].status, "ok");
    s.ws.close();
  });

  test("an expired or forged token cannot join", async () => {
    const claims = JSON.parse(Buffer.from(a.session.access_token.split(".")[1], "base64url"));
    const s = await socket();
    const expired = signJwt({ ...claims, exp: Math.floor(Date.now() / 1000) - 5 }, backend.jwtSecret);
    const forged = signJwt(claims, "y".repeat(64));
    s.send(["1", "20", "realtime:x", "phx_join", { config: { postgres_changes: [] }, access_token: expired }]);
    s.send(["2", "21", "realtime:y", "phx_join", { config: { postgres_changes: [] }, access_token: forged }]);
    assert.equal((await waitFor(() => replyTo(s.frames, "20")))[4].status, "error");
    assert.equal((await waitFor(() => replyTo(s.frames, "21")))[4].status, "error");
    s.ws.close();
  });

  test("a socket without the publishable key is refused", async () => {
    const ws = new WebSocket(`${backend.url.replace("http", "ws")}/realtime/v1/websocket?apikey=wrong&vsn=2.0.0`);
    const outcome = await new Promise((resolve) => {
      ws.once("open", () => resolve("open"));
      ws.once("error", () => resolve("refused"));
    });
    assert.equal(outcome, "refused");
  });
});
