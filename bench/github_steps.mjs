// The GitHub dialog's steps in the real window, each against the gh and git
// calls it needs run alone, side by side where they do not depend on each
// other, in the same run (the stand-in gh answering at once):
//   sign in    "Sign in with GitHub" → the dialog gone from the screen (no
//              call needed: against a box taken off the page), and
//              → gh's prompt drawn in the terminal tab (against gh auth
//              login started alone until it prints that prompt);
//   reopen     signed in since the dialog last read, the dialog opened →
//              the pull request list drawn (against git status, gh auth
//              status twice, gh repo view and gh pr list at once);
//   pr view    a pull request's row pressed → its diff drawn (against gh pr
//              view, gh pr diff and the two gh api reads at once).
// Prints figures; asserts nothing. Runs the local backend on its fixed port,
// so give it a network of its own:
//   unshare -rn bash -c 'ip link set lo up && xvfb-run -a -s "-screen 0 1600x1000x24" node bench/github_steps.mjs [rounds]'
// Figures, goals, modes and loads: bench/README.md.
import { execFile, execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { fixturesBin, launch, makeHome } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { countArg, forEachMode, loadText, machineText, signInWithCode } from "./modes.mjs";

const ROUNDS = countArg(5);
const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

console.log(`machine: ${machineText()}; ${ROUNDS} rounds, the steps and their calls interleaved`);

await forEachMode(async (mode) => {
  const home = makeHome("vantrel-bench-");
  const env = { ...process.env, HOME: home, GIT_CONFIG_NOSYSTEM: "1" };
  const git = (cwd, ...args) => execFileSync("git", args, { cwd, env, encoding: "utf8" });
  const bare = join(home, "site.git");
  const work = join(home, "site");
  git(home, "init", "-q", "--bare", "-b", "main", bare);
  mkdirSync(work);
  git(work, "init", "-q", "-b", "main");
  git(work, "config", "user.name", "B");
  git(work, "config", "user.email", "b@example.test");
  writeFileSync(join(work, "a.txt"), Array.from({ length: 200 }, (_, i) => `line ${i}`).join("\n") + "\n");
  git(work, "add", "-A");
  git(work, "commit", "-qm", "base");
  git(work, "remote", "add", "origin", bare);
  git(work, "push", "-q", "origin", "main");
  git(work, "checkout", "-q", "-b", "feat");
  writeFileSync(join(work, "a.txt"), Array.from({ length: 200 }, (_, i) => `line ${i}${i % 3 ? "" : " changed"}`).join("\n") + "\n");
  git(work, "commit", "-qam", "change");
  git(work, "push", "-q", "origin", "feat");
  git(work, "checkout", "-q", "main");
  const stateDir = join(home, "gh-state");
  mkdirSync(stateDir);
  const account = { id: 42, login: "octo", name: null, email: null };
  const pr = {
    number: 3, title: "Change", body: "", head: "feat", base: "main", isDraft: false, state: "OPEN", author: "octo",
    createdAt: "2024-05-01T10:00:00Z", reviewDecision: "", checks: [], comments: [], timeline: [], isCrossRepository: false, headOwner: "octo",
  };
  const stateFile = join(stateDir, "state.json");
  const setAccount = (a) => {
    const s = JSON.parse(readFileSync(stateFile, "utf8"));
    writeFileSync(stateFile, JSON.stringify({ ...s, account: a }));
  };
  writeFileSync(stateFile, JSON.stringify({ account: null, loginAs: account, repos: { "octo/site": { bare, defaultBranch: "main", nextNumber: 4, prs: [pr] } } }));

  // The calls alone, from here, with the program's PATH and state folder.
  const ghEnv = { ...env, PATH: `${fixturesBin}:${process.env.PATH}`, GH_STANDIN_STATE: stateDir, GIT_TERMINAL_PROMPT: "0" };
  const run = (file, args) => new Promise((resolve) => execFile(file, args, { cwd: work, env: ghEnv }, () => resolve()));
  const together = async (calls) => {
    const t0 = performance.now();
    await Promise.all(calls.map(([file, args]) => run(file, args)));
    return performance.now() - t0;
  };
  const STATUS_CALLS = [
    ["git", ["status", "--porcelain", "--branch"]],
    ["gh", ["auth", "status", "--hostname", "github.com"]],
    ["gh", ["auth", "status", "--hostname", "github.com"]],
    ["gh", ["repo", "view", "--json", "nameWithOwner,defaultBranchRef"]],
    ["gh", ["pr", "list", "--state", "open", "--json", "number"]],
  ];
  const PR_CALLS = [
    ["gh", ["pr", "view", "3", "--json", "number,title,files"]],
    ["gh", ["pr", "diff", "3"]],
    ["gh", ["api", "repos/{owner}/{repo}/pulls/3/comments?per_page=100"]],
    ["gh", ["api", "repos/{owner}/{repo}/issues/3/timeline?per_page=100"]],
  ];
  const loginAlone = () =>
    new Promise((resolve) => {
      const t0 = performance.now();
      const p = spawn("gh", ["auth", "login"], { cwd: work, env: ghEnv, stdio: ["pipe", "pipe", "ignore"] });
      let text = "";
      p.stdout.on("data", (d) => {
        text += d;
        if (text.includes("Press Enter to open github.com")) {
          const ms = performance.now() - t0;
          p.kill();
          resolve(ms);
        }
      });
    });

  const backend = await startLocalBackend();
  const app = await launch({ ...mode.launch, home, env: { GH_STANDIN_STATE: stateDir, GIT_CONFIG_NOSYSTEM: "1" } });
  const rows = { gone: [], frame: [], prompt: [], login: [], reopen: [], status: [], prView: [], prCalls: [] };
  try {
    await signInWithCode(app, backend);
    await app.waitFor("return !!document.querySelector('[data-face]')", 20000);
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click()`);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] }))`, work);
    await app.waitFor("return !!document.querySelector('.vt-repo-chip')", 30000);

    // Times from a press to the first frame drawn after `done()` holds.
    const timed = (press, done) => `const finish = arguments[arguments.length - 1];
      const t0 = performance.now();
      const check = () => {
        if (${done}) requestAnimationFrame(() => requestAnimationFrame(() => finish(performance.now() - t0)));
        else requestAnimationFrame(check);
      };
      ${press};
      check();`;
    const pressIn = (name) => `[...document.querySelectorAll('[role=dialog] button')].find((b) => !b.disabled && b.textContent.trim() === ${JSON.stringify(name)}).click()`;

    for (let round = 0; round < ROUNDS; round++) {
      // Signed out: the dialog at its sign-in step.
      setAccount(null);
      await app.execute("document.querySelector('.vt-repo-chip').click(); return null;");
      await app.waitFor("return document.querySelector('[data-step=\"2\"]')?.className === 'vt-gh-step-active'", 60000);
      rows.login.push(await loginAlone());
      // The reference for the dialog leaving: a box taken off the page, drawn.
      await app.execute("const b = document.createElement('div'); b.id = '__benchBox'; b.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px;background:#888;z-index:9999'; document.body.append(b); return null;");
      rows.frame.push(await app.executeAsync(timed("document.getElementById('__benchBox').remove()", "!document.getElementById('__benchBox')")));
      const gone = await app.executeAsync(timed(pressIn("Sign in with GitHub"), "!document.querySelector('[role=dialog]')"));
      rows.gone.push(gone);
      const prompt = await app.executeAsync(
        timed(
          "0",
          `(() => { const t = [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].filter((x) => x.querySelector('.vt-term-tab-label')?.textContent === 'gh auth login').pop();
             const slot = t && document.querySelector('[data-slot="' + t.dataset.tabId + '"]');
             const s = slot && window.__vantrelTerminalScreen?.(slot);
             return !!s && s.lines().join("\\n").includes("Press Enter to open github.com"); })()`,
        ),
      );
      rows.prompt.push(gone + prompt);
      // gh's sign-in done in the terminal (the stand-in's own, without the keys).
      setAccount(account);

      rows.status.push(await together(STATUS_CALLS));
      rows.reopen.push(await app.executeAsync(timed("document.querySelector('.vt-repo-chip').click()", "!!document.querySelector('[role=dialog] [data-pr=\"3\"]')")));

      rows.prCalls.push(await together(PR_CALLS));
      rows.prView.push(
        await app.executeAsync(timed("document.querySelector('[role=dialog] [data-pr=\"3\"] .vt-gh-pr-title').click()", "document.querySelectorAll('[role=dialog] .vt-gh-dl').length > 100")),
      );
      await app.execute("document.querySelector('[role=dialog] button[aria-label=Close]').click(); return null;");
      await app.waitFor("return !document.querySelector('[role=dialog]')");
      console.error(`round ${round + 1} of ${ROUNDS}; ${loadText()}`);
    }
    const line = (what, step, ref, refName) =>
      console.log(`  ${what.padEnd(40)} ${med(step).toFixed(0).padStart(6)} ms; ${refName} ${med(ref).toFixed(0)} ms: ${(med(step) / med(ref)).toFixed(2)}×`);
    console.log(`medians of ${ROUNDS} rounds; ${loadText()}`);
    line("sign in: dialog gone (drawn)", rows.gone, rows.frame, "a box taken off the page, drawn");
    line("sign in: gh's prompt drawn in its tab", rows.prompt, rows.login, "gh auth login alone to its prompt");
    line("reopened: pull request list drawn", rows.reopen, rows.status, "git status + gh ×4 at once");
    line("pull request view: diff drawn", rows.prView, rows.prCalls, "gh pr view, diff, 2 × api at once");
  } finally {
    await app.close();
    await backend.stop();
  }
});
