import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { signJwt } from "../local/jwt.mjs";
import { startBackend, client, makeUser, signIn, uniqueEmail, raw, adminHeaders } from "./helpers.mjs";

let backend;
before(async () => {
  backend = await startBackend();
});
after(async () => {
  await backend?.close();
});

describe("one-time code", () => {
  test("an unknown address gets no code and no account", async () => {
    const sb = client(backend);
    const email = uniqueEmail("stranger");
    const { error } = await sb.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
    assert.equal(error?.message, "Signups not allowed for otp");
    assert.equal(error?.status, 422);
    // even a request that asks for sign-up creates nobody
    await sb.auth.signInWithOtp({ email, options: { shouldCreateUser: true } });
    assert.equal(await backend.auth.userByEmail(email), null);
    assert.equal(backend.auth.latestCode(email), null);
  });

  test("a known address gets a code on the console and the admin route, once usable", async () => {
    const user = await makeUser(backend);
    const sb = client(backend);
    const sent = await sb.auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
    assert.equal(sent.error, null);
    const { code } = backend.auth.latestCode(user.email);
    assert.match(code, /^\d{6}$/);
    assert.ok(backend.lines.some((l) => l.includes(user.email) && l.includes(code)));
    const adminAnswer = await raw(backend, `/admin/v1/otp?email=${encodeURIComponent(user.email)}`, { headers: adminHeaders(backend) });
    assert.equal(adminAnswer.json.code, code);

    const ok = await sb.auth.verifyOtp({ email: user.email, token: code, type: "email" });
    assert.equal(ok.error, null);
    assert.equal(ok.data.session.user.email, user.email);
    assert.equal(typeof ok.data.session.expires_at, "number");
    assert.ok(ok.data.session.refresh_token);

    const again = await client(backend).auth.verifyOtp({ email: user.email, token: code, type: "email" });
    assert.equal(again.error?.message, "Token has expired or is invalid");
  });

  test("a wrong code is refused, and five wrong tries void the right one", async () => {
    const user = await makeUser(backend);
    const sb = client(backend);
    await sb.auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
    const { code } = backend.auth.latestCode(user.email);
    const wrong = code === "000000" ? "111111" : "000000";
    for (let i = 0; i < 5; i++) {
      const r = await sb.auth.verifyOtp({ email: user.email, token: wrong, type: "email" });
      assert.equal(r.error?.message, "Token has expired or is invalid");
    }
    const late = await sb.auth.verifyOtp({ email: user.email, token: code, type: "email" });
    assert.equal(late.error?.message, "Token has expired or is invalid");
  });

  test("the admin route refuses web pages", async () => {
    const user = await makeUser(backend);
    await client(backend).auth.signInWithOtp({ email: user.email, options: { shouldCreateUser: false } });
    const r = await raw(backend, `/admin/v1/otp?email=${encodeURIComponent(user.email)}`, { headers: { ...adminHeaders(backend), Origin: "https://evil.example" } });
    assert.equal(r.status, 403);
    assert.equal(r.json.code, undefined);
  });
});

describe("sessions", () => {
  test("the user behind a session, and the session set from its two tokens", async () => {
    const user = await makeUser(backend);
    const { session } = await signIn(backend, user);
    const other = client(backend);
    const set = await other.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
    assert.equal(set.error, null);
    const { data } = await other.auth.getUser();
    assert.equal(data.user.id, user.id);
  });

  const refreshWith = (token) =>
    raw(backend, "/auth/v1/token?grant_type=refresh_token", { method: "POST", body: { refresh_token: token } });

  test("the live token's parent shown again at once is answered with the live token, never a new one", async () => {
    const user = await makeUser(backend);
    const { sb, session } = await signIn(backend, user);
    const first = await sb.auth.refreshSession({ refresh_token: session.refresh_token });
    assert.equal(first.error, null);
    const live = first.data.session.refresh_token;
    // a replayed token, sent again and again, yields no second chain
    for (let i = 0; i < 3; i++) {
      const again = await refreshWith(session.refresh_token);
      assert.equal(again.status, 200);
      assert.ok(again.json.access_token);
      assert.equal(again.json.refresh_token, live);
    }
    assert.ok(backend.events.some((e) => e.type === "refresh_repeated" && e.email === user.email));
    // the live token still works, and rotates as ever
    const next = await refreshWith(live);
    assert.equal(next.status, 200);
    assert.notEqual(next.json.refresh_token, live);
  });

  test("one token refreshed many times at once yields one live token", async () => {
    const user = await makeUser(backend);
    const { session } = await signIn(backend, user);
    const answers = await Promise.all(Array.from({ length: 6 }, () => refreshWith(session.refresh_token)));
    assert.deepEqual(answers.map((a) => a.status), Array(6).fill(200));
    assert.equal(new Set(answers.map((a) => a.json.refresh_token)).size, 1);
    assert.notEqual(answers[0].json.refresh_token, session.refresh_token);
  });

  test("a token older than the live one's parent is reuse, and ends the session", async () => {
    const user = await makeUser(backend);
    const { session } = await signIn(backend, user);
    const first = await refreshWith(session.refresh_token);
    const second = await refreshWith(first.json.refresh_token);
    assert.equal(second.status, 200);
    const stale = await refreshWith(session.refresh_token);
    assert.equal(stale.status, 400);
    assert.equal(stale.json.error_code, "refresh_token_already_used");
    assert.ok(backend.events.some((e) => e.type === "refresh_reused"));
    for (const token of [second.json.refresh_token, first.json.refresh_token]) {
      const dead = await refreshWith(token);
      assert.equal(dead.status, 400);
      assert.equal(dead.json.error_code, "refresh_token_not_found");
    }
    const sessions = (await raw(backend, `/admin/v1/sessions?email=${encodeURIComponent(user.email)}`, { headers: adminHeaders(backend) })).json;
    assert.ok(sessions.every((s) => s.revoked_at));
  });

  test("refresh tokens rotate; a spent one is refused and ends the session", async () => {
    const user = await makeUser(backend);
    const { sb, session } = await signIn(backend, user);
    const first = await sb.auth.refreshSession({ refresh_token: session.refresh_token });
    assert.equal(first.error, null);
    assert.notEqual(first.data.session.refresh_token, session.refresh_token);
    const second = await refreshWith(first.data.session.refresh_token);
    assert.equal(second.status, 200);

    // The first token is no longer the live one's parent: a leak.
    const replay = await raw(backend, "/auth/v1/token?grant_type=refresh_token", {
      method: "POST",
      body: { refresh_token: session.refresh_token },
      headers: { "X-Supabase-Api-Version": "2024-01-01" },
    });
    assert.equal(replay.status, 400);
    assert.deepEqual(replay.json, { code: "refresh_token_already_used", message: "Invalid Refresh Token: Already Used" });

    // the replay revoked the whole session, so the newest token is dead too
    const after = await raw(backend, "/auth/v1/token?grant_type=refresh_token", {
      method: "POST",
      body: { refresh_token: second.json.refresh_token },
    });
    assert.equal(after.status, 400);
    assert.equal(after.json.error_code, "refresh_token_not_found");
  });

  test("an unknown refresh token is refused with the backend's message", async () => {
    const { error } = await client(backend).auth.refreshSession({ refresh_token: "not-a-token" });
    assert.equal(error?.message, "Invalid Refresh Token: Refresh Token Not Found");
  });

  test("sign-out ends the session at the backend and is seen there", async () => {
    const user = await makeUser(backend);
    const { sb, session } = await signIn(backend, user);
    assert.equal((await sb.auth.signOut()).error, null);
    const me = await raw(backend, "/auth/v1/user", { token: session.access_token });
    assert.equal(me.status, 403);
    const refreshed = await client(backend).auth.refreshSession({ refresh_token: session.refresh_token });
    assert.ok(refreshed.error);
    const events = (await raw(backend, "/admin/v1/events", { headers: adminHeaders(backend) })).json;
    assert.ok(events.some((e) => e.type === "logout" && e.email === user.email));
    const sessions = (await raw(backend, `/admin/v1/sessions?email=${encodeURIComponent(user.email)}`, { headers: adminHeaders(backend) })).json;
    assert.ok(sessions.length >= 1 && sessions.every((s) => s.revoked_at));
  });

  test("expired, forged and malformed access tokens are refused by the user route", async () => {
    const user = await makeUser(backend);
    const { session } = await signIn(backend, user);
    const claims = JSON.parse(Buffer.from(session.access_token.split(".")[1], "base64url"));
    const cases = [
      ["expired", signJwt({ ...claims, exp: Math.floor(Date.now() / 1000) - 10 }, backend.jwtSecret)],
      ["forged", signJwt(claims, "x".repeat(64))],
      ["malformed", "abc.def"],
    ];
    for (const [what, token] of cases) {
      const r = await raw(backend, "/auth/v1/user", { token });
      assert.equal(r.status, 403, what);
    }
    assert.equal((await raw(backend, "/auth/v1/user")).status, 401);
  });

  test("tokens are signed with the server's secret, not a built-in one", async () => {
    const a = await startBackend();
    try {
      assert.notEqual(a.jwtSecret, backend.jwtSecret);
      assert.ok(a.jwtSecret.length >= 32);
    } finally {
      await a.close();
    }
  });
});

test("requests without the publishable key are refused", async () => {
  const none = await fetch(`${backend.url}/rest/v1/missions`);
  assert.equal(none.status, 401);
  const wrong = await raw(backend, "/rest/v1/missions", { headers: { apikey: "sb_publishable_wrong" } });
  assert.equal(wrong.status, 401);
  assert.equal(wrong.json.message, "Invalid API key");
});
