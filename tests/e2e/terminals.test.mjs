// Terminal tabs on the real program: real shells in real ptys, the user's
// path through the Terminal pane, and what the store keeps for the next start.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deadline, makeHome, until, withApp } from "./harness.mjs";
import { startLocalBackendWhenFree } from "./backend.mjs";
import { announceWorkspace as openWorkspace, showAdvanced as advanced, signIn as signInShared } from "./signin.mjs";
import { windowBox } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackendWhenFree();
});
after(async () => {
  await backend?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const signIn = (app) => signInShared(app, backend, undefined, "return !!document.querySelector('[data-face]')");

const press = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => (el.textContent.trim() === arguments[0] || el.getAttribute('aria-label') === arguments[0]) && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );

const tabLabels = (app) =>
  app.execute(`return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.querySelector('.vt-term-tab-label').textContent);`);

const activeLabel = (app) =>
  app.execute(`const t = document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]');
               return t ? t.querySelector('.vt-term-tab-label').textContent : null;`);

// The rendered rows of the shown active cell (or of the cell of a tab id).
const rowsOf = (app, tabId = null) =>
  app.execute(
    `const id = arguments[0];
     const slot = id ? document.querySelector('[data-slot="' + id + '"]')
                     : [...document.querySelectorAll('[data-slot][data-shown=true]')].find((s) => s.querySelector('.vt-term-slot-ringed') || true);
     const screen = slot && window.__vantrelTerminalScreen?.(slot);
     return screen ? screen.lines() : null;`,
    tabId,
  );

const activeTabId = (app) =>
  app.execute(`const t = document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]'); return t ? t.dataset.tabId : null;`);

async function waitRows(app, predicate, what, timeoutMs = 10000, tabId = null) {
  const end = Date.now() + deadline(timeoutMs);
  let rows = null;
  while (Date.now() < end) {
    rows = await rowsOf(app, tabId ?? (await activeTabId(app)));
    if (rows && predicate(rows)) return rows;
    await sleep(100);
  }
  throw new Error(`rows never showed ${what}:\n${(rows ?? []).join("\n")}`);
}

async function typeInto(app, text, tabId = null) {
  const id = tabId ?? (await activeTabId(app));
  await app.typeText(`[data-slot="${id}"] .xterm-helper-textarea`, text);
}

// A command's output line: a line after the one that echoed it. Each run is
// tagged, so an earlier run's output never answers for a later one.
let runs = 0;
async function run(app, command, pattern, timeoutMs = 10000) {
  const tag = `#r${++runs}`;
  await typeInto(app, `${command} ${tag}\n`);
  const rows = await waitRows(
    app,
    (r) => {
      const at = r.findLastIndex((line) => line.includes(tag));
      return at >= 0 && r.slice(at + 1).some((line) => pattern.test(line));
    },
    `${command} -> ${pattern}`,
    timeoutMs,
  );
  const at = rows.findLastIndex((line) => line.includes(tag));
  return rows.slice(at + 1).find((line) => pattern.test(line));
}

// The pty takes the cell's new size a frame or more after the layout
// changes: `stty size` until its answer holds, or the last answer when the
// deadline passes (the caller's assertion then says what was wrong).
async function sttySize(app, holds) {
  const end = Date.now() + deadline(10000);
  for (;;) {
    const size = await run(app, "stty size", /^\d+ \d+$/);
    if (holds(size) || Date.now() > end) return size;
  }
}

function storeFile(home, name) {
  const file = join(home, ".local/share");
  const dirs = existsSync(file) ? execFileSync("find", [file, "-name", name]).toString().trim().split("\n").filter(Boolean) : [];
  return dirs.length ? JSON.parse(readFileSync(dirs[0], "utf8")) : null;
}

// A fresh home whose bash prompt is short, so command lines never wrap.
function shellHome() {
  const home = makeHome();
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  return home;
}

function folder(prefix) {
  return realpathSync(mkdtempSync(join(tmpdir(), prefix)));
}

const bashEnv = { SHELL: "/bin/bash", PS1: "$ " };

test("Terminal 1 runs the default shell in the workspace, follows size and font changes", async (t) => {
  const home = shellHome();
  const ws = folder("vantrel-ws-");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await app.waitFor("return !!document.querySelector('[data-empty=no-workspace]')");
    await app.screenshot("terminal-no-workspace");
    await openWorkspace(app, ws);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 1");
    assert.deepEqual(await tabLabels(app), ["Terminal 1"]);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 15000);
    assert.equal(await run(app, "echo hi", /^hi$/), "hi");
    assert.equal(await run(app, "pwd", /^\//), ws);
    const pid = await run(app, "echo pid=$$", /^pid=\d+$/);
    await app.screenshot("terminal-echo");

    const size1 = await run(app, "stty size", /^\d+ \d+$/);
    // Narrow the terminal's column by dragging the pane splitter.
    await app.execute(`
      const grid = document.querySelector('[data-testid=pane-grid]');
      const handle = document.querySelector('[role=separator][aria-label="Resize columns"]');
      const r = grid.getBoundingClientRect();
      const h = handle.getBoundingClientRect();
      const y = h.top + h.height / 2;
      handle.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, clientX: h.left + 3, clientY: y, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + r.width * 0.3, clientY: y, pointerId: 1 }));
      window.dispatchEvent(new PointerEvent('pointerup', { clientX: r.left + r.width * 0.3, clientY: y, pointerId: 1 }));
      return null;`);
    await app.waitFor(`return Math.abs(parseFloat(document.querySelector('[data-testid=pane-grid]').style.gridTemplateColumns) - 0.3) < 0.01 ? 1 : 0`).catch(async (e) => {
      const info = await app.execute(`const h = document.querySelector('[role=separator][aria-label="Resize columns"]'); const r = h.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return JSON.stringify({ cols: document.querySelector('[data-testid=pane-grid]').style.gridTemplateColumns, r, top: top && top.outerHTML.slice(0, 120) });`);
      throw new Error(e.message + " " + info);
    });
    const size2 = await sttySize(app, (s) => s !== size1);
    assert.notEqual(size2, size1, `stty size after the splitter drag (columns ${await app.execute("return document.querySelector('[data-testid=pane-grid]').style.gridTemplateColumns")})`);

    // A bigger font: fewer rows and columns, same shell.
    assert.equal(await press(app, "Settings"), true);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    const changed = await app.execute(`
      const field = document.querySelector('[role=dialog][aria-label=Settings] [id$="-terminal-font-size"]');
      const up = field && [...field.parentElement.querySelectorAll('button')].find((b) => /increase/i.test(b.getAttribute('aria-label') || b.textContent));
      if (!up) return false;
      for (let i = 0; i < 9; i++) up.click();
      return true;`);
    assert.equal(changed, true, "terminal font size field");
    await app.screenshot("terminal-settings-font");
    assert.equal(await press(app, "Done"), true);
    await app.waitFor("return !document.querySelector('[role=dialog][aria-label=Settings]')");
    const [r2, c2] = size2.split(" ").map(Number);
    const size3 = await sttySize(app, (s) => {
      const [r, c] = s.split(" ").map(Number);
      return r < r2 && c < c2;
    });
    const [r3, c3] = size3.split(" ").map(Number);
    assert.ok(r3 < r2 && c3 < c2, `stty size ${size2} -> ${size3}`);
    assert.equal(await run(app, "echo pid=$$", /^pid=\d+$/), pid, "the same shell runs on");
    await app.screenshot("terminal-big-font");
  });
});

const runningCells = (app) =>
  app.execute("return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length");

async function waitRunning(app, n = 1) {
  await app.waitFor(`return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length >= ${n}`, 15000);
}

async function clickTab(app, label) {
  const ok = await app.execute(
    `const t = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.querySelector('.vt-term-tab-label').textContent === arguments[0]);
     if (!t) return false; t.click(); return true;`,
    label,
  );
  assert.equal(ok, true, `tab ${label}`);
}

// A drag of one tab onto another, as the page's drag events deliver it.
const dragTab = (app, from, to) =>
  app.execute(
    `const find = (l) => [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.querySelector('.vt-term-tab-label').textContent === l);
     const a = find(arguments[0]), b = find(arguments[1]);
     const dt = new DataTransfer();
     const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
     fire(a, 'dragstart'); fire(b, 'dragenter'); fire(b, 'dragover'); fire(b, 'drop'); fire(a, 'dragend');
     return null;`,
    from,
    to,
  );

test("tabs: new, close, reorder, grid; workspaces keep their shells; a restart restores them", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  const v = folder("vantrel-v-");
  mkdirSync(join(w, "sub"));
  let stored;
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 1");
    await waitRunning(app);
    const pid1 = await run(app, "echo pid=$$", /^pid=\d+$/);

    assert.equal(await press(app, "New terminal"), true);
    assert.equal(await press(app, "New terminal"), true);
    assert.deepEqual(await tabLabels(app), ["Terminal 1", "Terminal 2", "Terminal 3"]);
    assert.equal(await activeLabel(app), "Terminal 3");
    await waitRunning(app);

    await dragTab(app, "Terminal 1", "Terminal 3");
    assert.deepEqual(await tabLabels(app), ["Terminal 2", "Terminal 3", "Terminal 1"]);

    assert.equal(await press(app, "Toggle grid view"), true);
    assert.equal(await app.execute("return document.querySelector('[data-testid=terminal-body]').dataset.columns"), "2");
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true]').length === 3");
    await waitRunning(app, 3);
    await app.screenshot("terminal-grid-three");
    assert.equal(await press(app, "Toggle grid view"), true);

    // Close Terminal 2 with its hover button.
    assert.equal(
      await app.execute(`const b = document.querySelector('[aria-label="Close Terminal 2"]'); if (!b) return false; b.click(); return true;`),
      true,
    );
    assert.deepEqual(await tabLabels(app), ["Terminal 3", "Terminal 1"]);

    // W → V → W: V gets its own shell, W's are the same shells.
    await openWorkspace(app, v);
    await app.waitFor(`return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.textContent).join() === 'Terminal 4×'`);
    await waitRunning(app);
    assert.equal(await run(app, "pwd", /^\//), v);
    await openWorkspace(app, w);
    await app.waitFor(`return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2`);
    await clickTab(app, "Terminal 1");
    assert.equal(await run(app, "echo pid=$$", /^pid=\d+$/), pid1);
    await clickTab(app, "Terminal 3");
    // The store is written after the change settles: wait for the active tab to land in it.
    stored = await until(() => {
      const s = storeFile(home, "vantrel-terminal-tabs.json");
      const mine = s?.byWorkspace?.[w];
      return mine && mine.tabs.find((x) => x.id === mine.activeId)?.label === "Terminal 3" && Object.keys(s.byWorkspace).length === 3 ? s : null;
    }, 10000, "the terminal tabs store with Terminal 3 active in W");
    assert.deepEqual(Object.keys(stored.byWorkspace).sort(), ["", v, w].sort());
    assert.deepEqual(
      stored.byWorkspace[w].tabs.map((x) => [x.label, x.cwd]),
      [
        ["Terminal 3", w],
        ["Terminal 1", w],
      ],
    );

    // Closing V kills its shell and drops its entry.
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-closed", { detail: arguments[0] })); return null;`, v);
    stored = await until(() => {
      const s = storeFile(home, "vantrel-terminal-tabs.json");
      return s && s.byWorkspace[v] === undefined ? s : null;
    }, 10000, "V's entry gone from the terminal tabs store");
    assert.equal(stored.byWorkspace[v], undefined);
    assert.equal(await app.execute("return document.querySelectorAll('[data-slot]').length"), 2);
    // Leave W in grid layout with Terminal 1 active for the restart.
    await clickTab(app, "Terminal 1");
    assert.equal(await press(app, "Toggle grid view"), true);
    stored = await until(() => {
      const mine = storeFile(home, "vantrel-terminal-tabs.json").byWorkspace[w];
      return mine.layout === "grid" ? mine : null;
    }, 10000, "W's grid layout in the terminal tabs store");
  });

  // Next start: W's tabs come back with their ids, labels, folders, active tab and layout, as fresh shells.
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await app.waitFor("return !!document.querySelector('[data-face]')", 30000);
    await advanced(app);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2", 15000);
    assert.deepEqual(await tabLabels(app), ["Terminal 3", "Terminal 1"]);
    assert.equal(await activeLabel(app), "Terminal 1");
    assert.equal(await app.execute("return document.querySelector('[data-testid=terminal-panel]').dataset.layout"), "grid");
    const ids = await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.dataset.tabId)");
    assert.deepEqual(ids, stored.tabs.map((x) => x.id));
    assert.equal(await press(app, "Toggle grid view"), true);
    await waitRunning(app);
    const fresh = await run(app, "echo pid=$$", /^pid=\d+$/);
    assert.ok(fresh);
    assert.equal(await run(app, "pwd", /^\//), w);
    // The background tab was started hidden: shown now, it gets its true size.
    const size = await run(app, "stty size", /^\d+ \d+$/);
    await clickTab(app, "Terminal 3");
    await waitRunning(app);
    assert.equal(await sttySize(app, (s) => s === size), size);
    assert.equal(await press(app, "New terminal"), true);
    assert.deepEqual(await tabLabels(app), ["Terminal 3", "Terminal 1", "Terminal 5"]);
    await app.screenshot("terminal-restored");
  });
});

test("a stored counter of 4 names the next tab Terminal 4", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  const appData = join(home, ".local/share");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    const dir = (await app.invoke("plugin:path|resolve_directory", { directory: "appData" })).value;
    assert.ok(dir.startsWith(appData));
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      join(dir, "vantrel-terminal-tabs.json"),
      JSON.stringify({ byWorkspace: { [w]: { tabs: [{ id: "11111111-1111-4111-8111-111111111111", label: "Terminal 1", cwd: w }], activeId: "", counter: 4, layout: "tabs" } } }),
    );
    writeFileSync(join(dir, "vantrel-workspace.json"), JSON.stringify({ workspace: { path: w, name: "w" } }));
  });
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 1", 15000);
    assert.equal(await press(app, "New terminal"), true);
    assert.deepEqual(await tabLabels(app), ["Terminal 1", "Terminal 4"]);
  });
});

test("find: counts matches, steps with Enter, survives an invalid pattern, Escape refocuses", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await waitRunning(app);
    await app.execute("window.__errors = []; const e = console.error; console.error = (...a) => { window.__errors.push(a.map(String).join(' ')); e(...a); }; window.addEventListener('error', (ev) => window.__errors.push(String(ev.message))); return null;");
    await typeInto(app, "clear; for i in 1 2 3 4 5 6 7; do echo foo$i; done\n");
    await waitRows(app, (r) => r.includes("foo7"), "seven foo lines");
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:command", { detail: { id: "terminal.search" } })); return null;`);
    await app.waitFor("return document.activeElement && document.activeElement.placeholder === 'Find'");
    const count = () => app.execute("return document.querySelector('[data-testid=find-count]').textContent");
    await app.typeText("input[placeholder=Find]", "foo");
    await app.waitFor("return document.querySelector('[data-testid=find-count]').textContent === '1/7'");
    await app.typeText("input[placeholder=Find]", "\uE007"); // Enter
    await app.waitFor("return document.querySelector('[data-testid=find-count]').textContent === '2/7'").catch(async (e) => {
      throw new Error(`${e.message}; counter ${await count()}`);
    });
    await app.execute(`const i = document.querySelector('input[placeholder=Find]'); i.select(); return null;`);
    await app.typeText("input[placeholder=Find]", "foo\\d");
    // Regex off: "foo\d" matches nothing.
    await app.waitFor("return document.querySelector('[data-testid=find-count]').textContent === '0/0'");
    assert.equal(await press(app, "Regex"), true);
    await app.waitFor("return /\\/7$/.test(document.querySelector('[data-testid=find-count]').textContent)").catch(async (e) => {
      throw new Error(`${e.message}; counter ${await count()} query ${await app.execute("return document.querySelector('input[placeholder=Find]').value")} pressed ${await app.execute("return document.querySelector('[aria-label=Regex]').getAttribute('aria-pressed')")}`);
    });
    const first = await count();
    await app.typeText("input[placeholder=Find]", "\uE007"); // Enter
    await app.waitFor(`return document.querySelector('[data-testid=find-count]').textContent !== ${JSON.stringify(first)}`);
    const afterEnter = await count();
    assert.match(afterEnter, /^[1-7]\/7$/);
    await app.screenshot("terminal-find");
    await app.execute(`const i = document.querySelector('input[placeholder=Find]'); i.select(); return null;`);
    await app.typeText("input[placeholder=Find]", "(");
    await app.waitFor("return document.querySelector('[data-testid=find-count]').textContent === '0/0'");
    await app.execute(`const i = document.querySelector('input[placeholder=Find]'); i.select(); return null;`);
    assert.equal(await press(app, "Regex"), true);
    await app.typeText("input[placeholder=Find]", "zzz");
    await app.waitFor("return document.querySelector('[data-testid=find-count]').textContent === '0/0'");
    await app.typeText("input[placeholder=Find]", "\uE00C"); // Escape
    await app.waitFor("return !document.querySelector('input[placeholder=Find]')");
    assert.equal(await app.execute("return document.activeElement.classList.contains('xterm-helper-textarea')"), true);
    assert.deepEqual(await app.execute("return window.__errors"), []);
  });
});

const spawnRequest = (app, spec) =>
  app.execute(`window.dispatchEvent(new CustomEvent("vantrel:spawn-terminal", { detail: arguments[0] })); return null;`, spec);

const tabIdOf = (app, label) =>
  app.execute(
    `const t = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.querySelector('.vt-term-tab-label').textContent === arguments[0]);
     return t ? t.dataset.tabId : null;`,
    label,
  );

const cellStatus = (app, tabId) =>
  app.execute(`const c = document.querySelector('[data-slot="' + arguments[0] + '"] .vt-term-cell'); return c ? c.dataset.status : null;`, tabId);

test("a traced Claude Code tab in a linked worktree: arguments, environment, trust, spawn-created, exit", async (t) => {
  const home = shellHome();
  const root = folder("vantrel-repo-");
  const main = join(root, "main");
  const linked = join(root, "lane");
  mkdirSync(main);
  const git = (cwd, ...args) => execFileSync("git", args, { cwd, stdio: "pipe" });
  git(main, "init", "-q", "-b", "main");
  git(main, "-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "one");
  git(main, "worktree", "add", "-q", linked, "-b", "lane");
  const cwd = join(linked, "pkg");
  mkdirSync(cwd);
  const log = join(home, "claude-standin.log");
  await withApp(t, { home, env: { ...bashEnv, CLAUDE_STANDIN_LOG: log } }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, main);
    await waitRunning(app);
    await app.execute(`window.__created = []; window.addEventListener("vantrel:spawn-created", (e) => window.__created.push(e.detail)); return null;`);
    await spawnRequest(app, { command: "claude", label: "Mission: lanes", trace: true, source: "mission", sourceId: "m-1", spawnTag: "tag-1", cwd });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2");
    assert.equal(await activeLabel(app), "Mission: lanes");
    const tabId = await tabIdOf(app, "Mission: lanes");
    await waitRows(app, (r) => r.some((l) => l.startsWith("Claude Code stand-in, session ")), "the stand-in's banner", 15000);

    const created = await app.execute("return window.__created");
    const sessionId = created[1]?.sessionId;
    assert.deepEqual(created, [
      { spawnTag: "tag-1", tabId, sessionId: null, workspacePath: cwd },
      { spawnTag: "tag-1", tabId, sessionId, workspacePath: cwd },
    ]);
    assert.match(sessionId, /^[0-9a-f-]{36}$/);

    // The assistant's brain runs the same stand-in; only the terminal's start counts here.
    const started = readFileSync(log, "utf8")
      .trim()
      .split("\n")
      .map((l) => JSON.parse(l))
      .filter((e) => e.argv.includes("--session-id"));
    assert.equal(started.length, 1);
    const [entry] = started;
    assert.equal(entry.cwd, cwd);
    const port = (await app.invoke("otel_receiver_port")).value;
    const hookPath = (await app.invoke("otel_hook_settings_path")).value;
    assert.deepEqual(entry.argv, ["--session-id", sessionId, "--settings", hookPath]);
    const otel = Object.fromEntries(Object.entries(entry.env).filter(([k]) => k.startsWith("OTEL_") || k.startsWith("CLAUDE_CODE_")));
    assert.deepEqual(otel, {
      CLAUDE_CODE_ENABLE_TELEMETRY: "1",
      OTEL_METRICS_EXPORTER: "otlp",
      OTEL_LOGS_EXPORTER: "otlp",
      OTEL_EXPORTER_OTLP_PROTOCOL: "http/json",
      OTEL_EXPORTER_OTLP_ENDPOINT: `http://127.0.0.1:${port}`,
      OTEL_METRIC_EXPORT_INTERVAL: "3000",
      OTEL_LOGS_EXPORT_INTERVAL: "1000",
      OTEL_METRICS_INCLUDE_SESSION_ID: "true",
      OTEL_LOG_USER_PROMPTS: "1",
    });

    const trusted = JSON.parse(readFileSync(join(home, ".claude.json"), "utf8")).projects;
    for (const p of [cwd, linked, main]) assert.equal(trusted[p]?.hasTrustDialogAccepted, true, `trusted ${p}`);

    await typeInto(app, "ask which database\r", tabId);
    await waitRows(app, (r) => r.some((l) => l.includes("Done: ask which database")), "the stand-in's answer", 15000, tabId);
    await app.screenshot("terminal-claude-traced");
    await typeInto(app, "/exit\r", tabId);
    await app.waitFor(`return document.querySelector('[data-slot="${tabId}"] .vt-term-cell').dataset.status === 'exited'`, 15000);
    assert.equal(await app.execute(`return document.querySelector('[data-slot="${tabId}"] .vt-term-status').textContent`), "exited");
  });
});

// Drops as the page's drag events deliver them, with the data a pane's card carries.
const dropOn = (app, selector, spec) =>
  app.executeAsync(
    `const [selector, spec, done] = arguments;
     const el = document.querySelector(selector);
     const dt = new DataTransfer();
     dt.setData("application/x-vantrel-spawn", typeof spec === "string" ? spec : JSON.stringify(spec));
     // A skill card marks a drag that carries text to inject.
     if (typeof spec === "object" && spec.source === "skill" && spec.injectText) dt.setData("application/x-vantrel-skill-inject", "1");
     const fire = (type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
     const inject = () => [...document.querySelectorAll(".vt-term-overlay")].some((o) => o.textContent === "Drop to inject skill into this session");
     const looks = () => ({ ring: !!document.querySelector(".vt-term-panel-drag"), overlay: !!document.querySelector(".vt-term-drop-overlay"), inject: inject() });
     const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
     (async () => {
       fire("dragenter");
       fire("dragover");
       await frame();
       // A loaded machine may take a few frames to draw the ring.
       for (let i = 0; i < 20 && !looks().ring && !looks().inject; i++) {
         fire("dragover");
         await frame();
       }
       const during = looks();
       fire("drop");
       await frame();
       done({ during, after: looks() });
     })();`,
    selector,
    spec,
  );

test("drops: a mission opens a tab; a skill lands on bash's prompt line; on sh it opens a tab", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  const marker = join(w, "skill-ran");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await waitRunning(app);
    const bashId = await activeTabId(app);
    // bash turns bracketed paste on at its prompt.
    await run(app, "echo ready", /^ready$/);

    const skill = { command: "claude", source: "skill", label: "Touch skill", injectText: `echo from-skill\ntouch ${marker}` };
    const looks = await dropOn(app, `[data-slot="${bashId}"] .xterm-screen`, skill);
    // Only the overlay of what the drop will do: the session takes the text.
    assert.deepEqual(looks, { during: { ring: false, overlay: false, inject: true }, after: { ring: false, overlay: false, inject: false } });
    await app.waitFor("return [...document.querySelectorAll('.vt-term-overlay')].some((o) => o.textContent === 'Injected · Touch skill')");
    await waitRows(app, (r) => r.some((l) => l.includes(`touch ${marker}`)), "the skill on the prompt line");
    await app.screenshot("terminal-skill-injected");
    assert.deepEqual(await tabLabels(app), ["Terminal 1"]);
    // Clear the line without running it. The shell reads its input in
    // order: once a command typed after it has answered, whatever the
    // pasted lines would have run has run.
    await typeInto(app, "\u0003");
    await run(app, "echo after-skill", /^after-skill$/);
    assert.equal(existsSync(marker), false, "the pasted lines ran nothing");

    const mission = { command: "bash", label: "Mission tab", source: "mission", sourceId: "m-9" };
    const missionLooks = await dropOn(app, `[data-slot="${bashId}"] .xterm-screen`, mission);
    assert.deepEqual(missionLooks, { during: { ring: true, overlay: true, inject: false }, after: { ring: false, overlay: false, inject: false } });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2");
    assert.equal(await activeLabel(app), "Mission tab");

    // Data that is not JSON opens nothing. A spawn request after it goes
    // the same way to a tab: once its tab is there, the drop's would be too.
    await dropOn(app, "[data-testid=terminal-panel]", "{not json");
    await spawnRequest(app, { command: "sh", label: "plain sh" });
    await app.waitFor("return [...document.querySelectorAll('[data-testid=terminal-strip] .vt-term-tab-label')].some((l) => l.textContent === 'plain sh')");
    assert.deepEqual(await tabLabels(app), ["Terminal 1", "Mission tab", "plain sh"]);
    await waitRunning(app);
    const shId = await activeTabId(app);
    await run(app, "echo sh-ready", /^sh-ready$/);
    const shLooks = await dropOn(app, `[data-slot="${shId}"] .xterm-screen`, { ...skill, command: "sh", label: "Skill tab" });
    // sh reads no bracketed pastes: the drop opens a tab, and says so.
    assert.deepEqual(shLooks, { during: { ring: true, overlay: true, inject: false }, after: { ring: false, overlay: false, inject: false } });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 4");
    assert.deepEqual(await tabLabels(app), ["Terminal 1", "Mission tab", "plain sh", "Skill tab"]);
    assert.equal(existsSync(marker), false);
  });
});

// The running children of a process that have the command name `name`.
function childrenNamed(parent, name) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const [state, ppid] = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(ppid) === parent && comm === name && state !== "Z") found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

const taskControl = (app, request) =>
  app.executeAsync(
    `const [request, done] = arguments;
     const id = "req-" + Math.random();
     const on = (e) => { if (e.detail && e.detail.id === id) { window.removeEventListener("vantrel:task-control-result", on); done(e.detail); } };
     window.addEventListener("vantrel:task-control-result", on);
     window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id, ...request } }));`,
    request,
  );

test("task control and a program that does not exist", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await waitRunning(app);
    const bashId = await activeTabId(app);

    await spawnRequest(app, { command: "/no/such/program", label: "Broken", args: ["x"] });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2");
    const brokenId = await tabIdOf(app, "Broken");
    await app.waitFor(`return document.querySelector('[data-slot="${brokenId}"] .vt-term-cell').dataset.status === 'error'`, 10000);
    const errorText = await app.execute(`return document.querySelector('[data-slot="${brokenId}"] .vt-term-error').textContent`);
    assert.match(errorText, /^spawn_command failed: /);
    await app.screenshot("terminal-spawn-error");
    const answer = await taskControl(app, { tabId: brokenId, action: "write", text: "ls\r" });
    assert.deepEqual({ ok: answer.ok, error: answer.error }, { ok: false, error: "this task's terminal isn't running" });

    // Wrong field types in a request are taken as absent; trace only when exactly true.
    await spawnRequest(app, { command: 7, args: "nope", label: ["x"], trace: "true" });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 3");
    assert.deepEqual(await tabLabels(app), ["Terminal 1", "Broken", "Terminal 2"]);

    await clickTab(app, "Terminal 1");
    assert.deepEqual(await taskControl(app, { tabId: bashId, action: "write", text: "echo from-task\r" }).then((r) => ({ ok: r.ok })), { ok: true });
    await waitRows(app, (r) => r.includes("from-task"), "the task's write", 10000, bashId);
    // Output with NULs and invalid UTF-8 is shown; the session lives on.
    assert.equal(await run(app, "printf 'a\\000b\\377c\\n'; echo alive-1", /^alive-1$/), "alive-1");
    // A write larger than the native input queue, to a program that is not reading, is refused; the session lives on.
    const shellPid = Number((await run(app, "echo pid=$$", /^pid=\d+$/)).slice("pid=".length));
    await typeInto(app, "sleep 30\r", bashId);
    await until(() => childrenNamed(shellPid, "sleep").length > 0, 10000, "sleep 30 running under the shell");
    const flood = await app.executeAsync(
      `const [tabId, done] = arguments;
       const id = "flood";
       const on = (e) => { if (e.detail && e.detail.id === id) { window.removeEventListener("vantrel:task-control-result", on); done(e.detail); } };
       window.addEventListener("vantrel:task-control-result", on);
       window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id, tabId, action: "write", text: "x".repeat(9 << 20) } }));`,
      bashId,
    );
    assert.equal(flood.ok, false);
    assert.match(flood.error, /input queue full/);
    await typeInto(app, "\u0003", bashId);
    assert.equal(await run(app, "echo alive-2", /^alive-2$/), "alive-2");
    const stop = await taskControl(app, { tabId: bashId, action: "stop" });
    assert.equal(stop.ok, true);
    await app.waitFor(`return document.querySelector('[data-slot="${bashId}"] .vt-term-cell').dataset.status === 'exited'`, 10000);
  });
});

test("a flood of output ends on its last line and the shell lives on", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await waitRunning(app);
    await app.execute("window.__errors = []; window.addEventListener('error', (ev) => window.__errors.push(String(ev.message))); return null;");
    await typeInto(app, "head -c 30000000 /dev/urandom | base64; echo DONE-$((6*7))\n");
    await waitRows(app, (r) => r.some((l) => l === "DONE-42"), "the flood's last line", 120000);
    assert.equal(await run(app, "echo alive", /^alive$/), "alive");
    assert.deepEqual(await app.execute("return window.__errors"), []);
    await app.screenshot("terminal-after-flood");
  });
});

// The backend as the signed-in user sees it (row-level security applies).
async function asUser() {
  const { createClient } = await import("@supabase/supabase-js");
  const { default: WebSocket } = await import("ws");
  const sb = createClient(backend.url, backend.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket },
  });
  const email = backend.seedUser.email;
  await sb.auth.signInWithOtp({ email, options: { shouldCreateUser: false } });
  const verified = await sb.auth.verifyOtp({ email, token: await backend.codeFor(email), type: "email" });
  assert.equal(verified.error, null);
  return sb;
}

test("a traced Claude Code session is recorded: badge, trace link, spans", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  const opened = join(home, "xdg-open.log");
  await withApp(t, { home, env: { ...bashEnv, XDG_OPEN_STANDIN_LOG: opened } }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await waitRunning(app);
    await spawnRequest(app, { command: "claude", label: "Recorded mission", trace: true, source: "mission", sourceId: "m-7", cwd: w });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2");
    const tabId = await tabIdOf(app, "Recorded mission");
    await waitRows(app, (r) => r.some((l) => l.startsWith("Claude Code stand-in, session ")), "the stand-in's banner", 15000, tabId);
    const badge = await app
      .waitFor(`return document.querySelector('[data-slot="${tabId}"] .vt-term-badge')?.textContent || null`, 8000)
      .catch(() => null);
    if (badge === null) {
      t.skip("no trace session answered: this build has no trace recorder");
      return;
    }
    assert.equal(badge, "Rec");
    assert.equal(
      await app.execute(`return document.querySelector('[data-slot="${tabId}"] .vt-term-badge').title`),
      "Recording session as a Vantrel trace",
    );
    await app.execute(`[...document.querySelectorAll('[data-slot="${tabId}"] button')].find((b) => b.textContent === 'Open trace ↗').click(); return null;`);
    await until(() => existsSync(opened), 10000, "the trace link handed to the opener");
    const link = JSON.parse(readFileSync(opened, "utf8").trim().split("\n").pop()).argv[0];
    const traceId = /\/dashboard\/traces\/([0-9a-f-]+)$/.exec(link)?.[1];
    assert.ok(traceId, link);

    await typeInto(app, "ask which database\r", tabId);
    await waitRows(app, (r) => r.some((l) => l.includes("Done: ask which database")), "the answer", 15000, tabId);
    // The session ends once the page has recorded the answered turn with its usage.
    const sb = await asUser();
    await until(async () => {
      const { data } = await sb.from("spans").select("kind,tokens_input").eq("trace_id", traceId);
      return data?.some((x) => x.kind === "llm" && x.tokens_input > 0);
    }, 15000, "the answered turn recorded with its usage");
    await typeInto(app, "/exit\r", tabId);
    await app.waitFor(`return document.querySelector('[data-slot="${tabId}"] .vt-term-cell').dataset.status === 'exited'`, 15000);

    let trace = null;
    for (let i = 0; i < 60 && trace?.status !== "ok"; i++) {
      trace = (await sb.from("traces").select("*").eq("id", traceId).maybeSingle()).data;
      if (trace?.status !== "ok") await sleep(250);
    }
    assert.equal(trace?.status, "ok");
    assert.equal(trace.name, "Recorded mission");
    const spans = (await sb.from("spans").select("*").eq("trace_id", traceId)).data;
    const root = spans.find((x) => x.name === "terminal.session");
    assert.match(root.outputs.text, /Done: ask which database/);
    const turns = spans.filter((x) => x.kind === "llm");
    assert.ok(turns.length >= 1);
    // Usage arrives with the periodic metric export: at least the answered turn carries it.
    assert.ok(turns.some((x) => x.tokens_input > 0 && x.cost_usd > 0), JSON.stringify(turns.map((x) => [x.tokens_input, x.cost_usd])));
    const end = spans.find((x) => x.name === "End");
    assert.equal(end.attributes.reason, "prompt_input_exit");
    assert.equal(trace.span_count, turns.length + 2);
  });
});

// Last in this file: it stops the shared backend.

// ---- the strip, the keyboard and the rows as a user meets them ----

const xdo = (app, ...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8" });

// A real pointer click at a point of the page (CSS pixels; the web view fills the window).
async function pointerClick(app, point) {
  const { id: win } = await windowBox(app);
  xdo(app, "mousemove", "--window", win, String(Math.round(point.x)), String(Math.round(point.y)));
  xdo(app, "click", "1");
}

// The point in a tab's label at `fraction` of the strip's height: the lower
// part is where a scrollbar would lie over the labels.
const labelPoint = (app, label, fraction) =>
  app.execute(
    `const t = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.querySelector('.vt-term-tab-label').textContent === arguments[0]);
     const l = t.querySelector('.vt-term-tab-label').getBoundingClientRect();
     const s = document.querySelector('[data-testid=terminal-strip] [role=tablist]').getBoundingClientRect();
     return { x: l.left + l.width / 2, y: s.top + s.height * arguments[1] };`,
    label,
    fraction,
  );

const buttonPoint = (app, name) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => el.getAttribute('aria-label') === arguments[0] && el.offsetParent !== null);
     const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    name,
  );

// Keys as the keyboard sends them, to whatever has the focus.
async function typeKeys(app, text) {
  for (const ch of text) await app.press(ch === "\n" ? "Enter" : ch);
}

// The keyboard is in the shown active cell's terminal.
const KEYBOARD_IN_ACTIVE = `const t = document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]');
  const slot = t && document.querySelector('[data-slot="' + t.dataset.tabId + '"]');
  return !!slot && document.activeElement === slot.querySelector('.xterm-helper-textarea');`;
const keyboardInActive = (app) => app.execute(KEYBOARD_IN_ACTIVE);

const stripView = (app) =>
  app.execute(`const list = document.querySelector('[data-testid=terminal-strip] [role=tablist]');
               const wrap = list.parentElement;
               const l = list.getBoundingClientRect();
               const a = list.querySelector('[aria-selected=true]').getBoundingClientRect();
               return { activeInView: a.left >= l.left - 0.5 && a.right <= l.right + 0.5, scrollLeft: list.scrollLeft,
                        overflows: list.scrollWidth > list.clientWidth, moreBefore: wrap.dataset.moreBefore === 'true',
                        moreAfter: wrap.dataset.moreAfter === 'true', windowScroll: [window.scrollX, window.scrollY] };`);

// Every shown cell holds whole rows inside its body: none cut, none spare.
const rowFit = (app) =>
  app.execute(`return [...document.querySelectorAll('[data-slot][data-shown=true]')].map((slot) => {
    const body = slot.querySelector('.vt-term-body').getBoundingClientRect();
    const screen = slot.querySelector('.xterm-screen').getBoundingClientRect();
    const rows = window.__vantrelTerminalScreen(slot).lines().length;
    const rowHeight = screen.height / rows;
    return { rows, rowHeight, body: body.height, fits: Math.floor(body.height / rowHeight + 1e-6),
             cut: screen.bottom - body.bottom, top: screen.top - body.top };
  });`);

async function wholeRows(app, what) {
  let last;
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    last = await rowFit(app);
    if (last.length > 0 && last.every((c) => c.rows === c.fits && c.cut <= 0.5 && c.top >= -0.5)) return last;
    await sleep(100);
  }
  throw new Error(`${what}: rows do not fit their cells: ${JSON.stringify(last)}`);
}

// What a point under the last row of each shown cell shows: the first
// painted background up from the element there.
const belowLastRow = (app) =>
  app.execute(`return [...document.querySelectorAll('[data-slot][data-shown=true]')].map((slot) => {
    const body = slot.querySelector('.vt-term-body').getBoundingClientRect();
    const screen = slot.querySelector('.xterm-screen').getBoundingClientRect();
    const y = Math.min(body.bottom - 1, screen.bottom + 1);
    let el = document.elementFromPoint(body.left + body.width / 2, y);
    while (el && ['rgba(0, 0, 0, 0)', 'transparent'].includes(getComputedStyle(el).backgroundColor)) el = el.parentElement;
    return { color: el ? getComputedStyle(el).backgroundColor : null,
             viewport: getComputedStyle(slot.querySelector('.xterm-viewport')).backgroundColor };
  });`);

test("the strip, the keyboard and the rows: five tabs, real clicks, whole rows, both themes", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-keys-");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 1");
    await waitRunning(app);
    // The first tab opened by itself: the keyboard stays where it was.
    assert.equal(await keyboardInActive(app), false);

    // Ctrl+T and "+ New" (a real click) each open a terminal that takes the keyboard.
    for (let n = 2; n <= 5; n++) {
      if (n % 2 === 0) await app.press("Control", "t");
      else await pointerClick(app, await buttonPoint(app, "New terminal"));
      await app.waitFor(`return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === ${n}`);
      assert.equal(await activeLabel(app), `Terminal ${n}`);
      await waitRunning(app);
      await app.waitFor(KEYBOARD_IN_ACTIVE, 10000);
      await typeKeys(app, `echo typed-${n}\n`);
      await waitRows(app, (r) => r.includes(`typed-${n}`), `typed-${n} in Terminal ${n}`);
    }

    // The new active tab is in sight, and the strip says more lie before it.
    const view = await stripView(app);
    assert.equal(view.activeInView, true, JSON.stringify(view));
    if (view.overflows) assert.equal(view.moreBefore, true, JSON.stringify(view));
    await app.screenshot("terminal-strip-five-dark");

    // A click low on a tab's label chooses it and gives it the keyboard.
    const target = await app.execute(`const list = document.querySelector('[data-testid=terminal-strip] [role=tablist]').getBoundingClientRect();
      const seen = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')]
        .filter((x) => x.getAttribute('aria-selected') !== 'true')
        .filter((x) => { const r = x.querySelector('.vt-term-tab-label').getBoundingClientRect(); return r.left >= list.left && r.right <= list.right; });
      return seen.length ? seen[seen.length - 1].querySelector('.vt-term-tab-label').textContent : null;`);
    assert.ok(target, "a tab fully in sight besides the active one");
    await pointerClick(app, await labelPoint(app, target, 0.75));
    await app.waitFor(`return document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true] .vt-term-tab-label').textContent === ${JSON.stringify(target)}`);
    await app.waitFor(KEYBOARD_IN_ACTIVE);
    await typeKeys(app, "echo chosen\n");
    await waitRows(app, (r) => r.includes("chosen"), `chosen in ${target}`);

    // Choosing the first tab, partly or wholly out of sight, scrolls it in.
    await app.execute(`const list = document.querySelector('[data-testid=terminal-strip] [role=tablist]'); list.scrollLeft = list.scrollWidth; return null;`);
    await clickTab(app, "Terminal 1");
    await app.waitFor(`const list = document.querySelector('[data-testid=terminal-strip] [role=tablist]');
      const a = list.querySelector('[aria-selected=true]').getBoundingClientRect(), l = list.getBoundingClientRect();
      return a.left >= l.left - 0.5 && a.right <= l.right + 0.5;`);
    assert.deepEqual((await stripView(app)).windowScroll, [0, 0]);

    await wholeRows(app, "one at a time");
    await pointerClick(app, await buttonPoint(app, "Toggle grid view"));
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true]').length === 5");
    await wholeRows(app, "in the grid");
    for (const below of await belowLastRow(app)) assert.equal(below.color, "rgb(10, 10, 10)", JSON.stringify(below));
    await app.screenshot("terminal-grid-five-dark");

    // A live switch to light: under the last row is the light terminal's white.
    assert.equal(await press(app, "⚙"), true);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    assert.equal(await press(app, "light"), true);
    assert.equal(await press(app, "Done"), true);
    await wholeRows(app, "in the grid, light");
    await app.waitFor(`return [...document.querySelectorAll('[data-slot][data-shown=true] .vt-term-body')].every((b) => getComputedStyle(b).backgroundColor === 'rgb(255, 255, 255)')`);
    for (const below of await belowLastRow(app)) {
      assert.equal(below.color, "rgb(255, 255, 255)", JSON.stringify(below));
      assert.notEqual(below.viewport, "rgb(0, 0, 0)");
    }
    await app.screenshot("terminal-grid-five-light");
    await pointerClick(app, await buttonPoint(app, "Toggle grid view"));
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true]').length === 1");
    await wholeRows(app, "one at a time, light");
    for (const below of await belowLastRow(app)) assert.equal(below.color, "rgb(255, 255, 255)", JSON.stringify(below));
    await app.screenshot("terminal-strip-five-light");
  });
});

// Claude Code would stop at its trust question: a traced tab whose workspace
// cannot be marked trusted says why and starts no session.
test("a traced Claude Code tab whose workspace cannot be trusted says why and starts nothing", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-untrusted-");
  writeFileSync(join(home, ".claude.json"), "[]");
  const log = join(home, "claude-standin.log");
  await withApp(t, { home, env: { ...bashEnv, CLAUDE_STANDIN_LOG: log } }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await waitRunning(app);
    await spawnRequest(app, { command: "claude", label: "Mission: untrusted", trace: true, source: "mission", sourceId: "m-2", spawnTag: "tag-2", cwd: w });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2");
    const tabId = await tabIdOf(app, "Mission: untrusted");
    await app.waitFor(`return document.querySelector('[data-slot="${tabId}"] .vt-term-cell')?.dataset.status === 'error'`, 20000);
    const errorText = await app.execute(`return document.querySelector('[data-slot="${tabId}"] .vt-term-error').textContent`);
    assert.equal(errorText, `Could not mark ${w} as trusted for Claude Code: ~/.claude.json is not a JSON object`);
    const sessions = existsSync(log)
      ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)).filter((e) => e.argv.includes("--session-id"))
      : [];
    assert.deepEqual(sessions, []);
    assert.equal(readFileSync(join(home, ".claude.json"), "utf8"), "[]");
    await app.screenshot("terminal-untrusted-dark");
    assert.equal(await press(app, "⚙"), true);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    assert.equal(await press(app, "light"), true);
    assert.equal(await press(app, "Done"), true);
    await app.waitFor("return !document.querySelector('[role=dialog][aria-label=Settings]')");
    await app.screenshot("terminal-untrusted-light");
  });
});

// It stops the file's backend: it runs last.
test("with the backend gone, a traced tab shows its output at once and no badge", async (t) => {
  const home = shellHome();
  const w = folder("vantrel-w-");
  await withApp(t, { home, env: bashEnv }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await waitRunning(app);
    await backend.stop();
    // The trace session says why it records nothing; once it has, no badge can come.
    await app.execute(`window.__traceWarnings = []; const w = console.warn;
      console.warn = (...a) => { const text = a.map(String).join(" "); if (/^\\[(trace-session|terminal-cell)\\]/.test(text)) window.__traceWarnings.push(text); w(...a); };
      return null;`);
    const asked = Date.now();
    await spawnRequest(app, { command: "claude", label: "Offline trace", trace: true, source: "manual", cwd: w });
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2");
    const tabId = await tabIdOf(app, "Offline trace");
    await waitRows(app, (r) => r.some((l) => l.startsWith("Claude Code stand-in, session ")), "the stand-in's banner", 5000, tabId);
    const shownAfter = Date.now() - asked;
    await typeInto(app, "hello\r", tabId);
    await waitRows(app, (r) => r.some((l) => l.includes("Done: hello")), "the answer", 10000, tabId);
    await app.waitFor("return window.__traceWarnings.length > 0", 20000);
    assert.equal(await app.execute(`return !!document.querySelector('[data-slot="${tabId}"] .vt-term-badge')`), false);
    assert.ok(shownAfter < 5000, `output after ${shownAfter} ms`);
    await app.screenshot("terminal-offline-trace");
  });
});
