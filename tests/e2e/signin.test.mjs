// Signing in on the real program against the local backend: by code, kept
// across restarts (also after the client refreshed its tokens), and signing out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signIn as signInShared } from "./signin.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// React listens to input events; set the value through the prototype's setter.
const SIGNED_IN = "return !!document.querySelector('[data-corvin-stage]')";
const SIGN_IN_FORM = "return !!document.getElementById('vantrel-signin-email')";

const signIn = (app, backend) => signInShared(app, backend, undefined, SIGNED_IN);

async function storedSession(app) {
  const dir = (await app.invoke("plugin:path|resolve_directory", { directory: "appData" })).value;
  const file = join(dir, "vantrel-session.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")).session : undefined;
}

async function waitForEvent(backend, type, timeoutMs) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const found = (await backend.events()).filter((e) => e.type === type);
    if (found.length > 0) return found;
    if (Date.now() > until) throw new Error(`no "${type}" event from the backend in ${timeoutMs} ms`);
    await sleep(250);
  }
}

test("sign in by code, stay signed in across a restart, sign out", async (t) => {
  const backend = await startLocalBackend();
  const home = makeHome();
  try {
    await withApp(t, { home }, async (app) => {
      await signIn(app, backend);
      const stored = await storedSession(app);
      assert.equal(typeof stored?.access_token, "string");
      assert.equal(typeof stored?.refresh_token, "string");
      assert.equal(typeof stored?.expires_at, "number");
      assert.deepEqual(Object.keys(stored).sort(), ["access_token", "expires_at", "refresh_token"]);
    });

    await withApp(t, { home }, async (app) => {
      // Restored without any typing: the form never comes up.
      const seen = await app.waitFor(`return document.querySelector('[data-corvin-stage]') ? 'shell'
                                        : document.getElementById('vantrel-signin-email') ? 'form' : null`, 30000);
      assert.equal(seen, "shell");

      assert.equal(
        await app.execute(`const b = [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === 'Sign out' && el.offsetParent !== null);
                           if (!b) return false; b.click(); return true;`),
        true,
      );
      await app.waitFor(SIGN_IN_FORM, 15000);
      assert.equal(await storedSession(app), undefined);
      await waitForEvent(backend, "logout", 10000);
    });

    await withApp(t, { home }, async (app) => {
      await app.waitFor(SIGN_IN_FORM, 30000);
    });
  } finally {
    await backend.stop();
  }
});

// A token that reads as live (so the early check asks the backend) but that
// the backend never issued.
const b64url = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
const forgedToken = () =>
  `${b64url({ alg: "HS256", typ: "JWT" })}.${b64url({ sub: "00000000-0000-4000-8000-000000000000", exp: Math.floor(Date.now() / 1000) + 3600 })}.c2lnbmF0dXJl`;

test("a stored session the backend refuses is deleted and the sign-in form shown", async (t) => {
  const backend = await startLocalBackend();
  const home = makeHome();
  const dir = join(home, ".local/share/space.vantrel.desktop");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(dir, "vantrel-session.json"),
    JSON.stringify({ session: { access_token: forgedToken(), refresh_token: "never-issued", expires_at: Math.floor(Date.now() / 1000) + 3600 } }),
    { mode: 0o600 },
  );
  try {
    await withApp(t, { home }, async (app) => {
      await app.waitFor(SIGN_IN_FORM, 30000);
      await app.waitFor("return document.activeElement?.id === 'vantrel-signin-email'", 15000);
      assert.equal(await app.execute("return document.body.textContent.includes('Restoring your session')"), false);
      assert.equal(await app.execute("return !!document.querySelector('[role=alert]')"), false);
      assert.equal(await storedSession(app), undefined);
      await app.screenshot("signin-stored-refused");
      await signIn(app, backend);
    });
  } finally {
    await backend.stop();
  }
});

test("a refreshed session is still signed in after a restart", async (t) => {
  // Tokens this short enter the client's 90 s refresh margin within its first
  // ticks, but a fresh one lies outside it: shorter ones are refreshed on every
  // tick, and a restart then races the client's own chain of refreshes.
  const backend = await startLocalBackend({ tokenLifetime: 100 });
  const home = makeHome();
  try {
    await withApp(t, { home }, async (app) => {
      await signIn(app, backend);
      const first = await storedSession(app);
      await waitForEvent(backend, "refreshed", 90000);
      // The rotated tokens reach the store file.
      const until = Date.now() + 10000;
      while ((await storedSession(app))?.refresh_token === first.refresh_token) {
        assert.ok(Date.now() < until, "the refreshed tokens were not written back");
        await sleep(200);
      }
    });

    await withApp(t, { home }, async (app) => {
      const seen = await app.waitFor(`return document.querySelector('[data-corvin-stage]') ? 'shell'
                                        : document.getElementById('vantrel-signin-email') ? 'form' : null`, 30000);
      assert.equal(seen, "shell");
    });
    assert.deepEqual((await backend.events()).filter((e) => e.type === "refresh_reused"), []);
  } finally {
    await backend.stop();
  }
});

test("a backend that takes the connection and never answers ends the restore on the sign-in form", async (t) => {
  const backend = await startLocalBackend();
  const home = makeHome();
  let before;
  try {
    await withApp(t, { home }, async (app) => {
      await signIn(app, backend);
      before = await storedSession(app);
      assert.equal(typeof before?.refresh_token, "string");
    });
  } finally {
    await backend.stop();
  }

  // The same address now holds every request open.
  const { createServer } = await import("node:http");
  const held = [];
  const hung = createServer((req, res) => held.push(res));
  await new Promise((r) => hung.listen(new URL(backend.url).port, "127.0.0.1", r));
  try {
    await withApp(t, { home }, async (app) => {
      await app.waitFor(SIGN_IN_FORM, 30000);
      assert.ok(held.length > 0, "the restore never asked the backend");
      assert.equal(await app.execute("return document.body.textContent.includes('Restoring your session')"), false);
      // The form takes typing: the screen works.
      await app.execute(`const el = document.getElementById('vantrel-signin-email');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'someone@example.test');
        el.dispatchEvent(new Event('input', { bubbles: true }));`);
      assert.equal(await app.execute("return document.getElementById('vantrel-signin-email').value"), "someone@example.test");
      assert.deepEqual(await storedSession(app), before);
      await app.screenshot("signin-backend-hangs");
    });
  } finally {
    for (const res of held) res.destroy();
    hung.closeAllConnections();
    hung.close();
  }
});

// The first frame the window reports drawn is the real screen: the sign-in
// form in a fresh home, and with a stored session and Advanced mode chosen,
// the Advanced shell in the stored theme.
test("the first frame: the sign-in form, then the stored Advanced shell in either theme", async (t) => {
  const backend = await startLocalBackend();
  const home = makeHome();
  const BOOTED = "return typeof window.__VANTREL_BOOTED__ === 'number'";
  try {
    await withApp(t, { home }, async (app) => {
      await app.waitFor(BOOTED, 30000);
      assert.equal(await app.execute(SIGN_IN_FORM), true);
      await app.screenshot("first-frame-signin");
      await signIn(app, backend);
    });
    const dir = join(home, ".local/share/space.vantrel.desktop");
    for (const theme of ["dark", "light"]) {
      writeFileSync(join(dir, "vantrel-settings.json"), JSON.stringify({ uiMode: "advanced", settings: { theme } }));
      await withApp(t, { home }, async (app) => {
        await app.waitFor(BOOTED, 30000);
        const first = await app.execute(`return {
          advanced: [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none'),
          theme: document.documentElement.dataset.theme ?? 'dark',
        }`);
        assert.deepEqual(first, { advanced: true, theme });
        await app.screenshot(`first-frame-advanced-${theme}`);
      });
    }
  } finally {
    await backend.stop();
  }
});
