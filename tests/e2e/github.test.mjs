// GitHub in the real window, as a new user meets it: the stand-in gh (state
// in a folder, every call logged), real git with local bare remotes, the
// stand-in xdg-open and the local backend.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { fixturesBin, makeHome, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced as signInShared, openWorkspace } from "./signin.mjs";
import { windowBox } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const signInAdvanced = (app) => signInShared(app, backend);

// Types into a React-controlled field found by selector (inside the dialog).
const type = (app, selector, value) =>
  app.execute(
    `const [selector, value] = arguments;
     const el = document.querySelector('[role=dialog] ' + selector);
     if (!el) return false;
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, "value").set.call(el, value);
     el.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    selector,
    value,
  );

// Presses the dialog's enabled button whose text (or accessible name) is `name`.
const press = (app, name, scope = "[role=dialog]") =>
  app.execute(
    `const [name, scope] = arguments;
     const b = [...document.querySelectorAll(scope + ' button')].find((x) => !x.disabled && (x.textContent.trim() === name || x.getAttribute('aria-label') === name));
     if (!b) return false;
     b.click();
     return true;`,
    name,
    scope,
  );

const waitPress = async (app, name, scope = "[role=dialog]") => {
  await app.waitFor(
    `return [...document.querySelectorAll(${JSON.stringify(scope + " button")})].some((x) => !x.disabled && (x.textContent.trim() === ${JSON.stringify(name)} || x.getAttribute('aria-label') === ${JSON.stringify(name)}))`,
    20000,
  );
  assert.equal(await press(app, name, scope), true, `pressed ${name}`);
};

// Moves the real pointer (xdotool) over the element, at `across` of its width,
// and presses there when asked. The web view fills the window.
async function pointAt(app, selector, across, press = false) {
  const at = await app.execute(
    `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
     return r ? [Math.round(r.left + r.width * arguments[1]), Math.round(r.top + r.height / 2)] : null;`,
    selector,
    across,
  );
  assert.ok(at, `${selector} is on the page`);
  const x = (...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8" });
  const { id } = await windowBox(app);
  x("mousemove", "--window", id, String(at[0]), String(at[1]));
  if (press) x("click", "1");
}

const dialogText = (app) => app.execute("return document.querySelector('[role=dialog]')?.textContent ?? ''");
const waitText = (app, text, timeoutMs = 20000) =>
  app.waitFor(`return (document.querySelector('[role=dialog]')?.textContent ?? '').includes(${JSON.stringify(text)})`, timeoutMs);
const chipText = (app) => app.execute("return document.querySelector('.vt-repo-chip')?.textContent ?? null");

const readLines = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

function ghState(home, state) {
  const dir = join(home, "gh-state");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "state.json"), JSON.stringify(state, null, 2));
  return {
    dir,
    calls: () => readLines(join(dir, "calls.jsonl")),
    state: () => JSON.parse(readFileSync(join(dir, "state.json"), "utf8")),
    clear: () => writeFileSync(join(dir, "calls.jsonl"), ""),
  };
}

const gitEnv = (home) => ({ ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" });
const git = (home, cwd, ...args) => execFileSync("git", args, { cwd, env: gitEnv(home), encoding: "utf8" });

// A workspace "site" whose origin is a local bare remote, the one the
// stand-in gh's octo/site is given.
function siteWithOrigin(home) {
  const bare = join(home, "remote.git");
  const work = join(home, "site");
  git(home, home, "init", "-q", "--bare", "-b", "main", bare);
  mkdirSync(work);
  git(home, work, "init", "-q", "-b", "main");
  git(home, work, "remote", "add", "origin", bare);
  return { bare, work };
}

// An open pull request on octo/site, as the stand-in gh holds one.
const searchPr = () => ({
  number: 3, title: "Add search", body: "", head: "feat", base: "main", isDraft: false, state: "OPEN", author: "octo",
  createdAt: "2024-05-01T10:00:00Z", reviewDecision: "", checks: [], comments: [], timeline: [], isCrossRepository: false, headOwner: "octo",
});

// Signed out of gh: the chip offers to set GitHub up, and the dialog it opens
// stands at ② (sign in).
async function openAtSignInStep(app) {
  await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '').includes('set up GitHub')", 20000);
  await app.execute("document.querySelector('.vt-repo-chip').click()");
  await app.waitFor("return document.querySelector('[data-step=\"2\"]')?.className === 'vt-gh-step-active'", 20000);
}

// The theme as the user sets it: the header's ⚙, the theme's button, Done.
async function setTheme(app, theme) {
  await app.execute("[...document.querySelectorAll('header button[aria-label=Settings]')].find((el) => el.offsetParent !== null).click(); return null;");
  await waitPress(app, theme, "[role=dialog] [aria-label=Theme]");
  await app.waitFor(`return (document.documentElement.dataset.theme ?? 'dark') === ${JSON.stringify(theme)}`);
  await waitPress(app, "Done");
  await app.waitFor("return !document.querySelector('[role=dialog]')");
}

// "Sign in with GitHub": the dialog steps aside for the sign-in terminal, which
// has the keyboard; Return there (as the user presses it) completes gh's sign-in.
async function signInInTerminal(app, gh, work, theme) {
  await waitPress(app, "Sign in with GitHub");
  await app.waitFor("return !document.querySelector('[role=dialog]')");
  const tabId = await app.waitFor(
    `const t = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].find((x) => x.querySelector('.vt-term-tab-label').textContent === 'gh auth login');
     return t && t.getAttribute('aria-selected') === 'true' ? t.dataset.tabId : null;`,
    20000,
  );
  const rows = () =>
    app.execute(`const slot = document.querySelector('[data-slot="' + arguments[0] + '"]'); const s = slot && window.__vantrelTerminalScreen?.(slot); return s ? s.lines().join("\\n") : "";`, tabId);
  await until(async () => /Press Enter to open github\.com in your browser/.test(await rows()), 20000, "gh's prompt in the sign-in terminal");
  await app.waitFor(`return document.activeElement?.closest('[data-slot]')?.dataset.slot === ${JSON.stringify(tabId)}`, 10000);
  assert.equal(await app.execute("return document.documentElement.dataset.theme ?? 'dark'"), theme);
  await app.screenshot(`github-sign-in-terminal-${theme}`);
  await app.press("Enter");
  await until(() => gh.state().account?.login === "octo", 20000, "gh signed in");
  await until(async () => /Logged in as octo/.test(await rows()), 20000, "gh's sign-in done in the terminal");
  assert.ok(gh.calls().some((c) => c.argv.join(" ") === "auth login" && c.cwd === work));
}

test("signed out, in a fresh git folder: sign in in the terminal, the link step, create the repository", async (t) => {
  const home = makeHome();
  const work = join(home, "my-app");
  mkdirSync(work);
  git(home, work, "init", "-q", "-b", "main");
  const gh = ghState(home, { account: null, loginAs: { id: 42, login: "octo", name: null, email: null } });
  const xdgLog = join(home, "xdg-open.log");

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, XDG_OPEN_STANDIN_LOG: xdgLog, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await app.execute(`window.__spawns = []; window.addEventListener("vantrel:spawn-terminal", (e) => window.__spawns.push(e.detail)); return null;`);
    await openWorkspace(app, work);
    await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '').includes('set up GitHub')", 20000);
    assert.equal(await chipText(app), "⎇ main · set up GitHub");
    await app.execute("document.querySelector('.vt-repo-chip').click()");
    await waitText(app, "Connect GitHub");
    // gh is there, so ① is met and ② is the active step.
    await app.waitFor("return document.querySelector('[data-step=\"2\"]')?.className === 'vt-gh-step-active'");
    assert.equal(await app.execute("return document.querySelector('[data-step=\"1\"]').className"), "vt-gh-step-met");
    await app.screenshot("github-signed-out-checklist");

    await signInInTerminal(app, gh, work, "dark");
    assert.deepEqual(await app.execute("return window.__spawns"), [{ command: "gh", args: ["auth", "login"], cwd: work, label: "gh auth login", focus: true }]);

    // The dialog again: gh's own reading and the shared status, read afresh on
    // opening, side by side, decide before the link step offers to create the repository.
    gh.clear();
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.execute("document.querySelector('.vt-repo-chip').click()");
    await app.waitFor("return document.querySelector('[data-step=\"3\"]')?.className === 'vt-gh-step-active' && !!document.querySelector('[role=dialog] input[placeholder=my-project]')", 20000);
    const calls = gh.calls().map((c) => [c.argv.slice(0, 2).join(" "), c.cwd === work ? "workspace" : "elsewhere"]);
    assert.deepEqual(calls.slice(0, 4).sort(), [
      ["auth status", "workspace"],
      ["auth status", "workspace"],
      ["pr list", "workspace"],
      ["repo view", "workspace"],
    ]);
    assert.match(await dialogText(app), /This workspace isn’t a GitHub repository yet/);
    assert.equal(await app.execute("return document.querySelector('[role=dialog] input[placeholder=my-project]').value"), "my-app");
    await app.screenshot("github-link-step-light");
    await app.execute("document.documentElement.setAttribute('data-theme', 'dark'); return null;");
    await app.screenshot("github-link-step");

    await waitPress(app, "Create repository");
    await app.waitFor("return document.querySelector('[data-step=\"4\"]')?.className === 'vt-gh-step-active'", 30000);
    assert.equal(await chipText(app), "⎇ main");
    assert.match(await dialogText(app), /octo\/my-app/);
    assert.equal(git(home, work, "log", "--format=%s|%an <%ae>").trim(), "Initial commit|octo <42+octo@users.noreply.github.com>");
    assert.equal(readFileSync(join(work, "README.md"), "utf8"), "# my-app\n");
    const remote = gh.state().repos["octo/my-app"].bare;
    assert.equal(git(home, remote, "log", "--format=%s", "main").trim(), "Initial commit");
    const create = gh.calls().find((c) => c.argv[0] === "repo" && c.argv[1] === "create");
    assert.deepEqual(create, { argv: ["repo", "create", "--private", `--source=${work}`, "--remote=origin", "--", "my-app"], cwd: work, GIT_TERMINAL_PROMPT: null });
    await app.screenshot("github-linked");
  });
});

test("signed out, origin on GitHub with an open pull request: after signing in in the terminal the dialog shows it, never Create repository", async (t) => {
  const home = makeHome();
  const { bare, work } = siteWithOrigin(home);
  const gh = ghState(home, { account: null, repos: { "octo/site": { bare, defaultBranch: "main", nextNumber: 4, prs: [searchPr()] } } });

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, work);
    await setTheme(app, "light");
    await openAtSignInStep(app);
    await app.screenshot("github-sign-in-step-light");
    await signInInTerminal(app, gh, work, "light");
    await setTheme(app, "dark");

    // Watched from before the dialog opens: its form must never be drawn.
    await app.execute(`window.__offeredCreate = false;
      window.__watch = new MutationObserver(() => {
        if ([...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent.trim() === 'Create repository')) window.__offeredCreate = true;
      });
      window.__watch.observe(document.body, { childList: true, subtree: true, characterData: true });
      return null;`);
    await app.execute("document.querySelector('.vt-repo-chip').click()");
    await app.waitFor("return !!document.querySelector('[role=dialog] [data-pr=\"3\"]')", 30000);
    await waitText(app, "✓ Connected · octo/site");
    assert.match(await dialogText(app), /Open pull requests \(1\)/);
    assert.match(await dialogText(app), /Add search/);
    assert.equal(await app.execute("window.__watch.disconnect(); return window.__offeredCreate"), false);
    assert.doesNotMatch(await dialogText(app), /isn’t a GitHub repository yet/);
    await app.screenshot("github-signed-in-connected");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("github-signed-in-connected-light");
  });
});

test("a slow gh: the reopened dialog says only that it is checking until gh answers, never Not linked; a slow Refresh says it runs", async (t) => {
  const home = makeHome();
  const { bare, work } = siteWithOrigin(home);
  const account = { id: 42, login: "octo", name: null, email: null };
  const repos = { "octo/site": { bare, defaultBranch: "main", nextNumber: 4, prs: [searchPr()] } };
  const gh = ghState(home, { account: null, repos });
  const SLOW_MS = 2500;

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, work);
    await openAtSignInStep(app);
    await waitPress(app, "Close");
    await app.waitFor("return !document.querySelector('[role=dialog]')");

    // Signed in elsewhere since (in a terminal, say); gh now takes its time over every question.
    writeFileSync(join(gh.dir, "state.json"), JSON.stringify({ account, repos, delays: [{ argv: [], ms: SLOW_MS }] }, null, 2));
    gh.clear();
    // Watched from before the dialog opens: what it says, and when, until the list shows.
    await app.execute(`window.__seen = [];
      const note = () => {
        const d = document.querySelector('[role=dialog]');
        const text = d ? d.textContent : '';
        const last = window.__seen[window.__seen.length - 1];
        const now = { checking: text.includes('Checking GitHub…'), notLinked: text.includes('Not linked to GitHub'), list: !!d?.querySelector('[data-pr="3"]') };
        if (!last || last.checking !== now.checking || last.notLinked !== now.notLinked || last.list !== now.list) window.__seen.push({ ...now, at: performance.now() });
      };
      window.__watch = new MutationObserver(note);
      window.__watch.observe(document.body, { childList: true, subtree: true, characterData: true });
      window.__openedAt = performance.now();
      document.querySelector('.vt-repo-chip').click();
      note();
      return null;`);
    // To look at: the dialog while gh is still being asked, in both themes.
    await app.screenshot("github-opening-check");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("github-opening-check-light");
    await app.execute("document.documentElement.setAttribute('data-theme', 'dark'); return null;");
    await app.waitFor("return !!document.querySelector('[role=dialog] [data-pr=\"3\"]')", 60000);
    const seen = await app.execute("window.__watch.disconnect(); return window.__seen.map((s) => ({ ...s, at: s.at - window.__openedAt }))");
    assert.equal(seen.some((s) => s.notLinked), false, `never Not linked: ${JSON.stringify(seen)}`);
    assert.equal(seen[0].checking, true, "checking from the first frame");
    const listAt = seen.find((s) => s.list).at;
    // gh was slow, so the check took at least that long; it said so meanwhile.
    assert.ok(listAt >= SLOW_MS, `the list waited for gh (${listAt} ms)`);
    assert.ok(seen.filter((s) => s.at < listAt).every((s) => s.checking && !s.notLinked));
    await waitText(app, "✓ Connected · octo/site");
    // Asked once each, side by side: the checklist's reading and the status's four.
    const first = gh.calls().map((c) => c.argv.slice(0, 2).join(" ")).sort();
    assert.deepEqual(first, ["auth status", "auth status", "pr list", "repo view"]);

    // Refresh with gh slow: a busy line past a third of a second, gone when gh answers.
    await waitPress(app, "Refresh");
    await app.waitFor("return !!document.querySelector('[role=dialog] .vt-gh-waiting')", 20000);
    assert.match(await app.execute("return document.querySelector('[role=dialog] .vt-gh-waiting').textContent"), /Checking GitHub…/);
    await app.screenshot("github-slow-refresh");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("github-slow-refresh-light");
    await app.execute("document.documentElement.setAttribute('data-theme', 'dark'); return null;");
    await app.waitFor("return !document.querySelector('[role=dialog] .vt-gh-waiting')", 60000);
    assert.match(await dialogText(app), /Add search/);
  });
});

// A gh that never stops writing: the host ends it at its cap and the
// dialog says the output was too large, while the window keeps answering
// and the program's memory stays near where it was.
test("a gh whose pull request list never ends: the dialog says it was too large", async (t) => {
  const home = makeHome();
  const { bare, work } = siteWithOrigin(home);
  const account = { id: 42, login: "octo", name: null, email: null };
  const repos = { "octo/site": { bare, defaultBranch: "main", nextNumber: 4, prs: [searchPr()] } };
  const gh = ghState(home, { account, repos, failures: [{ argv: ["pr", "list"], flood: true }] });
  const peakKib = (pid) => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1]);

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, work);
    const pid = Number(/\[vantrel-desktop\] app setup, pid=(\d+)/.exec(app.stderr())?.[1]);
    assert.ok(pid > 0, "the program's pid");
    const before = peakKib(pid);
    await app.waitFor("return !!document.querySelector('.vt-repo-chip')", 20000);
    await app.execute("document.querySelector('.vt-repo-chip').click()");
    await waitText(app, "the output of gh was too large (more than 8 MiB), so gh was stopped", 60000);
    assert.doesNotMatch(await dialogText(app), /Open pull requests \(0\)|No open pull requests/);
    assert.ok(peakKib(pid) - before < 96 * 1024, `the program's peak grew from ${before} to ${peakKib(pid)} KiB`);
    await app.screenshot("github-output-too-large");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("github-output-too-large-light");
    // At the window's smallest.
    const box = await windowBox(app);
    spawnSync("xdotool", ["windowsize", String(box.id), "1200", "900"], { env: app.env });
    await app.waitFor("return innerWidth === 1200 && innerHeight === 900");
    await app.screenshot("github-output-too-large-small-light");
    await app.execute("document.documentElement.setAttribute('data-theme', 'dark'); return null;");
    await app.screenshot("github-output-too-large-small");
  });
});

test("stored credentials offline ask to sign in again; a broken extra host does not sign github.com out", async (t) => {
  const home = makeHome();
  const { bare, work } = siteWithOrigin(home);
  // gh 2.23's shapes: everything on stderr, "as" before the account.
  const account = { id: 42, login: "octo", name: null, email: null };
  const repos = { "octo/site": { bare, defaultBranch: "main", nextNumber: 1, prs: [] } };
  const gh = ghState(home, { account, authForm: "as", offline: true, repos });

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, work);
    await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '').includes('set up GitHub')", 20000);
    await app.execute("document.querySelector('.vt-repo-chip').click()");
    await waitText(app, "Connect GitHub");
    // gh answers "authentication failed" for the stored token: the user is offered the sign-in.
    await app.waitFor("return document.querySelector('[data-step=\"2\"]')?.className === 'vt-gh-step-active'", 20000);
    assert.equal(await app.execute("return document.querySelector('[data-step=\"1\"]').className"), "vt-gh-step-met");
    assert.match(await dialogText(app), /Sign in with GitHub/);
    assert.doesNotMatch(await dialogText(app), /@octo/);
    await app.screenshot("github-offline-credentials");

    // Back online, with a second stored host whose token no longer works:
    // unscoped, gh would exit 1 while github.com is fine.
    gh.clear();
    writeFileSync(join(gh.dir, "state.json"), JSON.stringify({ account, authForm: "as", otherHosts: [{ host: "ghe.corp.test", login: "octo" }], repos }, null, 2));
    const unscoped = spawnSync("gh", ["auth", "status"], { encoding: "utf8", env: { ...process.env, PATH: `${fixturesBin}:${process.env.PATH}`, GH_STANDIN_STATE: gh.dir } });
    assert.equal(unscoped.status, 1);
    assert.match(unscoped.stderr, /✓ Logged in to github.com as octo/);
    gh.clear();
    await waitPress(app, "Recheck");
    await app.waitFor("return document.querySelector('[data-step=\"4\"]')?.className === 'vt-gh-step-active'", 30000);
    assert.match(await dialogText(app), /octo\/site/);
    assert.match(await dialogText(app), /@octo/);
    assert.match(await dialogText(app), /No open pull requests/);
    await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '') === '⎇ main'", 20000);
    const asked = gh.calls().filter((c) => c.argv[0] === "auth" && c.argv[1] === "status");
    assert.ok(asked.length > 0);
    for (const c of asked) assert.deepEqual(c.argv, ["auth", "status", "--hostname", "github.com"]);
    await app.screenshot("github-extra-host-broken");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("github-extra-host-broken-light");
  });
});

test("no gh on PATH: the checklist starts at installing it", async (t) => {
  const home = makeHome();
  const work = join(home, "proj");
  mkdirSync(work);
  git(home, work, "init", "-q", "-b", "main");
  const bin = mkdtempSync(join(home, "bin-"));
  for (const name of ["xdg-open", "claude"]) symlinkSync(join(fixturesBin, name), join(bin, name));
  const xdgLog = join(home, "xdg-open.log");
  const path = `${bin}:${process.env.PATH.split(":").filter((p) => p !== fixturesBin && !existsSync(join(p, "gh"))).join(":")}`;

  await withApp(t, { home, env: { PATH: path, XDG_OPEN_STANDIN_LOG: xdgLog } }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, work);
    await app.waitFor("return !!document.querySelector('.vt-repo-chip')", 20000);
    await app.execute("document.querySelector('.vt-repo-chip').click()");
    await app.waitFor("return document.querySelector('[data-step=\"1\"]')?.className === 'vt-gh-step-active'", 20000);
    await app.screenshot("github-no-gh");
    await waitPress(app, "Install it");
    for (let i = 0; i < 100 && readLines(xdgLog).length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(readLines(xdgLog), [{ argv: ["https://cli.github.com/"] }]);
  });
});

test("a lane with a commit: open a PR, review it, record a trace, merge it", async (t) => {
  const home = makeHome();
  const app0 = join(home, "app");
  const bare = join(home, "remotes", "octo", "app.git");
  mkdirSync(app0, { recursive: true });
  mkdirSync(join(home, "remotes", "octo"), { recursive: true });
  git(home, home, "init", "-q", "--bare", "-b", "main", bare);
  git(home, app0, "init", "-q", "-b", "main");
  git(home, app0, "config", "user.name", "Dev");
  git(home, app0, "config", "user.email", "dev@example.test");
  writeFileSync(join(app0, "greeting.txt"), "hello\nworld\n");
  git(home, app0, "add", "-A");
  git(home, app0, "commit", "-qm", "First");
  git(home, app0, "remote", "add", "origin", bare);
  git(home, app0, "push", "-q", "-u", "origin", "main");
  const lane = join(home, "app-worktrees", "agent-lane-1");
  git(home, app0, "worktree", "add", "-q", "-b", "agent/lane-1", lane);
  writeFileSync(join(lane, "greeting.txt"), "hello\nthere\nworld\n");
  writeFileSync(join(lane, "café.txt"), "new\n");
  git(home, lane, "add", "-A");
  git(home, lane, "commit", "-qm", "Add a greeting");

  const gh = ghState(home, {
    account: { id: 42, login: "octo", name: "Octo Cat", email: null },
    authForm: "account",
    repos: { "octo/app": { bare, defaultBranch: "main", nextNumber: 1, prs: [] } },
  });
  const xdgLog = join(home, "xdg-open.log");

  await withApp(t, { home, env: { GH_STANDIN_STATE: gh.dir, XDG_OPEN_STANDIN_LOG: xdgLog } }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, lane);
    await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '').includes('no PR')", 20000);
    assert.equal(await chipText(app), "⎇ agent/lane-1 · no PR");

    await app.execute("document.querySelector('.vt-repo-chip').click()");
    await waitText(app, "New pull request");
    await app.waitFor("return document.querySelector('[role=dialog] input[placeholder=\"agent/lane-1\"]')?.value === 'Add a greeting'", 20000);
    const choice = await app.execute(
      "return [...document.querySelectorAll('[role=dialog] select')].map((s) => s.value)",
    );
    assert.deepEqual(choice, ["agent/lane-1", "main"]);
    // Values a shell or gh's parser would take apart arrive as one argument each.
    const body = '$(touch x)\n"quoted" {owner}';
    await type(app, "textarea", body);
    await type(app, 'input[placeholder="agent/lane-1"]', "-h");
    await app.screenshot("github-new-pr");
    gh.clear();
    await waitPress(app, "Create pull request");
    await waitText(app, "Files changed", 30000);
    await waitText(app, "café.txt");
    // As rendered, not only as written: no style recases the switch.
    assert.equal(await app.execute("return document.querySelector('[role=dialog] [role=tablist] .vt-seg').innerText"), "Files changed");
    const create = gh.calls().find((c) => c.argv[1] === "create");
    assert.deepEqual(create, {
      argv: ["pr", "create", "--head=agent/lane-1", "--base=main", "--title=-h", `--body=${body}`],
      cwd: lane,
      GIT_TERMINAL_PROMPT: null,
    });
    assert.equal(existsSync(join(lane, "x")), false);
    assert.equal(git(home, bare, "log", "--format=%s", "agent/lane-1", "-1").trim(), "Add a greeting");

    // The diff of greeting.txt with a comment control on its added line.
    await app.execute(`[...document.querySelectorAll('.vt-gh-file')].find((b) => b.dataset.path === 'greeting.txt').click(); return null;`);
    await app.waitFor("return !!document.querySelector('.vt-gh-dl-add')");
    await app.screenshot("github-pr-files");

    // An approval.
    await waitPress(app, "Approve");
    await waitText(app, "Approved.");
    assert.equal(gh.state().repos["octo/app"].prs[0].reviewDecision, "APPROVED");

    // A line comment on the added line "there" (new line 2).
    // The real pointer over the line brings its one comment control; a real press opens the form.
    await pointAt(app, '.vt-gh-dl-add[data-new="2"]', 0.1);
    await app.waitFor("const b = document.querySelector('.vt-gh-dl-comment'); return !!b && b.dataset.line === '2' && b.dataset.side === 'RIGHT'", 20000);
    assert.equal(await app.execute("return document.querySelectorAll('.vt-gh-dl-comment').length"), 1);
    await app.screenshot("github-pr-line-hover");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("github-pr-line-hover-light");
    await app.execute("document.documentElement.setAttribute('data-theme', 'dark'); return null;");
    await pointAt(app, ".vt-gh-dl-comment", 0.5, true);
    await app.waitFor("return !!document.querySelector('[aria-label=\"New line comment\"]')");
    await type(app, '[aria-label="New line comment"]', "@notes.txt");
    await press(app, "Comment", ".vt-gh-lineform");
    await waitText(app, "Comment posted.");
    await app.waitFor("return !!document.querySelector('[data-thread]')", 20000);
    const posted = gh.calls().find((c) => c.argv[1] === "--method" && c.argv[3].endsWith("/comments"));
    assert.deepEqual(posted.argv.slice(4), ["-f", "body=@notes.txt", "-f", `commit_id=${git(home, lane, "rev-parse", "HEAD").trim()}`, "-f", "path=greeting.txt", "-F", "line=2", "-f", "side=RIGHT"]);

    // A reply to it.
    await type(app, '[aria-label="Reply to octo"]', "-h");
    await press(app, "Reply", ".vt-gh-thread");
    await waitText(app, "Reply posted.");
    await app.waitFor("return document.querySelectorAll('.vt-gh-reply').length === 1", 20000);
    assert.match(await app.execute("return document.querySelector('.vt-gh-reply').innerText"), /-h/);
    await app.screenshot("github-pr-thread");

    // A conversation comment.
    await press(app, "Conversation");
    await type(app, '[aria-label="Comment"]', "Looks good\nsecond line");
    await press(app, "Comment", ".vt-gh-conversation");
    await waitText(app, "Comment posted.");
    await app.waitFor("return [...document.querySelectorAll('.vt-gh-event')].some((e) => e.dataset.kind === 'commented')", 20000);
    const kinds = await app.execute("return [...document.querySelectorAll('.vt-gh-event')].map((e) => e.dataset.kind)");
    assert.deepEqual(kinds, ["opened", "reviewed", "commented"]);
    // One way back, and a Comment button of its own width at the box's right.
    const look = await app.execute(`const d = document.querySelector('[role=dialog]');
      const backs = [...d.querySelectorAll('button')].filter((b) => b.offsetParent !== null && b.textContent.trim().startsWith('←')).map((b) => b.textContent.trim());
      const box = d.querySelector('.vt-gh-conversation .vt-gh-review').getBoundingClientRect();
      const button = [...d.querySelectorAll('.vt-gh-conversation .vt-gh-review button')].find((b) => b.textContent.trim() === 'Comment').getBoundingClientRect();
      return { backs, narrow: button.width < box.width / 3, right: Math.abs(button.right - box.right) < 1 };`);
    assert.deepEqual(look, { backs: ["← PRs"], narrow: true, right: true });
    await app.screenshot("github-pr-conversation");
    await app.execute("document.documentElement.setAttribute('data-theme', 'light'); return null;");
    await app.screenshot("github-pr-conversation-light");
    await app.execute("document.documentElement.setAttribute('data-theme', 'dark'); return null;");

    // Record the trace, read its rows back, open it.
    await waitPress(app, "Record trace");
    await waitText(app, "Trace recorded.", 20000);
    const sb = createClient(backend.url, backend.publishableKey, { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket } });
    await sb.auth.signInWithOtp({ email: backend.seedUser.email, options: { shouldCreateUser: false } });
    const verified = await sb.auth.verifyOtp({ email: backend.seedUser.email, token: await backend.codeFor(backend.seedUser.email), type: "email" });
    assert.equal(verified.error, null);
    const listed = await sb.from("traces").select("*");
    assert.equal(listed.error, null);
    const traces = listed.data.filter((row) => row.metadata?.source === "github-pr");
    assert.equal(traces.length, 1);
    assert.equal(traces[0].name, "PR #1 · -h");
    assert.equal(traces[0].span_count, 3);
    const spans = (await sb.from("spans").select("name,kind,outputs").eq("trace_id", traces[0].id)).data;
    assert.deepEqual(spans.map((s) => s.name).sort(), ["café.txt", "greeting.txt", "pr.snapshot"]);
    assert.match(spans.find((s) => s.name === "greeting.txt").outputs.text, /^@@ -1,2 \+1,3 @@\n hello\n\+there\n world$/);
    assert.match(spans.find((s) => s.name === "café.txt").outputs.text, /^@@ -0,0 \+1 @@\n\+new$/);
    await waitPress(app, "Open trace ↗");
    for (let i = 0; i < 100 && readLines(xdgLog).length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    assert.match(readLines(xdgLog)[0].argv[0], new RegExp(`/dashboard/traces/${traces[0].id}$`));

    // Merge with "Delete branch": gh merges, then cannot delete the lane's checked-out branch.
    await app.execute("document.querySelector('[role=dialog] .vt-gh-toolbar input[type=checkbox]').click(); return null;");
    await waitPress(app, "Merge");
    await waitText(app, "Cannot delete branch 'agent/lane-1' checked out at", 20000);
    assert.equal(gh.state().repos["octo/app"].prs[0].state, "MERGED");
    const merge = gh.calls().filter((c) => c.argv[1] === "merge").map((c) => c.argv);
    assert.deepEqual(merge, [["pr", "merge", "1", "--squash", "--delete-branch"]]);
    // The view shows the new state, and nothing is left to merge or close again.
    await waitText(app, "This pull request is merged.", 20000);
    assert.equal(
      await app.execute("return [...document.querySelectorAll('[role=dialog] button')].some((b) => ['Merge', 'Close'].includes(b.textContent.trim()))"),
      false,
    );
    await app.screenshot("github-merged");
    await waitPress(app, "← PRs");
    await waitText(app, "No open pull requests", 20000);
    assert.equal(await chipText(app), "⎇ agent/lane-1 · no PR");
    await app.screenshot("github-home-after-merge");

    // Every gh command line of this path, with its folder and prompt setting.
    const sha = git(home, lane, "rev-parse", "HEAD").trim();
    const distinct = [...new Set(gh.calls().map((c) => JSON.stringify([c.argv, c.cwd === lane ? "lane" : c.cwd, c.GIT_TERMINAL_PROMPT])))].sort();
    const expected = [
      [["auth", "status", "--hostname", "github.com"]],
      [["repo", "view", "--json", "nameWithOwner,defaultBranchRef"]],
      [["pr", "list", "--state", "open", "--limit", "1000", "--json", "number,title,headRefName,baseRefName,isDraft,reviewDecision,mergeStateStatus,statusCheckRollup,url,isCrossRepository,headRepositoryOwner"]],
      [["pr", "create", "--head=agent/lane-1", "--base=main", "--title=-h", `--body=${body}`]],
      [["pr", "view", "1", "--json", "number,title,headRefName,baseRefName,isDraft,reviewDecision,mergeStateStatus,statusCheckRollup,url,body,author,additions,deletions,files,mergeable,headRefOid,createdAt,state"]],
      [["pr", "diff", "1"]],
      [["api", "repos/{owner}/{repo}/pulls/1/comments?per_page=100"]],
      [["api", "repos/{owner}/{repo}/issues/1/timeline?per_page=100"]],
      [["pr", "review", "1", "--approve"]],
      [["api", "--method", "POST", "repos/{owner}/{repo}/pulls/1/comments", "-f", "body=@notes.txt", "-f", `commit_id=${sha}`, "-f", "path=greeting.txt", "-F", "line=2", "-f", "side=RIGHT"]],
      [["api", "--method", "POST", "repos/{owner}/{repo}/pulls/1/comments/1002/replies", "-f", "body=-h"]],
      [["pr", "comment", "1", "--body=Looks good\nsecond line"]],
      [["pr", "merge", "1", "--squash", "--delete-branch"]],
      [["pr", "view", "1", "--json", "state"]],
    ].map(([argv]) => JSON.stringify([argv, "lane", null])).sort();
    assert.deepEqual(distinct, expected);
  });
});
