// The headers of both faces under a real mouse (xdotool): a press of a
// user's length on each control opens what it opens and leaves the window
// where it was; a press-and-move on the empty header moves the window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signIn, openWorkspace } from "./signin.mjs";
import { dragFrom, pointAt, pressAt, settledBox } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

// Marks the element the script answers, so the pointer can find it.
async function mark(app, name, script) {
  const found = await app.execute(
    `const e = (() => { ${script} })();
     if (!e) return false;
     e.setAttribute("data-e2e-target", arguments[0]);
     return true;`,
    name,
  );
  assert.ok(found, `the control ${name} is on the screen`);
  return `[data-e2e-target="${name}"]`;
}

const visible = `(e) => e && e.offsetParent !== null`;
const button = (scope, text) =>
  `return [...document.querySelectorAll(${JSON.stringify(scope + " button")})].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === ${JSON.stringify(text)} && (${visible})(b));`;

const dialogOpen = "return !!document.querySelector('[role=dialog]')";
const noDialog = "return !document.querySelector('[role=dialog]')";

async function closeDialog(app) {
  await app.press("Escape");
  await app.waitFor(noDialog);
}

// A 200 ms press on the control: `opened` becomes true and the window stays put.
async function pressOpens(app, name, script, opened) {
  const where = await settledBox(app);
  await pressAt(app, await pointAt(app, await mark(app, name, script)), 200);
  await app.waitFor(opened, 10000);
  const after = await settledBox(app);
  assert.deepEqual([after.x, after.y], [where.x, where.y], `a press on ${name} moved the window`);
}

async function dragMoves(app, selector, where) {
  const before = await settledBox(app);
  await dragFrom(app, await pointAt(app, selector, where), 60, 40);
  const deadline = Date.now() + 10000;
  let now = await settledBox(app);
  while ((now.x === before.x && now.y === before.y) && Date.now() < deadline) now = await settledBox(app);
  assert.ok(Math.abs(now.x - before.x - 60) <= 2 && Math.abs(now.y - before.y - 40) <= 2,
    `the window moved by ${now.x - before.x}, ${now.y - before.y}, not by 60, 40`);
}

test("header controls answer a press, and the empty header moves the window", async (t) => {
  const home = makeHome();
  const workspace = join(home, "project");
  mkdirSync(workspace);
  await withApp(t, { home }, async (app) => {
    await signIn(app, backend, undefined, "return !!document.querySelector('[data-corvin-stage]')");

    await t.test("Simple mode: settings and the switch to Advanced open on a press", async () => {
      await pressOpens(app, "simple-settings", button(".corvin-header", "Settings"), dialogOpen);
      await app.screenshot("header-simple-settings-dark");
      await closeDialog(app);
      await pressOpens(app, "simple-advanced", button(".corvin-header", "⌥ Advanced"),
        "return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");
    });

    await t.test("Advanced mode: the pane menu, Corvin, GitHub, settings open on a press", async () => {
      await pressOpens(app, "menu-terminal", button(".vt-shell-header", "Terminal ▾"), "return !!document.querySelector('[role=menu]')");
      await app.screenshot("header-terminal-menu");
      await app.press("Escape");
      await app.waitFor("return !document.querySelector('[role=menu]')");

      await pressOpens(app, "header-settings", button(".vt-shell-header", "Settings"), dialogOpen);
      await closeDialog(app);

      await openWorkspace(app, workspace);
      await app.waitFor(`return !document.querySelector('.vt-shell-header button[aria-label="GitHub"]').disabled`, 15000);
      await pressOpens(app, "header-github", button(".vt-shell-header", "GitHub"), dialogOpen);
      await closeDialog(app);

      await pressOpens(app, "header-corvin", button(".vt-shell-header", "Corvin"),
        "return document.querySelector('[data-face=simple]')?.style.display !== 'none'");
    });

    await t.test("a press-and-move on the empty Simple header moves the window", async () => {
      await dragMoves(app, ".corvin-header", { fx: 0.3, fy: 0.5 });
    });

    await t.test("a press-and-move on the empty Advanced header moves the window", async () => {
      await pressOpens(app, "simple-advanced-2", button(".corvin-header", "⌥ Advanced"),
        "return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");
      // Between the menus and the account controls.
      const gap = await app.execute(`const h = document.querySelector('.vt-shell-header').getBoundingClientRect();
        const menus = document.querySelector('.vt-shell-header nav, .vt-shell-header [aria-label="Workspace menus"]').getBoundingClientRect();
        const right = document.querySelector('.vt-header-right').getBoundingClientRect();
        return { fx: ((menus.right + right.left) / 2 - h.left) / h.width, fy: 0.5 };`);
      await dragMoves(app, ".vt-shell-header", gap);
    });

    await t.test("Sign out answers a press", async () => {
      await pressOpens(app, "header-sign-out", button(".vt-shell-header", "Sign out"),
        "return !!document.getElementById('vantrel-signin-email')");
    });
  });
});
