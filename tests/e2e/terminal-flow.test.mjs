// Terminal output flow on the real program: a terminal whose program floods
// without end holds up neither the terminal beside it nor its own keys, and
// what a program writes reaches the page whole and in order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackendWhenFree } from "./backend.mjs";
import { signInAdvanced } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackendWhenFree();
});
after(async () => {
  await backend?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const press = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => (el.textContent.trim() === arguments[0] || el.getAttribute('aria-label') === arguments[0]) && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );

const rowsOf = (app, tabId) =>
  app.execute(
    `const slot = document.querySelector('[data-slot="' + arguments[0] + '"]');
     const screen = slot && window.__vantrelTerminalScreen?.(slot);
     return screen ? screen.lines() : null;`,
    tabId,
  );

async function waitRows(app, tabId, predicate, what, timeoutMs) {
  const end = Date.now() + timeoutMs;
  let rows = null;
  while (Date.now() < end) {
    rows = await rowsOf(app, tabId);
    if (rows && predicate(rows)) return rows;
    await sleep(200);
  }
  throw new Error(`rows never showed ${what}:\n${(rows ?? []).join("\n")}`);
}

const typeInto = (app, tabId, text) => app.typeText(`[data-slot="${tabId}"] .xterm-helper-textarea`, text);
const arrived = (app, tabId) => app.execute("return window.__flowTest.count[arguments[0]] || 0", tabId);

async function waitArrived(app, tabId, more, timeoutMs) {
  const end = Date.now() + timeoutMs;
  let n = 0;
  while (Date.now() < end) {
    n = await arrived(app, tabId);
    if (n > more) return;
    await sleep(200);
  }
  throw new Error(`only ${n} characters arrived, waiting for more than ${more}`);
}

test("a flooding terminal holds up neither its neighbour nor its own keys, and output arrives whole", async (t) => {
  const home = makeHome();
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-flow-")));
  await withApp(t, { home, env: { SHELL: "/bin/bash", PS1: "$ " } }, async (app) => {
    await signInAdvanced(app, backend);
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "flow" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "flow" } })); return null;`, ws);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 1", 20000);
    assert.equal(await press(app, "New terminal"), true);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2", 20000);
    assert.equal(await press(app, "Toggle grid view"), true);
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length === 2", 30000);
    const [flood, quiet] = await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.dataset.tabId)");
    for (const id of [flood, quiet]) await waitRows(app, id, (r) => r.some((l) => l.startsWith("$")), "a prompt", 20000);

    // What reaches each cell, as the page's output listener hands it over
    // (the quiet one's text kept whole).
    await app.execute(`const [keep] = arguments; const m = window.__flowTest = { count: {}, text: "" };
      window.__vantrelTerminalMeasure = { output(tab, chunk) { m.count[tab] = (m.count[tab] || 0) + chunk.length; if (tab === keep) m.text += chunk; } };
      return null;`, quiet);

    // A flood that never ends by itself.
    await typeInto(app, flood, "yes flood-line\n");
    await waitArrived(app, flood, 1000000, 60000);
    await waitRows(app, flood, (r) => r.filter((l) => l === "flood-line").length > 5, "the flood drawn", 20000);

    // Beside it, a program's 2 MB arrive whole and in order, and are drawn.
    await typeInto(app, quiet, "seq 1 300000; echo END-$((6*7))\n");
    await waitRows(app, quiet, (r) => r.includes("END-42"), "the end of seq", 180000);
    const rows = await rowsOf(app, quiet);
    const end = rows.indexOf("END-42");
    assert.deepEqual(rows.slice(end - 3, end), ["299998", "299999", "300000"]);
    const got = await app.execute("return window.__flowTest.text");
    const from = got.indexOf("1\r\n2\r\n3\r\n");
    const to = got.indexOf("END-42");
    let want = "";
    for (let i = 1; i <= 300000; i++) want += `${i}\r\n`;
    assert.ok(from >= 0 && to > from, "seq's output is in what arrived");
    assert.equal(got.slice(from, from + want.length), want);

    // The flood still runs, yet the quiet terminal answers a key at once.
    const before = await arrived(app, flood);
    await typeInto(app, quiet, "echo typed-$((2+3))\n");
    await waitRows(app, quiet, (r) => r.includes("typed-5"), "an echoed command", 20000);
    await waitArrived(app, flood, before, 30000);
    await app.screenshot("terminal-flow-dark");

    // The flooding terminal takes its own Ctrl+C and is a shell again.
    await typeInto(app, flood, "\u0003");
    await waitRows(app, flood, (r) => r.at(-1) === "$" || r.some((l) => l === "$ ^C" || l.endsWith("^C")), "the interrupt", 30000);
    await typeInto(app, flood, "echo back-$((4*4))\n");
    await waitRows(app, flood, (r) => r.includes("back-16"), "a command after the flood", 30000);

    // The same two terminals in the light theme.
    assert.equal(await press(app, "⚙"), true);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    assert.equal(await press(app, "light"), true);
    assert.equal(await press(app, "Done"), true);
    await app.waitFor("return document.documentElement.getAttribute('data-theme') === 'light'");
    await typeInto(app, quiet, "clear; seq 1 100000 | tail -3\n");
    await waitRows(app, quiet, (r) => r.includes("100000"), "a short run in the light theme", 30000);
    await app.screenshot("terminal-flow-light");

    // A terminal drawn with WebGL (asked for by a driven window) whose
    // context the web view takes away is drawn by the DOM renderer from then
    // on, its screen kept.
    await app.execute(`window.__vantrelTerminalRenderer = "webgl"; return null;`);
    assert.equal(await press(app, "New terminal"), true);
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length === 3", 30000);
    const third = (await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.dataset.tabId)")).find((id) => id !== flood && id !== quiet);
    await waitRows(app, third, (r) => r.some((l) => l.startsWith("$")), "a prompt", 20000);
    const slot = `document.querySelector('[data-slot=${JSON.stringify(third)}]')`;
    const probe = `window.__vantrelTerminalScreen(${slot})`;
    const webgl2 = await app.execute("return !!document.createElement('canvas').getContext('webgl2')");
    assert.equal(await app.execute(`return ${probe}.renderer()`), webgl2 ? "webgl" : "dom");
    if (webgl2) {
      await typeInto(app, third, "echo gl-$((2*4))\n");
      await waitRows(app, third, (r) => r.includes("gl-8"), "output drawn with WebGL", 30000);
      assert.equal(
        await app.execute(`for (const c of ${slot}.querySelectorAll('.xterm-screen canvas')) {
            const lose = c.getContext("webgl2")?.getExtension("WEBGL_lose_context");
            if (lose) { lose.loseContext(); return true; }
          }
          return false;`),
        true,
      );
      await app.waitFor(`return ${probe}.renderer() === "dom"`, 30000);
      await app.waitFor(`const rows = ${slot}.querySelector('.xterm-rows'); return !!rows && rows.textContent.includes("gl-8")`, 30000);
      await typeInto(app, third, "echo dom-$((3*3))\n");
      await app.waitFor(`const rows = ${slot}.querySelector('.xterm-rows'); return !!rows && rows.textContent.includes("dom-9")`, 30000);
      await app.screenshot("terminal-flow-context-lost-light");
    }
  });
});
