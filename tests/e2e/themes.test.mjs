// Readable in both themes, in the real window: the settings dialog opened
// over the dark Simple stage, the stage's text field, a mission row with a
// canvas name and the Tasks pane of a user without missions.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signIn } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const STAGE = "return !!document.querySelector('[data-corvin-stage]')";

const press = (app, text, scope = "") =>
  app.execute(
    `const b = [...document.querySelectorAll(arguments[1] + ' button')].find((el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === arguments[0] && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
    scope,
  );

// The contrast ratio of an element's text against the colour behind it
// (the first ancestor with an opaque background).
const CONTRAST = `
  const parse = (c) => (c.match(/[\\d.]+/g) ?? []).map(Number);
  const lum = ([r, g, b]) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const el = document.querySelector(arguments[0]);
  if (!el) return null;
  let bg = null;
  for (let e = el; e && !bg; e = e.parentElement) {
    const c = parse(getComputedStyle(e).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] >= 0.9)) bg = c;
  }
  const fg = parse(getComputedStyle(el).color);
  const [a, b] = [lum(fg), lum(bg ?? [255, 255, 255])].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);`;

const contrast = (app, selector) => app.execute(CONTRAST, selector);

async function setTheme(app, theme) {
  // The header's ⚙ of the face on show, pressed until the dialog is there.
  await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
    const b = [...document.querySelectorAll('header button[aria-label=Settings]')].find((el) => el.offsetParent !== null);
    b?.click();
    return !!document.querySelector('[role=dialog]');`, 20000);
  // The buttons hold the stored values, shown capitalised.
  assert.equal(await press(app, theme, "[role=dialog] [aria-label=Theme]"), true);
  await app.waitFor(`return (document.documentElement.dataset.theme ?? 'dark') === ${JSON.stringify(theme)}`);
}

test("the Simple stage and the Tasks pane read well in both themes", async (t) => {
  await withApp(t, { home: makeHome() }, async (app) => {
    await signIn(app, backend, undefined, STAGE);
    for (const theme of ["dark", "light"]) {
      await t.test(`${theme}: the settings dialog over the stage, and the stage's text field`, async () => {
        await setTheme(app, theme);
        assert.ok((await contrast(app, "[role=dialog] h2")) >= 4.5, "the dialog's title is hard to read");
        assert.ok((await contrast(app, "[role=dialog] .vt-settings-row, [role=dialog] label")) >= 4.5);
        await app.screenshot(`themes-simple-settings-${theme}`);
        await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
        await app.waitFor("return !document.querySelector('[role=dialog]')");
        // Send with nothing typed: disabled, yet readable on the stage.
        const send = "[data-corvin-stage] .corvin-form button[type=submit]";
        await app.execute(`const f = document.querySelector('.corvin-input');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "");
          f.dispatchEvent(new Event("input", { bubbles: true })); return null;`);
        await app.waitFor(`return document.querySelector(${JSON.stringify(send)}).disabled`);
        assert.deepEqual(await app.execute(`const b = document.querySelector(arguments[0]); return [b.disabled, getComputedStyle(b).opacity];`, send), [true, "1"]);
        assert.ok((await contrast(app, send)) >= 4.5, "the disabled Send is hard to read");
        await app.execute(`const f = document.querySelector('.corvin-input');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(f, "Readable words");
          f.dispatchEvent(new Event("input", { bubbles: true })); return null;`);
        // The field stays dark on the dark stage, its words light.
        const field = await app.execute(`const s = getComputedStyle(document.querySelector('.corvin-input'));
          return { bg: s.backgroundColor, color: s.color };`);
        assert.deepEqual(field, { bg: "rgba(255, 255, 255, 0.04)", color: "rgb(231, 236, 239)" });
        await app.screenshot(`themes-simple-field-${theme}`);
      });
    }

    await t.test("a mission row with a canvas name keeps its status and priority on one line", async () => {
      assert.equal(await press(app, "⌥ Advanced", ".corvin-header"), true);
      await app.waitFor("return document.querySelectorAll('[data-testid=tasks-pane] .vt-team-mission').length > 0", 20000);
      for (const theme of ["light", "dark"]) {
        await setTheme(app, theme);
        await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
        await app.waitFor("return !document.querySelector('[role=dialog]')");
        const lines = await app.execute(`const row = [...document.querySelectorAll('.vt-team-mission-facts')].find((f) => f.querySelector('.vt-team-trunc'));
          if (!row) return null;
          // Line boxes of each part's text: a wrapped part has more than one.
          const lineCount = (c) => { const r = document.createRange(); r.selectNodeContents(c);
            return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size; };
          const rowTop = row.getBoundingClientRect();
          return [...row.children].map((c) => ({ text: c.textContent, lines: lineCount(c), height: Math.round(rowTop.height) }));`);
        assert.ok(lines, "a mission with a canvas name is listed");
        assert.ok(lines.every((l) => l.lines === 1), JSON.stringify(lines));
        assert.ok(lines.some((l) => /^priority [+-]\d+$/.test(l.text)));
        // A filled button's words on its fill (the editor's "New Workspace").
        assert.ok((await contrast(app, "[data-pane=editor] .vt-button-primary")) >= 4.5, `the ${theme} primary button is hard to read`);
        await app.screenshot(`themes-tasks-${theme}`);
      }
    });
  });
});

test("a user without missions: the Tasks pane's text stays in its column", async (t) => {
  const email = "lonely@vantrel.local";
  await backend.createUser(email);
  await withApp(t, { home: makeHome() }, async (app) => {
    await signIn(app, backend, email, STAGE);
    assert.equal(await press(app, "⌥ Advanced", ".corvin-header"), true);
    await app.waitFor("return !!document.querySelector('[data-testid=tasks-pane] .vt-team-list.vt-team-pad')", 20000);
    for (const theme of ["dark", "light"]) {
      await setTheme(app, theme);
      await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
      await app.waitFor("return !document.querySelector('[role=dialog]')");
      const fit = await app.execute(`const list = document.querySelector('[data-testid=tasks-pane] .vt-team-list');
        const box = list.getBoundingClientRect();
        const inner = [...list.querySelectorAll('*')].map((e) => e.getBoundingClientRect().right);
        const range = document.createRange(); range.selectNodeContents(list);
        return { right: Math.round(box.right), text: Math.round(range.getBoundingClientRect().right), inner: Math.round(Math.max(0, ...inner)), scroll: list.scrollWidth <= list.clientWidth };`);
      assert.ok(fit.text <= fit.right && fit.inner <= fit.right && fit.scroll, JSON.stringify(fit));
      await app.screenshot(`themes-tasks-empty-${theme}`);
    }
  });
});
