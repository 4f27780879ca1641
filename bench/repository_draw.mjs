// Drawing a 20,000-line diff with 500 inline threads in the real window,
// against a <pre> of the same lines drawn in the same page. Prints figures;
// asserts nothing. Runs the local backend on its fixed port, so give it a
// network of its own:
//   unshare -rn bash -c 'ip link set lo up && xvfb-run -a node bench/repository_draw.mjs'
// An argument sets the number of threads (default 500).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { cpus, totalmem } from "node:os";
import { join } from "node:path";
import { launch, makeHome } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";

const LINES = 20000;
const THREADS = Number(process.argv[2] ?? 500);
const home = makeHome("vantrel-bench-");
const git = (cwd, ...args) => execFileSync("git", args, { cwd, env: { ...process.env, HOME: home }, encoding: "utf8" });
const repo = join(home, "app");
const bare = join(home, "app.git");
mkdirSync(repo);
git(home, "init", "-q", "--bare", "-b", "main", bare);
git(repo, "init", "-q", "-b", "main");
git(repo, "config", "user.name", "B");
git(repo, "config", "user.email", "b@example.test");
writeFileSync(join(repo, "small.txt"), "a\n");
git(repo, "add", "-A");
git(repo, "commit", "-qm", "base");
git(repo, "remote", "add", "origin", bare);
git(repo, "push", "-q", "origin", "main");
git(repo, "checkout", "-q", "-b", "big");
writeFileSync(join(repo, "big.txt"), Array.from({ length: LINES }, (_, i) => `line ${i} of the generated file`).join("\n") + "\n");
writeFileSync(join(repo, "small.txt"), "b\n");
git(repo, "add", "-A");
git(repo, "commit", "-qm", "big");
git(repo, "push", "-q", "origin", "big");
const comments = Array.from({ length: THREADS }, (_, i) => ({
  id: i + 1,
  path: "big.txt",
  line: Math.floor((i * LINES) / THREADS) + 1,
  side: "RIGHT",
  body: `note ${i}`,
  user: { login: "octo" },
  created_at: "2024-01-01T00:00:00Z",
}));
const stateDir = join(home, "gh-state");
mkdirSync(stateDir);
writeFileSync(
  join(stateDir, "state.json"),
  JSON.stringify({
    account: { id: 42, login: "octo" },
    repos: {
      "octo/app": {
        bare,
        defaultBranch: "main",
        prs: [{ number: 1, title: "Big", body: "", head: "big", base: "main", state: "OPEN", author: "octo", createdAt: "2024-01-01T00:00:00Z", comments, timeline: [] }],
      },
    },
  }),
);

const backend = await startLocalBackend();
const app = await launch({ home, env: { GH_STANDIN_STATE: stateDir } });
try {
  const fill = `const [s, v] = arguments; const el = document.querySelector(s);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, v);
    el.dispatchEvent(new Event("input", { bubbles: true })); el.form.requestSubmit();`;
  console.error("window up; signing in");
  await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
  await app.execute(fill, "#vantrel-signin-email", backend.seedUser.email);
  await app.waitFor(`return !!document.querySelector('input[aria-label="Sign-in code"]')`, 15000);
  await app.execute(fill, 'input[aria-label="Sign-in code"]', await backend.codeFor(backend.seedUser.email));
  await app.waitFor("return !!document.querySelector('[data-face]')", 20000);
  await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click()`);
  await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] }))`, repo);
  await new Promise((r) => setTimeout(r, 1500));
  await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'github.openPrDetail', detail: { prNumber: 1 } } }))`);
  await app.waitFor("return document.querySelectorAll('.vt-gh-file').length === 2", 60000);

  const draw = `const [done] = [arguments[arguments.length - 1]];
    const pick = (p) => [...document.querySelectorAll('.vt-gh-file')].find((b) => b.dataset.path === p).click();
    pick('small.txt');
    requestAnimationFrame(() => setTimeout(() => {
      const t0 = performance.now();
      pick('big.txt');
      const wait = () => document.querySelectorAll('.vt-gh-dl').length >= ${LINES}
        ? requestAnimationFrame(() => done({ ms: performance.now() - t0, lines: document.querySelectorAll('.vt-gh-dl').length, threads: document.querySelectorAll('.vt-gh-thread').length }))
        : setTimeout(wait, 0);
      wait();
    }, 50));`;
  const pre = `const [done] = [arguments[arguments.length - 1]];
    const text = Array.from({ length: ${LINES} }, (_, i) => '+line ' + i + ' of the generated file').join('\\n');
    const t0 = performance.now();
    const el = document.createElement('pre');
    el.textContent = text;
    el.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;overflow:auto;z-index:1000';
    document.body.append(el);
    void el.offsetHeight;
    requestAnimationFrame(() => { const ms = performance.now() - t0; el.remove(); done({ ms }); });`;
  console.error("pull request view loaded; drawing");
  const panel = [];
  const ref = [];
  for (let i = 0; i < 5; i++) {
    panel.push(await app.executeAsync(draw));
    ref.push((await app.executeAsync(pre)).ms);
  }
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const p = med(panel.map((x) => x.ms));
  const r = med(ref);
  console.log(`machine: ${cpus()[0]?.model ?? "?"} × ${cpus().length}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB`);
  console.log(`diff view: ${panel[0].lines} lines, ${panel[0].threads} threads drawn in ${p.toFixed(0)} ms (median of 5); <pre> of the same lines ${r.toFixed(0)} ms; ratio ${(p / r).toFixed(1)}`);
} finally {
  await app.close();
  await backend.stop();
}
