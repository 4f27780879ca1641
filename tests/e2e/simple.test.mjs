// Simple mode in the real window, as a new user meets it: the first-run
// chips, a typed message spoken back, the confirmation bar, a crash and its
// restart, the snag screen, the install screen and the orb's looks.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const FILL = `
  const [selector, value] = arguments;
  const el = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.form.requestSubmit();`;

async function signIn(app) {
  const email = backend.seedUser.email;
  await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
  await app.execute(FILL, "#vantrel-signin-email", email);
  await app.waitFor(`return !!document.querySelector('input[aria-label="Sign-in code"]')`, 15000);
  await app.execute(FILL, 'input[aria-label="Sign-in code"]', await backend.codeFor(email));
  await app.waitFor("return !!document.querySelector('[data-corvin-stage]')", 20000);
}

const press = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === arguments[0] && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );

const readLines = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

const orbState = (app) => app.execute("return document.querySelector('.corvin-orb')?.dataset.state ?? null");
const caption = (app) => app.execute("return document.querySelector('[data-corvin-caption]')?.textContent ?? null");
const waitState = (app, state, ms = 10000) =>
  app.waitFor(`return document.querySelector('.corvin-orb')?.dataset.state === ${JSON.stringify(state)}`, ms);

async function type(app, text) {
  await app.waitFor("return !document.querySelector('.corvin-input')?.disabled", 20000);
  await app.execute(FILL, ".corvin-input", text);
}

test("Simple mode with the stand-in brain", async (t) => {
  const home = makeHome();
  const brainLog = join(home, "claude-brain.log");
  const env = { CLAUDE_STANDIN_BRAIN_LOG: brainLog };
  const users = () => readLines(brainLog).filter((e) => e.kind === "user");

  await withApp(t, { home, env }, async (app) => {
    await signIn(app);

    await t.test("the first display shows the three chips and the first caption", async () => {
      await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 20000);
      const chips = await app.execute("return [...document.querySelectorAll('.corvin-chip')].map((b) => b.textContent)");
      assert.deepEqual(chips, ["Start a new project", "Set up GitHub", "Open my pull requests"]);
      assert.equal(await caption(app), "What are we building?");
      assert.equal(await orbState(app), "idle");
      await app.screenshot("simple-orb-idle");
    });

    await t.test("a typed reply goes thinking → speaking → idle, its first two sentences spoken", async () => {
      await app.execute(`
        window.__spoken = [];
        const speak = speechSynthesis.speak.bind(speechSynthesis);
        speechSynthesis.speak = (u) => { window.__spoken.push(u.text); speak(u); };
        return null;`);
      await type(app, "/say Done. Your tests pass! Anything else?");
      await waitState(app, "speaking");
      await app.screenshot("simple-orb-speaking");
      assert.equal(await caption(app), "Done. Your tests pass! Anything else?");
      assert.equal(await app.execute("return document.querySelectorAll('.corvin-chip').length"), 0);
      await waitState(app, "idle", 8000);
      // Speech starts once the voices are known (at most 2 s).
      await app.waitFor("return window.__spoken.length > 0", 5000);
      assert.deepEqual(await app.execute("return window.__spoken"), ["Done. Your tests pass!"]);
      const last = users().at(-1);
      assert.equal(last.text, "/say Done. Your tests pass! Anything else?");
      assert.match(last.snapshot, /^Workspaces: .*\nTasks: none running\.\nPRs: unknown — call get_status or list_prs if asked$/);
    });

    await t.test("muted, the reply is not spoken but still keeps the orb speaking", async () => {
      assert.equal(await press(app, "🔊"), true);
      await app.waitFor(`return !!document.querySelector('button[aria-label="Unmute Corvin"]')`);
      await type(app, "/say Quiet now.");
      await waitState(app, "speaking");
      await waitState(app, "idle", 8000);
      await new Promise((r) => setTimeout(r, 2500));
      assert.deepEqual(await app.execute("return window.__spoken"), ["Done. Your tests pass!"]);
      assert.equal(await press(app, "🔇"), true);
    });

    await t.test("'Yes, do it' on a gated merge sends yes", async () => {
      await type(app, '/tool merge_pr {"number":9}');
      await app.waitFor("return document.querySelector('[data-confirm-bar]')?.textContent.includes('Merge PR #9')", 10000);
      await app.screenshot("simple-confirm-bar");
      assert.equal(await press(app, "Yes, do it"), true);
      await app.waitFor("return !document.querySelector('[data-confirm-bar]')");
      const deadline = Date.now() + 10000;
      while (!users().some((u) => u.text === "yes") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.ok(users().some((u) => u.text === "yes"));
      await waitState(app, "idle", 10000);
    });

    await t.test("without a sound server, Space ends in the mic-unavailable caption", async () => {
      await app.execute("document.activeElement?.blur(); window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ' })); return null;");
      await app.waitFor(
        "return document.querySelector('[data-corvin-caption]')?.textContent === \"I couldn't hear you — mic unavailable. You can type instead.\"",
        10000,
      );
      await waitState(app, "idle");
    });

    await t.test("a crash restarts once with the apology; the next message alone carries the recent conversation", async () => {
      await type(app, "/crash");
      await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent.startsWith('Sorry — I hit a snag and restarted.')", 15000);
      await app.screenshot("simple-after-restart");
      await type(app, "/say Back again.");
      await waitState(app, "speaking");
      await waitState(app, "idle", 8000);
      await type(app, "/say Still here.");
      await waitState(app, "speaking");
      await waitState(app, "idle", 8000);
      const list = users();
      const back = list.findLast((u) => u.text === "/say Back again.");
      const still = list.findLast((u) => u.text === "/say Still here.");
      assert.match(back.snapshot, /^# Recent conversation\n- User: "\/say Done\. Your tests pass! Anything else\?" — You replied: "Done\."/);
      // Four exchanges so far: two replies, the merge question and its answer.
      assert.equal(back.snapshot.match(/^- User:/gm).length, 4);
      assert.match(still.snapshot, /^Workspaces:/);
    });

    await t.test("two crashes in a row show the snag screen", async () => {
      await type(app, "/crash");
      await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent.startsWith('Sorry')", 15000);
      await type(app, "/crash");
      await app.waitFor("return document.querySelector('[data-corvin-error]')?.dataset.corvinError === 'snag'", 15000);
      const text = await app.execute("return document.querySelector('[data-corvin-error]').textContent");
      assert.match(text, /Corvin hit a snag/);
      await app.screenshot("simple-snag");
      assert.equal(await press(app, "⌥ Use Advanced mode"), true);
      await app.waitFor("return document.querySelector('[data-face=simple]').style.display === 'none'");
    });
  });
});

test("without the claude program the install screen stands", async (t) => {
  const home = makeHome();
  const empty = join(home, "bin");
  mkdirSync(empty);
  await withApp(t, { home, env: { PATH: `${empty}:/usr/bin:/bin` } }, async (app) => {
    await signIn(app);
    await app.waitFor("return document.querySelector('[data-corvin-error]')?.dataset.corvinError === 'missing'", 20000);
    const text = await app.execute("return document.querySelector('[data-corvin-error]').textContent");
    assert.match(text, /Corvin needs the Claude Code CLI/);
    assert.match(text, /npm install -g @anthropic-ai\/claude-code/);
    assert.equal(await app.execute(`return !!document.querySelector('button[aria-label="Mute Corvin"]')`), true);
    await app.screenshot("simple-install");
  });
});
