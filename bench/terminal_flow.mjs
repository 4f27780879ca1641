// A quiet terminal beside a flooding one, in the real window, in both of the
// web view's modes (bench/modes.mjs). Prints, for the same run: keystroke
// echo in the quiet terminal, keys typed through the X server 20 a second
// (key → page and key → drawn, and inside the page from the emulator's
// data to the echo reaching the cell and drawn in its rows), idle and while
// the other terminal `cat`s a file; page timer lateness during the flood; the flooding
// terminal's rendered rate against xterm.js fed the same bytes directly in
// the same page (DOM renderer, and the WebGL renderer when
// @xterm/addon-webgl is installed and the web view offers WebGL2); and, when
// `chromium` is installed, the same xterm.js reference in Chromium; the
// page's main-thread tasks during the floods by kind (the emulator's parse
// slices, animation frames and what follows them, the host's hand-over) and
// which of them made the timer late; Return → prompt back for a flood of
// short lines (yes) and one of long lines (cat) against xterm.js alone fed
// the same bytes and the bare pty, with the first rows drawn; and, as floors, the timer beside
// xterm.js alone and the cost of one frame on the idle page. Asserts nothing.
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/terminal_flow.mjs [--size-mb 30] [--keys 100] [--rounds 3] [--renderer webgl] [--flood page]
// A flooding terminal is parsed and drawn in a worker; `--flood page` keeps
// it on the page's emulator instead, to weigh the two paths.
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, release, tmpdir } from "node:os";
import { join } from "node:path";
import { launch, repoRoot } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { signInAdvanced } from "../tests/e2e/signin.mjs";
import { collectTerminalEcho, forEachMode, inPage, startTerminalEcho, terminalEcho, xKeys } from "./modes.mjs";

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const sizeMb = arg("size-mb", 30);
const wantKeys = arg("keys", 100);
const rounds = arg("rounds", 3);
const rendererArg = process.argv.includes("--renderer") ? process.argv[process.argv.indexOf("--renderer") + 1] : null;
const floodArg = process.argv.includes("--flood") ? process.argv[process.argv.indexOf("--flood") + 1] : null;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const median = (xs) => pct(xs, 50);
const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : "n/a");
const dist = (xs) => `p50 ${f(pct(xs, 50))} ms, p99 ${f(pct(xs, 99))} ms (${xs.length})`;

// The flood: ASCII lines, the same bytes for every reader.
const LINE = "0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ the quick brown fox jumps\n";
const dir = mkdtempSync(join(tmpdir(), "vantrel-flow-"));
const file = join(dir, "flood.txt");
{
  const block = LINE.repeat(Math.ceil((1 << 20) / LINE.length)).slice(0, 1 << 20);
  writeFileSync(file, block.repeat(sizeMb));
}
const bareReader = join(repoRoot, "build/bench/pty_bare_reader");

// Page scripts (WebDriver function bodies).
const MEASURE = `
  const [quiet] = arguments;
  const m = window.__flow = { pending: null, arrive: [], paint: [], late: null, onFlood: null };
  const screen = window.__vantrelTerminalScreen(document.querySelector('[data-slot="' + quiet + '"]'));
  const count = () => (screen.lines().join("\\n").match(/a/g) || []).length;
  window.__vantrelTerminalMeasure = {
    input(tab, data) { if (tab === quiet && data === "a") m.pending = { at: performance.now(), want: count() + 1, arrived: null }; },
    output(tab, chunk) {
      // The script part of the host's hand-over: from its first event to the end of its task.
      const S = window.__flowTasks;
      if (S && S.on && !S.handing) { S.handing = performance.now(); queueMicrotask(() => { S.tasks.push(["hand-over of events (script part)", S.handing, performance.now()]); S.handing = 0; }); }
      if (tab === quiet && m.pending && m.pending.arrived === null && chunk.includes("a")) m.pending.arrived = performance.now(); },
    rendered(tab) {
      if (window.__flowTasks) window.__flowTasks.drew = tab === quiet ? "quiet" : "flood";
      if (tab !== quiet) { m.onFlood?.(tab); return; }
      const p = m.pending;
      if (!p || count() < p.want) return;
      const now = performance.now();
      m.pending = null;
      if (p.arrived !== null) m.arrive.push(p.arrived - p.at);
      m.paint.push(now - p.at);
    },
  };
  // Long tasks and what they were: timers (the emulator's parse slices),
  // animation frames (split by which terminal drew in them) and the time
  // from a frame's callbacks to the next task (style, layout, paint). The
  // rest of a late tick is work this page cannot wrap (the host's hand-over
  // of events, the feed's own turns, garbage collection).
  if (!window.__flowTasks) {
    const S = window.__flowTasks = { on: false, tasks: [], drew: null, frameOpen: false };
    const note = (kind, start, end) => { if (S.on) S.tasks.push([kind, start, end]); };
    const st = window.setTimeout.bind(window);
    window.setTimeout = (fn, ms, ...rest) => typeof fn !== "function" ? st(fn, ms, ...rest) : st(() => {
      const t0 = performance.now();
      try { fn(...rest); } finally { note("timer (emulator parse)", t0, performance.now()); }
    }, ms);
    const raf = window.requestAnimationFrame.bind(window);
    const after = new MessageChannel();
    let frameEnd = 0, frameKind = "";
    // From a frame's last callback to the next task, less the wrapped tasks
    // that ran in between: mostly the paint.
    after.port1.onmessage = () => {
      S.frameOpen = false;
      if (!S.on) return;
      const now = performance.now();
      let inside = 0;
      for (let i = S.tasks.length - 1; i >= 0 && S.tasks[i][1] >= frameEnd; i--) inside += S.tasks[i][2] - S.tasks[i][1];
      S.tasks.push([frameKind + ": paint and unwrapped work after it", frameEnd, frameEnd + Math.max(0, now - frameEnd - inside)]);
    };
    window.requestAnimationFrame = (fn) => raf((ts) => {
      const t0 = performance.now();
      S.drew = null;
      try { fn(ts); } finally {
        const t1 = performance.now();
        frameKind = S.drew === "flood" ? "frame, flooding terminal drawn" : S.drew === "quiet" ? "frame, quiet terminal drawn" : "frame, other";
        note(frameKind + ": callback", t0, t1);
        if (S.on) {
          // Style and layout now, timed, instead of in the rendering step.
          void document.body.offsetHeight;
          frameEnd = performance.now();
          note(frameKind + ": style and layout", t1, frameEnd);
          if (!S.frameOpen) { S.frameOpen = true; after.port2.postMessage(null); }
        }
      }
    });
  }
  return screen.renderer();`;

const FLOOD = `
  const [tabId, command] = arguments;
  const screen = window.__vantrelTerminalScreen(document.querySelector('[data-slot="' + tabId + '"]'));
  const m = window.__flow;
  const late = [];
  const lateTicks = [];
  let expected = performance.now() + 10;
  let samples = 0, starved = 0;
  const S = window.__flowTasks;
  S.tasks = []; S.on = true;
  // Which elements change while the flood runs: each change costs a paint.
  const changed = {};
  const label = (n) => { const e = n.nodeType === 1 ? n : n.parentElement; if (!e) return "?"; const c = typeof e.className === "string" ? e.className.split(" ").slice(0, 2).join(".") : ""; return e.tagName.toLowerCase() + (c ? "." + c : "") + (e.closest("[data-slot]") ? (e.closest("[data-slot]").dataset.slot === tabId ? " (flooding)" : " (quiet)") : ""); };
  const watcher = new MutationObserver((list) => { for (const r of list) { const k = r.type + " " + (r.attributeName || "") + " " + label(r.target); changed[k] = (changed[k] || 0) + 1; } });
  watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const paths = {};
  const timer = setInterval(() => {
    paths[screen.flood ? screen.flood() : "page"] = true;
    const now = performance.now(); late.push(Math.max(0, now - expected));
    if (now - expected >= 16) lateTicks.push([expected, now]);
    expected = now + 10;
    samples++; if (screen.waiting() === 0) starved++;
  }, 10);
  m.flood = null;
  let frames = 0;
  const t0 = performance.now();
  m.onFlood = (tab) => {
    if (tab !== tabId) return;
    frames++;
    if (!screen.lines().some((l) => l.includes("DONE-42"))) return;
    m.onFlood = null; clearInterval(timer); S.on = false; watcher.disconnect();
    // Each late tick is charged to the longest wrapped task inside its window.
    const blame = {};
    for (const [a, b] of lateTicks) {
      let best = null, len = 0;
      for (const [kind, s, e] of S.tasks) {
        const o = Math.min(b, e) - Math.max(a, s);
        if (o > len) { len = o; best = kind; }
      }
      const k = best && len >= 4 ? best : "no wrapped task over 4 ms (hand-over, feed turn, GC)";
      blame[k] = (blame[k] || 0) + 1;
    }
    const kinds = {};
    for (const [kind, s, e] of S.tasks) (kinds[kind] ||= []).push(e - s);
    S.tasks = [];
    m.flood = { seconds: (performance.now() - t0) / 1000, late, frames, starved: starved / samples, kinds, blame, lateTicks: lateTicks.length, changed, paths: Object.keys(paths) };
  };
  window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id: "bench", tabId, action: "write", text: command + "; echo DONE-$((6*7))\\r" } }));
  return null;`;

// The floor of one drawn frame: for two seconds of an otherwise idle page,
// every frame changes one small element (or nothing); the sampler times
// what follows each frame as in the floods.
const FRAME_FLOOR = `
  const [change, done] = arguments;
  const S = window.__flowTasks;
  const dot = document.createElement("div");
  dot.style.cssText = "position:fixed;left:0;bottom:0;width:4px;height:4px;z-index:99999;background:#123";
  document.body.append(dot);
  S.tasks = []; S.on = true;
  const late = [];
  let expected = performance.now() + 10;
  const timer = setInterval(() => { const now = performance.now(); late.push(Math.max(0, now - expected)); expected = now + 10; }, 10);
  let n = 0;
  const t0 = performance.now();
  const step = () => {
    if (change) dot.style.background = n++ % 2 ? "#123" : "#321";
    if (performance.now() - t0 < 2000) requestAnimationFrame(step);
    else {
      S.on = false; clearInterval(timer); dot.remove();
      const paints = S.tasks.filter((t) => t[0].endsWith("after it")).map((t) => t[2] - t[1]);
      S.tasks = [];
      done({ paints, late });
    }
  };
  requestAnimationFrame(step);`;

// xterm.js alone, over the flooding cell, fed the same text as fast as it
// takes it (a write callback bounds what waits in it).
// Return → prompt back in one terminal: the command goes as typed, and the
// time runs until its last line, "flood-end", shows on the screen; first
// rows: from the first bulk chunk reaching the cell to its first frame.
const PROMPT = `
  const [tabId, command, done] = arguments;
  const screen = window.__vantrelTerminalScreen(document.querySelector('[data-slot="' + tabId + '"]'));
  const hooks = window.__vantrelTerminalMeasure || (window.__vantrelTerminalMeasure = {});
  const was = { output: hooks.output, rendered: hooks.rendered };
  let firstOut = null, firstDrawn = null;
  hooks.output = (id, chunk) => { if (was.output) was.output(id, chunk); if (id === tabId && firstOut === null && chunk.length >= 4096) firstOut = performance.now(); };
  hooks.rendered = (id) => { if (was.rendered) was.rendered(id); if (id === tabId && firstOut !== null && firstDrawn === null) firstDrawn = performance.now(); };
  const t0 = performance.now();
  window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id: "prompt", tabId, action: "write", text: command + "\\r" } }));
  const poll = setInterval(() => {
    if (performance.now() - t0 > 300000) {
      clearInterval(poll);
      hooks.output = was.output; hooks.rendered = was.rendered;
      done({ error: "no prompt after 300 s: " + screen.lines().join(" | ") });
      return;
    }
    if (!screen.lines().some((l) => l.trim() === "flood-end")) return;
    clearInterval(poll);
    const t = performance.now();
    hooks.output = was.output; hooks.rendered = was.rendered;
    done({ seconds: (t - t0) / 1000, firstRows: firstDrawn === null ? NaN : firstDrawn - firstOut });
  }, 5);`;

const REFERENCE = `
  const [over, megabytes, line, renderer, done] = arguments;
  (async () => {
    const cell = document.querySelector('[data-slot="' + over + '"] .xterm').parentElement;
    const box = cell.getBoundingClientRect();
    const font = window.__vantrelTerminalScreen ? window.__vantrelTerminalScreen(cell).font() : { family: "monospace", size: 13 };
    const host = document.createElement("div");
    host.style.cssText = "position:fixed;z-index:99999;left:" + box.left + "px;top:" + box.top + "px;width:" + box.width + "px;height:" + box.height + "px;background:#000";
    document.body.append(host);
    const term = new Terminal({ fontFamily: font.family, fontSize: font.size, lineHeight: 1.2, scrollback: 5000 });
    const fit = new FitAddon.FitAddon();
    term.loadAddon(fit);
    term.open(host);
    fit.fit();
    let used = "dom";
    if (renderer === "webgl") {
      try { term.loadAddon(new WebglAddon.WebglAddon()); used = "webgl"; } catch (e) { used = "dom (webgl failed: " + e + ")"; }
    }
    await new Promise((r) => setTimeout(r, 300));
    const block = line.replace(/\\n/g, "\\r\\n").repeat(Math.ceil((1 << 20) / line.length)).slice(0, (1 << 20) + Math.ceil((1 << 20) / line.length));
    const chunk = 64 * 1024;
    const text = block.slice(0, Math.floor(block.length / chunk) * chunk);
    const total = megabytes * (1 << 20) * (1 + 1 / line.length);
    let sent = 0, waiting = 0, frames = 0;
    const counting = term.onRender(() => frames++);
    const late = [];
    let expected = performance.now() + 10;
    const timer = setInterval(() => { const now = performance.now(); late.push(Math.max(0, now - expected)); expected = now + 10; }, 10);
    const t0 = performance.now();
    await new Promise((resolve) => {
      const pump = () => {
        while (waiting < (1 << 20) && sent < total) {
          const piece = text.slice(sent % text.length, (sent % text.length) + chunk);
          sent += piece.length; waiting += piece.length;
          term.write(piece, () => { waiting -= piece.length; pump(); });
        }
        if (sent >= total && waiting === 0) resolve();
      };
      pump();
    });
    term.write("DONE-42\\r\\n");
    await new Promise((r) => { const d = term.onRender(() => { d.dispose(); r(); }); });
    const seconds = (performance.now() - t0) / 1000;
    clearInterval(timer);
    counting.dispose(); term.dispose(); host.remove();
    done({ rate: sent / seconds, used, fps: frames / seconds, late });
  })().catch((e) => done({ error: String(e && e.stack || e) }));`;

async function backendUp() {
  for (let i = 0; ; i++) {
    try {
      return await startLocalBackend();
    } catch (e) {
      if (i > 60 || !/EADDRINUSE/.test(String(e.message))) throw e;
      await sleep(2000);
    }
  }
}

function bareRate() {
  if (!existsSync(bareReader)) return NaN;
  const [bytes, seconds] = execFileSync(bareReader, ["/bin/sh", "-c", `cat '${file}'`], { encoding: "utf8" }).trim().split(" ").map(Number);
  return bytes / seconds;
}

// The same reference in Chromium, when it is installed: a page of its own,
// the result read from its console.
async function chromiumRate() {
  let chromium = null;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      chromium = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim() || null;
    } catch {
      // not there
    }
    if (chromium) break;
  }
  if (!chromium) return null;
  const page = join(dir, "reference.html");
  const lib = (p) => `file://${join(repoRoot, "node_modules", p)}`;
  writeFileSync(
    page,
    `<!doctype html><link rel="stylesheet" href="${lib("@xterm/xterm/css/xterm.css")}">
<body style="margin:0;background:#000"><div class="xterm-rows" style="font-family:monospace;font-size:13px"></div>
<div data-slot="ref"><div style="position:fixed;left:0;top:0;width:800px;height:900px"><div class="xterm"></div></div><div class="xterm-rows" style="font-family:monospace;font-size:13px"></div></div>
<script src="${lib("@xterm/xterm/lib/xterm.js")}"></script><script src="${lib("@xterm/addon-fit/lib/addon-fit.js")}"></script>
<script>const done = (r) => console.log("REFERENCE " + JSON.stringify(r));
(function () { ${REFERENCE.replace("const [over, megabytes, line, renderer, done] = arguments;", `const over = "ref", megabytes = ${sizeMb}, line = ${JSON.stringify(LINE)}, renderer = "dom";`)} })();</script>`,
  );
  const child = spawn(chromium, ["--no-sandbox", "--no-first-run", "--enable-logging=stderr", "--v=0", "--window-size=1600,1000", `--user-data-dir=${join(dir, "chromium")}`, `file://${page}`], { stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  const result = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve({ error: "no result in 300 s" }), 300000);
    child.stderr.on("data", (d) => {
      err += d;
      const hit = /REFERENCE (\{.*?\})"/.exec(err) || /REFERENCE (\{[^\n]*\})/.exec(err);
      if (hit) {
        clearTimeout(timer);
        try {
          resolve(JSON.parse(hit[1]));
        } catch (e) {
          resolve({ error: String(e) });
        }
      }
    });
    child.on("exit", () => resolve({ error: "chromium ended: " + err.slice(-300) }));
  });
  // Its profile folder goes only once it has ended (it writes there to the last).
  if (child.exitCode === null && child.signalCode === null) {
    const ended = new Promise((r) => child.once("exit", r));
    child.kill();
    await Promise.race([ended, sleep(10000)]);
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGKILL");
      await Promise.race([ended, sleep(5000)]);
    }
  }
  removeQuietly(join(dir, "chromium"));
  return result;
}

// Clean-up that fails costs a stray temporary folder, never the figures.
function removeQuietly(path) {
  try {
    rmSync(path, { recursive: true, force: true, maxRetries: 3, retryDelay: 200 });
  } catch (e) {
    console.error(`could not remove ${path}: ${e.message}`);
  }
}

// The Chromium reference needs no program: measured once, before both modes.
const chromium = await chromiumRate().catch((e) => ({ error: String(e) }));
await forEachMode(async (mode) => {
  const backend = await backendUp();
  const app = await launch({ ...mode.launch, env: { SHELL: "/bin/bash" } });
  const results = { keyPageIdle: [], keyDrawnIdle: [], keyPageBusy: [], keyDrawnBusy: [], keysLost: 0, arriveIdle: [], paintIdle: [], arriveBusy: [], paintBusy: [], late: [], lateQuiet: [], flood: [], floodTyping: [], fps: [], starved: [], domFps: [], ratioDom: [], ratioWebgl: [], glOverDom: [], dom: [], webgl: [], bare: [], lateDom: [], floorStill: [], floorMoving: [], floorLate: [], tasks: { kinds: {}, blame: {}, seconds: 0, lateTicks: 0, changed: {} }, tasksTyping: { kinds: {}, blame: {}, seconds: 0, lateTicks: 0, changed: {} }, prompt: {} };
  let rendererNote = "";
  let productRenderer = "?";
  const floodPaths = new Set();
  let typist = null;
  try {
    await signInAdvanced(app, backend);
    // The cells start after this: `--renderer webgl` draws them with WebGL2.
    if (rendererArg) await app.execute("window.__vantrelTerminalRenderer = arguments[0]; return null;", rendererArg);
    if (floodArg) await app.execute("window.__vantrelTerminalFlood = arguments[0]; return null;", floodArg);
    const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-flow-ws-")));
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "bench" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "bench" } })); return null;`, ws);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 30000);
    await app.execute(`document.querySelector('[aria-label="New terminal"]').click(); return null;`);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2", 20000);
    await app.execute(`document.querySelector('[aria-label="Toggle grid view"]').click(); return null;`);
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length === 2", 30000);
    const tabs = await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.dataset.tabId)");
    const [floodTab, quietTab] = tabs;
    // Both prompts drawn.
    await app.waitFor(`return [...document.querySelectorAll('[data-slot] .vt-term-body')].every((b) => window.__vantrelTerminalScreen(b).lines().join("").trim().length > 0)`, 30000);
    productRenderer = await app.execute(MEASURE, quietTab);

    typist = await xKeys(app);
    const clearLine = () => app.typeText(`[data-slot="${quietTab}"] .xterm-helper-textarea`, "\u0015");
    const collect = async () => {
      const m = await app.execute("const m = window.__flow; const r = { arrive: m.arrive, paint: m.paint }; m.arrive = []; m.paint = []; return r;");
      return m;
    };

    // Idle echo: keys through the X server, 20 a second, the line cleared every 40.
    for (let done = 0; done < wantKeys; done += 40) {
      const e = await terminalEcho(app, typist, quietTab, { count: Math.min(40, wantKeys - done), intervalMs: 50 });
      results.keyPageIdle.push(...e.page);
      results.keyDrawnIdle.push(...e.drawn);
      results.keysLost += e.typed - Math.min(e.reached, e.shown);
      await clearLine();
    }
    await app.waitFor("return window.__flow.pending === null", 10000).catch(() => {});
    {
      const m = await collect();
      results.arriveIdle.push(...m.arrive);
      results.paintIdle.push(...m.paint);
    }
    await clearLine();

    // One flood of the other terminal; with `typing`, keys go to the quiet one meanwhile.
    const floodOnce = async (typing) => {
      // Keys go on while the flood runs (at most 200, one line's worth on screen).
      let flooding = true;
      if (typing) await startTerminalEcho(app, typist, quietTab);
      await app.execute(FLOOD, floodTab, `cat '${file}'`);
      const typed = typing ? typist.type(Array(200).fill("a"), 50, () => !flooding) : null;
      let rate;
      for (;;) {
        const r = await app.execute("return window.__flow.flood");
        if (r) {
          rate = (sizeMb * (1 << 20) * (1 + 1 / LINE.length)) / r.seconds;
        for (const p of r.paths) floodPaths.add(p);
          if (!typing) results.fps.push(r.frames / r.seconds);
          if (!typing) results.starved.push(r.starved);
          const into = typing ? results.tasksTyping : results.tasks;
          for (const [k, v] of Object.entries(r.kinds)) (into.kinds[k] ||= []).push(...v);
          for (const [k, v] of Object.entries(r.blame)) into.blame[k] = (into.blame[k] || 0) + v;
          into.seconds += r.seconds;
          into.lateTicks += r.lateTicks;
          for (const [k, v] of Object.entries(r.changed)) into.changed[k] = (into.changed[k] || 0) + v;
          if (typing) results.late.push(...r.late);
          else results.lateQuiet.push(...r.late);
          break;
        }
        await sleep(100);
      }
      flooding = false;
      if (typed) {
        const e = await collectTerminalEcho(app, await typed);
        results.keyPageBusy.push(...e.page);
        results.keyDrawnBusy.push(...e.drawn);
        results.keysLost += e.typed - Math.min(e.reached, e.shown);
      }
      const m = await collect();
      results.arriveBusy.push(...m.arrive);
      results.paintBusy.push(...m.paint);
      await clearLine();
      await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id: "clear", tabId: arguments[0], action: "write", text: "clear\\r" } })); return null;`, floodTab);
      await sleep(500);
      return rate;
    };
    // xterm.js alone in the same page, each renderer, measured between the
    // floods so that a change of load hits both.
    const load = (p) => app.execute(`(0, eval)(arguments[0]); return null;`, readFileSync(join(repoRoot, "node_modules", p), "utf8"));
    await load("@xterm/xterm/lib/xterm.js");
    await load("@xterm/addon-fit/lib/addon-fit.js");
    const webglLib = "@xterm/addon-webgl/lib/addon-webgl.js";
    const haveWebgl = existsSync(join(repoRoot, "node_modules", webglLib));
    if (haveWebgl) await load(webglLib);
    const webgl2 = await app.execute("return !!document.createElement('canvas').getContext('webgl2')");

    for (let i = 0; i < 2; i++) {
      const still = await app.executeAsync(FRAME_FLOOR, false);
      results.floorStill.push(...still.paints);
      const moving = await app.executeAsync(FRAME_FLOOR, true);
      results.floorMoving.push(...moving.paints);
      results.floorLate.push(...moving.late);
    }
    // The rendered rate with nothing else going on, then echo beside floods.
    for (let run = 0; run < rounds; run++) {
      results.bare.push(bareRate());
      const rate = await floodOnce(false);
      results.flood.push(rate);
      const dom = await inPage(app, REFERENCE, floodTab, sizeMb, LINE, "dom");
      if (dom.error) throw new Error(dom.error);
      results.dom.push(dom.rate);
      results.domFps.push(dom.fps);
      results.lateDom.push(...dom.late);
      results.ratioDom.push(rate / dom.rate);
      if (haveWebgl && webgl2) {
        const gl = await inPage(app, REFERENCE, floodTab, sizeMb, LINE, "webgl");
        if (gl.error) throw new Error(gl.error);
        if (gl.used === "webgl") {
          results.webgl.push(gl.rate);
          results.ratioWebgl.push(rate / gl.rate);
          results.glOverDom.push(gl.rate / dom.rate);
        } else rendererNote = gl.used;
      }
    }
    // Return → prompt back, short lines (yes) and long lines (cat), against xterm.js alone fed the same bytes and the bare pty.
    const floods = [
      // The end mark on a row of its own, spelt so that the typed command never shows it.
      ["short lines", `yes | head -c ${sizeMb << 20}; printf '\\nflood-%s\\n' end`, "y\n"],
      ["long lines", `cat '${file}'; printf '\\nflood-%s\\n' end`, LINE],
    ];
    for (let run = 0; run < rounds; run++) {
      for (const [name, command, line] of floods) {
        const r = await inPage(app, PROMPT, floodTab, command);
        if (r.error) throw new Error(`${name}: ${r.error}`);
        const alone = await inPage(app, REFERENCE, floodTab, sizeMb, line, productRenderer === "webgl" ? "webgl" : "dom");
        const [, bareSeconds] = existsSync(bareReader) ? execFileSync(bareReader, ["/bin/sh", "-c", command], { encoding: "utf8" }).trim().split(" ").map(Number) : [0, NaN];
        const into = (results.prompt[name] ||= { seconds: [], alone: [], bare: [], firstRows: [] });
        into.seconds.push(r.seconds);
        into.alone.push(alone.error ? NaN : (sizeMb * (1 << 20) * (1 + 1 / line.length)) / alone.rate);
        into.bare.push(bareSeconds);
        into.firstRows.push(r.firstRows);
        await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id: "clear", tabId: arguments[0], action: "write", text: "clear\\r" } })); return null;`, floodTab);
        await app.waitFor(`return !window.__vantrelTerminalScreen(document.querySelector('[data-slot=${JSON.stringify(floodTab)}]')).lines().some((l) => l.trim() === "flood-end")`, 30000).catch(() => {});
      }
    }
    for (let run = 0; run < 10 && results.keyDrawnBusy.length < wantKeys; run++) results.floodTyping.push(await floodOnce(true));
    if (!haveWebgl) rendererNote = "@xterm/addon-webgl is not installed";
    else if (!webgl2) rendererNote = "the web view offers no WebGL2";
  } finally {
    await typist?.close();
    await app.close();
    await backend.stop();
  }

  const MB = (x) => `${f(x / 1e6)} MB/s`;
  const flood = median(results.flood);
  console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? "?"}, Linux ${release()}, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`flood: cat of ${sizeMb} MiB of text lines in one terminal, a shell in the other, both shown; ${results.flood.length} floods`);
  console.log(`  bare terminal (C reader of the same cat)          ${MB(median(results.bare))}`);
  console.log(`  who drew the flood: ${[...floodPaths].join(", ") || "?"} (worker: a headless emulator in a Web Worker drawing into a canvas; page: the page's emulator)`);
  console.log(`  flooding terminal, rendered (${productRenderer} renderer)       ${MB(flood)}   (while keys go to the other terminal: ${MB(median(results.floodTyping))}); ${f(median(results.fps))} frames/s drawn; nothing waiting in the page at ${f(100 * median(results.starved), 0)} % of timer ticks`);
  console.log(`  xterm.js alone in the same page, DOM renderer     ${MB(median(results.dom))}   flooding terminal / this, per round: median ${f(median(results.ratioDom), 2)}; ${f(median(results.domFps))} frames/s drawn`);
  if (results.webgl.length) console.log(`  xterm.js alone in the same page, WebGL renderer   ${MB(median(results.webgl))}   flooding terminal / this, per round: median ${f(median(results.ratioWebgl), 2)}; WebGL/DOM per round ${results.glOverDom.map((x) => f(x, 2)).join(" ")}`);
  else console.log(`  xterm.js with the WebGL renderer: not measured (${rendererNote})`);
  const same = productRenderer === "webgl" ? results.ratioWebgl : results.ratioDom;
  console.log(`  flooding terminal against xterm.js alone with the same (${productRenderer}) renderer: ${f(median(same), 2)}   (goal >= 0.9)`);
  if (chromium && !chromium.error) console.log(`  xterm.js alone in Chromium, DOM renderer         ${MB(chromium.rate)}   ratio ${f(flood / chromium.rate, 2)} (goal >= 1)`);
  else console.log(`  xterm.js in Chromium: not measured (${chromium ? chromium.error : "chromium is not installed"})`);
  for (const [name, p] of Object.entries(results.prompt)) {
    const ratio = (xs) => f(median(p.seconds.map((s, i) => s / xs[i])), 2);
    console.log(`Return → prompt back, ${sizeMb} MiB of ${name}: ${f(median(p.seconds), 2)} s; xterm.js alone fed the same bytes (${productRenderer} renderer) ${f(median(p.alone), 2)} s, ratio ${ratio(p.alone)} (goal <= 1); bare pty ${f(median(p.bare), 2)} s, ratio ${ratio(p.bare)}; first rows drawn ${dist(p.firstRows)} after the first bytes (goal < 100 ms)`);
  }
  console.log(`page timer (10 ms) lateness during a flood: ${dist(results.lateQuiet)}; while typing beside it: ${dist(results.late)}   (goal p99 < 16 ms)`);
  console.log(`  the same timer while xterm.js alone (DOM renderer) takes the same bytes: ${dist(results.lateDom)}`);
  console.log(`keystroke echo in the quiet terminal, keys through the X server 50 ms apart (${results.keysLost} keys not drawn or not seen by the page):`);
  console.log(`  idle,           key → page ${dist(results.keyPageIdle)}; key → drawn ${dist(results.keyDrawnIdle)}`);
  console.log(`  beside a flood, key → page ${dist(results.keyPageBusy)}; key → drawn ${dist(results.keyDrawnBusy)}`);
  console.log(`  key → drawn beside a flood against idle: p99 ×${f(pct(results.keyDrawnBusy, 99) / pct(results.keyDrawnIdle, 99), 2)}`);
  console.log("  inside the page, from the emulator's onData (the key's data) to the echo:");
  console.log(`  idle,           reaches the cell ${dist(results.arriveIdle)}; drawn ${dist(results.paintIdle)}`);
  console.log(`  beside a flood, reaches the cell ${dist(results.arriveBusy)}; drawn ${dist(results.paintBusy)}`);

  const taskTable = (name, t) => {
    console.log(`main-thread tasks during the floods (${name}; ${f(t.seconds)} s of flood):`);
    const rows = Object.entries(t.kinds).sort((a, b) => b[1].reduce((x, y) => x + y, 0) - a[1].reduce((x, y) => x + y, 0));
    for (const [k, v] of rows) {
      const total = v.reduce((x, y) => x + y, 0);
      const long = v.filter((x) => x >= 8).length;
      console.log(`  ${k.padEnd(40)} ${f(v.length / t.seconds, 0).padStart(5)}/s  ${f((100 * total) / (t.seconds * 1000), 0).padStart(3)} % of the time  p50 ${f(pct(v, 50))} ms  p99 ${f(pct(v, 99))} ms  max ${f(Math.max(...v))} ms  ${long} over 8 ms`);
    }
    console.log("  elements changed (changes per second):");
    for (const [k, v] of Object.entries(t.changed).sort((a, b) => b[1] - a[1]).slice(0, 8)) console.log(`    ${k.padEnd(70)} ${f(v / t.seconds, 0)}`);
    console.log(`  timer ticks late by 16 ms or more: ${t.lateTicks}; charged to:`);
    for (const [k, v] of Object.entries(t.blame).sort((a, b) => b[1] - a[1])) console.log(`    ${k.padEnd(56)} ${v}`);
  };
  console.log(`the floor of a frame on the idle page (paint and unwrapped work after it): nothing changed ${dist(results.floorStill)}; a 4 px square recoloured ${dist(results.floorMoving)}; timer lateness meanwhile ${dist(results.floorLate)}`);
  taskTable("flood alone", results.tasks);
  taskTable("keys typed beside the flood", results.tasksTyping);
});
removeQuietly(dir);
