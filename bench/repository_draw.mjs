// Drawing a 20,000-line diff with 500 inline threads in the real window,
// against a <pre> of the same lines put where the diff goes, in the same
// runs; also the <pre> and the diff's own markup outside the dialog, and
// where the time goes. Prints figures and two screenshots; asserts nothing. Runs the local backend on its fixed port, so give it a
// network of its own:
//   unshare -rn bash -c 'ip link set lo up && xvfb-run -a node bench/repository_draw.mjs'
// An argument sets the number of threads (default 500).
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { cpus, loadavg, totalmem } from "node:os";
import { join } from "node:path";
import { launch, makeHome } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { countArg, forEachMode, signInWithCode } from "./modes.mjs";

const LINES = 20000;
const THREADS = countArg(500);
await forEachMode(async (mode) => {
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
  const app = await launch({ ...mode.launch, home, env: { GH_STANDIN_STATE: stateDir } });
  try {
    console.error("window up; signing in");
    await signInWithCode(app, backend);
    await app.waitFor("return !!document.querySelector('[data-face]')", 20000);
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click()`);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] }))`, repo);
    await new Promise((r) => setTimeout(r, 1500));
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'github.openPrDetail', detail: { prNumber: 1 } } }))`);
    await app.waitFor("return document.querySelectorAll('.vt-gh-file').length === 2", 60000);

    // Drawn means the frame that holds the new lines has been produced: the
    // start of the frame after it, two animation frames after the change. The
    // diff and every reference are timed that way, from the change.
    const painted = `const painted = (t0, done, extra) => requestAnimationFrame(() => {
        const first = performance.now() - t0;
        requestAnimationFrame(() => done({ ms: performance.now() - t0, first, ...extra }));
      });`;
    const pick = `const pick = (p) => [...document.querySelectorAll('.vt-gh-file')].find((b) => b.dataset.path === p).click();`;
    const settle = `const settle = (f) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(f, 50)));`;
    // Style and layout forced at once, to see where the time goes.
    const force = `const force = (el, t0, at) => {
        const commit = performance.now() - t0;
        void getComputedStyle(el.lastElementChild ?? el).color;
        const style = performance.now() - t0 - commit;
        void el.offsetHeight;
        return { commit, style, layout: performance.now() - t0 - commit - style };
      };`;
    // The user's path: a click on the file in the dialog. The commit is seen
    // by an observer, before the page draws.
    const diff = (forced) => `const [done] = [arguments[arguments.length - 1]];
      ${painted} ${pick} ${settle} ${force}
      pick('small.txt');
      settle(() => {
        const pane = document.querySelector('.vt-gh-diffpane');
        let phases = {};
        const t0 = performance.now();
        const seen = new MutationObserver(() => {
          if (document.querySelectorAll('.vt-gh-dl').length < ${LINES}) return;
          seen.disconnect();
          if (${forced}) phases = force(document.querySelector('.vt-gh-diff'), t0);
          painted(t0, done, { ...phases, lines: document.querySelectorAll('.vt-gh-dl').length, threads: document.querySelectorAll('.vt-gh-thread').length, elements: document.querySelectorAll('.vt-gh-diff *').length });
        });
        seen.observe(pane, { childList: true, subtree: true });
        pick('big.txt');
      });`;
    // Content put in place in one step: a <pre> of the same lines, or the
    // diff's own markup; where the diff goes (the small file selected, so the
    // pane is all but empty) or in a fixed box on the page, outside the dialog.
    const place = (where, what, forced) => `const [markup, done] = [arguments[0], arguments[arguments.length - 1]];
      ${painted} ${pick} ${settle} ${force}
      pick('small.txt');
      settle(() => {
        const text = Array.from({ length: ${LINES} }, (_, i) => '+line ' + i + ' of the generated file').join('\\n');
        const t0 = performance.now();
        let el;
        if (${JSON.stringify(what)} === 'pre') { el = document.createElement('pre'); el.textContent = text; }
        else if (${JSON.stringify(what)} === 'spaces') { const box = document.createElement('div'); box.innerHTML = markup.replace(/\u00a0/g, ' '); el = box.firstElementChild; }
        else { const box = document.createElement('div'); box.innerHTML = markup; el = box.firstElementChild; }
        if (${JSON.stringify(where)} === 'page') {
          el.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;overflow:auto;z-index:1000;margin:0';
          document.body.append(el);
        } else {
          el.style.margin = '0';
          document.querySelector('.vt-gh-diffpane').append(el);
        }
        const phases = ${forced} ? force(el, t0) : {};
        painted(t0, (r) => { el.remove(); done(r); }, phases);
      });`;

    console.error("pull request view loaded; drawing");
    // The diff's markup, taken once from the drawn dialog.
    await app.executeAsync(diff(false));
    const markup = await app.execute("return document.querySelector('.vt-gh-diff').outerHTML");
    const SUBJECT = "diff in the dialog (click)";
    const REF = "<pre> in the dialog";
    const variants = {
      [SUBJECT]: diff(false),
      [REF]: place("dialog", "pre", false),
      "<pre> on the page": place("page", "pre", false),
      "diff markup in the dialog": place("dialog", "diff", false),
      "diff markup on the page": place("page", "diff", false),
      // The lines' spaces as plain spaces, as they were drawn before.
      "markup with plain spaces": place("dialog", "spaces", false),
    };
    const phases = {
      [SUBJECT]: diff(true),
      [REF]: place("dialog", "pre", true),
      "diff markup in the dialog": place("dialog", "diff", true),
      "markup with plain spaces": place("dialog", "spaces", true),
    };
    const ROUNDS = Number(process.env.ROUNDS ?? 7);
    const runs = Object.fromEntries(Object.keys(variants).map((k) => [k, []]));
    const split = Object.fromEntries(Object.keys(phases).map((k) => [k, []]));
    let shape = null;
    const loads = [];
    for (let i = 0; i < ROUNDS; i++) {
      loads.push(loadavg()[0]);
      for (const [k, s] of Object.entries(variants)) {
        const r = await app.executeAsync(s, markup);
        if (r.lines) shape = r;
        runs[k].push(r);
      }
      for (const [k, s] of Object.entries(phases)) split[k].push(await app.executeAsync(s, markup));
    }
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const m = (k, f = "ms") => med(runs[k].map((x) => x[f]));
    const range = (k, ref) => {
      const rs = runs[k].map((x, i) => x.ms / runs[ref][i].ms);
      return `${Math.min(...rs).toFixed(2)}–${Math.max(...rs).toFixed(2)}`;
    };
    console.log(`machine: ${cpus()[0]?.model ?? "?"} × ${cpus().length}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB; load average (1 min) ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} over the rounds`);
    console.log(`diff: ${shape.lines} lines, ${shape.threads} threads, ${shape.elements} elements; medians of ${ROUNDS} interleaved rounds`);
    for (const k of Object.keys(variants)) {
      console.log(`  ${k.padEnd(28)} ${m(k).toFixed(0).padStart(6)} ms (first frame ${m(k, "first").toFixed(0)} ms)  ${(m(k) / m(REF)).toFixed(2)}× the ${REF} (rounds ${range(k, REF)})`);
    }
    console.log("with style and layout forced as soon as the content is in the document:");
    for (const k of Object.keys(phases)) {
      const q = (f) => med(split[k].map((x) => x[f] ?? 0)).toFixed(0);
      console.log(`  ${k.padEnd(28)} in the document at ${q("commit")} ms, style ${q("style")} ms, layout ${q("layout")} ms, drawn at ${q("ms")} ms`);
    }
    console.log(`diff view: ${shape.lines} lines, ${shape.threads} threads drawn in ${m(SUBJECT).toFixed(0)} ms; a <pre> of the same lines in the same place ${m(REF).toFixed(0)} ms: ratio ${(m(SUBJECT) / m(REF)).toFixed(2)} (rounds ${range(SUBJECT, REF)}); against the <pre> on the page ${(m(SUBJECT) / m("<pre> on the page")).toFixed(2)}`);
    // The long diff as drawn, in both themes, to look at.
    await app.executeAsync(diff(false));
    for (const theme of ["dark", "light"]) {
      await app.execute("document.documentElement.setAttribute('data-theme', arguments[0])", theme);
      await app.executeAsync("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))");
      console.error(`screenshot: ${await app.screenshot(`diff-long-${theme}`)}`);
    }
  } finally {
    await app.close();
    await backend.stop();
  }
});
