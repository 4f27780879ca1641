// A quiet terminal beside a flooding one, in the real window. Prints, for the
// same run: keystroke echo in the quiet terminal (key to the echo reaching
// the cell, and to the echo drawn in its rows), idle and while the other
// terminal `cat`s a file; page timer lateness during the flood; the flooding
// terminal's rendered rate against xterm.js fed the same bytes directly in
// the same page (DOM renderer, and the WebGL renderer when
// @xterm/addon-webgl is installed and the web view offers WebGL2); and, when
// `chromium` is installed, the same xterm.js reference in Chromium. Asserts
// nothing.
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/terminal_flow.mjs [--size-mb 30] [--keys 100] [--rounds 3] [--renderer webgl]
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, release, tmpdir } from "node:os";
import { join } from "node:path";
import { launch, repoRoot } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { signInAdvanced } from "../tests/e2e/signin.mjs";

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const sizeMb = arg("size-mb", 30);
const wantKeys = arg("keys", 100);
const rounds = arg("rounds", 3);
const rendererArg = process.argv.includes("--renderer") ? process.argv[process.argv.indexOf("--renderer") + 1] : null;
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
    output(tab, chunk) { if (tab === quiet && m.pending && m.pending.arrived === null && chunk.includes("a")) m.pending.arrived = performance.now(); },
    rendered(tab) {
      if (tab !== quiet) { m.onFlood?.(tab); return; }
      const p = m.pending;
      if (!p || count() < p.want) return;
      const now = performance.now();
      m.pending = null;
      if (p.arrived !== null) m.arrive.push(p.arrived - p.at);
      m.paint.push(now - p.at);
    },
  };
  return screen.renderer();`;

const FLOOD = `
  const [tabId, command] = arguments;
  const screen = window.__vantrelTerminalScreen(document.querySelector('[data-slot="' + tabId + '"]'));
  const m = window.__flow;
  const late = [];
  let expected = performance.now() + 10;
  let samples = 0, starved = 0;
  const timer = setInterval(() => {
    const now = performance.now(); late.push(Math.max(0, now - expected)); expected = now + 10;
    samples++; if (screen.waiting() === 0) starved++;
  }, 10);
  m.flood = null;
  let frames = 0;
  const t0 = performance.now();
  m.onFlood = (tab) => {
    if (tab !== tabId) return;
    frames++;
    if (!screen.lines().some((l) => l.includes("DONE-42"))) return;
    m.onFlood = null; clearInterval(timer);
    m.flood = { seconds: (performance.now() - t0) / 1000, late, frames, starved: starved / samples };
  };
  window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id: "bench", tabId, action: "write", text: command + "; echo DONE-$((6*7))\\r" } }));
  return null;`;

// xterm.js alone, over the flooding cell, fed the same text as fast as it
// takes it (a write callback bounds what waits in it).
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
    counting.dispose(); term.dispose(); host.remove();
    done({ rate: sent / seconds, used, fps: frames / seconds });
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
  child.kill();
  return result;
}

const backend = await backendUp();
const app = await launch({ env: { SHELL: "/bin/bash" } });
const results = { arriveIdle: [], paintIdle: [], arriveBusy: [], paintBusy: [], late: [], lateQuiet: [], flood: [], floodTyping: [], fps: [], starved: [], domFps: [], ratioDom: [], ratioWebgl: [], glOverDom: [], dom: [], webgl: [], bare: [] };
let rendererNote = "";
let productRenderer = "?";
try {
  await signInAdvanced(app, backend);
  // The cells start after this: `--renderer webgl` draws them with WebGL2.
  if (rendererArg) await app.execute("window.__vantrelTerminalRenderer = arguments[0]; return null;", rendererArg);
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

  const key = () => app.typeText(`[data-slot="${quietTab}"] .xterm-helper-textarea`, "a");
  const clearLine = () => app.typeText(`[data-slot="${quietTab}"] .xterm-helper-textarea`, "\u0015");
  const collect = async () => {
    const m = await app.execute("const m = window.__flow; const r = { arrive: m.arrive, paint: m.paint }; m.arrive = []; m.paint = []; return r;");
    return m;
  };

  // Idle echo.
  for (let i = 0; i < wantKeys; i++) {
    await key();
    if (i % 40 === 39) await clearLine();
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
    await app.execute(FLOOD, floodTab, `cat '${file}'`);
    let typed = 0;
    let rate;
    for (;;) {
      const r = await app.execute("return window.__flow.flood");
      if (r) {
        rate = (sizeMb * (1 << 20) * (1 + 1 / LINE.length)) / r.seconds;
        if (!typing) results.fps.push(r.frames / r.seconds);
        if (!typing) results.starved.push(r.starved);
        if (typing) results.late.push(...r.late);
        else results.lateQuiet.push(...r.late);
        break;
      }
      if (typing) {
        await key();
        if (++typed % 40 === 0) await clearLine();
      } else {
        await sleep(100);
      }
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

  // The rendered rate with nothing else going on, then echo beside floods.
  for (let run = 0; run < rounds; run++) {
    results.bare.push(bareRate());
    const rate = await floodOnce(false);
    results.flood.push(rate);
    const dom = await app.executeAsync(REFERENCE, floodTab, sizeMb, LINE, "dom");
    if (dom.error) throw new Error(dom.error);
    results.dom.push(dom.rate);
    results.domFps.push(dom.fps);
    results.ratioDom.push(rate / dom.rate);
    if (haveWebgl && webgl2) {
      const gl = await app.executeAsync(REFERENCE, floodTab, sizeMb, LINE, "webgl");
      if (gl.error) throw new Error(gl.error);
      if (gl.used === "webgl") {
        results.webgl.push(gl.rate);
        results.ratioWebgl.push(rate / gl.rate);
        results.glOverDom.push(gl.rate / dom.rate);
      } else rendererNote = gl.used;
    }
  }
  for (let run = 0; run < 10 && results.paintBusy.length < wantKeys; run++) results.floodTyping.push(await floodOnce(true));
  if (!haveWebgl) rendererNote = "@xterm/addon-webgl is not installed";
  else if (!webgl2) rendererNote = "the web view offers no WebGL2";
} finally {
  await app.close();
  await backend.stop();
}
const chromium = await chromiumRate().catch((e) => ({ error: String(e) }));
rmSync(dir, { recursive: true, force: true });

const MB = (x) => `${f(x / 1e6)} MB/s`;
const flood = median(results.flood);
console.log(`machine: ${cpus().length} × ${cpus()[0]?.model ?? "?"}, Linux ${release()}, load ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log(`flood: cat of ${sizeMb} MiB of text lines in one terminal, a shell in the other, both shown; ${results.flood.length} floods`);
console.log(`  bare terminal (C reader of the same cat)          ${MB(median(results.bare))}`);
console.log(`  flooding terminal, rendered (${productRenderer} renderer)       ${MB(flood)}   (while keys go to the other terminal: ${MB(median(results.floodTyping))}); ${f(median(results.fps))} frames/s drawn; nothing waiting in the page at ${f(100 * median(results.starved), 0)} % of timer ticks`);
console.log(`  xterm.js alone in the same page, DOM renderer     ${MB(median(results.dom))}   flooding terminal / this, per round: median ${f(median(results.ratioDom), 2)}; ${f(median(results.domFps))} frames/s drawn`);
if (results.webgl.length) console.log(`  xterm.js alone in the same page, WebGL renderer   ${MB(median(results.webgl))}   flooding terminal / this, per round: median ${f(median(results.ratioWebgl), 2)}; WebGL/DOM per round ${results.glOverDom.map((x) => f(x, 2)).join(" ")}`);
else console.log(`  xterm.js with the WebGL renderer: not measured (${rendererNote})`);
const same = productRenderer === "webgl" ? results.ratioWebgl : results.ratioDom;
console.log(`  flooding terminal against xterm.js alone with the same (${productRenderer}) renderer: ${f(median(same), 2)}   (goal >= 0.9)`);
if (chromium && !chromium.error) console.log(`  xterm.js alone in Chromium, DOM renderer         ${MB(chromium.rate)}   ratio ${f(flood / chromium.rate, 2)} (goal >= 1)`);
else console.log(`  xterm.js in Chromium: not measured (${chromium ? chromium.error : "chromium is not installed"})`);
console.log(`page timer (10 ms) lateness during a flood: ${dist(results.lateQuiet)}; while typing beside it: ${dist(results.late)}   (goal p99 < 16 ms)`);
console.log("keystroke echo in the quiet terminal (key to echo):");
console.log(`  idle,           reaches the cell ${dist(results.arriveIdle)}; drawn ${dist(results.paintIdle)}`);
console.log(`  beside a flood, reaches the cell ${dist(results.arriveBusy)}; drawn ${dist(results.paintBusy)}   (goal drawn p99 < 16 ms)`);
console.log(`  drawn beside a flood against idle: p99 ×${f(pct(results.paintBusy, 99) / pct(results.paintIdle, 99), 2)}`);
