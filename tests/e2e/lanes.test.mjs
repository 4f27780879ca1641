// Agent lanes in the real window: real git with a bare remote, the stand-in
// gh holding a PR on the lane's branch, and the local backend's seeded agents.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced as signInShared } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const signInAdvanced = (app) => signInShared(app, backend);

const dialogText = (app) => app.execute("return document.querySelector('[role=dialog]')?.textContent ?? ''");
const waitText = (app, text, timeoutMs = 20000) =>
  app.waitFor(`return (document.querySelector('[role=dialog]')?.textContent ?? '').includes(${JSON.stringify(text)})`, timeoutMs);

const waitPress = async (app, name) => {
  const script = `const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => !x.disabled && (x.textContent.trim() === ${JSON.stringify(name)} || x.getAttribute('aria-label') === ${JSON.stringify(name)}));
    if (!b) return false; b.click(); return true;`;
  await app.waitFor(script, 20000);
};

const gitEnv = (home) => ({ ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" });
const git = (home, cwd, ...args) => execFileSync("git", args, { cwd, env: gitEnv(home), encoding: "utf8" });

test("a lane for a seeded agent, its PR badge, and a refused then forced removal", async (t) => {
  const home = makeHome();
  const repo = join(home, "app");
  const bare = join(home, "remotes", "octo", "app.git");
  mkdirSync(repo, { recursive: true });
  mkdirSync(join(home, "remotes", "octo"), { recursive: true });
  git(home, home, "init", "-q", "--bare", "-b", "main", bare);
  git(home, repo, "init", "-q", "-b", "main");
  git(home, repo, "config", "user.name", "Dev");
  git(home, repo, "config", "user.email", "dev@example.test");
  writeFileSync(join(repo, "README.md"), "# app\n");
  git(home, repo, "add", "-A");
  git(home, repo, "commit", "-qm", "First");
  git(home, repo, "remote", "add", "origin", bare);
  git(home, repo, "push", "-q", "-u", "origin", "main");
  const ghDir = join(home, "gh-state");
  mkdirSync(ghDir, { recursive: true });
  writeFileSync(
    join(ghDir, "state.json"),
    JSON.stringify({
      account: { id: 42, login: "octo", name: "Octo Cat", email: null },
      authForm: "account",
      repos: {
        "octo/app": {
          bare,
          defaultBranch: "main",
          nextNumber: 8,
          prs: [
            {
              number: 7, title: "Lane work", body: "", head: "agent/lane-1", base: "main", isDraft: false, state: "OPEN",
              author: "octo", createdAt: "2026-01-01T00:00:00Z", reviewDecision: "", checks: [], comments: [], timeline: [],
              isCrossRepository: false, headOwner: "octo",
            },
          ],
        },
      },
    }),
  );

  await withApp(t, { home, env: { GH_STANDIN_STATE: ghDir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await app.execute(`window.__spawns = []; window.addEventListener("vantrel:spawn-terminal", (e) => window.__spawns.push(e.detail));
      window.__commands = []; window.addEventListener("vantrel:command", (e) => window.__commands.push(e.detail)); return null;`);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] }))`, repo);
    await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '').includes('main')", 20000);

    // The palette's entry sends "workspace.worktrees", as the terminal strip's "⎇" does.
    await app.press("Control", "Shift", "P");
    await app.waitFor("return !!document.querySelector('input[placeholder=\"Run a command…\"]')");
    await app.execute(`const el = document.querySelector('input[placeholder="Run a command…"]');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "Agent lanes");
      el.dispatchEvent(new Event("input", { bubbles: true })); return null;`);
    await app.press("Enter");
    await waitText(app, "No lanes yet. Create one above to start a parallel agent.");
    assert.ok((await dialogText(app)).includes("app-worktrees/"));
    await app.waitFor("return [...document.querySelectorAll('[role=dialog] option')].some((o) => o.textContent === 'Planner · Planner')", 20000);
    await app.execute(`const s = document.querySelector('[role=dialog] select');
      const o = [...s.options].find((x) => x.textContent === 'Planner · Planner');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(s, o.value);
      s.dispatchEvent(new Event("change", { bubbles: true })); return null;`);
    await app.screenshot("lanes-before-create");
    await waitPress(app, "Create lane → agent/lane-1");

    const lane = join(home, "app-worktrees", "agent-lane-1");
    await app.waitFor("return window.__spawns.length === 1", 20000);
    const [spec] = await app.execute("return window.__spawns");
    assert.equal(spec.label, "agent/lane-1");
    assert.equal(spec.command, "claude");
    assert.equal(spec.cwd, lane);
    assert.equal(spec.source, "agent");
    assert.equal(spec.args[0], "--append-system-prompt");
    assert.match(spec.args[2], /^Hi — you're Planner \(Planner\), working in an isolated worktree on branch agent\/lane-1\./);
    assert.equal(git(home, lane, "rev-parse", "--abbrev-ref", "HEAD").trim(), "agent/lane-1");

    // The lane's row, with the stand-in PR's badge.
    await app.waitFor("return !!document.querySelector('[role=dialog] .vt-lane-pr')", 20000);
    assert.equal(await app.execute("return document.querySelector('[role=dialog] input').value"), "");
    assert.equal(await app.execute("return document.querySelector('[role=dialog] select').selectedOptions[0].textContent"), "Planner · Planner");
    await app.screenshot("lanes-with-lane");
    assert.equal(await app.execute("return document.querySelector('[role=dialog] .vt-lane-pr').title"), "#7 Lane work — checks none");
    await app.execute("document.querySelector('[role=dialog] .vt-lane-pr').click(); return null;");
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=GitHub]')", 20000);
    assert.deepEqual(
      (await app.execute("return window.__commands")).filter((c) => c.id === "github.openPrDetail"),
      [{ id: "github.openPrDetail", detail: { prNumber: 7, prTitle: "Lane work" } }],
    );
    assert.equal(await app.execute("return !!document.querySelector('[role=dialog][aria-label=\"Agent lanes\"]')"), false);
    await app.press("Escape");
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'workspace.worktrees' } })); return null;`);
    await waitText(app, "agent-lane-1");

    writeFileSync(join(lane, "scratch.txt"), "work in progress\n");
    await waitPress(app, "Remove lane agent/lane-1");
    await waitText(app, "contains modified or untracked files");
    // git names the folder first: its reason is drawn whole, not cut after the path.
    const refusal = await app.execute(`const s = document.querySelector('[role=dialog] .vt-lane-refused span');
      return { text: s.textContent, cut: s.scrollWidth > s.clientWidth + 1 || s.scrollHeight > s.clientHeight + 1 };`);
    assert.match(refusal.text, /contains modified or untracked files/);
    assert.equal(refusal.cut, false);
    await app.screenshot("lanes-refused");
    await waitPress(app, "Force remove");
    await waitText(app, "No lanes yet.");
    assert.equal(existsSync(lane), false);
    assert.equal(git(home, repo, "branch", "--list", "agent/lane-1").trim(), "agent/lane-1");

    // The kept branch is not offered again: the next lane takes the next name.
    assert.equal(await app.execute("return document.querySelector('[role=dialog] input').placeholder"), "agent/lane-2");
    await waitPress(app, "Create lane → agent/lane-2");
    await waitText(app, "agent-lane-2");
    assert.equal((await app.execute("return window.__spawns")).length, 2);
    assert.equal(existsSync(join(home, "app-worktrees", "agent-lane-2")), true);
  });
});

test("a folder that is not a repository gets the git init body", async (t) => {
  const home = makeHome();
  const plain = join(home, "plain");
  mkdirSync(plain);
  await withApp(t, { home, env: { GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signInAdvanced(app);
    await app.execute(`window.__ws = null; window.addEventListener("vantrel:workspace-changed", (e) => (window.__ws = e.detail));
      window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] })); return null;`, plain);
    await app.waitFor(`return window.__ws?.path === ${JSON.stringify(plain)}`, 20000);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'workspace.worktrees' } })); return null;`);
    await waitText(app, "This workspace isn’t a git repository.");
    assert.equal(await app.execute("return document.querySelector('[role=dialog] code')?.textContent"), "git init");
    await app.screenshot("lanes-not-a-repo");
  });
});
