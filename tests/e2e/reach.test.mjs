// The window a user meets, under a real pointer and keyboard: every tab of
// both strips within reach, dialogs over the whole window, the unsaved-changes
// question that saves, and a tab that opens by itself while the user types.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { deadline, makeHome, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { openWorkspace, signInAdvanced } from "./signin.mjs";
import { moveTo, pressAt, windowBox } from "./pointer.mjs";
import { setTheme } from "./settings.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const bashEnv = { SHELL: "/bin/bash" };
const FILES = ["alpha-component.tsx", "beta-service.ts", "gamma-reducer.ts", "delta-styles.css", "epsilon-notes.md", "zeta-config.json", "eta-helpers.ts", "theta-index.ts"];

function makeRepo(home) {
  const repo = join(home, "proj");
  mkdirSync(join(repo, "lib"), { recursive: true });
  for (const f of FILES) writeFileSync(join(repo, f), `// ${f}\n`);
  writeFileSync(join(repo, "notes.txt"), "plain\n");
  writeFileSync(join(repo, "lib/gone.ts"), "const gone_marker = 1;\n");
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo });
  return repo;
}

const xdo = (app, ...args) => {
  const r = spawnSync("xdotool", args.map(String), { env: app.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${r.stderr}`);
  return r.stdout;
};

async function resize(app, width, height) {
  const box = await windowBox(app);
  xdo(app, "windowsize", box.id, width, height);
  await app.waitFor(`return innerWidth === ${width} && innerHeight === ${height}`);
}

// A page point (CSS pixels; the web view fills the undecorated window) on the screen.
async function onScreen(app, p) {
  const box = await windowBox(app);
  return { x: Math.round(box.x + p.x), y: Math.round(box.y + p.y) };
}
const press = async (app, p) => pressAt(app, await onScreen(app, p), 80);

const clickRow = (app, name) =>
  app.execute(
    `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);
     if (!row) return false; row.click(); return true;`,
    name,
  );
const pressButton = (app, name) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => (el.textContent.trim() === arguments[0] || el.getAttribute('aria-label') === arguments[0]) && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    name,
  );

const STRIPS = {
  terminal: { list: "[data-testid=terminal-strip] [role=tablist]", label: ".vt-term-tab-label" },
  editor: { list: "[data-pane=editor] .vt-ed-tabs", label: ".vt-ed-tab-name" },
};

// Where to press next to reach tab `index` of a strip: the tab's label once
// the tab is wholly in sight between the arrows (to a pixel: widths are
// fractional, scroll widths whole), else the arrow on its side.
const NEXT_PRESS = `
  const [listSel, labelSel, index] = arguments;
  const list = document.querySelector(listSel);
  const wrap = list.parentElement;
  const tab = list.querySelectorAll(':scope > [role=tab]')[index];
  const l = list.getBoundingClientRect(), r = tab.getBoundingClientRect();
  const before = wrap.querySelector('.vt-strip-arrow-before'), after = wrap.querySelector('.vt-strip-arrow-after');
  const from = before ? before.getBoundingClientRect().right : l.left;
  const to = after ? after.getBoundingClientRect().left : l.right;
  const mid = (b) => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });
  const overflows = list.scrollWidth > list.clientWidth + 1;
  if (r.left >= from - 1.5 && r.right <= to + 1.5) {
    const at = mid(tab.querySelector(labelSel).getBoundingClientRect());
    const hit = document.elementFromPoint(at.x, at.y);
    return { kind: 'tab', at, hit: !!hit && tab.contains(hit), overflows };
  }
  const arrow = r.left < from ? before : after;
  return arrow ? { kind: 'arrow', at: mid(arrow.getBoundingClientRect()), overflows } : { kind: 'none', overflows, r: [r.left, r.right], from, to };`;

const ACTIVE_IN_VIEW = `
  const list = document.querySelector(arguments[0]);
  const a = list.querySelector('[aria-selected=true]');
  if (!a) return false;
  const wrap = list.parentElement, l = list.getBoundingClientRect(), r = a.getBoundingClientRect();
  const before = wrap.querySelector('.vt-strip-arrow-before'), after = wrap.querySelector('.vt-strip-arrow-after');
  const from = before ? before.getBoundingClientRect().right : l.left;
  const to = after ? after.getBoundingClientRect().left : l.right;
  return r.left >= from - 1.5 && r.right <= to + 1.5;`;

// Presses the arrows until tab `index` is wholly in sight, then the tab itself.
async function reachTab(app, name, index) {
  const strip = STRIPS[name];
  const count = await app.execute(`return document.querySelectorAll(arguments[0] + ' > [role=tab]').length`, strip.list);
  let overflowed = false;
  for (let presses = 0; presses < count + 2; presses++) {
    const next = await app.execute(NEXT_PRESS, strip.list, strip.label, index);
    overflowed ||= next.overflows;
    assert.notEqual(next.kind, "none", `${name} tab ${index} is hidden with no arrow toward it: ${JSON.stringify(next)}`);
    if (next.kind === "tab") {
      assert.equal(next.hit, true, `${name} tab ${index}: nothing covers its label`);
      await press(app, next.at);
      await app.waitFor(`return document.querySelectorAll(${JSON.stringify(strip.list + " > [role=tab]")})[${index}].getAttribute('aria-selected') === 'true'`);
      return overflowed;
    }
    const scrolled = await app.execute(`return document.querySelector(arguments[0]).scrollLeft`, strip.list);
    await press(app, next.at);
    await app.waitFor(`return document.querySelector(${JSON.stringify(strip.list)}).scrollLeft !== ${scrolled}`);
  }
  assert.fail(`${name} tab ${index} reached by the pointer`);
}

async function reachEvery(app, name) {
  const strip = STRIPS[name];
  const count = await app.execute(`return document.querySelectorAll(arguments[0] + ' > [role=tab]').length`, strip.list);
  let overflowed = false;
  // Last to first, then first to last: each tab is reached from the far side.
  for (const index of [...Array(count).keys()].reverse().concat([...Array(count).keys()].slice(1))) {
    overflowed = (await reachTab(app, name, index)) || overflowed;
    assert.equal(await app.execute(ACTIVE_IN_VIEW, strip.list), true, `${name}: the active tab is wholly in sight`);
  }
  return overflowed;
}

// The wheel over a strip that overflows turns it sideways.
async function wheelTurns(app, name) {
  const strip = STRIPS[name];
  const where = await app.execute(
    `const list = document.querySelector(arguments[0]); list.scrollLeft = 0;
     const r = list.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    strip.list,
  );
  await moveTo(app, await onScreen(app, where));
  xdo(app, "click", "5");
  await app.waitFor(`return document.querySelector(${JSON.stringify(strip.list)}).scrollLeft > 0`);
}

async function openSetUp(app, repo, terminals) {
  await signInAdvanced(app, backend);
  await openWorkspace(app, repo);
  await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0", 15000);
  await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 1", 15000);
  for (let n = 2; n <= terminals; n++) {
    assert.equal(await pressButton(app, "New terminal"), true);
    await app.waitFor(`return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === ${n}`);
  }
}

test("every tab of both strips is reached by a real press: six terminals and eight files, at 1400×900 and 1000×700, in both themes", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await openSetUp(app, repo, 6);
    for (const f of FILES) {
      assert.equal(await clickRow(app, f), true);
      await app.waitFor(`return [...document.querySelectorAll('.vt-ed-tab-name')].some((n) => n.textContent === ${JSON.stringify(f)})`, 15000);
    }
    await app.waitFor(`return document.querySelectorAll('.vt-ed-tab').length === ${FILES.length}`);
    // The newest file is active and wholly in sight.
    assert.equal(await app.execute(ACTIVE_IN_VIEW, STRIPS.editor.list), true);

    for (const theme of ["dark", "light"]) {
      if (theme === "light") await setTheme(app, "light");
      for (const [w, h] of [
        [1400, 900],
        [1000, 700],
      ]) {
        await resize(app, w, h);
        const overflowed = { terminal: await reachEvery(app, "terminal"), editor: await reachEvery(app, "editor") };
        // Eight files never fit the editor pane's strip at these sizes.
        assert.equal(overflowed.editor, true, "the editor strip overflows");
        await app.screenshot(`reach-strips-${w}x${h}-${theme}`);
        if (theme === "dark") for (const name of ["terminal", "editor"]) if (overflowed[name]) await wheelTurns(app, name);
      }
    }

    // At the least size the list of all tabs reaches the first terminal in two presses.
    const listButton = await app.execute(
      `const b = document.querySelector('[data-testid=terminal-strip] button[aria-label="All tabs"]');
       if (!b) return null; const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    );
    assert.ok(listButton, "the overflowing terminal strip offers the list of its tabs");
    await press(app, listButton);
    await app.waitFor("return !!document.querySelector('[role=menu][aria-label=\"All tabs\"]')");
    await app.screenshot("reach-tab-list-1000x700-light");
    const entry = await app.execute(
      `const e = [...document.querySelectorAll('[role=menu][aria-label="All tabs"] [role=menuitemradio]')].find((x) => x.textContent === 'Terminal 1');
       const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    );
    await press(app, entry);
    await app.waitFor(`const t = document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]');
      return t?.querySelector('.vt-term-tab-label').textContent === 'Terminal 1' && !document.querySelector('[role=menu][aria-label="All tabs"]');`);
    await app.waitFor(ACTIVE_IN_VIEW.replace("arguments[0]", JSON.stringify(STRIPS.terminal.list)));
    await app.waitFor(`const t = document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]');
      return document.activeElement === document.querySelector('[data-slot="' + t.dataset.tabId + '"] .xterm-helper-textarea');`);
  });
});

// ---- dialogs over the whole window ----

const BACKDROP = ".vt-backdrop, .vt-ed-backdrop";
const openDialogs = (app) =>
  app.execute(`return [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].filter((d) => d.closest('${BACKDROP}')).map((d) => d.getAttribute('aria-label'))`);

const terminalLabelAt = (app, label) =>
  app.execute(
    `const t = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.querySelector('.vt-term-tab-label').textContent === arguments[0]);
     const r = t.querySelector('.vt-term-tab-label').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    label,
  );
// A point on something a press would change, behind the backdrop and
// clear of the dialog's own panel: a terminal tab, else a status bar toggle.
const BEHIND_POINT = `
  const panels = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].map((d) => d.getBoundingClientRect());
  const label = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.querySelector('.vt-term-tab-label').textContent === 'Terminal 1')?.querySelector('.vt-term-tab-label');
  const candidates = [label, document.querySelector('footer button[title="Hide Tasks"]'), document.querySelector('footer button[title="Hide Agents"]')];
  for (const el of candidates) {
    if (!el) continue;
    const r = el.getBoundingClientRect();
    const at = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    if (!panels.some((p) => at.x >= p.left && at.x <= p.right && at.y >= p.top && at.y <= p.bottom)) return at;
  }
  return null;`;
// What a press behind a dialog could change.
const behindState = (app) =>
  app.execute(`return {
    terminals: [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.textContent),
    activeTerminal: document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]')?.textContent ?? null,
    editorTabs: [...document.querySelectorAll('.vt-ed-tab')].map((t) => t.textContent),
    activeEditor: document.querySelector('.vt-ed-tab[data-active=true]')?.textContent ?? null,
    panes: [...document.querySelectorAll('[data-pane]')].length,
    status: [...document.querySelectorAll('footer button')].map((b) => b.textContent),
  };`);

const contextMenuOn = (name, entry) => async (app) => {
  await app.execute(
    `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);
     const r = row.getBoundingClientRect();
     row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));`,
    name,
  );
  await app.waitFor(`return [...document.querySelectorAll('[role=menuitem]')].some((b) => b.textContent.trim() === ${JSON.stringify(entry)})`);
  await app.execute(`[...document.querySelectorAll('[role=menuitem]')].find((b) => b.textContent.trim() === arguments[0]).click()`, entry);
};

const DIALOGS = [
  ["Go to file", (app) => app.press("Control", "p")],
  ["Rename", contextMenuOn("notes.txt", "Rename…")],
  ["New file in proj", contextMenuOn("notes.txt", "New file…")],
  ["Delete file", contextMenuOn("notes.txt", "Delete file")],
  ["Command palette", (app) => app.press("Control", "Shift", "p")],
  ["Settings", (app) => pressButton(app, "Settings")],
  ["Agent lanes", (app) => pressButton(app, "Agent lanes")],
  ["GitHub", (app) => pressButton(app, "GitHub")],
  ["New workspace", (app) => pressButton(app, "+ New workspace")],
];

test("a dialog covers the whole window: a real press on a pane behind it closes it and changes nothing there", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await openSetUp(app, repo, 2);
    assert.equal(await clickRow(app, "notes.txt"), true);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 1", 15000);
    const before = await behindState(app);
    assert.equal(before.activeTerminal, "Terminal 2×");

    for (const [label, open] of DIALOGS) {
      await t.test(label, async () => {
        await open(app);
        await app.waitFor(`return ${JSON.stringify(label)} === [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].map((d) => d.getAttribute('aria-label')).pop()`);
        // What lies behind is under the backdrop, not above it.
        const at = await app.execute(BEHIND_POINT);
        assert.ok(at, `${label}: something to press behind the dialog`);
        const cover = await app.execute(
          `const el = document.elementFromPoint(arguments[0], arguments[1]); return !!el && !!el.closest('${BACKDROP}') && !el.closest('[data-pane]') && !el.closest('footer');`,
          at.x,
          at.y,
        );
        assert.equal(cover, true, `${label}: the backdrop lies over what is behind`);
        await press(app, at);
        await app.waitFor(`return ![...document.querySelectorAll('[role=dialog], [role=alertdialog]')].some((d) => d.getAttribute('aria-label') === ${JSON.stringify(label)})`);
        // Give a press that got through the time to show.
        await app.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
        assert.deepEqual(await behindState(app), before, `${label}: nothing behind changed`);
        assert.deepEqual(await openDialogs(app), []);
      });
    }

    // Quick open as each theme draws it, at the default and the least size.
    for (const theme of ["dark", "light"]) {
      if (theme === "light") await setTheme(app, "light");
      await app.press("Control", "p");
      await app.waitFor("return !!document.querySelector('[data-testid=quick-open]')");
      for (const [w, h] of [
        [1400, 900],
        [1000, 700],
      ]) {
        await resize(app, w, h);
        await app.screenshot(`reach-quick-open-${w}x${h}-${theme}`);
      }
      await app.press("Escape");
      await app.waitFor("return !document.querySelector('[data-testid=quick-open]')");
      await resize(app, 1400, 900);
    }
  });
});

// ---- the unsaved-changes question ----

const QUESTION = `document.querySelector('[role=dialog][aria-label="Unsaved changes"]')`;
// The code editor's own field, whichever component draws it; it has the
// keyboard once the opened file shows.
const EDITOR_FIELD = `const el = document.activeElement;
  if (el && el.closest('[data-pane=editor]') && (el.isContentEditable || el.tagName === 'TEXTAREA')) return true;
  const field = document.querySelector('[data-pane=editor] [contenteditable=true], [data-pane=editor] textarea');
  field?.focus();
  return false;`;

// `shows`: a text of the file that the pane shows once the editor has it.
async function editFile(app, name, shows, text) {
  assert.equal(await clickRow(app, name), true);
  await app.waitFor(`return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === ${JSON.stringify(name)}`, 15000);
  await app.waitFor(`return document.querySelector('[data-pane=editor]').textContent.includes(${JSON.stringify(shows)})`, 30000);
  await app.waitFor(EDITOR_FIELD, 30000);
  for (const ch of text) await app.press(ch);
  await app.waitFor(`return !!document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-dot-dirty')`);
}

test("the unsaved-changes question saves: Enter on its default button writes the file, a failed write says which file and keeps everything", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await openSetUp(app, repo, 1);

    // Closing a dirty tab: the question has the keyboard on Save; Enter saves and closes.
    await editFile(app, "notes.txt", "plain", "saved ");
    assert.equal(await pressButton(app, "Close notes.txt"), true);
    await app.waitFor(`return !!${QUESTION}`);
    assert.equal(await app.execute(`return document.activeElement === [...${QUESTION}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save')`), true);
    assert.deepEqual(await app.execute(`return [...${QUESTION}.querySelectorAll('button')].map((b) => b.textContent.trim())`), ["Cancel", "Discard changes", "Save"]);
    await app.screenshot("reach-unsaved-question-dark");
    await app.press("Enter");
    await app.waitFor(`return !${QUESTION} && document.querySelectorAll('.vt-ed-tab').length === 0`);
    await until(() => readFileSync(join(repo, "notes.txt"), "utf8").includes("saved "), 10000, "notes.txt written");

    // A file whose folder went away cannot be written: the question stays and names it.
    await clickRow(app, "lib");
    await app.waitFor(`return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'gone.ts')`);
    await editFile(app, "gone.ts", "gone_marker", "lost ");
    rmSync(join(repo, "lib"), { recursive: true });
    assert.equal(await pressButton(app, "Close gone.ts"), true);
    await app.waitFor(`return !!${QUESTION}`);
    await app.press("Enter");
    await app.waitFor(`return ${QUESTION}?.querySelector('[role=alert]')?.textContent.startsWith('Could not save ' + ${JSON.stringify(join(repo, "lib/gone.ts"))})`);
    await app.execute(`document.documentElement.dataset.theme = 'light'; return null;`);
    await app.screenshot("reach-unsaved-failed-light");
    await app.execute(`delete document.documentElement.dataset.theme; return null;`);
    // Cancel keeps the tab and its text.
    assert.equal(await app.execute(`[...${QUESTION}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Cancel').click(); return true;`), true);
    await app.waitFor(`return !${QUESTION}`);
    assert.equal(await app.execute("return !!document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-dot-dirty')"), true);

    // A workspace switch answered Save writes before it switches.
    mkdirSync(join(repo, "lib"));
    writeFileSync(join(repo, "lib/gone.ts"), "export {};\n");
    const other = join(home, "other");
    mkdirSync(other);
    await openWorkspace(app, other);
    await app.waitFor(`return !!${QUESTION}`);
    assert.equal(await app.execute(`[...${QUESTION}.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save').click(); return true;`), true);
    await app.waitFor("return document.querySelector('.vt-ed-ws-name')?.textContent === 'other'", 15000);
    assert.match(readFileSync(join(repo, "lib/gone.ts"), "utf8"), /lost /);
  });
});

// ---- a tab that opens by itself while the user types ----

const rowsOf = (app, tabId) =>
  app.execute(
    `const slot = document.querySelector('[data-slot="' + arguments[0] + '"]');
     const screen = slot && window.__vantrelTerminalScreen?.(slot);
     return screen ? screen.lines() : null;`,
    tabId,
  );

test("a spawn while the user types into terminal 1 opens beside it, marked new, and every key lands in terminal 1", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await openSetUp(app, repo, 1);
    const first = await app.execute(`return document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]').dataset.tabId`);
    await app.waitFor(`const s = window.__vantrelTerminalScreen?.(document.querySelector('[data-slot="${first}"]')); return !!s && s.lines().some((l) => /[$#]\\s*$/.test(l));`, 20000);
    // The user presses into terminal 1 and types.
    const body = await app.execute(
      `const r = document.querySelector('[data-slot="' + arguments[0] + '"] .vt-term-body').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      first,
    );
    await press(app, body);
    await app.waitFor(`return document.activeElement === document.querySelector('[data-slot="${first}"] .xterm-helper-textarea')`);

    const typed = "echo abcdefghijklmnopqrstuvwxyz0123456789";
    const typing = spawn("xdotool", ["type", "--delay", "60", typed], { env: app.env, stdio: "ignore" });
    const ended = new Promise((r) => typing.once("exit", r));
    // Part way through, a dispatched task's tab opens by itself.
    await app.waitFor(`const s = window.__vantrelTerminalScreen(document.querySelector('[data-slot="${first}"]')); return s.lines().some((l) => l.includes('echo abc'));`, 20000);
    await app.execute(
      `window.dispatchEvent(new CustomEvent("vantrel:spawn-terminal", { detail: { label: "Dispatched task", command: "bash", source: "agent" } })); return null;`,
    );
    await ended;
    xdo(app, "key", "Return");
    await until(async () => (await rowsOf(app, first))?.some((l) => l.trim() === "abcdefghijklmnopqrstuvwxyz0123456789"), deadline(10000), "every key in terminal 1");

    const strip = await app.execute(`return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => ({
      label: t.querySelector('.vt-term-tab-label').textContent, active: t.getAttribute('aria-selected') === 'true', fresh: t.dataset.new === 'true' }))`);
    assert.deepEqual(strip, [
      { label: "Terminal 1", active: true, fresh: false },
      { label: "Dispatched task", active: false, fresh: true },
    ]);
    assert.equal(await app.execute(`return document.activeElement === document.querySelector('[data-slot="${first}"] .xterm-helper-textarea')`), true);
    await app.screenshot("reach-spawn-beside-dark");
    await setTheme(app, "light");
    await resize(app, 1000, 700);
    // Narrow, the new tab may lie out of sight: the list of all tabs says one opened.
    await app.waitFor(`const list = document.querySelector(${JSON.stringify(STRIPS.terminal.list)});
      return list.scrollWidth <= list.clientWidth + 1 || !!document.querySelector('[data-testid=terminal-strip] button[aria-label="All tabs"][data-new]');`);
    await app.screenshot("reach-spawn-beside-1000x700-light");

    // The user's own choice shows it, and it is no longer new.
    await reachTab(app, "terminal", 1);
    await app.waitFor(`const t = document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]'); return t?.textContent.includes('Dispatched task') && t.dataset.new === undefined;`);
  });
});
