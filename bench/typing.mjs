// Typing into the code editor in the real window, against a plain
// <textarea> in the same page and the same run: keys go in through the X
// server (xdotool) one every --interval ms (40), and for each key the
// benchmark prints key → page (the page's keydown) and key → drawn (the
// first frame painted after the character shows), p50 and p99, with the
// page's frame period beside them, the time from the last key to its
// character drawn, and whether every key arrived in order.
// The window is the default one after sign-in: a workspace open, its
// terminal running a shell, the Tasks pane shown (checked before the first
// key). Targets, taken in turn each round so a change of load hits them
// all: the Editor pane's code editor on a TypeScript file as the program
// sets it up; the same with the component's quick suggestions switched on
// from here (its own default), the figure behind keeping them off or not
// (CODE_EDITOR_QUICK_SUGGESTIONS in ui/editor/useCodeEditor.ts); the pane's
// editor on a plain-text file; the <textarea>. Where the time goes is
// broken down per key: key → keydown → the text changed in the page →
// drawn. Runs in both modes (bench/modes.mjs), in a network namespace of
// its own (it starts the local backend), and prints the load with each
// mode. Figures and goals: bench/README.md. Asserts nothing.
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/typing.mjs [--keys 40] [--interval 40] [--rounds 5] [--mode both]
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { openWorkspace, signInAdvanced } from "../tests/e2e/signin.mjs";
import { dist, forEachMode, loadText, machineText, pct, xKeys } from "./modes.mjs";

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
  return typeof monaco !== "undefined" && typeof monaco.editor.getEditors === "function";`;

// Each target: `prepare` puts the caret where the keys go (after a "@"
// on a line of its own) and answers nothing; `shown` answers the typed
// letters the target's drawn text shows after the "@" (their text).
const shownIn = (selector) =>
  `() => { for (const l of document.querySelectorAll(${JSON.stringify(selector + " .view-line")})) { const m = /^@([a-z]*)/.exec(l.textContent); if (m) return m[1]; } return ""; }`;
const PANE_EDITOR = "monaco.editor.getEditors().find((e) => e.getContainerDomNode().closest('[data-testid=code-editor]'))";
// The caret after the "@"; the quick suggestions as the program sets them,
// or (`on`) as the component's own default: on in code, off in comments and strings.
const preparePane = (suggest) => `const ed = ${PANE_EDITOR};
      window.__typingSuggest ??= ed.getRawOptions().quickSuggestions ?? false;
      ed.updateOptions({ quickSuggestions: ${suggest === "on" ? "{ other: true, comments: false, strings: false }" : "window.__typingSuggest"} });
      const m = ed.getModel(); const line = m.getLinesContent().findIndex((l) => l.startsWith('@')) + 1;
      m.pushEditOperations([], [{ range: new monaco.Range(line, 1, line, m.getLineMaxColumn(line)), text: '@' }], () => null);
      ed.setPosition({ lineNumber: line, column: 2 }); ed.revealLine(line); ed.focus();`;
const PANE_SHOWN = shownIn("[data-testid=code-editor]");
const TARGETS = {
  "code editor, TypeScript file": { file: "typing.ts", prepare: preparePane("program"), shown: PANE_SHOWN },
  "the same, quick suggestions on": { file: "typing.ts", prepare: preparePane("on"), shown: PANE_SHOWN },
  "code editor, plain-text file": { file: "typing.txt", prepare: preparePane("program"), shown: PANE_SHOWN },
  "<textarea>": {
    prepare: `const ta = document.getElementById('__typing_ref'); ta.value = 'const x = 1;\\n@'; ta.focus(); ta.setSelectionRange(ta.value.length, ta.value.length);`,
    shown: `() => { const m = /@([a-z]*)/.exec(document.getElementById('__typing_ref').value); return m ? m[1] : ""; }`,
  },
};

// The default window: a shell running in the workspace's terminal and the
// Tasks pane on show.
const DEFAULT_WINDOW = `const shown = (el) => !!el && el.getClientRects().length > 0;
  return shown(document.querySelector('[data-pane=terminal] [data-session-running=true]')) && shown(document.querySelector('[data-testid=tasks-pane]'));`;

const SOURCE = Array.from({ length: 60 }, (_, i) => `export const value${i}: number = ${i} * 2; // a line of ordinary source text`);
SOURCE.splice(30, 0, "@");
const SOURCE_TEXT = SOURCE.join("\n") + "\n";

async function runMode(mode, backend) {
  const home = makeHome("vantrel-bench-typing-");
  const repo = join(home, "proj");
  mkdirSync(repo, { recursive: true });
  writeFileSync(join(repo, "typing.ts"), SOURCE_TEXT);
  writeFileSync(join(repo, "typing.txt"), SOURCE_TEXT);
  const app = await launch({ home, ...mode.launch });
  const keys = await xKeys(app).catch(async (e) => {
    await app.close();
    throw e;
  });
  const by = {};
  try {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0", 20000);
    const openRow = (name) =>
      app.execute(`[...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]).click(); return null;`, name);
    await openRow("typing.ts");
    await app.waitFor("return !!document.querySelector('[data-testid=code-editor] .view-lines')?.textContent.includes('value0')", 60000);
    if (!(await app.execute(PROBE))) throw new Error("the code editor's API is not on the page");
    await app.waitFor(DEFAULT_WINDOW, 30000).catch(() => {
      throw new Error("not the default window: no shell running in the terminal, or the Tasks pane not shown");
    });
    const names = Object.keys(TARGETS);
    for (const name of names) by[name] = { page: [], changed: [], drawn: [], frames: [], last: [], lost: 0, reordered: 0, rounds: 0 };
    for (let round = 0; round < ROUNDS; round++) {
      for (const name of names) {
        const t = TARGETS[name];
        if (t.file) {
          await openRow(t.file);
          await app.waitFor(`return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === '${t.file}'`, 20000);
        }
        await app.execute(t.prepare, SOURCE_TEXT);
        await sleep(300);
        keys.focus();
        await app.execute(`window.__typing.start(${t.shown}); return null;`);
        const pressed = await keys.type(typed, INTERVAL);
        // Every key drawn, or a deadline well past the last one; then no
        // key of this round still on its way when the next target starts.
        const end = Date.now() + 30000;
        let quietSince = Date.now();
        let seenKeys = -1;
        for (;;) {
          const [n, k] = await app.execute("return [Math.min(window.__typing.drawn.length, window.__typing.keys.length), window.__typing.keys.length]");
          if (n >= KEYS) break;
          if (k !== seenKeys) [seenKeys, quietSince] = [k, Date.now()];
          if (Date.now() > end && Date.now() - quietSince > 2000) break;
          await sleep(100);
        }
        await sleep(100);
        const r = await app.execute("return window.__typing.stop()");
        const text = await app.execute(`return (${t.shown})()`);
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
        if (r.drawn.length === KEYS) s.last.push(r.drawn[KEYS - 1] - pressed[KEYS - 1]);
        for (let i = 1; i < r.frames.length; i++) s.frames.push(r.frames[i] - r.frames[i - 1]);
        if (process.env.BENCH_DEBUG) console.error(mode.key, name, round, text, r.keys.length, r.drawn.length);
      }
    }
  } finally {
    await keys.close();
    await app.close();
  }
  const ref = by["<textarea>"];
  const frame = (s) => `frame period p50 ${f(pct(s.frames, 50))} ms, p99 ${f(pct(s.frames, 99))} ms`;
  console.log(`${KEYS} keys ${INTERVAL} ms apart through the X server, ${ROUNDS} rounds, default window (shell running, Tasks pane shown); ${loadText()}`);
  console.log("key → page (keydown) / key → text in the page / key → drawn, with the page's frame period while typing:");
  for (const [name, s] of Object.entries(by)) {
    const ok = s.lost === 0 && s.reordered === 0 ? "every key, in order" : `${s.lost} keys lost, ${s.reordered} rounds out of order`;
    console.log(`  ${name.padEnd(32)} page ${dist(s.page)}; text ${dist(s.changed)}`);
    console.log(`  ${"".padEnd(32)} drawn ${dist(s.drawn)}; ${frame(s)}`);
    console.log(`  ${"".padEnd(32)} last key → drawn p50 ${f(pct(s.last, 50))} ms, max ${f(Math.max(...s.last))} ms; ${ok}`);
  }
  for (const name of ["code editor, TypeScript file", "the same, quick suggestions on"]) {
    const ed = by[name];
    const r50 = pct(ed.drawn, 50) / pct(ref.drawn, 50);
    const r99 = pct(ed.drawn, 99) / pct(ref.drawn, 99);
    console.log(
      `  ${name}: key → drawn against the <textarea> in the same page: p50 ×${f(r50, 2)}, p99 ×${f(r99, 2)} (must ≤ 2, goal ≤ 1.5; frame period p50 ${f(pct(ed.frames, 50))} ms beside the <textarea>'s ${f(pct(ref.frames, 50))} ms)`,
    );
  }
  return by;
}

console.log(`machine: ${machineText()}`);
const backend = await startLocalBackend();
try {
  await forEachMode((mode) => runMode(mode, backend));
} finally {
  await backend.stop();
}
