// The signed-in interface on the real program: the mode and the layout
// survive a restart, the theme reaches the page root, and each face is drawn.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { makeHome, until, withApp } from "./harness.mjs";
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

const shownFace = (app) =>
  app.execute(`const f = [...document.querySelectorAll('[data-face]')].find((el) => el.style.display !== 'none');
               return f ? f.dataset.face : null;`);

// A press on the visible button with this text.
const press = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === arguments[0] && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );

async function storeFile(app, name) {
  const dir = (await app.invoke("plugin:path|resolve_directory", { directory: "appData" })).value;
  const file = join(dir, name);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
}

test("mode, layout and theme of the signed-in interface", async (t) => {
  const home = makeHome();

  await withApp(t, { home }, async (app) => {
    await signIn(app);
    assert.equal(await shownFace(app), "simple");
    // Both faces are mounted; the other one is only hidden.
    assert.equal(await app.execute("return document.querySelectorAll('[data-face]').length"), 2);
    await app.screenshot("face-simple");

    assert.equal(await press(app, "⌥ Advanced"), true);
    await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");
    const settings = await until(async () => ((await storeFile(app, "vantrel-settings.json"))?.uiMode === "advanced" ? storeFile(app, "vantrel-settings.json") : null), 10000, "the stored mode");
    assert.equal(settings?.uiMode, "advanced");

    // Drag the column splitter to 30 % of the grid and let go.
    const frac = await app.execute(`
      const grid = document.querySelector('[data-testid=pane-grid]');
      const handle = document.querySelector('[role=separator][aria-label="Resize columns"]');
      const r = grid.getBoundingClientRect();
      const h = handle.getBoundingClientRect();
      const y = h.top + h.height / 2;
      handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, clientX: h.left + 6, clientY: y, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + r.width * 0.5 - 40, clientY: y, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + r.width * 0.3, clientY: y, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent('pointerup', { clientX: r.left + r.width * 0.3, clientY: y, pointerId: 1 }));
      return parseFloat(grid.style.gridTemplateColumns);`);
    assert.ok(Math.abs(frac - 0.3) < 0.01, `column fraction after the drag: ${frac}`);
    const layout = await until(async () => {
      const l = await storeFile(app, "vantrel-layout.json");
      return l && Math.abs(l.visible?.colFrac - 0.3) < 0.01 ? l : null;
    }, 10000, "the stored column fraction").catch(async () => storeFile(app, "vantrel-layout.json"));
    assert.ok(Math.abs(layout.visible.colFrac - 0.3) < 0.01, JSON.stringify(layout));
    await app.screenshot("face-advanced");
  });

  await withApp(t, { home }, async (app) => {
    // The stored session brings the shell back, in the mode last chosen.
    await app.waitFor("return !!document.querySelector('[data-face]')", 30000);
    await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");
    const columns = await app.waitFor(`const c = document.querySelector('[data-testid=pane-grid]').style.gridTemplateColumns;
                                       return Math.abs(parseFloat(c) - 0.3) < 0.01 ? c : null;`);
    assert.match(columns, /^0\.\d+fr 6px 0\.\d+fr$/);

    assert.equal(await app.execute("return document.documentElement.getAttribute('data-theme')"), "dark");
    assert.equal(await press(app, "⚙"), true);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    assert.equal(await press(app, "light"), true);
    assert.equal(await app.execute("return document.documentElement.getAttribute('data-theme')"), "light");
    const background = await app.execute("return getComputedStyle(document.body).backgroundColor");
    assert.notEqual(background, "rgb(10, 10, 10)");
    await app.screenshot("settings-light");
    assert.equal(await press(app, "Done"), true);
    await app.screenshot("face-advanced-light");
    await until(async () => (await storeFile(app, "vantrel-settings.json"))?.settings?.theme === "light", 10000, "the stored theme").catch(() => {});
    assert.equal((await storeFile(app, "vantrel-settings.json"))?.settings?.theme, "light");
  });
});
