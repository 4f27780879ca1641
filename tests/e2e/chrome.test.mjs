// The Advanced shell's chrome in the real window: header, workspace rail,
// status bar, keyboard shortcuts pressed through WebDriver, and the palette.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signIn as signInShared } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const signIn = (app, email) => signInShared(app, backend, email);

async function seedStore(app, file, entries) {
  const rid = (await app.invoke("plugin:store|load", { path: file })).value;
  for (const [key, value] of Object.entries(entries)) await app.invoke("plugin:store|set", { rid, key, value });
  await app.invoke("plugin:store|save", { rid });
}

async function storeFile(app, name) {
  const dir = (await app.invoke("plugin:path|resolve_directory", { directory: "appData" })).value;
  const file = join(dir, name);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
}

const ADV = "document.querySelector('[data-face=advanced]')";
const advancedShown = `return ${ADV} && ${ADV}.style.display !== 'none'`;
const has = (selector) => `return !!${ADV}.querySelector(${JSON.stringify(selector)})`;
const dialogOpen = (label) => `return !!document.querySelector('[role=dialog][aria-label="${label}"]')`;
const click = (app, selector) =>
  app.execute(`const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;`, selector);

// Every bus command the page sends from now on, in window.__bus.
const RECORD_BUS = `window.__bus = []; window.addEventListener("vantrel:command", (e) => window.__bus.push(e.detail.id)); return true;`;

// Presses keys, then waits for the page to see the last release: the shell's
// shortcut listener acts on the key-down at once, so by then whatever the
// keys were going to do has been done.
const KEYUPS = `if (!window.__keyups) { window.__keyups = 0; window.addEventListener("keyup", () => window.__keyups++, true); } return window.__keyups;`;
async function pressSeen(app, ...keys) {
  const before = await app.execute(KEYUPS);
  await app.press(...keys);
  await app.waitFor(`return window.__keyups >= ${before + keys.length}`);
}

test("header, rail, status bar, shortcuts and palette of the Advanced shell", async (t) => {
  await withApp(t, {}, async (app) => {
    const home = app.home;
    await seedStore(app, "vantrel-settings.json", { uiMode: "advanced" });
    await seedStore(app, "vantrel-workspace.json", {
      recent: [
        { path: `${home}/beta`, name: "beta", lastOpenedAt: 1000, seenAt: null },
        { path: `${home}/alpha`, name: "alpha", lastOpenedAt: 2000, seenAt: 5 },
        { path: `${home}/gamma`, name: "gamma", lastOpenedAt: 500, seenAt: null },
      ],
    });
    await signIn(app);
    await app.waitFor(advancedShown, 20000);
    await app.execute(RECORD_BUS);

    // Header.
    const header = await app.waitFor(`const h = ${ADV}.querySelector('header.vt-shell-header');
      const v = h.querySelector('.vt-version');
      if (!v) return null;
      const gh = h.querySelector('button[aria-label=GitHub]');
      return {
        drag: h.hasAttribute('data-vantrel-drag-region'),
        height: h.getBoundingClientRect().height,
        menus: [...h.querySelectorAll('nav[aria-label="Workspace menus"] > div > button')].map((b) => b.textContent.replace(/\\s*▾$/, '')),
        email: h.querySelector('.vt-email')?.textContent,
        version: v.textContent,
        corvin: h.querySelector('button[aria-label=Corvin]')?.title,
        github: [gh.disabled, gh.title, !!gh.querySelector('svg')],
        settings: h.querySelector('button[aria-label=Settings]')?.title,
        signOut: [...h.querySelectorAll('button')].some((b) => b.textContent === 'Sign out'),
      };`);
    assert.deepEqual(header.menus, ["Terminal", "Editor", "Tasks", "Agents", "View"]);
    assert.equal(header.drag, true);
    assert.equal(header.height, 44);
    assert.equal(header.email, backend.seedUser.email);
    assert.match(header.version, /^v\d+\.\d+\.\d+/);
    assert.equal(header.corvin, "Switch to Corvin (Simple mode)");
    assert.deepEqual(header.github, [true, "Open a workspace first", true]);
    assert.equal(header.settings, "Settings (Ctrl+,)");
    assert.equal(header.signOut, true);

    // The View menu drops below its button, above the panes.
    assert.equal(await click(app, 'nav[aria-label="Workspace menus"] > div:last-child > button'), true);
    const items = await app.waitFor(`const m = document.querySelector('[role=menu][aria-label=View]');
      return m ? [...m.querySelectorAll('[role=menuitem]')].map((i) => i.textContent) : null;`);
    assert.deepEqual(items, ["Show all panes", "Hide workspace railCtrl+B", "Show Preview", "SettingsCtrl+,"]);
    await app.screenshot("view-menu");
    await app.press("Escape");
    await app.waitFor("return !document.querySelector('[role=menu]')");

    // Rail: newest first; a press sends the open.
    const names = await app.waitFor(`const n = [...${ADV}.querySelectorAll('.vt-rail-name')].map((e) => e.textContent);
      return n.length === 3 ? n : null;`);
    assert.deepEqual(names, ["alpha", "beta", "gamma"]);
    await app.execute(`window.__opened = []; window.addEventListener("vantrel:workspace-open", (e) => window.__opened.push(e.detail)); return true;`);
    assert.equal(await click(app, `.vt-rail-entry[data-path="${home}/beta"] .vt-rail-open`), true);
    assert.deepEqual(await app.execute("return window.__opened"), [`${home}/beta`]);

    // The editor opens it and announces it; the rail marks it current.
    await app.waitFor(`return !${ADV}.querySelector('header button[aria-label=GitHub]').disabled`);
    await app.waitFor(`return ${ADV}.querySelector('.vt-rail-current .vt-rail-name')?.textContent === 'beta'`);

    // × on another entry rewrites the store file without it.
    assert.equal(await click(app, 'button[aria-label="Remove gamma from recents"]'), true);
    await app.waitFor(`return ${ADV}.querySelectorAll('.vt-rail-entry').length === 2`);
    // The store is written after the rail redraws.
    const ws = await until(async () => {
      const file = await storeFile(app, "vantrel-workspace.json");
      return file?.recent.length === 2 && file;
    }, 5000, "the recents without gamma in the store file");
    assert.deepEqual(ws.recent.map((r) => r.name), ["beta", "alpha"]);
    assert.equal(ws.recent[1].seenAt, 5);

    // Ctrl+B hides and shows the rail.
    await app.execute("document.activeElement?.blur(); return true;");
    await app.press("Control", "b");
    await app.waitFor(`return !${ADV}.querySelector('.vt-rail')`);
    await app.press("Control", "b");
    await app.waitFor(has(".vt-rail"));

    // Ctrl+, opens and closes the settings.
    await app.press("Control", ",");
    await app.waitFor(dialogOpen("Settings"));
    await app.press("Control", ",");
    await app.waitFor(`return !document.querySelector('[role=dialog][aria-label="Settings"]')`);

    // Ctrl+Alt+T is not ours; Ctrl+T sends "terminal.new".
    await pressSeen(app, "Control", "Alt", "t");
    assert.deepEqual(await app.execute("return window.__bus"), []);
    await app.press("Control", "t");
    await app.waitFor("return window.__bus.length === 1");
    assert.deepEqual(await app.execute("return window.__bus"), ["terminal.new"]);

    // Ctrl+Shift+P twice: open, then closed.
    await app.press("Control", "Shift", "p");
    await app.waitFor("return !!document.querySelector('[data-testid=command-palette]')");
    await app.press("Control", "Shift", "p");
    await app.waitFor("return !document.querySelector('[data-testid=command-palette]')");

    // The palette, as the user sees it.
    await app.press("Control", "Shift", "p");
    await app.waitFor("return document.activeElement?.placeholder === 'Run a command…'");
    const count = await app.execute("return document.querySelectorAll('[data-testid=command-palette] [role=option]').length");
    assert.equal(count, 22);
    for (const ch of "sav") await app.press(ch);
    await app.waitFor(`const t = [...document.querySelectorAll('[data-testid=command-palette] .vt-palette-title')].map((e) => e.textContent);
      return t[0] === 'Save file' && t[1] === 'Save all files';`);
    const palette = await app.screenshot("command-palette");
    console.log(`palette screenshot: ${palette}`);

    // "Settings" from the palette closes it and opens the dialog.
    for (let i = 0; i < 3; i++) await app.press("Backspace");
    for (const ch of "settings") await app.press(ch);
    await app.waitFor(`return document.querySelector('[data-testid=command-palette] [aria-selected=true] .vt-palette-title')?.textContent === 'Settings'`);
    await app.press("Enter");
    await app.waitFor(dialogOpen("Settings"));
    assert.equal(await app.execute("return !!document.querySelector('[data-testid=command-palette]')"), false);
    await app.press("Escape");
    await app.waitFor(`return !document.querySelector('[role=dialog][aria-label="Settings"]')`);

    // A status-bar toggle writes the layout file.
    assert.equal(await click(app, '[data-pane-toggle="tasks"]'), true);
    await app.waitFor(`return ${ADV}.querySelector('[data-pane-toggle="tasks"]').title === 'Show Tasks'`);
    const layout = await until(async () => {
      const file = await storeFile(app, "vantrel-layout.json");
      return file && !file.visible?.visible?.includes("tasks") && file;
    }, 5000, "the layout file without the Tasks pane");
    assert.deepEqual(layout.visible.visible, ["terminal", "editor", "agents"]);

    // In Simple mode the shell's keys do nothing.
    assert.equal(await click(app, `[data-face=advanced] button[aria-label=Corvin]`), true);
    await app.waitFor(`return ${ADV}.style.display === 'none'`);
    await app.execute("document.activeElement?.blur(); window.__bus = []; return true;");
    await pressSeen(app, "Control", "Shift", "p");
    await pressSeen(app, "Control", "t");
    await pressSeen(app, "Control", "b");
    assert.equal(await app.execute("return !!document.querySelector('[data-testid=command-palette]')"), false);
    assert.deepEqual(await app.execute("return window.__bus"), []);
    assert.equal(await app.execute(has(".vt-rail")), true);

    // Back in Advanced mode, "Sign out" from the palette ends the session.
    await app.execute(`const b = [...document.querySelectorAll('[data-face=simple] button')].find((el) => el.textContent.trim() === '⌥ Advanced'); b.click(); return true;`);
    await app.waitFor(advancedShown);
    await app.press("Control", "Shift", "p");
    await app.waitFor("return document.activeElement?.placeholder === 'Run a command…'");
    for (const ch of "sign out") await app.press(ch);
    await app.waitFor(`return document.querySelector('[data-testid=command-palette] [aria-selected=true] .vt-palette-title')?.textContent === 'Sign out'`);
    await app.press("Enter");
    await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
    const events = await backend.events();
    assert.ok(
      events.some((e) => e.type === "logout" && e.email === backend.seedUser.email),
      JSON.stringify(events),
    );
  });
});
