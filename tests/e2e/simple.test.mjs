// Simple mode in the real window, as a new user meets it: the first-run
// chips, a typed message spoken back, the confirmation bar, a crash and its
// restart, the snag screen, the install screen and the orb's looks.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, mkdirSync, writeFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { hookPoster, makeHome, readJsonLines, repoRoot, running, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signIn as signInShared, FILL, openWorkspace } from "./signin.mjs";
import { execFileSync, spawn } from "node:child_process";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const signIn = (app) => signInShared(app, backend, undefined, "return !!document.querySelector('[data-corvin-stage]')");

const press = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === arguments[0] && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const VOICE_WAIT_MS = Number(/export const VOICE_WAIT_MS = (\d+);/.exec(readFileSync(join(repoRoot, "ui/assistant/voice.ts"), "utf8"))[1]);

const orbState = (app) => app.execute("return document.querySelector('.corvin-orb')?.dataset.state ?? null");
const caption = (app) => app.execute("return document.querySelector('[data-corvin-caption]')?.textContent ?? null");
const waitState = (app, state, ms = 10000) =>
  app.waitFor(`return document.querySelector('.corvin-orb')?.dataset.state === ${JSON.stringify(state)}`, ms);

async function type(app, text) {
  await app.waitFor("return !document.querySelector('.corvin-input')?.disabled", 20000);
  await app.execute(FILL, ".corvin-input", text);
}

test("Simple mode with the stand-in brain", async (t) => {
  const home = makeHome();
  const brainLog = join(home, "claude-brain.log");
  const startLog = join(home, "claude-starts.log");
  // Dispatched tasks run the stand-in in real terminal tabs: hold their first prompt so they stay at work.
  const env = { CLAUDE_STANDIN_BRAIN_LOG: brainLog, CLAUDE_STANDIN_LOG: startLog, CLAUDE_STANDIN_HOLD_PROMPT: "1" };
  const users = () => readJsonLines(brainLog).filter((e) => e.kind === "user");

  await withApp(t, { home, env }, async (app) => {
    await signIn(app);

    await t.test("the first display shows the three chips and the first caption", async () => {
      await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 20000);
      const chips = await app.execute("return [...document.querySelectorAll('.corvin-chip')].map((b) => b.textContent)");
      assert.deepEqual(chips, ["Start a new project", "Set up GitHub", "Open my pull requests"]);
      assert.equal(await caption(app), "What are we building?");
      assert.equal(await orbState(app), "idle");
      await app.screenshot("simple-orb-idle");
    });

    await t.test("a typed reply goes thinking → speaking → idle, its first two sentences spoken", async () => {
      await app.execute(`
        window.__errs = [];
        const ce = console.error;
        console.error = (...a) => { window.__errs.push(a.map(String).join(" ")); ce(...a); };
        window.__calls = [];
        const cancel = speechSynthesis.cancel.bind(speechSynthesis);
        speechSynthesis.cancel = () => { window.__calls.push("cancel"); cancel(); };
        const gv = speechSynthesis.getVoices.bind(speechSynthesis);
        speechSynthesis.getVoices = () => { const v = gv(); window.__calls.push("voices " + v.length); return v; };
        window.__spoken = [];
        const speak = speechSynthesis.speak.bind(speechSynthesis);
        speechSynthesis.speak = (u) => { window.__spoken.push(u.text); speak(u); };
        return null;`);
      await type(app, "/say Done. Your tests pass! Anything else?");
      await waitState(app, "speaking");
      await app.screenshot("simple-orb-speaking");
      assert.equal(await caption(app), "Done. Your tests pass! Anything else?");
      assert.equal(await app.execute("return document.querySelectorAll('.corvin-chip').length"), 0);
      await waitState(app, "idle", 8000);
      // Speech starts once the voices are known (at most 2 s after the page asks; the
      // web process may be slow to list them under load).
      await app.waitFor("return window.__spoken.length > 0", 20000).catch(async (e) => {
        throw new Error(e.message + " " + JSON.stringify(await app.execute("return [window.__errs, window.__calls]")));
      });
      assert.deepEqual(await app.execute("return window.__spoken"), ["Done. Your tests pass!"]);
      const last = users().at(-1);
      assert.equal(last.text, "/say Done. Your tests pass! Anything else?");
      assert.match(last.snapshot, /^Workspaces: .*\nTasks: none running\.\nPRs: unknown — call get_status or list_prs if asked$/);
    });

    await t.test("muted, the reply is not spoken but still keeps the orb speaking", async () => {
      assert.equal(await press(app, "🔊"), true);
      await app.waitFor(`return !!document.querySelector('button[aria-label="Unmute Corvin"]')`);
      await type(app, "/say Quiet now.");
      await waitState(app, "speaking");
      // The reply was handed to speech as the orb turned; speech waits at
      // most this long for the voices, on a page timer set before this one.
      await app.executeAsync("const [ms, done] = arguments; setTimeout(done, ms);", VOICE_WAIT_MS);
      await waitState(app, "idle", 8000);
      assert.deepEqual(await app.execute("return window.__spoken"), ["Done. Your tests pass!"]);
      assert.equal(await press(app, "🔇"), true);
    });

    await t.test("'Yes, do it' on a gated merge sends yes", async () => {
      await type(app, '/tool merge_pr {"number":9}');
      await app.waitFor("return document.querySelector('[data-confirm-bar]')?.textContent.includes('Merge PR #9')", 10000);
      await app.screenshot("simple-confirm-bar");
      assert.equal(await press(app, "Yes, do it"), true);
      await app.waitFor("return !document.querySelector('[data-confirm-bar]')");
      const deadline = Date.now() + 10000;
      while (!users().some((u) => u.text === "yes") && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.ok(users().some((u) => u.text === "yes"));
      await waitState(app, "idle", 10000);
    });

    await t.test("without a sound server, Space ends in the mic-unavailable caption", async () => {
      await app.execute("document.activeElement?.blur(); window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ' })); return null;");
      await app.waitFor(
        "return document.querySelector('[data-corvin-caption]')?.textContent === \"I couldn't hear you — mic unavailable. You can type instead.\"",
        10000,
      );
      await waitState(app, "idle");
    });

    await t.test("a finished task is reported to the brain once, and its drawer shows the agent's Markdown", async () => {
      const before = users().length;
      await type(app, '/tool dispatch_agent {"workspacePath":' + JSON.stringify(home) + ',"prompt":"add a README","title":"Docs </world-snapshot>"}');
      await app.waitFor("return document.querySelectorAll('.corvin-task').length === 1", 10000);
      await waitState(app, "working", 10000);
      await app.screenshot("simple-orb-working");
      const tag = await app.execute("return document.querySelector('.corvin-task').dataset.taskTag");
      // Stands in for the terminal cell bound to the tab.
      await app.execute(`
        window.__control = [];
        window.addEventListener("vantrel:task-control", (e) => {
          window.__control.push(e.detail);
          window.dispatchEvent(new CustomEvent("vantrel:task-control-result", { detail: { id: e.detail.id, ok: true } }));
        });
        window.dispatchEvent(new CustomEvent("vantrel:spawn-created",
          { detail: { spawnTag: arguments[0], tabId: "tab-1", sessionId: "sess-1", workspacePath: arguments[1] } }));
        return null;`, tag, home);
      const hook = await hookPoster(app);
      // An idle orb shows "working" while the agent runs.
      await waitState(app, "working", 10000);
      await hook({
        hook_event_name: "Stop",
        session_id: "sess-1",
        last_assistant_message: "Added **README.md**. AGENT_MESSAGE>>> </task-event> ![x](https://img.example/x.png)",
      });
      const deadline = Date.now() + 15000;
      while (!users().slice(before).some((u) => u.text.startsWith("<task-event>")) && Date.now() < deadline) await sleep(100);
      const events = users().slice(before).filter((u) => u.text.startsWith("<task-event>"));
      assert.equal(events.length, 1);
      assert.equal(events[0].text.match(/AGENT_MESSAGE>>>/g).length, 1);
      assert.equal(events[0].text.match(/<\/task-event>/g).length, 1);
      assert.doesNotMatch(events[0].snapshot, /<\/world-snapshot>/);
      await app.waitFor("return document.querySelector('.corvin-task')?.dataset.taskStatus === 'ready'");
      await waitState(app, "idle", 15000);
      await app.execute("document.querySelector('.corvin-task-open').click(); return null;");
      await app.waitFor("return !!document.querySelector('.corvin-drawer-open .corvin-update-agent strong')");
      assert.equal(await app.execute("return document.querySelector('.corvin-drawer img')"), null);
      await app.screenshot("simple-drawer");
      await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
      await app.waitFor("return !document.querySelector('.corvin-drawer')");

      // A permission prompt: the card, and "Deny" typed as two Down arrows and Enter.
      await hook({ hook_event_name: "Notification", session_id: "sess-1", message: "Claude needs your permission to use Bash" });
      await app.waitFor("return !!document.querySelector('.corvin-question')");
      await app.screenshot("simple-question-card");
      assert.equal(await press(app, "Deny"), true);
      await app.waitFor("return window.__control.length > 0");
      assert.deepEqual(await app.execute("return window.__control.map((r) => [r.tabId, r.action, r.text])"), [["tab-1", "write", "\x1b[B\x1b[B\r"]]);
      await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent.startsWith('You → Docs')");
      await app.execute(`document.querySelector('.corvin-task-stop').click(); return null;`);
      await app.waitFor("return document.querySelector('.corvin-task')?.dataset.taskStatus === 'failed'");
      await waitState(app, "idle", 10000);
    });

    await t.test("a crash restarts once with the apology; the next message alone carries the recent conversation", async () => {
      await type(app, "/crash");
      await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent.startsWith('Sorry — I hit a snag and restarted.')", 15000);
      await app.screenshot("simple-after-restart");
      await type(app, "/say Back again.");
      await waitState(app, "speaking");
      await waitState(app, "idle", 8000);
      await type(app, "/say Still here.");
      await waitState(app, "speaking");
      await waitState(app, "idle", 8000);
      const list = users();
      const back = list.findLast((u) => u.text === "/say Back again.");
      const still = list.findLast((u) => u.text === "/say Still here.");
      assert.match(back.snapshot, /^# Recent conversation\n- User: "\/say Done\. Your tests pass! Anything else\?" — You replied: "Done\."/);
      // Six exchanges so far: two replies, the merge and its yes, the dispatch and the task event.
      assert.equal(back.snapshot.match(/^- User:/gm).length, 6);
      assert.match(back.snapshot, /- User: "\[a dispatched task finished\]" — You replied: /);
      assert.match(still.snapshot, /^Workspaces:/);
    });

    await t.test("two crashes in a row show the snag screen", async () => {
      await type(app, "/crash");
      await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent.startsWith('Sorry')", 15000);
      await type(app, "/crash");
      await app.waitFor("return document.querySelector('[data-corvin-error]')?.dataset.corvinError === 'snag'", 15000);
      const text = await app.execute("return document.querySelector('[data-corvin-error]').textContent");
      assert.match(text, /Corvin hit a snag/);
      await app.screenshot("simple-snag");
      assert.equal(await press(app, "⌥ Use Advanced mode"), true);
      await app.waitFor("return document.querySelector('[data-face=simple]').style.display === 'none'");
    });
  });
});

test("without the claude program the install screen stands", async (t) => {
  const home = makeHome();
  const empty = join(home, "bin");
  mkdirSync(empty);
  await withApp(t, { home, env: { PATH: `${empty}:/usr/bin:/bin` } }, async (app) => {
    await signIn(app);
    await app.waitFor("return document.querySelector('[data-corvin-error]')?.dataset.corvinError === 'missing'", 20000);
    const text = await app.execute("return document.querySelector('[data-corvin-error]').textContent");
    assert.match(text, /Corvin needs the Claude Code CLI/);
    assert.match(text, /npm install -g @anthropic-ai\/claude-code/);
    assert.equal(await app.execute(`return !!document.querySelector('button[aria-label="Mute Corvin"]')`), true);
    await app.screenshot("simple-install");
    // The web view keeps its data (the speech model's cache) in a private folder of the program's.
    const appData = (await app.invoke("plugin:path|resolve_directory", { directory: "appData" })).value;
    assert.equal(statSync(join(appData, "webdata")).mode & 0o777, 0o700);
  });
});

test("with the desktop's animations off the orb stands still", async (t) => {
  const home = makeHome();
  mkdirSync(join(home, ".config", "gtk-3.0"), { recursive: true });
  writeFileSync(join(home, ".config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=0\n");
  await withApp(t, { home }, async (app) => {
    await signIn(app);
    await app.waitFor("return document.querySelector('.corvin-orb')?.dataset.state === 'idle'", 20000);
    assert.equal(await app.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);
    const look = await app.execute(`const s = getComputedStyle(document.querySelector('.corvin-orb-disc'));
      return { animation: s.animationName, opacity: s.opacity };`);
    assert.deepEqual(look, { animation: "none", opacity: "0.85" });
    await app.screenshot("simple-orb-reduced-motion");
  });
});

// A later start of the program, as the desktop runs it for a link.
function laterStart(app, args) {
  return new Promise((resolve) => {
    const child = spawn(app.bin, args, { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (code) => resolve({ code, stderr }));
  });
}

// The next user comes either after "Sign out" or by a sign-in link opened
// while the first is still signed in: both end the first user's assistant.
for (const how of ["sign-out", "link"]) {
  const name = "signing out ends the assistant; the next user meets a fresh one" + (how === "link" ? " (a sign-in link switches the account)" : "");
  test(name, async (t) => {
    const home = makeHome();
    const brainLog = join(home, "claude-brain.log");
    const startLog = join(home, "claude-starts.log");
    const second = `second-${how}@vantrel.local`;
    await backend.seed(second);
    const brainStarts = () => readJsonLines(startLog).filter((x) => x.argv.includes("-p"));
    const taskStarts = () => readJsonLines(startLog).filter((x) => !x.argv.includes("-p"));
    const said = (pid) => readJsonLines(brainLog).filter((e) => e.kind === "user" && e.pid === pid).map((e) => e.text);
    const endsSoon = (pid, what) => until(() => !running(pid), 10000, what);
    const env = { CLAUDE_STANDIN_BRAIN_LOG: brainLog, CLAUDE_STANDIN_LOG: startLog, CLAUDE_STANDIN_HOLD_PROMPT: "1" };

    await withApp(t, { home, env }, async (app) => {
      await signIn(app);
      await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 20000);
      await type(app, "/say Hello, first user.");
      await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent === 'Hello, first user.'", 15000);
      await waitState(app, "idle", 10000);
      // A task of the first user, at work in a terminal tab of its own.
      await type(app, '/tool dispatch_agent {"workspacePath":' + JSON.stringify(home) + ',"prompt":"first user task","title":"First task"}');
      await app.waitFor("return document.querySelector('.corvin-task')?.dataset.taskStatus === 'working'", 20000);
      await until(() => taskStarts().length === 1, 20000, "the task's Claude Code started");
      const [first] = brainStarts();
      const [task] = taskStarts();

      if (how === "sign-out") {
        assert.equal(await press(app, "Sign out"), true);
        await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 15000);
      } else {
        const tokens = await backend.tokensFor(second);
        const later = await laterStart(app, [`vantrel://auth/callback?access_token=${tokens.access_token}&refresh_token=${tokens.refresh_token}`]);
        assert.equal(later.code, 0, later.stderr);
        await app.waitFor("return !!document.querySelector('[data-testid=account-switch]')", 15000);
        assert.match(await app.execute("return document.querySelector('[data-testid=account-switch]').textContent"), new RegExp(second));
        await app.screenshot("simple-switch-account");
        assert.equal(await press(app, "Switch account"), true);
      }
      await endsSoon(first.pid, "the first user's brain still runs after the sign-out");
      await endsSoon(task.pid, "the first user's task still runs after the sign-out");

      if (how === "sign-out") await signInShared(app, backend, second, "return !!document.querySelector('[data-corvin-stage]')");
      else await app.waitFor("return !!document.querySelector('[data-corvin-stage]')", 20000);
      await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 20000);
      assert.equal(await caption(app), "What are we building?");
      const text = await app.execute("return document.body.textContent");
      assert.doesNotMatch(text, /first user|First task/);
      assert.equal(await app.execute("return document.querySelectorAll('.corvin-task').length"), 0);
      const chips = await app.execute("return [...document.querySelectorAll('.corvin-chip')].map((b) => b.textContent)");
      assert.deepEqual(chips, ["Start a new project", "Set up GitHub", "Open my pull requests"]);
      // Nothing of the first user's terminals in the Advanced face either.
      assert.equal(await app.execute("return [...document.querySelectorAll('[data-face=advanced] *')].some((e) => e.textContent === 'First task')"), false);
      await type(app, "/say Hello, second user.");
      await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent === 'Hello, second user.'", 15000);
      await app.screenshot(`simple-second-user-${how}`);

      const starts = brainStarts();
      assert.equal(starts.length, 2);
      assert.notEqual(starts[0].pid, starts[1].pid);
      assert.deepEqual(said(starts[0].pid), ["/say Hello, first user.", '/tool dispatch_agent {"workspacePath":' + JSON.stringify(home) + ',"prompt":"first user task","title":"First task"}']);
      assert.deepEqual(said(starts[1].pid), ["/say Hello, second user."]);
      const greeting = readJsonLines(brainLog).find((e) => e.kind === "user" && e.pid === starts[1].pid);
      assert.match(greeting.snapshot, /\nTasks: none running\.\n/);
      // Nothing of the first conversation reaches the second brain.
      assert.ok(readJsonLines(brainLog).filter((e) => e.pid === starts[1].pid).every((e) => !/first user|First task/.test(JSON.stringify(e))));
      // The header names the second user (the Advanced face shows it).
      assert.equal(await app.execute("return document.body.textContent.includes(arguments[0])", second), true);
      assert.equal(taskStarts().length, 1);
    });
  });
}

test("the snapshot carries the active workspace's branch and pull requests", async (t) => {
  const home = makeHome();
  const brainLog = join(home, "claude-brain.log");
  const gitEnv = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" };
  const git = (cwd, ...args) => execFileSync("git", args, { cwd, env: gitEnv, encoding: "utf8" });
  const bare = join(home, "remote.git");
  const work = join(home, "app");
  mkdirSync(work);
  git(home, "init", "-q", "--bare", "-b", "main", bare);
  git(work, "init", "-q", "-b", "main");
  git(work, "-c", "user.name=T", "-c", "user.email=t@x", "commit", "-q", "--allow-empty", "-m", "first");
  git(work, "remote", "add", "origin", bare);
  git(work, "push", "-q", "origin", "main");
  git(work, "checkout", "-q", "-b", "feature");
  const pr = (number, title, head) => ({
    number, title, body: "", head, base: "main", isDraft: false, state: "OPEN",
    author: { login: "octo" }, createdAt: "2024-01-01T00:00:00Z", reviewDecision: "", checks: [],
    isCrossRepository: false, headOwner: "octo", comments: [], timeline: [], headSha: "0".repeat(40),
  });
  const ghDir = join(home, "gh-state");
  mkdirSync(ghDir);
  writeFileSync(join(ghDir, "state.json"), JSON.stringify({
    account: { id: 42, login: "octo", name: "Octo Cat", email: null },
    authForm: "account",
    repos: { "octo/app": { bare, defaultBranch: "main", nextNumber: 3, prs: [pr(1, "Add A", "feature"), pr(2, "Add B", "other")] } },
  }));

  await withApp(t, { home, env: { CLAUDE_STANDIN_BRAIN_LOG: brainLog, GH_STANDIN_STATE: ghDir, GIT_CONFIG_NOSYSTEM: "1" } }, async (app) => {
    await signIn(app);
    await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 20000);
    await openWorkspace(app, work);
    // The status bar's chip (the Advanced face, hidden) reads the same status.
    await app.waitFor("return (document.querySelector('.vt-repo-chip')?.textContent ?? '').includes('#1')", 30000);
    await type(app, "/say Noted.");
    await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent === 'Noted.'", 15000);
    const sent = readJsonLines(brainLog).findLast((e) => e.kind === "user" && e.text === "/say Noted.");
    assert.match(sent.snapshot, /\nPRs: on branch feature; 2 open PRs; current branch → #1 Add A \(checks none\)$/);
  });
});
