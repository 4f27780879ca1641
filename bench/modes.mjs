// What every benchmark that drives the window shares: the two modes of the
// web view it runs in, the machine's load, and keys typed through the X
// server as a user types them.
//
// Modes: "compositing" is the program as scripts/run.sh starts it (WebKit
// composites; under Xvfb with Mesa's software GL); "harness" is the
// end-to-end harness's default (WEBKIT_DISABLE_COMPOSITING_MODE=1). A
// benchmark runs in both, one after the other, unless `--mode compositing`
// or `--mode harness` picks one. Figures go to bench/README.md with their
// mode and load.
import { spawn, spawnSync } from "node:child_process";
import { cpus, loadavg, release } from "node:os";
import { performance } from "node:perf_hooks";

export const MODES = [
  { key: "compositing", name: "compositing on (as scripts/run.sh starts the program)", launch: { compositing: true } },
  { key: "harness", name: "compositing off (the end-to-end harness's mode)", launch: { compositing: false } },
];

export function chosenModes(argv = process.argv) {
  const i = argv.indexOf("--mode");
  const want = i > 0 ? argv[i + 1] : "both";
  if (want === "both") return MODES;
  const one = MODES.filter((m) => m.key === want);
  if (!one.length) throw new Error(`--mode is compositing, harness or both, not ${want}`);
  return one;
}

// The number a benchmark takes as its plain argument, wherever `--mode`
// and its value stand among the arguments.
export function countArg(fallback, argv = process.argv) {
  const rest = argv.slice(2).filter((a, i, all) => a !== "--mode" && all[i - 1] !== "--mode");
  return Number(rest[0] ?? fallback);
}

export const loadText = () => `load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`;
export const machineText = () => `${cpus().length} × ${cpus()[0]?.model ?? "?"}, Linux ${release()}, ${loadText()}`;

// Runs `body(mode)` for each chosen mode, a heading before each; returns
// the results by mode key. A mode that fails is reported and the next runs.
export async function forEachMode(body, argv = process.argv) {
  const out = {};
  for (const mode of chosenModes(argv)) {
    console.log(`\n== mode: ${mode.name}; ${loadText()}`);
    try {
      out[mode.key] = await body(mode);
    } catch (e) {
      console.log(`  failed in this mode: ${e?.stack ?? e}`);
    }
    console.log(`== end of mode ${mode.key}; ${loadText()}`);
  }
  return out;
}

// Wall-clock milliseconds with sub-millisecond resolution, on the same
// clock as a page's performance.timeOrigin + performance.now().
export const wallNow = () => performance.timeOrigin + performance.now();

export const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const f1 = (x) => (Number.isFinite(x) ? x.toFixed(1) : "n/a");
export const dist = (xs) => `p50 ${f1(pct(xs, 50))} ms, p99 ${f1(pct(xs, 99))} ms (${xs.length})`;

// Keys through the X server into the program's window, as a keyboard sends
// them: one xdotool reading commands from its input, so a key goes out the
// moment it is written (no process start per key). `press` answers the
// wall-clock time the key was handed over.
export async function xKeys(app, title = "^Vantrel Space$") {
  const x = (...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8" });
  let id = "";
  for (let i = 0; i < 100 && !id; i++) {
    id = x("search", "--onlyvisible", "--name", title).stdout.trim().split("\n")[0];
    if (!id) await new Promise((r) => setTimeout(r, 100));
  }
  if (!id) throw new Error("the program's window was not found on the display");
  x("windowfocus", "--sync", id);
  const proc = spawn("xdotool", ["-"], { env: app.env, stdio: ["pipe", "ignore", "pipe"] });
  let err = "";
  proc.stderr.on("data", (d) => (err += d));
  return {
    window: id,
    // Raised too: another window of the run may stand over it.
    focus: () => {
      x("windowraise", id);
      return x("windowfocus", "--sync", id);
    },
    press(key) {
      const at = wallNow();
      // Press and release together: a release held back on a busy machine
      // would let the server repeat the key.
      proc.stdin.write(`key --delay 0 ${key}\n`);
      return at;
    },
    // Types `keys` one every `intervalMs` on a fixed schedule (a late key
    // does not push the rest back) until `stop()` answers true; answers the
    // times they were handed over.
    async type(keys, intervalMs, stop = () => false) {
      const times = [];
      const t0 = wallNow() + 20;
      for (let i = 0; i < keys.length && !stop(); i++) {
        const wait = t0 + i * intervalMs - wallNow();
        if (wait > 0) await new Promise((r) => setTimeout(r, wait));
        times.push(this.press(keys[i]));
      }
      return times;
    },
    async close() {
      proc.stdin.end();
      if (proc.exitCode === null) await new Promise((r) => proc.once("exit", r));
      if (err.trim()) console.error(`xdotool: ${err.trim()}`);
    },
  };
}

// The page's side of keys typed into a terminal cell (tab id as the
// argument): the keydown of each "a" in that cell, and the end of the first
// frame after the cell drew its echo (a message posted from the cell's
// render runs after the frame's paint). Install after anything that sets
// window.__vantrelTerminalMeasure afresh; running it again starts a new count.
export const TERMINAL_ECHO_PROBE = `
  const [tab] = arguments;
  const wall = () => performance.timeOrigin + performance.now();
  const slot = document.querySelector('[data-slot="' + tab + '"]');
  const screen = window.__vantrelTerminalScreen(slot);
  let E = window.__echo;
  if (!E) {
    E = window.__echo = { tab, down: [], drawn: [], base: 0, on: false, count: () => 0 };
    addEventListener("keydown", (e) => {
      if (E.on && e.key === "a" && e.target && e.target.closest && e.target.closest('[data-slot="' + E.tab + '"]')) E.down.push(wall());
    }, true);
    const after = new MessageChannel();
    let posted = false;
    after.port1.onmessage = () => {
      posted = false;
      if (!E.on) return;
      const n = E.count() - E.base, t = wall();
      while (E.drawn.length < n) E.drawn.push(t);
    };
    const hooks = (window.__vantrelTerminalMeasure ||= {});
    const prev = hooks.rendered;
    hooks.rendered = (t) => {
      if (prev) prev(t);
      if (E.on && t === E.tab && !posted) { posted = true; after.port2.postMessage(null); }
    };
  }
  E.tab = tab;
  E.count = () => (screen.lines().join("\\n").match(/a/g) || []).length;
  E.base = E.count(); E.down = []; E.drawn = []; E.on = true;
  slot.querySelector(".xterm-helper-textarea").focus();
  return null;`;

// Types "a" into the cell `tab` one every `intervalMs` through the X
// server until `count` keys went or `stop()` says so; waits for the echoes
// (up to `settleMs` after the last key) and answers key → page and
// key → drawn per key, and how many keys were typed, reached the page and
// were drawn. The start and the collection are apart for a benchmark that
// types while it polls the page for something else.
export async function terminalEcho(app, keys, tab, { count = 100, intervalMs = 50, stop = () => false, settleMs = 5000 } = {}) {
  await startTerminalEcho(app, keys, tab);
  const pressed = await keys.type(Array(count).fill("a"), intervalMs, stop);
  return collectTerminalEcho(app, pressed, settleMs);
}

export async function startTerminalEcho(app, keys, tab) {
  await app.execute(TERMINAL_ECHO_PROBE, tab);
  keys.focus();
}

export async function collectTerminalEcho(app, pressed, settleMs = 5000) {
  const end = Date.now() + settleMs;
  let r;
  for (;;) {
    r = await app.execute("return { down: window.__echo.down, drawn: window.__echo.drawn }");
    if ((r.down.length >= pressed.length && r.drawn.length >= pressed.length) || Date.now() > end) break;
    await new Promise((res) => setTimeout(res, 100));
  }
  await app.execute("window.__echo.on = false; return null;");
  const page = r.down.slice(0, pressed.length).map((t, i) => t - pressed[i]);
  const drawn = r.drawn.slice(0, pressed.length).map((t, i) => t - pressed[i]);
  return { page, drawn, typed: pressed.length, reached: r.down.length, shown: r.drawn.length };
}

// Runs an asynchronous page script (its last argument is the done callback,
// as for executeAsync) that may outlast the driver's script timeout on a
// busy machine: started, then its result polled.
// Signs the seeded user in through the form, as a user types the code.
const FILL = `const [selector, value] = arguments;
  const el = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.form.requestSubmit();`;
export async function signInWithCode(app, backend, formMs = 20000) {
  const email = backend.seedUser.email;
  await app.waitFor("return !!document.getElementById('vantrel-signin-email')", formMs);
  await app.execute(FILL, "#vantrel-signin-email", email);
  await app.waitFor(`return !!document.querySelector('input[aria-label="Sign-in code"]')`, 15000);
  await app.execute(FILL, 'input[aria-label="Sign-in code"]', await backend.codeFor(email));
}

export async function inPage(app, script, ...args) {
  await app.execute(
    `window.__pageResult = undefined; const args = [...arguments, (r) => { window.__pageResult = r === undefined ? null : r; }];
     (function () { ${script} }).apply(null, args); return null;`,
    ...args,
  );
  for (;;) {
    const r = await app.execute("return window.__pageResult === undefined ? { pending: true } : { value: window.__pageResult }");
    if (!r.pending) return r.value;
    await new Promise((res) => setTimeout(res, 250));
  }
}
