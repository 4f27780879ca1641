// The editor in the real window, against references measured in the same run:
//  - a 5 MB source file from its tree row to the first painted frame of its
//    text, beside the bare file-service read of the same file;
//  - typing latency (edit to the next painted frame), median and p99, in a
//    10,000-line TypeScript file beside a 10-line one, and in a 10,000-line
//    Markdown file with the preview on;
//  - git status of 10,000 changed files to the Changes list drawn, beside
//    `git status --porcelain --branch` of the same tree.
// Prints figures and ratios; asserts nothing.
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/editor.mjs
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { cpus } from "node:os";
import { join } from "node:path";
import { launch, makeHome } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { forEachMode, inPage, signInWithCode } from "./modes.mjs";

const TYPED = Number(process.env.BENCH_KEYS ?? 60);
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: at(0.5), p99: at(0.99) };
};
const f1 = (x) => x.toFixed(1);

await forEachMode(async (mode) => {
  const home = makeHome("vantrel-bench-editor-");
  const repo = join(home, "proj");
  mkdirSync(join(repo, "src"), { recursive: true });
  const line = (i) => `export const value${i}: number = ${i} * 2; // a line of ordinary source text\n`;
  let big = "";
  for (let i = 0; big.length < 5 * 1024 * 1024; i++) big += line(i);
  writeFileSync(join(repo, "big.ts"), big);
  writeFileSync(join(repo, "long.ts"), Array.from({ length: 10000 }, (_, i) => line(i)).join(""));
  writeFileSync(join(repo, "short.ts"), Array.from({ length: 10 }, (_, i) => line(i)).join(""));
  writeFileSync(join(repo, "long.md"), Array.from({ length: 10000 }, (_, i) => (i % 20 === 0 ? `## Heading ${i}\n` : `Some *text* on line ${i}.\n`)).join(""));
  const changes = join(repo, "changes");
  mkdirSync(changes);
  const git = (...a) => execFileSync("git", a, { cwd: repo, encoding: "utf8", maxBuffer: 1 << 28 });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "b@example.com");
  git("config", "user.name", "Bench");
  for (let i = 0; i < 10000; i++) writeFileSync(join(changes, `f${i}.txt`), "one\n");
  git("add", "-A");
  git("commit", "-qm", "base");
  for (let i = 0; i < 10000; i++) writeFileSync(join(changes, `f${i}.txt`), "two\n");

  const backend = await startLocalBackend();
  const app = await launch({ ...mode.launch, home });
  try {
    await signInWithCode(app, backend, 30000);
    await app.waitFor("return !!document.querySelector('[data-face]')", 30000);
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click()`);
    await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] }))`, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0", 20000);

    // Warm the code editor with the small file first.
    const openRow = `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]); row.click();`;
    await app.execute(openRow, "short.ts");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('value0')", 60000);

    // 1. 5 MB file: row press to the first painted frame showing its text.
    const open5 = await inPage(app,
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       ${openRow.replace("arguments[0]", "'big.ts'")}
       const tick = () => {
         const lines = document.querySelector('[data-testid=code-editor] .cm-content');
         const tab = document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name');
         if (tab && tab.textContent === 'big.ts' && lines && lines.textContent.includes('value0')) done(performance.now() - t0);
         else requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);`,
    );
    const read5 = await inPage(app,
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.__VANTREL_IPC__.invoke('plugin:fs|read_text_file', { path: arguments[0] }).then(() => done(performance.now() - t0), (e) => done(-1));`,
      join(repo, "big.ts"),
    );

    // 2. Typing: one insert, then the next painted frame.
    const typing = async (name) => {
      await app.execute(openRow, name);
      await app.waitFor(`return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === '${name}'`, 30000);
      await app.waitFor("return true", 300);
      return inPage(
        app,
        `const [n, done] = [arguments[0], arguments[arguments.length - 1]];
         const ta = document.querySelector('[data-testid=code-editor] .cm-content');
         ta.focus();
         const out = [];
         const one = (i) => {
           if (i >= n) return done(out);
           const t0 = performance.now();
           document.execCommand('insertText', false, 'x');
           requestAnimationFrame(() => setTimeout(() => { out.push(performance.now() - t0); one(i + 1); }, 0));
         };
         one(0);`,
        TYPED,
      );
    };
    const tShort = stats(await typing("short.ts"));
    const tLong = stats(await typing("long.ts"));
    await app.execute(openRow, "long.md");
    await app.waitFor("return !!document.querySelector('.vt-ed-preview-toggle')", 20000);
    await app.execute("document.querySelector('.vt-ed-preview-toggle').click()");
    await app.waitFor("return !!document.querySelector('.md-preview h2')", 20000);
    const tMd = stats(await typing("long.md"));

    // 3. Git status of 10,000 changes to the list drawn.
    const t0 = process.hrtime.bigint();
    git("status", "--porcelain", "--branch");
    const cli = Number(process.hrtime.bigint() - t0) / 1e6;
    const viaHost = await inPage(app,
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.__VANTREL_IPC__.invoke('plugin:shell|execute', { program: 'git', args: ['status', '--porcelain', '--branch'], cwd: arguments[0], env: {} })
         .then((o) => done([performance.now() - t0, o.stdout.length]), () => done([-1, 0]));`,
      repo,
    );
    const listed = await inPage(app,
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       [...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click();
       const tick = () => {
         const title = document.querySelector('.vt-chg-title-text')?.textContent ?? '';
         if (title.startsWith('10000 changes') && document.querySelector('.vt-chg-row')) done(performance.now() - t0);
         else requestAnimationFrame(tick);
       };
       requestAnimationFrame(tick);`,
    );

    console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? "?"}`);
    console.log(`5 MB file to first painted frame: ${f1(open5)} ms; bare file-service read: ${f1(read5)} ms; ratio ${f1(open5 / read5)}`);
    console.log(`typing, 10-line TypeScript:      median ${f1(tShort.median)} ms, p99 ${f1(tShort.p99)} ms`);
    console.log(`typing, 10,000-line TypeScript:  median ${f1(tLong.median)} ms, p99 ${f1(tLong.p99)} ms; ratio of medians ${f1(tLong.median / tShort.median)}`);
    console.log(`typing, 10,000-line Markdown with preview: median ${f1(tMd.median)} ms, p99 ${f1(tMd.p99)} ms; ratio of medians ${f1(tMd.median / tShort.median)}`);
    console.log(`git status through the host's shell service: ${f1(viaHost[0])} ms (${viaHost[1]} bytes)`);
    console.log(`git status of 10,000 changes to the list drawn: ${f1(listed)} ms; git status alone: ${f1(cli)} ms; ratio ${f1(listed / cli)}`);
  } finally {
    await app.close();
    await backend.stop();
  }
});
