// The new-workspace wizard in the real window: the native folder dialog
// driven with xdotool, the stand-in gh making a local bare remote, real git,
// the local backend's seeded agents, and the launch presets file.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced as signInShared } from "./signin.mjs";
import { answerFolderDialog } from "./folderDialog.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const DATA = (home) => join(home, ".local/share", "space.vantrel.desktop");

const signInAdvanced = (app) => signInShared(app, backend);

// Records the page events the wizard sends, in order.
const RECORD = `window.__events = [];
  if (!window.__recording) {
    window.__recording = true;
    for (const name of ["vantrel:workspace-layout", "vantrel:workspace-open", "vantrel:spawn-terminal", "vantrel:workspace-changed"])
      window.addEventListener(name, (e) => window.__events.push({ name, detail: e.detail }));
  }
  return null;`;
const events = (app, name) => app.execute("return window.__events").then((list) => (name ? list.filter((e) => e.name === name) : list));

const dialogText = (app) => app.execute("return document.querySelector('[role=dialog]')?.textContent ?? ''");
const waitText = (app, text, timeoutMs = 20000) =>
  app.waitFor(`return (document.querySelector('[role=dialog]')?.textContent ?? '').includes(${JSON.stringify(text)})`, timeoutMs);
const waitPress = (app, name, timeoutMs = 20000) =>
  app.waitFor(
    `const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => !x.disabled && (x.textContent.trim() === ${JSON.stringify(name)} || x.getAttribute('aria-label') === ${JSON.stringify(name)} || x.title === ${JSON.stringify(name)}));
     if (!b) return false; b.click(); return true;`,
    timeoutMs,
  );
const type = (app, label, value) =>
  app.execute(
    `const [label, value] = arguments;
     const el = document.querySelector('[role=dialog] [aria-label="' + label + '"]');
     const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
     el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
     return true;`,
    label,
    value,
  );

// The native folder chooser: wait for its window, type the folder into its
// location entry and accept, as a user at the keyboard does.
const gitEnv = (home) => ({ ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" });
const git = (home, cwd, ...args) => execFileSync("git", args, { cwd, env: gitEnv(home), encoding: "utf8" });

function ghState(home, state) {
  const dir = join(home, "gh-state");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "state.json"), JSON.stringify(state, null, 2));
  return { dir, state: () => JSON.parse(readFileSync(join(dir, "state.json"), "utf8")) };
}

async function openWizard(app) {
  await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '+ New workspace').click(); return null;`);
  await waitText(app, "Open an existing folder, or create a new one, as your workspace.");
}

// Why "Create & continue" is disabled, as the line beside it says.
const createWhy = (app) => app.execute("return document.querySelector('[role=dialog] .vt-wizard-why')?.textContent ?? null");

async function createFolder(app, parent, name, withRepo) {
  await waitPress(app, "Create new folder…");
  await waitText(app, "Choose a location first.");
  await waitPress(app, "Choose parent location…");
  await answerFolderDialog(app, parent);
  await waitText(app, parent);
  assert.equal(await createWhy(app), "Type a folder name first.");
  await app.screenshot("wizard-create-why");
  await type(app, "Folder name", name);
  await app.waitFor("return !document.querySelector('[role=dialog] .vt-wizard-why')");
  if (withRepo) await app.execute(`[...document.querySelectorAll('[role=dialog] label')].find((l) => l.textContent.includes('Create a GitHub repository')).querySelector('input').click(); return null;`);
}

test("signed in: a new folder with a repository, four terminals and an agent, then a saved preset", async (t) => {
  const home = makeHome();
  const parent = join(home, "projects");
  mkdirSync(parent);
  const gh = ghState(home, { account: { id: 42, login: "octo", name: "Octo Cat", email: "octo@example.test" }, authForm: "account", repos: {} });
  const folder = join(parent, "hello-app");

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await app.execute(RECORD);
    await openWizard(app);
    await createFolder(app, parent, "hello-app", true);
    await waitText(app, "✓ Signed in as octo");
    assert.ok((await dialogText(app)).includes("github.com/octo/hello-app"));
    await app.screenshot("wizard-create-repo");
    await waitPress(app, "Create repo & continue");
    await waitText(app, "Repository created", 60000);
    assert.ok((await dialogText(app)).includes("Your new GitHub repo is ready."));
    await app.screenshot("wizard-repo-created");
    assert.equal(existsSync(folder), true);
    const bare = gh.state().repos["octo/hello-app"].bare;
    assert.equal(git(home, bare, "log", "--format=%s", "-1", "main").trim(), "Initial commit");

    await waitPress(app, "Continue to layout →");
    await waitText(app, "Set up your workspace");
    await waitPress(app, "4 terminals");
    await waitText(app, "4 terminals · 2×2");
    // Every tile's number on one line, whatever its layout's rows.
    const numberTops = await app.execute(`return [...document.querySelectorAll('.vt-wizard-tile')].map((t) => Math.round(t.lastElementChild.getBoundingClientRect().top))`);
    assert.equal(new Set(numberTops).size, 1, JSON.stringify(numberTops));
    assert.equal(await app.execute(`return document.querySelector('[role=dialog] [data-step=start]').textContent`), "✓Start");

    // A preset of this folder, four terminals and the seeded Planner.
    await waitPress(app, "+ New");
    await type(app, "Preset name", "Quad");
    await app.waitFor(`return [...document.querySelectorAll('[role=dialog] [aria-label="Preset agent"] option')].some((o) => o.textContent === 'Planner')`, 20000);
    const plannerId = await app.execute(
      `return [...document.querySelectorAll('[role=dialog] [aria-label="Preset agent"] option')].find((o) => o.textContent === 'Planner').value`,
    );
    await type(app, "Preset agent", plannerId);
    await waitPress(app, "Save");
    await waitText(app, "4×Quad· Planner");
    const stored = JSON.parse(readFileSync(join(DATA(home), "vantrel-presets.json"), "utf8"));
    assert.deepEqual(
      stored.presets.map(({ name, path, terminals, agentId }) => ({ name, path, terminals, agentId })),
      [{ name: "Quad", path: folder, terminals: 4, agentId: plannerId }],
    );
    assert.match(stored.presets[0].id, /^[0-9a-f-]{36}$/);
    await app.screenshot("wizard-layout");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("wizard-layout-light");
    await app.execute("document.documentElement.setAttribute('data-theme', 'dark'); return null;");

    await waitPress(app, "Next: Add AI agents ›");
    await app.waitFor(`return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.startsWith('Refactor Reviewer'))`, 20000);
    await app.screenshot("wizard-agents");
    await app.execute(`[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.startsWith('Refactor Reviewer')).click(); return null;`);
    await app.waitFor("return !document.querySelector('[role=dialog]')");
    const sent = (await events(app)).filter((e) => e.name !== "vantrel:workspace-changed");
    assert.deepEqual(sent.map((e) => e.name), ["vantrel:workspace-layout", "vantrel:workspace-open"]);
    assert.equal(sent[0].detail.path, folder);
    assert.equal(sent[0].detail.layout.terminals, 4);
    assert.equal(sent[0].detail.layout.spawn.label, "Refactor Reviewer (agent)");
    assert.equal(sent[0].detail.layout.spawn.cwd, folder);
    assert.equal(sent[1].detail, folder);
    // The editor opens the folder.
    await app.waitFor(`return window.__events.some((e) => e.name === "vantrel:workspace-changed" && e.detail?.path === ${JSON.stringify(folder)})`, 20000);

    // The preset launches from the next wizard. Should the terminal panel hold
    // tabs for this open folder, the wizard asks before replacing them.
    await app.execute(RECORD);
    await openWizard(app);
    await waitPress(app, folder);
    await waitText(app, "Set up your workspace");
    await waitPress(app, `${folder} · 4 terminals · Planner`);
    await app.waitFor(`return !document.querySelector('[role=dialog]') || (document.querySelector('[role=dialog]').textContent.includes('Replace open terminals?'))`);
    if (await app.execute("return !!document.querySelector('[role=dialog]')")) {
      assert.match(await dialogText(app), /already has \d+ terminals? open/);
      await app.screenshot("wizard-replace-question");
      await waitPress(app, "Replace");
    }
    await app.waitFor("return !document.querySelector('[role=dialog]')");
    const launched = await events(app, "vantrel:workspace-layout");
    assert.equal(launched.length, 1);
    assert.equal(launched[0].detail.layout.terminals, 4);
    assert.equal(launched[0].detail.layout.spawn.label, "Planner (agent)");
    assert.deepEqual((await events(app, "vantrel:workspace-open")).map((e) => e.detail), [folder]);
  });
});

test("a folder already open with terminals: finishing asks Replace or Cancel with their number", async (t) => {
  const home = makeHome();
  const work = join(home, "work");
  mkdirSync(work);
  // What the terminal panel saves for a workspace with three tabs.
  mkdirSync(DATA(home), { recursive: true });
  const tabs = [1, 2, 3].map((n) => ({ id: `t${n}`, label: `Terminal ${n}`, cwd: work }));
  writeFileSync(
    join(DATA(home), "vantrel-terminal-tabs.json"),
    JSON.stringify({ byWorkspace: { [work]: { tabs, activeId: "t1", counter: 4, layout: "grid" } } }),
  );

  await withApp(t, { home, env: { GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await app.execute(RECORD);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] })); return null;`, work);
    await app.waitFor(`return window.__events.some((e) => e.name === "vantrel:workspace-changed" && e.detail?.path === ${JSON.stringify(work)})`, 20000);
    await app.execute(RECORD);
    await openWizard(app);
    await waitPress(app, work);
    await waitText(app, "Set up your workspace");
    await waitPress(app, "Open without AI");
    await waitText(app, "Replace open terminals?");
    const text = await dialogText(app);
    assert.match(text, /work already has \d+ terminals open/);
    await app.screenshot("wizard-replace-existing");
    await waitPress(app, "Cancel");
    await waitText(app, "Set up your workspace");
    assert.deepEqual(await events(app, "vantrel:workspace-layout"), []);
    await waitPress(app, "Open without AI");
    await waitPress(app, "Replace");
    await app.waitFor("return !document.querySelector('[role=dialog]')");
    const sent = (await events(app)).filter((e) => e.name !== "vantrel:workspace-changed").map((e) => e.name);
    assert.deepEqual(sent, ["vantrel:workspace-layout", "vantrel:workspace-open"]);
  });
});

test("signed out: the folder is still made, the error shows with Continue to layout; an existing name is refused", async (t) => {
  const home = makeHome();
  const parent = join(home, "projects");
  mkdirSync(join(parent, "taken"), { recursive: true });
  // A folder whose only entry is a folder invites GTK's location field to
  // complete into it on its own, whenever its listing comes in.
  mkdirSync(join(parent, "other"));
  const gh = ghState(home, { account: null, repos: {} });

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await openWizard(app);
    await createFolder(app, parent, "taken", false);
    await waitPress(app, "Create & continue");
    await waitText(app, `${join(parent, "taken")} already exists`);
    assert.equal(await app.execute("return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === 'Continue to layout →')"), false);
    await type(app, "Folder name", "../escape");
    await waitPress(app, "Create & continue");
    await waitText(app, "can't be “.” or “..”");
    assert.equal(existsSync(join(home, "escape")), false);

    await type(app, "Folder name", "offline-app");
    await app.execute(`[...document.querySelectorAll('[role=dialog] label')].find((l) => l.textContent.includes('Create a GitHub repository')).querySelector('input').click(); return null;`);
    await waitText(app, "Not signed in to GitHub — the folder is still created; sign in later from the GitHub panel to publish it.");
    await waitPress(app, "Create repo & continue");
    await waitText(app, "Continue to layout →", 60000);
    assert.equal(existsSync(join(parent, "offline-app")), true);
    assert.match(await app.execute("return document.querySelector('[role=dialog] .vt-wizard-error').textContent"), /sign|auth|log/i);
    await app.screenshot("wizard-signed-out");
    await waitPress(app, "Continue to layout →");
    await waitText(app, join(parent, "offline-app"));
  });
});

test("the Tasks menu's New gives Add an agent: Open without AI opens one shell, a new agent is stored and started", async (t) => {
  const home = makeHome();
  const work = join(home, "work");
  mkdirSync(work);
  await withApp(t, { home, env: { GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await app.execute(RECORD);
    await app.execute(`window.__commands = []; window.addEventListener("vantrel:command", (e) => window.__commands.push(e.detail.id)); return null;`);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] })); return null;`, work);
    await app.waitFor(`return window.__events.some((e) => e.name === "vantrel:workspace-changed" && e.detail?.path === ${JSON.stringify(work)})`, 20000);
    const openTasksNew = async () => {
      await app.execute(`[...document.querySelectorAll('nav[aria-label="Workspace menus"] button')].find((b) => b.textContent.startsWith('Tasks')).click(); return null;`);
      await app.waitFor(`const i = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((x) => x.textContent === 'New'); if (!i) return false; i.click(); return true;`);
      await app.waitFor(`return !!document.querySelector('[role=dialog][aria-label="Add an agent"]')`);
    };
    await openTasksNew();
    assert.equal(await app.execute("return !!document.querySelector('[role=dialog] [aria-label=Steps]')"), false);
    assert.equal(await app.execute("return [...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === '‹ Back')"), false);
    await waitPress(app, "Open without AI");
    await app.waitFor("return !document.querySelector('[role=dialog]')");
    assert.equal((await app.execute("return window.__commands")).filter((c) => c === "terminal.new").length, 1);

    await openTasksNew();
    await waitPress(app, "+ New agent");
    await type(app, "Name", "Scout");
    await type(app, "Role", "tester");
    await waitPress(app, "Create & start");
    await app.waitFor("return !document.querySelector('[role=dialog]')", 20000);
    const spawned = await events(app, "vantrel:spawn-terminal");
    assert.equal(spawned.length, 1);
    assert.equal(spawned[0].detail.label, "Scout (agent)");
    assert.equal(spawned[0].detail.cwd, work);
    assert.equal(spawned[0].detail.args[2], "Hi — you're Scout (Tester). Introduce yourself in one short line, then ask what you should work on.");
    assert.match(spawned[0].detail.sourceId, /^[0-9a-f-]{36}$/);
    // The Agents pane lists it at once, not after the next sign-in.
    await app.waitFor("return [...document.querySelectorAll('[data-testid=agents-pane] .vt-team-card-name')].some((e) => e.textContent === 'Scout')", 10000);
    assert.match(await app.execute("return document.querySelector('[data-testid=agents-pane]').textContent"), /4 agents/);
    // Stored: the next wizard reads it back from the backend.
    await openTasksNew();
    await waitText(app, "Scout");
    assert.match(await dialogText(app), /Agents 4/);
    await app.screenshot("wizard-session-agents");

    // A mission made the same way is in the Tasks pane at once.
    await waitPress(app, "+ New mission");
    await type(app, "Title", "Chart the caves");
    await waitPress(app, "Create & start");
    await app.waitFor("return !document.querySelector('[role=dialog]')", 20000);
    await app.waitFor("return [...document.querySelectorAll('[data-testid=tasks-pane] .vt-team-mission-title')].some((e) => e.textContent === 'Chart the caves')", 10000);
  });
});

// The header's ⚙, the theme's button, then Escape: the dialog goes again.
async function setTheme(app, theme) {
  await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
    const b = [...document.querySelectorAll('header button[aria-label=Settings]')].find((el) => el.offsetParent !== null);
    b?.click();
    return !!document.querySelector('[role=dialog]');`, 20000);
  await waitPress(app, theme);
  await app.waitFor(`return (document.documentElement.dataset.theme ?? 'dark') === ${JSON.stringify(theme)}`);
  await app.press("Escape");
  await app.waitFor("return !document.querySelector('[role=dialog]')");
}

// What each pane says is open: the editor's header, the rail's current entry,
// the terminal strip's tabs, and whether the agent's session still runs.
const PANES = `return {
    editor: document.querySelector('.vt-ed-ws-name')?.textContent ?? null,
    rail: document.querySelector('.vt-rail-current')?.dataset.path ?? null,
    strip: [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab] .vt-term-tab-label')].map((l) => l.textContent),
    dirty: document.querySelectorAll('.vt-ed-tab .vt-ed-dot-dirty').length,
    agent: document.querySelector('[data-slot="' + arguments[0] + '"] .vt-term-cell')?.dataset.sessionRunning ?? null,
  };`;
const unsavedShown = "return !!document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]')";
const pressIn = (app, dialog, name) =>
  app.waitFor(
    `const d = document.querySelector('[role=dialog][aria-label="${dialog}"]');
     const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === ${JSON.stringify(name)});
     if (!b) return false; b.click(); return true;`,
    20000,
  );

test("a preset for another workspace from one with unsaved files: every question first, Cancel changes nothing, Replace switches all panes", async (t) => {
  const home = makeHome();
  const alpha = join(home, "alpha");
  const beta = join(home, "beta");
  mkdirSync(alpha);
  mkdirSync(beta);
  writeFileSync(join(alpha, "one.txt"), "one\n");
  writeFileSync(join(alpha, "two.txt"), "two\n");
  mkdirSync(DATA(home), { recursive: true });
  writeFileSync(join(DATA(home), "vantrel-presets.json"), JSON.stringify({ presets: [{ id: "p-beta", name: "Beta pair", path: beta, terminals: 2, agentId: null }] }));

  await withApp(t, { home, env: { GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await app.execute(RECORD);
    const changedTo = (path) => app.waitFor(`return window.__events.some((e) => e.name === "vantrel:workspace-changed" && e.detail?.path === ${JSON.stringify(path)})`, 20000);

    // Workspace beta with an agent's session running in it.
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] })); return null;`, beta);
    await changedTo(beta);
    await app.execute(
      `window.dispatchEvent(new CustomEvent("vantrel:spawn-terminal", { detail: { command: "sh", args: ["-c", "echo agent at work; exec sleep 600"], label: "Scout (agent)", source: "agent" } })); return null;`,
    );
    const agentId = await app.waitFor(
      `const t = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.textContent.includes('Scout (agent)'));
       return t && document.querySelector('[data-slot="' + t.dataset.tabId + '"] [data-session-running=true]') ? t.dataset.tabId : null;`,
      30000,
    );

    // Workspace alpha with two unsaved files.
    await app.execute(RECORD);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] })); return null;`, alpha);
    await changedTo(alpha);
    for (const name of ["one.txt", "two.txt"]) {
      await app.waitFor(
        `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === ${JSON.stringify(name)});
         if (!row) return false; row.click(); return true;`,
        20000,
      );
      await app.waitFor(`return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === ${JSON.stringify(name)} && !!document.querySelector('[data-testid=code-editor] .cm-content')`, 30000);
      await app.waitFor(`return (document.querySelector('[data-testid=code-editor] .cm-content')?.textContent ?? '').includes(${JSON.stringify(name.split(".")[0])})`, 30000);
      await app.execute(`const ta = document.querySelector('[data-testid=code-editor] .cm-content'); ta.focus(); document.execCommand('insertText', false, 'draft '); return null;`);
    }
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab .vt-ed-dot-dirty').length === 2", 20000);
    const before = await app.execute(PANES, agentId);
    assert.equal(before.editor, "alpha");
    assert.equal(before.dirty, 2);
    assert.equal(before.agent, "true");
    assert.equal(before.strip.includes("Scout (agent)"), false);

    const launchBeta = async () => {
      await openWizard(app);
      await waitPress(app, beta);
      await waitText(app, "Set up your workspace");
      await waitPress(app, `${beta} · 2 terminals`);
      await waitText(app, "Replace open terminals?");
      assert.match(await dialogText(app), /beta already has 2 terminals open/);
    };
    const unchanged = async (what) => {
      assert.deepEqual(await events(app, "vantrel:workspace-layout"), [], `${what}: no layout sent`);
      assert.deepEqual(await events(app, "vantrel:workspace-open"), [], `${what}: no open sent`);
      assert.deepEqual(await app.execute(PANES, agentId), before, `${what}: every pane as it was`);
    };

    // Cancel at the terminals question.
    await app.execute(RECORD);
    await launchBeta();
    assert.equal(await app.execute(unsavedShown), false);
    await app.screenshot("wizard-other-workspace-replace-dark");
    await waitPress(app, "Cancel");
    await waitText(app, "Set up your workspace");
    await unchanged("Cancel on the terminals question");

    // Replace, then Cancel at the unsaved files.
    await waitPress(app, `${beta} · 2 terminals`);
    await waitText(app, "Replace open terminals?");
    await waitPress(app, "Replace");
    await app.waitFor(unsavedShown);
    const listed = await app.execute("return document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]').textContent");
    assert.match(listed, /one\.txt/);
    assert.match(listed, /two\.txt/);
    await app.screenshot("wizard-other-workspace-unsaved-dark");
    await pressIn(app, "Unsaved changes", "Cancel");
    await app.waitFor(`return !document.querySelector('[role=dialog][aria-label="Unsaved changes"]')`);
    await waitText(app, "Set up your workspace");
    await unchanged("Cancel on the unsaved files");
    await app.press("Escape");
    await app.waitFor("return !document.querySelector('[role=dialog]')");
    await unchanged("the wizard closed");

    // The same path in the light theme, answered Replace and Discard.
    await setTheme(app, "light");
    await app.execute(RECORD);
    await launchBeta();
    await app.screenshot("wizard-other-workspace-replace-light");
    await waitPress(app, "Replace");
    await app.waitFor(unsavedShown);
    await app.screenshot("wizard-other-workspace-unsaved-light");
    await pressIn(app, "Unsaved changes", "Discard changes");
    await changedTo(beta);
    await app.waitFor("return !document.querySelector('[role=dialog]')");
    const sent = (await events(app)).filter((e) => e.name !== "vantrel:workspace-changed");
    assert.deepEqual(sent.map((e) => e.name), ["vantrel:workspace-layout", "vantrel:workspace-open"]);
    assert.equal(sent[0].detail.path, beta);
    // The editor does not ask a second time.
    assert.equal(await app.execute(unsavedShown), false);
    await app.waitFor(`return document.querySelector('.vt-ed-ws-name')?.textContent === 'beta' && document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2`, 20000);
    const after = await app.execute(PANES, agentId);
    assert.equal(after.editor, "beta");
    assert.equal(after.dirty, 0);
    assert.equal(after.agent, null);
    assert.equal(after.strip.length, 2);
    assert.equal(after.strip.includes("Scout (agent)"), false);
    assert.equal(await app.execute("return document.querySelector('[data-testid=terminal-panel]').dataset.layout"), "grid");
    await app.screenshot("wizard-other-workspace-replaced-light");
  });
});
