// The Tasks and Agents panes in the real window against the local backend:
// seeded missions and transcript, another client's inserts arriving live, a
// status change stored, agents and skills listed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createClient } from "@supabase/supabase-js";
import ws from "ws";
import { makeHome, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced as signInShared } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const signInAdvanced = (app) => signInShared(app, backend);

// The same user, signed in a second time from the test.
async function secondClient() {
  const client = createClient(backend.url, backend.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: ws },
  });
  const email = backend.seedUser.email;
  const sent = await client.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
  assert.equal(sent.error, null);
  const { error } = await client.auth.verifyOtp({ email, token: await backend.codeFor(email), type: "email" });
  assert.equal(error, null);
  return client;
}

test("tasks: seeded missions, a live transcript, another client's inserts, a stored status change", async (t) => {
  const home = makeHome();
  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await app.waitFor("return document.querySelectorAll('[data-testid=tasks-pane] .vt-team-mission').length === 3", 20000);
    const titles = await app.execute("return [...document.querySelectorAll('.vt-team-mission-title')].map((e) => e.textContent)");
    assert.ok(titles.includes("Fix flaky login test on CI"), JSON.stringify(titles));
    // The first mission is selected and its transcript is live.
    await app.waitFor("return !!document.querySelector('[data-testid=tasks-pane] .vt-team-detail-title')");
    await app.waitFor("return !!document.querySelector('[title=\"Transcript is live\"]')", 20000);
    await app.waitFor("return document.querySelectorAll('.vt-team-msg').length > 0", 10000);
    const firstTitle = await app.execute("return document.querySelector('.vt-team-detail-title').textContent");
    const client = await secondClient();
    const { data: rows } = await client.from("missions").select("id,title,team_id").eq("title", firstTitle);
    const shown = rows[0];
    const before = await app.execute("return document.querySelectorAll('.vt-team-msg').length");
    const { error: msgError } = await client.from("mission_messages").insert({ mission_id: shown.id, role: "system", text: "pushed from elsewhere" });
    assert.equal(msgError, null);
    await app.waitFor(`return document.querySelectorAll('.vt-team-msg').length === ${before + 1}`, 15000);

    const { data: me } = await client.auth.getUser();
    const { error: insError } = await client
      .from("missions")
      .insert({ team_id: shown.team_id, created_by: me.user.id, title: "Inserted by another client", status: "backlog", priority: 5 });
    assert.equal(insError, null);
    await app.waitFor("return [...document.querySelectorAll('.vt-team-mission-title')].some((e) => e.textContent === 'Inserted by another client')", 15000);

    // The status menu is the page's own, drawn in the theme (no system menu).
    await app.execute(`document.querySelector('[title="Change mission status"]').click(); return null;`);
    await app.waitFor("return !!document.querySelector('[role=menu][aria-label=\"Mission status\"]')");
    const menuLook = await app.execute(`const m = document.querySelector('[role=menu][aria-label="Mission status"]');
      return { bg: getComputedStyle(m).backgroundColor, page: getComputedStyle(document.body).backgroundColor };`);
    assert.notEqual(menuLook.bg, "rgb(255, 255, 255)");
    await app.screenshot("tasks-status-menu");
    await app.execute(`[...document.querySelectorAll('[role=menuitemradio]')].find((i) => i.textContent.startsWith('Done')).click(); return null;`);
    const selectedTitle = await app.execute("return document.querySelector('.vt-team-detail-title').textContent");
    await until(async () => {
      const { data } = await client.from("missions").select("status").eq("title", selectedTitle);
      return data?.[0]?.status === "done";
    }, 10000, "the mission's stored status done");
    await app.screenshot("tasks-pane");
  });
});

test("agents: roster and skills listed, counted, with role labels", async (t) => {
  const home = makeHome();
  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await app.waitFor("return /\\d+ agents?/.test(document.querySelector('[data-testid=agents-pane]').textContent)", 20000);
    const text = await app.execute("return document.querySelector('[data-testid=agents-pane]').textContent");
    assert.match(text, /Roster \d+ agents?/);
    assert.match(text, /Skills \d+ skills?/);
    assert.ok((await app.execute("return document.querySelectorAll('[data-testid=agents-pane] .vt-team-card').length")) > 1);
    await app.screenshot("agents-pane");
  });
});
