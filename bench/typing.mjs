// Typing into the code editor in the real window, against a plain
// <textarea> in the same page, and the same component alone in a minimal
// WebKitGTK page (build/bench/webkit_floor --scheme --dir, serving
// bench/typing_floor built here) against a <textarea> there, all in one run:
// keys go in through the X server (xdotool) one every --interval ms (40),
// and for each key the benchmark prints key → page (the page's keydown) and
// key → drawn (the first frame painted after the character shows), p50 and
// p99, with the page's frame period beside them, the time from the last key
// to its character drawn, and whether every key arrived in order.
// The window is the default one after sign-in: a workspace open, its
// terminal running a shell, the Tasks pane shown (checked before the first
// key). Targets, taken in turn each round (each round starting one further
// on) so a change of load hits them all, each one's keys starting only once
// the web processes of both programs are at rest: the Editor pane's code
// editor on a TypeScript file
// as the program sets it up; the same with completion while typing switched
// on from here, the figure behind keeping it off or not
// (CODE_EDITOR_QUICK_SUGGESTIONS in ui/editor/codeEditor.ts); the pane's
// editor on a plain-text file; the program's <textarea>; the component
// alone; the <textarea> of the minimal page. Where the time goes is broken
// down per key: key → keydown → the text changed in the page → drawn. Runs
// in both modes (bench/modes.mjs), in a network namespace of its own (it
// starts the local backend), and prints the load with each mode. Figures
// and goals: bench/README.md. Asserts nothing. The page's first round (its
// first keys) and each round's first key are printed apart as well.
//   bench/quiet.sh bench/typing.mjs [--keys 40] [--interval 40] [--rounds 5] [--mode both]
// BENCH_ONLY=a,b keeps the targets whose names hold one of those words;
// BENCH_VARIANTS='{"label":"css"}' adds the TypeScript target once more per
// label with that CSS on the program's page, to weigh a change in one run;
// BENCH_DEBUG=1 prints each target's keys, key → drawn each, per round.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const realBin = process.env.VANTREL_BIN ? resolve(process.env.VANTREL_BIN) : join(here, "../build/vantrel-desktop");
const floorBin = join(dirname(realBin), "bench/webkit_floor");
// The harness starts whatever VANTREL_BIN names: the stamper, which becomes
// the program or the floor (BENCH_EXEC), so both run under the driver alike.
process.env.VANTREL_BIN = join(here, "exec-stamp.sh");
const { launch, makeHome } = await import("../tests/e2e/harness.mjs");
const { startLocalBackend } = await import("../tests/e2e/backend.mjs");
const { openWorkspace, signInAdvanced } = await import("../tests/e2e/signin.mjs");
const { dist, forEachMode, loadText, machineText, pct, xKeys } = await import("./modes.mjs");

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const KEYS = arg("keys", 40);
const INTERVAL = arg("interval", 40);
const ROUNDS = arg("rounds", 5);
const LETTERS = "abcdefghijklmnopqrstuvwxyz";
const typed = Array.from({ length: KEYS }, (_, i) => LETTERS[i % LETTERS.length]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : "n/a");

// The page's side: keydown and input times, the time the target's text
// first shows each key, and the end of every frame (a message posted from
// an animation frame runs after that frame's rendering and paint).
const PROBE = `
  const wall = () => performance.timeOrigin + performance.now();
  const P = window.__typing = { on: false, keys: [], changed: [], drawn: [], frames: [], shown: () => "" };
  addEventListener("keydown", (e) => { if (P.on && e.key.length === 1) P.keys.push([e.key, wall()]); }, true);
  const after = new MessageChannel();
  after.port1.onmessage = () => {
    const n = P.shown().length, t = wall();
    while (P.drawn.length < n && P.drawn.length < P.changed.length) P.drawn.push(t);
    if (P.on) P.frames.push(t);
    if (P.on) requestAnimationFrame(frame);
  };
  const frame = () => after.port2.postMessage(null);
  // The text changed: noted as soon as the page's DOM (or a field's value) holds it.
  P.noteChange = () => { const n = P.shown().length, t = wall(); while (P.changed.length < n) P.changed.push(t); };
  new MutationObserver(() => P.on && P.noteChange()).observe(document.body, { subtree: true, childList: true, characterData: true });
  addEventListener("input", () => P.on && P.noteChange(), true);
  P.start = (shown) => { P.shown = shown; P.keys = []; P.changed = []; P.drawn = []; P.frames = []; P.on = true; requestAnimationFrame(frame); };
  P.stop = () => { P.on = false; return { keys: P.keys, changed: P.changed, drawn: P.drawn, frames: P.frames }; };
  // The textarea reference, in a corner of the same page.
  const ta = document.createElement("textarea");
  ta.id = "__typing_ref";
  ta.spellcheck = false;
  ta.style.cssText = "position:fixed;right:8px;bottom:8px;width:320px;height:90px;z-index:99999;font:13px monospace";
  document.body.append(ta);
  return typeof window.__VANTREL_EDITOR__?.setLine === "function";`;

// Each target: `prepare` puts the caret where the keys go (after a "@"
// on a line of its own) and answers nothing; `shown` answers the typed
// letters the target's drawn text shows after the "@" (their text).
const shownIn = (selector) =>
  `() => { for (const l of document.querySelectorAll(${JSON.stringify(selector + " .cm-line")})) { const m = /^@([a-z]*)/.exec(l.textContent); if (m) return m[1]; } return ""; }`;
// The caret after the "@"; completion while typing as the program sets it,
// or (`on`) switched on.
const prepareEditor = (suggest) => `const E = window.__VANTREL_EDITOR__;
      E.quickSuggestions(${suggest === "on" ? "true" : "null"});
      const line = E.text().split('\\n').findIndex((l) => l.startsWith('@')) + 1;
      E.setLine(line, '@'); E.setPosition(line, 2);
      document.querySelector('[data-testid=code-editor] .cm-content').focus();`;
const EDITOR_SHOWN = shownIn("[data-testid=code-editor]");
const TEXTAREA = {
  prepare: `const ta = document.getElementById('__typing_ref'); ta.value = 'const x = 1;\\n@'; ta.focus(); ta.setSelectionRange(ta.value.length, ta.value.length);`,
  shown: `() => { const m = /@([a-z]*)/.exec(document.getElementById('__typing_ref').value); return m ? m[1] : ""; }`,
};
// `app`: "program" or "floor", the page the keys go to.
const TARGETS = {
  "code editor, TypeScript file": { app: "program", file: "typing.ts", prepare: prepareEditor("program"), shown: EDITOR_SHOWN },
  "the same, quick suggestions on": { app: "program", file: "typing.ts", prepare: prepareEditor("on"), shown: EDITOR_SHOWN },
  "code editor, plain-text file": { app: "program", file: "typing.txt", prepare: prepareEditor("program"), shown: EDITOR_SHOWN },
  "<textarea>": { app: "program", ...TEXTAREA },
  "the component alone, minimal page": { app: "floor", prepare: prepareEditor("program"), shown: EDITOR_SHOWN },
  "<textarea>, minimal page": { app: "floor", ...TEXTAREA },
};

// Variants to weigh against each other in one run (BENCH_VARIANTS: a JSON
// object of label → CSS put on the program's page while that target types):
// the pane's editor on the TypeScript file once more per variant.
const withStyle = (css) => `let st = document.getElementById('__typing_variant');
  if (!st) { st = document.createElement('style'); st.id = '__typing_variant'; document.head.append(st); }
  st.textContent = ${JSON.stringify(css)};`;
const VARIANTS = JSON.parse(process.env.BENCH_VARIANTS ?? "{}");
if (Object.keys(VARIANTS).length) {
  TARGETS["code editor, TypeScript file"].prepare = withStyle("") + TARGETS["code editor, TypeScript file"].prepare;
  for (const [label, css] of Object.entries(VARIANTS))
    TARGETS[`TypeScript file, ${label}`] = { app: "program", file: "typing.ts", prepare: withStyle(css) + prepareEditor("program"), shown: EDITOR_SHOWN, after: withStyle("") };
}

// The processes a driver started (the program or the floor, its web and
// network processes) and their processor ticks.
function descendants(root) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      parent.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // ended meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const [p, v] of parent) if (v.ppid === pid) out.push(v.ticks, walk(p));
    return 0;
  };
  walk(root);
  return out.reduce((a, b) => a + b, 0);
}

// At rest: two half-second windows in a row in which the programs of the
// run took no more processor time than they do at rest (`level`: ticks of
// 10 ms a window, the median of windows measured once the window is set up;
// a focused editor's blinking caret costs a frame every 0.6 s, 25–80 ms
// each in software GL, so rest is not zero).
const ticksOf = (apps) => apps.reduce((sum, a) => sum + descendants(a.driverPid), 0);
async function restLevel(apps) {
  const windows = [];
  let before = ticksOf(apps);
  for (let i = 0; i < 12; i++) {
    await sleep(500);
    const now = ticksOf(apps);
    windows.push(now - before);
    before = now;
  }
  return pct(windows, 50);
}
async function atRest(apps, level, limitMs = 20000) {
  const end = Date.now() + limitMs;
  const bound = Math.ceil(level * 1.5) + 2;
  let calm = 0;
  let before = ticksOf(apps);
  while (Date.now() < end) {
    await sleep(500);
    const now = ticksOf(apps);
    calm = now - before <= bound ? calm + 1 : 0;
    before = now;
    if (calm >= 2) return true;
  }
  return false;
}

// The default window: a shell running in the workspace's terminal and the
// Tasks pane on show.
const DEFAULT_WINDOW = `const shown = (el) => !!el && el.getClientRects().length > 0;
  return shown(document.querySelector('[data-pane=terminal] [data-session-running=true]')) && shown(document.querySelector('[data-testid=tasks-pane]'));`;

const SOURCE = Array.from({ length: 60 }, (_, i) => `export const value${i}: number = ${i} * 2; // a line of ordinary source text`);
SOURCE.splice(30, 0, "@");
const SOURCE_TEXT = SOURCE.join("\n") + "\n";

// The minimal page: the component as the pane sets it up, bundled here.
async function buildFloorPage() {
  const { build } = await import("vite");
  const outDir = mkdtempSync(join(tmpdir(), "vantrel-bench-floor-page-"));
  await build({ root: join(here, "typing_floor"), base: "./", logLevel: "error", configFile: false, build: { outDir, emptyOutDir: true, target: "es2022", modulePreload: false, chunkSizeWarningLimit: 8192 } });
  return outDir;
}

async function runMode(mode, backend, floorPage) {
  const home = makeHome("vantrel-bench-typing-");
  const repo = join(home, "proj");
  mkdirSync(repo, { recursive: true });
  writeFileSync(join(repo, "typing.ts"), SOURCE_TEXT);
  writeFileSync(join(repo, "typing.txt"), SOURCE_TEXT);
  const stamp = join(home, "exec-stamp");
  const apps = {};
  const keysOf = {};
  const by = {};
  try {
    const app = (apps.program = await launch({ home, ...mode.launch, env: { BENCH_STAMP: stamp, BENCH_EXEC: realBin } }));
    apps.floor = await launch({
      home: makeHome("vantrel-bench-typing-floor-"),
      ...mode.launch,
      args: ["--scheme", "--dir", floorPage],
      env: { BENCH_STAMP: `${stamp}-floor`, BENCH_EXEC: floorBin },
      ready: "return typeof window.__FLOOR_EDITOR__?.open === 'function'",
    });
    keysOf.program = await xKeys(apps.program);
    keysOf.floor = await xKeys(apps.floor, "^webkit floor$");
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0", 20000);
    const openRow = (name) =>
      app.execute(`[...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]).click(); return null;`, name);
    await openRow("typing.ts");
    await app.waitFor("return !!document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('value0')", 60000);
    if (!(await app.execute(PROBE))) throw new Error("the code editor's test hook is not on the page");
    await app.waitFor(DEFAULT_WINDOW, 30000).catch(() => {
      throw new Error("not the default window: no shell running in the terminal, or the Tasks pane not shown");
    });
    await apps.floor.execute("return window.__FLOOR_EDITOR__.open(arguments[0])", SOURCE_TEXT);
    if (!(await apps.floor.execute(PROBE))) throw new Error("the component's test hook is not on the minimal page");
    await sleep(5000); // the sign-in's and the file's own work settles
    const level = await restLevel(Object.values(apps));
    console.log(`at rest, the two programs take ${level * 10} ms of processor time a half second (median of 12 windows)`);
    const names = Object.keys(TARGETS).filter((n) => !process.env.BENCH_ONLY || process.env.BENCH_ONLY.split(",").some((k) => n.includes(k)));
    for (const name of names) by[name] = { page: [], changed: [], drawn: [], frames: [], last: [], firstRound: [], firstKeys: [], lost: 0, reordered: 0, rounds: 0, restless: 0 };
    for (let round = 0; round < ROUNDS; round++) {
      // Each round starts one target further on, so no target always comes
      // first after the keys were in the other window.
      const order = names.map((_, i) => names[(i + round) % names.length]);
      for (const name of order) {
        const t = TARGETS[name];
        const page = apps[t.app];
        const keys = keysOf[t.app];
        if (t.file) {
          await openRow(t.file);
          await app.waitFor(`return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === '${t.file}'`, 20000);
        }
        keys.focus();
        await page.execute(t.prepare, SOURCE_TEXT);
        if (!(await atRest(Object.values(apps), level))) by[name].restless++;
        await page.execute(`window.__typing.start(${t.shown}); return null;`);
        const pressed = await keys.type(typed, INTERVAL);
        // Every key drawn, or a deadline well past the last one; then no
        // key of this round still on its way when the next target starts.
        const end = Date.now() + 30000;
        let quietSince = Date.now();
        let seenKeys = -1;
        for (;;) {
          const [n, k] = await page.execute("return [Math.min(window.__typing.drawn.length, window.__typing.keys.length), window.__typing.keys.length]");
          if (n >= KEYS) break;
          if (k !== seenKeys) [seenKeys, quietSince] = [k, Date.now()];
          if (Date.now() > end && Date.now() - quietSince > 2000) break;
          await sleep(100);
        }
        await sleep(100);
        const r = await page.execute("return window.__typing.stop()");
        if (t.after) await page.execute(t.after);
        const text = await page.execute(`return (${t.shown})()`);
        const s = by[name];
        s.rounds++;
        if (text !== typed.join("")) {
          if (text.length < KEYS) s.lost += KEYS - text.length;
          else s.reordered++;
        }
        const seen = Math.min(r.keys.length, pressed.length);
        for (let i = 0; i < seen; i++) s.page.push(r.keys[i][1] - pressed[i]);
        for (let i = 0; i < r.changed.length && i < pressed.length; i++) s.changed.push(r.changed[i] - pressed[i]);
        for (let i = 0; i < r.drawn.length && i < pressed.length; i++) s.drawn.push(r.drawn[i] - pressed[i]);
        if (r.drawn.length > 0) s.firstKeys.push(r.drawn[0] - pressed[0]);
        if (round === 0) for (let i = 0; i < r.drawn.length && i < pressed.length; i++) s.firstRound.push(r.drawn[i] - pressed[i]);
        if (r.drawn.length === KEYS) s.last.push(r.drawn[KEYS - 1] - pressed[KEYS - 1]);
        for (let i = 1; i < r.frames.length; i++) s.frames.push(r.frames[i] - r.frames[i - 1]);
        if (process.env.BENCH_DEBUG) console.error(mode.key, name, round, text.length, r.keys.length, r.drawn.length, r.drawn.slice(0, pressed.length).map((d, i) => Math.round(d - pressed[i])).join(" "));
      }
    }
  } finally {
    for (const k of Object.values(keysOf)) await k.close();
    for (const a of Object.values(apps)) await a.close();
  }
  const frame = (s) => `frame period p50 ${f(pct(s.frames, 50))} ms, p99 ${f(pct(s.frames, 99))} ms`;
  console.log(`${KEYS} keys ${INTERVAL} ms apart through the X server, ${ROUNDS} rounds, default window (shell running, Tasks pane shown), every web process at rest before each target; ${loadText()}`);
  console.log("key → page (keydown) / key → text in the page / key → drawn, with the page's frame period while typing:");
  for (const [name, s] of Object.entries(by)) {
    const ok = s.lost === 0 && s.reordered === 0 ? "every key, in order" : `${s.lost} keys lost, ${s.reordered} rounds out of order`;
    console.log(`  ${name.padEnd(32)} page ${dist(s.page)}; text ${dist(s.changed)}`);
    console.log(`  ${"".padEnd(32)} drawn ${dist(s.drawn)}; ${frame(s)}`);
    console.log(`  ${"".padEnd(32)} last key → drawn p50 ${f(pct(s.last, 50))} ms, max ${f(Math.max(...s.last))} ms; ${ok}`);
    console.log(`  ${"".padEnd(32)} first round (the page's first keys) drawn p50 ${f(pct(s.firstRound, 50))} ms, max ${f(Math.max(...s.firstRound))} ms; each round's first key p50 ${f(pct(s.firstKeys, 50))} ms, max ${f(Math.max(...s.firstKeys))} ms`);
  }
  const ratio = (a, b, what) => {
    const r50 = pct(by[a].drawn, 50) / pct(by[b].drawn, 50);
    const r99 = pct(by[a].drawn, 99) / pct(by[b].drawn, 99);
    console.log(`  ${a} against ${b}: key → drawn p50 ×${f(r50, 2)}, p99 ×${f(r99, 2)} (${what})`);
  };
  if (process.env.BENCH_ONLY) return by;
  for (const name of ["code editor, TypeScript file", "the same, quick suggestions on"]) ratio(name, "<textarea>", "must ≤ 2, goal ≤ 1.5");
  ratio("code editor, TypeScript file", "the component alone, minimal page", "goal ≤ 1.2");
  ratio("the component alone, minimal page", "<textarea>, minimal page", "the component's own cost");
  const restless = Object.entries(by).filter(([, s]) => s.restless > 0).map(([n, s]) => `${n} ${s.restless}×`);
  if (restless.length) console.log(`  started without the web processes at rest (20 s waited): ${restless.join(", ")}`);
  return by;
}

console.log(`machine: ${machineText()}`);
const floorPage = await buildFloorPage();
const backend = await startLocalBackend();
try {
  await forEachMode((mode) => runMode(mode, backend, floorPage));
} finally {
  await backend.stop();
}
