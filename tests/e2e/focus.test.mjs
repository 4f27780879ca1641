// Keys stay where the user types: a tab restored at start never takes the
// keyboard from a dialog the user opened meanwhile. Keys go in through the
// X server, as a keyboard sends them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { openWorkspace, signInAdvanced } from "./signin.mjs";
import { windowBox } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const SOURCE = 'import { clamp } from "./utils/math";\n\nexport const level = clamp(3, 0, 10);\n';

const xdo = (app, ...args) => {
  const r = spawnSync("xdotool", args.map(String), { env: app.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${r.stderr}`);
};
const keys = (app, ...args) => xdo(app, "key", "--delay", "30", ...args);

const QUERY = "return document.querySelector('[data-testid=quick-open] .vt-picker-input')?.value ?? null";
const EDITOR_SHOWS = "return !!document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('clamp')";
const modelText = (app) =>
  app.execute("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.title.endsWith('/index.ts') ? window.__VANTREL_EDITOR__.text() : null");
const dirty = (app) => app.execute("return !!document.querySelector('.vt-ed-dot-dirty')");

test("a tab restored at start leaves the keyboard in quick open; a file the user picks takes it", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(join(repo, "utils"), { recursive: true });
  writeFileSync(join(repo, "index.ts"), SOURCE);
  writeFileSync(join(repo, "utils/math.ts"), "export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));\n");
  // A second open file of some size: the restore reads it before it shows
  // index.ts, which leaves the user time to reach quick open.
  writeFileSync(join(repo, "log.txt"), "a line of an ordinary log file\n".repeat(100000));

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'index.ts')", 20000);
    const open = (name) =>
      app.execute(
        "[...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]).click(); return null;",
        name,
      );
    await open("log.txt");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('ordinary') === true", 60000);
    await open("index.ts");
    await app.waitFor(EDITOR_SHOWS, 60000);
  });

  // The restore must still be under way when quick open opens, or this run
  // shows nothing: a start that had the file shown first is made again.
  let reached = false;
  for (let attempt = 0; attempt < 3 && !reached; attempt++) {
    await withApp(t, { home }, async (app) => {
      const { id } = await windowBox(app);
      xdo(app, "windowfocus", "--sync", id);
      await until(() => app.execute("return !!document.querySelector('.vt-ed-ws-name')"), 40000, "the restored workspace");
      keys(app, "ctrl+p");
      await until(() => app.execute("return document.activeElement?.classList.contains('vt-picker-input') === true"), 10000, "quick open");
      if (await app.execute(EDITOR_SHOWS)) return;
      reached = true;
      keys(app, "m", "a");

      // The code editor loads and shows the restored tab behind quick open.
      await app.waitFor(EDITOR_SHOWS, 60000);
      keys(app, "t", "h");
      await until(async () => (await app.execute(QUERY))?.length >= 4, 10000, "every key in quick open");
      assert.equal(await app.execute(QUERY), "math");
      assert.equal(await app.execute("return document.activeElement?.classList.contains('vt-picker-input') === true"), true);
      assert.equal(await modelText(app), SOURCE);
      assert.equal(await dirty(app), false);
      assert.equal(readFileSync(join(repo, "index.ts"), "utf8"), SOURCE);
      await app.screenshot("focus-restore-quick-open");

      keys(app, "Escape");
      await app.waitFor("return !document.querySelector('[data-testid=quick-open]')", 10000);

      // The user's own pick does take the keyboard: the next key is the file's.
      keys(app, "ctrl+p");
      await app.waitFor("return document.activeElement?.classList.contains('vt-picker-input') === true", 10000);
      keys(app, "i", "n", "d", "e", "x");
      await until(async () => (await app.execute(QUERY)) === "index", 10000, "the query typed");
      await app.waitFor("return document.querySelector('[data-testid=quick-open] .vt-picker-row-on')?.textContent.includes('index.ts') === true", 10000);
      keys(app, "Return");
      await app.waitFor("return !document.querySelector('[data-testid=quick-open]') && !!document.activeElement?.closest('[data-testid=code-editor]')", 10000);
      keys(app, "z");
      await until(async () => (await modelText(app))?.includes("z") === true, 10000, "the key in the editor");
      assert.equal(await dirty(app), true);
      assert.equal(readFileSync(join(repo, "index.ts"), "utf8"), SOURCE);

      // Quick open over the editor in the light theme, for the eye.
      await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
        [...document.querySelectorAll('header button[aria-label=Settings]')].find((el) => el.offsetParent !== null)?.click();
        return !!document.querySelector('[role=dialog]');`, 20000);
      await app.execute(`[...document.querySelectorAll('[role=dialog] [aria-label=Theme] button')].find((b) => b.textContent.trim() === 'light')?.click(); return null;`);
      await app.waitFor("return document.documentElement.dataset.theme === 'light'");
      keys(app, "Escape");
      await app.waitFor("return !document.querySelector('[role=dialog]')");
      keys(app, "ctrl+p");
      await until(() => app.execute("return document.activeElement?.classList.contains('vt-picker-input') === true"), 10000, "quick open");
      keys(app, "m", "a", "t", "h");
      await until(async () => (await app.execute(QUERY)) === "math", 10000, "the query typed");
      await app.screenshot("focus-quick-open-light");
    });
  }
  assert.ok(reached, "quick open was up before the restored tab was shown in one of three starts");
});
