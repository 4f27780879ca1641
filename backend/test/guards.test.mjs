// What keeps the local backend its user's own: the Host names it answers to,
// the origins it serves, the admin secret, the bounds on sign-in codes, and
// the modes of its data folder.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { request } from "node:http";
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, statSync, readdirSync, lstatSync, rmSync, chownSync, readFileSync, existsSync, symlinkSync, unlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { createRateLimiter } from "../local/limits.mjs";
import { openDatabase } from "../local/db.mjs";
import { PGlite } from "@electric-sql/pglite";
import { startBackend, makeUser, client, raw, adminHeaders, signIn, uniqueEmail } from "./helpers.mjs";
import { APP_ORIGIN } from "../local/server.mjs";
import { ADMIN_SECRET_HEADER } from "../local/admin.mjs";

// One raw request; answers the status line's code (0 when the connection
// closed without an answer).
function rawStatus(port, text) {
  return new Promise((resolve, reject) => {
    const s = connect(port, "127.0.0.1", () => s.write(text));
    let got = "";
    s.setEncoding("latin1");
    s.on("data", (d) => {
      got += d;
      if (got.includes("\r\n")) {
        s.destroy();
        resolve(Number(/^HTTP\/1\.[01] (\d{3})/.exec(got)?.[1] ?? 0));
      }
    });
    s.on("end", () => resolve(Number(/^HTTP\/1\.[01] (\d{3})/.exec(got)?.[1] ?? 0)));
    s.on("error", reject);
  });
}

// A request from a given local address (all of 127/8 is this machine's).
function fromAddress(backend, localAddress, path, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = request(
      `${backend.url}${path}`,
      { method: "POST", localAddress, headers: { apikey: backend.publishableKey, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) } },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (d) => (text += d));
        res.on("end", () => resolve({ status: res.statusCode, json: text ? JSON.parse(text) : null }));
      },
    );
    req.on("error", reject);
    req.end(data);
  });
}

describe("Host names", () => {
  let backend;
  let user;
  before(async () => {
    backend = await startBackend();
    user = await makeUser(backend);
    await client(backend).auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
  });
  after(() => backend?.close());

  const routes = [
    ["health", (h) => `GET /health HTTP/1.1\r\nHost: ${h}\r\n\r\n`],
    ["admin codes", (h, email) => `GET /admin/v1/otp?email=${encodeURIComponent(email)} HTTP/1.1\r\nHost: ${h}\r\n\r\n`],
    ["preflight", (h) => `OPTIONS /rest/v1/missions HTTP/1.1\r\nHost: ${h}\r\nOrigin: vantrel-app://localhost\r\nAccess-Control-Request-Method: GET\r\n\r\n`],
    ["sign-in code", (h, email, key) => {
      const body = JSON.stringify({ email });
      return `POST /auth/v1/otp HTTP/1.1\r\nHost: ${h}\r\napikey: ${key}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
    }],
    ["tables", (h, _e, key) => `GET /rest/v1/missions HTTP/1.1\r\nHost: ${h}\r\napikey: ${key}\r\n\r\n`],
    ["realtime", (h, _e, key) =>
      `GET /realtime/v1/websocket?apikey=${key}&vsn=1.0.0 HTTP/1.1\r\nHost: ${h}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n`],
  ];

  test("every route refuses a foreign Host with 403", async () => {
    const port = backend.port;
    const issued = backend.auth.latestCode(user.email);
    const foreign = [`attacker.example:${port}`, `localhost.attacker.example:${port}`, `127.0.0.1.nip.io:${port}`, "127.0.0.1", `127.0.0.1:${port + 1}`, `127.0.0.1:${port}@attacker.example`, ""];
    for (const [route, make] of routes) {
      for (const host of foreign) {
        assert.equal(await rawStatus(port, make(host, user.email, backend.publishableKey)), 403, `${route} with Host "${host}"`);
      }
    }
    // HTTP/1.0 may leave Host out; that is no loopback name either
    assert.equal(await rawStatus(port, "GET /health HTTP/1.0\r\n\r\n"), 403);
    assert.deepEqual(backend.auth.latestCode(user.email), issued, "no code was issued");
  });

  test("the loopback names with the server's port are served", async () => {
    const port = backend.port;
    for (const host of [`127.0.0.1:${port}`, `localhost:${port}`, `LocalHost:${port}`, `[::1]:${port}`]) {
      assert.equal(await rawStatus(port, routes[0][1](host)), 200, host);
      assert.equal(await rawStatus(port, routes[5][1](host, "", backend.publishableKey)), 101, `realtime via ${host}`);
    }
  });
});

describe("the admin routes", () => {
  let backend;
  let user;
  before(async () => {
    backend = await startBackend();
    user = await makeUser(backend);
    await client(backend).auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
  });
  after(() => backend?.close());

  const newcomer = uniqueEmail("admin-made");
  const seeded = uniqueEmail("admin-seeded");
  const routes = [
    ["GET", (u) => `/admin/v1/otp?email=${encodeURIComponent(u.email)}`],
    ["GET", (u) => `/admin/v1/sessions?email=${encodeURIComponent(u.email)}`],
    ["GET", () => "/admin/v1/events"],
    ["POST", () => "/admin/v1/users", { email: newcomer }],
    ["POST", () => "/admin/v1/seed", { email: seeded }],
    ["GET", () => "/admin/v1/unknown"],
  ];

  test("refuse a caller without the secret, or with a wrong one, and change nothing", async () => {
    const right = adminHeaders(backend)[ADMIN_SECRET_HEADER];
    const wrong = [
      ["no secret", {}],
      ["a wrong secret", { [ADMIN_SECRET_HEADER]: "0".repeat(64) }],
      ["the secret cut short", { [ADMIN_SECRET_HEADER]: right.slice(0, -1) }],
      ["the secret as a bearer token", { Authorization: `Bearer ${right}` }],
    ];
    const before = backend.auth.latestCode(user.email);
    for (const [method, path, body] of routes) {
      for (const [what, headers] of wrong) {
        const r = await raw(backend, path(user), { method, headers, body });
        assert.equal(r.status, 403, `${method} ${path(user)} with ${what}`);
        assert.match(r.json?.message ?? "", /admin secret/);
        assert.ok(!r.text.includes(before.code), "no code is shown");
      }
    }
    assert.equal(await backend.auth.userByEmail(newcomer), null);
    assert.equal(await backend.auth.userByEmail(seeded), null);
    assert.deepEqual(backend.auth.latestCode(user.email), before);
  });

  test("answer the header of the secret file, which only its user can read", async () => {
    const file = backend.adminSecretFile;
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.equal(statSync(join(file, "..")).mode & 0o777, 0o700);
    assert.ok(backend.lines.some((l) => l === `admin secret file: ${file}`));
    const statuses = [];
    for (const [method, path, body] of routes) statuses.push((await raw(backend, path(user), { method, headers: adminHeaders(backend), body })).status);
    assert.deepEqual(statuses, [200, 200, 200, 200, 200, 404]);
    assert.ok(await backend.auth.userByEmail(newcomer));
  });

  test("a data folder keeps the file among its own, with a new secret at every start; memory runs leave nothing behind", async () => {
    const root = mkdtempSync(join(tmpdir(), "vantrel-backend-admin-"));
    try {
      const data = join(root, "data");
      const secrets = [];
      for (let i = 0; i < 2; i++) {
        const b = await startBackend({ dataDir: data });
        try {
          assert.equal(b.adminSecretFile, join(data, "admin-secret"));
          assert.equal(statSync(b.adminSecretFile).mode & 0o777, 0o600);
          secrets.push(readFileSync(b.adminSecretFile, "utf8"));
          assert.equal((await raw(b, "/admin/v1/events", { headers: adminHeaders(b) })).status, 200);
        } finally {
          await b.close();
        }
      }
      assert.notEqual(secrets[0], secrets[1]);
      const memory = await startBackend();
      const file = memory.adminSecretFile;
      await memory.close();
      assert.equal(existsSync(join(file, "..")), false);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});

describe("foreign origins", () => {
  const foreign = ["https://evil.example", "null", "http://127.0.0.1:5173", `${APP_ORIGIN}.evil.example`];

  test("auth, tables and every other route refuse a page of another site before any bound or handler", async () => {
    const backend = await startBackend({ failedGuessLimit: { capacity: 3 } });
    try {
      const victim = await makeUser(backend);
      const { session } = await signIn(backend, victim);
      const { rows } = await backend.db.query(`insert into public.missions (team_id, created_by, title) values ($1, $2, 'kept') returning id`, [victim.teamId, victim.id]);
      const id = rows[0].id;
      const token = session.access_token;
      const stranger = await makeUser(backend);
      // Bodies as a page sends them without a preflight: text/plain.
      const text = (o) => JSON.stringify(o);
      const routes = [
        ["POST", "/auth/v1/otp", { body: text({ email: stranger.email }) }],
        ["POST", `/auth/v1/verify?apikey=${backend.publishableKey}`, { body: text({ email: victim.email, token: "000000", type: "email" }) }],
        ["POST", "/auth/v1/token?grant_type=refresh_token", { body: text({ refresh_token: session.refresh_token }) }],
        ["GET", "/auth/v1/user", { token }],
        ["POST", "/auth/v1/logout", { token }],
        ["GET", "/auth/v1/settings", {}],
        ["GET", "/rest/v1/missions", { token }],
        ["POST", "/rest/v1/missions", { token, body: text({ team_id: victim.teamId, created_by: victim.id, title: "forged" }) }],
        ["PATCH", `/rest/v1/missions?id=eq.${id}`, { token, body: text({ title: "changed" }) }],
        ["DELETE", `/rest/v1/missions?id=eq.${id}`, { token }],
        ["GET", "/health", {}],
        ["GET", "/nowhere", {}],
      ];
      for (const origin of foreign) {
        for (const [method, path, init] of routes) {
          const r = await raw(backend, path, { method, ...init, headers: { Origin: origin } });
          assert.equal(r.status, 403, `${method} ${path} from ${origin}`);
          assert.deepEqual(r.json, { message: "Origin not allowed" });
          assert.equal(r.headers.get("access-control-allow-origin"), null);
        }
      }
      assert.equal(backend.auth.latestCode(stranger.email), null, "no code was sent");
      const missions = await backend.db.query(`select title from public.missions where team_id = $1`, [victim.teamId]);
      assert.deepEqual(missions.rows.map((r) => r.title), ["kept"]);
      assert.equal((await raw(backend, "/auth/v1/user", { token })).status, 200, "the session still stands");
      // The wrong codes above spent none of the victim's guesses.
      const again = await signIn(backend, victim);
      assert.ok(again.session.access_token);
    } finally {
      await backend.close();
    }
  });

  test("the program's own origin and clients that send none are served", async () => {
    const backend = await startBackend();
    try {
      const user = await makeUser(backend);
      const { session } = await signIn(backend, user);
      for (const headers of [{ Origin: APP_ORIGIN }, {}]) {
        const me = await raw(backend, "/auth/v1/user", { token: session.access_token, headers });
        assert.equal(me.status, 200);
        assert.equal(me.headers.get("access-control-allow-origin"), headers.Origin ?? null);
        assert.equal((await raw(backend, "/rest/v1/missions", { token: session.access_token, headers })).status, 200);
      }
    } finally {
      await backend.close();
    }
  });
});

describe("sign-in code bounds", () => {
  test("token buckets: a burst, then the hourly rate, per key", () => {
    let t = 0;
    const limit = createRateLimiter({ capacity: 3, perHour: 6, now: () => t });
    const takes = (key, n) => Array.from({ length: n }, () => limit.take(key));
    assert.deepEqual(takes("a", 4), [true, true, true, false]);
    assert.equal(limit.allows("a"), false);
    assert.deepEqual(takes("b", 1), [true], "another key has its own bucket");
    t += 9 * 60_000; // 0.9 of a token
    assert.equal(limit.take("a"), false);
    t += 60_000;
    assert.deepEqual(takes("a", 2), [true, false]);
    t += 10 * 3_600_000; // never more than the capacity
    assert.deepEqual(takes("a", 4), [true, true, true, false]);
  });

  test("new codes do not bring new guesses: wrong codes are bounded per address, then even the right one is refused", async () => {
    const backend = await startBackend({ failedGuessLimit: { capacity: 12 } });
    try {
      const user = await makeUser(backend);
      const sb = client(backend);
      const guess = (token) => sb.auth.verifyOtp({ email: user.email, token, type: "email" });
      let wrong = 0;
      let code;
      while (wrong < 12) {
        await sb.auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
        code = backend.auth.latestCode(user.email).code;
        for (let i = 0; i < 5 && wrong < 12; i++, wrong++) {
          const r = await guess(code === "000000" ? "111111" : "000000");
          assert.equal(r.error?.message, "Token has expired or is invalid");
        }
      }
      const late = await guess(code);
      assert.equal(late.error?.status, 429);
      assert.equal(late.error?.message, "Request rate limit reached");
      assert.equal(late.error?.code, "over_request_rate_limit");
      assert.equal(late.data.session, null);

      // another address is not held back by this one
      await sb.auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
      const fresh = backend.auth.latestCode(user.email).code;
      const other = await fromAddress(backend, "127.0.0.2", "/auth/v1/verify", { email: user.email, token: fresh, type: "email" });
      assert.equal(other.status, 200);
      assert.ok(other.json.access_token);
    } finally {
      await backend.close();
    }
  });

  test("codes asked for are bounded per address, in the hosted service's words", async () => {
    const backend = await startBackend();
    try {
      const user = await makeUser(backend);
      const ask = () => raw(backend, "/auth/v1/otp", { method: "POST", body: { email: user.email } });
      for (let i = 0; i < 100; i++) assert.equal((await ask()).status, 200, `code ${i + 1}`);
      const over = await ask();
      assert.equal(over.status, 429);
      assert.deepEqual(over.json, { code: 429, error_code: "over_request_rate_limit", msg: "Request rate limit reached" });
      const versioned = await raw(backend, "/auth/v1/otp", { method: "POST", body: { email: user.email }, headers: { "X-Supabase-Api-Version": "2024-01-01" } });
      assert.deepEqual(versioned.json, { code: "over_request_rate_limit", message: "Request rate limit reached" });
      // the last code issued still signs in
      const { code } = backend.auth.latestCode(user.email);
      const ok = await client(backend).auth.verifyOtp({ email: user.email, token: code, type: "email" });
      assert.equal(ok.error, null);
      const elsewhere = await fromAddress(backend, "127.0.0.3", "/auth/v1/otp", { email: user.email });
      assert.equal(elsewhere.status, 200);
    } finally {
      await backend.close();
    }
  });
});

describe("the data folder", () => {
  const open = [];
  function walk(dir, out = []) {
    for (const name of readdirSync(dir)) {
      const p = join(dir, name);
      const st = lstatSync(p);
      out.push([p, st.mode & 0o777]);
      if (st.isDirectory()) walk(p, out);
    }
    return out;
  }
  const loose = (dir) => walk(dir).filter(([, mode]) => mode & 0o077);
  after(() => {
    for (const d of open) rmSync(d, { recursive: true, force: true });
  });

  test("is its user's alone: made 0700, its files 0600, also after writes and when it was left open", async () => {
    const root = mkdtempSync(join(tmpdir(), "vantrel-backend-data-"));
    open.push(root);
    const data = join(root, "data");
    const umask = process.umask(0o022);
    try {
      let backend = await startBackend({ dataDir: data });
      const user = await makeUser(backend);
      await backend.db.query(`insert into public.missions (team_id, created_by, title) values ($1, $2, 'x')`, [user.teamId, user.id]);
      await backend.db.query("checkpoint");
      assert.equal(statSync(data).mode & 0o777, 0o700);
      assert.deepEqual(loose(data), []);
      await backend.close();

      // as an older version left it: everything open to everyone
      chmodSync(data, 0o755);
      for (const [p] of walk(data)) chmodSync(p, statSync(p).isDirectory() ? 0o755 : 0o666);
      backend = await startBackend({ dataDir: data });
      assert.equal(statSync(data).mode & 0o777, 0o700);
      assert.deepEqual(loose(data), []);
      assert.ok(await backend.auth.userByEmail(user.email), "the data survived");
      await backend.close();
    } finally {
      process.umask(umask);
    }
  });

  test("a folder of another user is refused", { skip: process.getuid?.() !== 0 && "needs root to give a folder away" }, async () => {
    const root = mkdtempSync(join(tmpdir(), "vantrel-backend-data-"));
    open.push(root);
    const data = join(root, "theirs");
    mkdirSync(data, { mode: 0o700 });
    writeFileSync(join(data, "PG_VERSION"), "17\n");
    const id = (flag) => Number(spawnSync("id", [flag, "nobody"], { encoding: "utf8" }).stdout);
    chownSync(data, id("-u"), id("-g"));
    const started = await startBackend({ dataDir: data }).catch((e) => e);
    if (!(started instanceof Error)) await started.close();
    assert.match(String(started?.message), /belongs to another user/);
  });
});

describe("the template cache in the temporary folder", () => {
  // Another account can take the cache's name in the shared temporary folder
  // first. What it planted is left alone, none of the user's files change,
  // and the database still opens.
  const uid = process.getuid?.() ?? "user";
  async function openIn(tmp) {
    const saved = process.env.TMPDIR;
    process.env.TMPDIR = tmp;
    try {
      const { db, close } = await openDatabase();
      try {
        return (await db.query("select count(*)::int as n from public.teams")).rows[0].n;
      } finally {
        await close();
      }
    } finally {
      if (saved === undefined) delete process.env.TMPDIR;
      else process.env.TMPDIR = saved;
    }
  }
  function usersFolder(root) {
    const folder = join(root, "projects");
    mkdirSync(folder, { mode: 0o755 });
    chmodSync(folder, 0o755);
    writeFileSync(join(folder, "notes.txt"), "mine\n");
    return folder;
  }
  const state = (folder) => ({ mode: statSync(folder).mode & 0o777, names: readdirSync(folder).sort() });

  const roots = [];
  after(() => {
    for (const r of roots) rmSync(r, { recursive: true, force: true });
  });
  const fresh = () => {
    const r = mkdtempSync(join(tmpdir(), "vantrel-cache-"));
    roots.push(r);
    mkdirSync(join(r, "tmp"));
    return r;
  };

  test("a link in the cache's place to one of the user's folders", async () => {
    const root = fresh();
    const folder = usersFolder(root);
    symlinkSync(folder, join(root, "tmp", `vantrel-local-backend-${uid}`));
    assert.equal(await openIn(join(root, "tmp")), 0);
    assert.deepEqual(state(folder), { mode: 0o755, names: ["notes.txt"] });
    assert.ok(lstatSync(join(root, "tmp", `vantrel-local-backend-${uid}`)).isSymbolicLink());
  });

  test("a folder in the cache's place that belongs to another account", { skip: process.getuid?.() !== 0 && "needs root to give a folder away" }, async () => {
    const root = fresh();
    const theirs = join(root, "tmp", `vantrel-local-backend-${uid}`);
    mkdirSync(theirs, { mode: 0o777 });
    chmodSync(theirs, 0o777);
    const id = (flag) => Number(spawnSync("id", [flag, "nobody"], { encoding: "utf8" }).stdout);
    chownSync(theirs, id("-u"), id("-g"));
    assert.equal(await openIn(join(root, "tmp")), 0);
    assert.deepEqual(state(theirs), { mode: 0o777, names: [] });
  });

  // A folder of the user's that was once open to others may hold a snapshot
  // another account wrote: a database of its choosing.
  const giveAway = process.getuid?.() !== 0 && "needs root to give a file away";
  for (const planted of ["its own file", "a link to its file"]) {
    test(`a snapshot another account planted (${planted}) is not loaded`, { skip: giveAway }, async () => {
      const root = fresh();
      await openIn(join(root, "tmp"));
      const cache = join(root, "tmp", `vantrel-local-backend-${uid}`);
      const [snapshot] = readdirSync(cache).filter((n) => n.endsWith(".tar"));
      assert.ok(snapshot, "the first open leaves a snapshot");
      const forged = new PGlite({ loadDataDir: new Blob([readFileSync(join(cache, snapshot))]) });
      await forged.query("insert into public.teams (name) values ('planted')");
      const bytes = Buffer.from(await (await forged.dumpDataDir("none")).arrayBuffer());
      await forged.close();
      const theirs = planted === "its own file" ? join(cache, snapshot) : join(root, "planted.tar");
      writeFileSync(theirs, bytes);
      chmodSync(theirs, 0o644);
      const id = (flag) => Number(spawnSync("id", [flag, "nobody"], { encoding: "utf8" }).stdout);
      chownSync(theirs, id("-u"), id("-g"));
      if (theirs !== join(cache, snapshot)) {
        unlinkSync(join(cache, snapshot));
        symlinkSync(theirs, join(cache, snapshot));
      }
      chmodSync(cache, 0o777);
      assert.equal(await openIn(join(root, "tmp")), 0, "no planted team");
      assert.equal(statSync(cache).mode & 0o777, 0o700);
      assert.equal(lstatSync(join(cache, snapshot)).uid, uid, "a snapshot of its own took the planted one's place");
    });
  }
});
