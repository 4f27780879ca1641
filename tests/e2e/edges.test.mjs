// Small edges a user sees, in both themes, at the default size and at the
// window's minimum: a grid of six terminals too narrow to read shows one at
// a time and says so; grid cells are named after their tab; inactive tab
// labels read in the light theme; a mission's row is opaque (its drag image
// is the row); the View menu's button is not lit once its menu is gone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced } from "./signin.mjs";
import { setTheme } from "./settings.mjs";
import { moveTo, pointAt, pressAt, windowBox } from "./pointer.mjs";
import { spawnSync } from "node:child_process";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const xdo = (app, ...args) => spawnSync("xdotool", args.map(String), { env: app.env, encoding: "utf8" });

// Relative luminance contrast of two computed colours ("rgb(...)"/"rgba(...)" over an opaque one).
const CONTRAST = `
  const parse = (c) => (c.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
  const over = (fg, bg) => { const a = fg.length > 3 ? fg[3] : 1; return [0, 1, 2].map((i) => fg[i] * a + bg[i] * (1 - a)); };
  const opaqueBehind = (el) => { for (let e = el; e; e = e.parentElement) { const c = parse(getComputedStyle(e).backgroundColor); if (c.length === 3 || c[3] === 1) return c.slice(0, 3); } return [255, 255, 255]; };
  const contrast = (el) => { const bg = opaqueBehind(el); const own = parse(getComputedStyle(el).backgroundColor); const base = own.length > 3 && own[3] < 1 ? over(own, bg) : own.length >= 3 ? own.slice(0, 3) : bg; const fg = over(parse(getComputedStyle(el).color), base); const [a, b] = [lum(fg), lum(base)].sort((x, y) => y - x); return (a + 0.05) / (b + 0.05); };
`;

test("six terminals, both themes, both sizes: readable cells or one at a time with a note", async (t) => {
  const home = makeHome();
  const work = join(home, "proj");
  mkdirSync(work);
  await withApp(t, { home, env: { SHELL: "/bin/sh" } }, async (app) => {
    await signInAdvanced(app, backend);
    // Six terminals laid out as the wizard does: the layout, then the open.
    await app.execute(
      `window.dispatchEvent(new CustomEvent('vantrel:workspace-layout', { detail: { path: arguments[0], layout: { terminals: 6, spawn: null } } }));
       window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] })); return null;`,
      work,
    );
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 6", 20000);
    const box = await windowBox(app);

    for (const [width, height] of [
      [1400, 900],
      [1000, 700],
    ]) {
      xdo(app, "windowsize", box.id, width, height);
      await app.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`, 10000);
      for (const theme of ["dark", "light"]) {
        await setTheme(app, theme);
        const look = await app.waitFor(`const body = document.querySelector('[data-testid=terminal-body]');
          if (!body) return false;
          const grid = body.classList.contains('vt-term-grid');
          const cells = [...body.querySelectorAll('.vt-term-slot[data-shown=true]')];
          const widths = cells.map((c) => Math.round(c.getBoundingClientRect().width));
          return { grid, widths, note: document.querySelector('.vt-term-grid-note')?.textContent ?? null,
            labels: cells.map((c) => c.querySelector('.vt-term-label')?.textContent ?? null) };`);
        await app.screenshot(`edges-six-terminals-${width}x${height}-${theme}`);
        if (look.grid) {
          // Every cell reads about 30 columns or more, and names its tab.
          assert.ok(look.widths.every((w) => w >= 240), JSON.stringify(look));
          assert.equal(look.note, null);
          assert.ok(look.labels.every((l) => /^Terminal \d+$/.test(l ?? "")), JSON.stringify(look.labels));
        } else {
          assert.equal(look.widths.length, 1, JSON.stringify(look));
          assert.match(look.note ?? "", /^Too small for 6 terminals at once: showing one at a time\./);
        }
        // The default size gives readable cells in fewer columns; the minimum
        // size, where three columns were about 15 terminal columns each, does not.
        assert.equal(look.grid, width === 1400, JSON.stringify(look));

        // Inactive tab labels read in either theme (4.5:1 or better).
        const ratios = await app.execute(`${CONTRAST}
          return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].filter((t) => t.getAttribute('aria-selected') !== 'true').map((t) => contrast(t.querySelector('.vt-term-tab-label') ?? t));`);
        assert.ok(ratios.length > 0 && ratios.every((r) => r >= 4.5), `${theme}: ${JSON.stringify(ratios)}`);
      }
    }
  });
});

test("a mission's row is opaque, and the View menu's button goes dark when its menu closes", async (t) => {
  await withApp(t, {}, async (app) => {
    await signInAdvanced(app, backend);
    await app.waitFor("return document.querySelectorAll('[data-testid=tasks-pane] .vt-team-mission').length > 0", 20000);
    for (const theme of ["dark", "light"]) {
      await setTheme(app, theme);
      // The drag image is the row itself: a see-through row is drawn on white.
      const bg = await app.execute("return getComputedStyle(document.querySelector('.vt-team-mission')).backgroundColor");
      assert.doesNotMatch(bg, /rgba\(.*, 0\)|transparent/, `${theme}: ${bg}`);

      const viewButton = "nav[aria-label='Workspace menus'] .vt-menu-root:last-child .vt-menu-button";
      const lit = () => app.execute(`return getComputedStyle(document.querySelector("${viewButton}")).backgroundColor`);
      const resting = await lit();
      await pressAt(app, await pointAt(app, viewButton));
      await app.waitFor("return !!document.querySelector('[role=menu][aria-label=View]')");
      // Choose an entry with the real pointer; the menu goes.
      await pressAt(app, await pointAt(app, "[role=menu][aria-label=View] [role=menuitem]"));
      await app.waitFor("return !document.querySelector('[role=menu][aria-label=View]')");
      await moveTo(app, await pointAt(app, "[data-testid=terminal-panel]"));
      await app.waitFor(`return getComputedStyle(document.querySelector("${viewButton}")).backgroundColor === ${JSON.stringify(resting)}`, 5000);
      // And through its Settings entry: the dialog opens over it, Escape closes it.
      await pressAt(app, await pointAt(app, viewButton));
      await app.waitFor("return !!document.querySelector('[role=menu][aria-label=View]')");
      await pressAt(app, await pointAt(app, "[role=menu][aria-label=View] [role=menuitem]:last-child"));
      await app.waitFor("return !!document.querySelector('[role=dialog]')");
      await app.press("Escape");
      await app.waitFor("return !document.querySelector('[role=dialog]')");
      await moveTo(app, await pointAt(app, "[data-testid=terminal-panel]"));
      await app.waitFor(`return getComputedStyle(document.querySelector("${viewButton}")).backgroundColor === ${JSON.stringify(resting)}`, 5000);
      await app.screenshot(`edges-view-menu-closed-${theme}`);
    }
  });
});
