// The window at rest: how much processor time the web process and the host
// take, and how many frames the window draws, while nothing happens, per
// scene, in both of the web view's modes (bench/modes.mjs). Prints figures;
// asserts nothing. It starts the local backend on its fixed port, so run it
// in a network namespace of its own, pinned as bench/README.md says:
//   unshare -n bash -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1600x1000x24" taskset -c 0-3 node bench/idle.mjs [seconds]'
//
// Scenes: the sign-in screen; Simple mode with the orb idle; Advanced mode
// with a workspace, a shell terminal at its prompt and a live mission shown;
// Advanced mode with six shell terminals in the grid. Each scene is left
// alone for a moment to settle, then measured for `seconds` (default 10).
// Cores: the processes' user and system time from /proc over the wall time.
// Frames: the X server's damage reports for the window (build/bench/x_frames),
// counted from outside, since a counter in the page would draw frames itself.
// The reference, measured in the same run and mode: the WebKitGTK floor
// (build/bench/webkit_floor, a minimal page) at rest, and the same floor with
// one small dot pulsing without end (--pulse), the cost of a window that
// draws every frame on this machine.
// Figures, modes and loads: bench/README.md.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, makeHome, runEnv } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { countArg, forEachMode, machineText, signInWithCode } from "./modes.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..");
const buildDir = process.env.VANTREL_BIN ? dirname(resolve(process.env.VANTREL_BIN)) : join(repo, "build");
const floorBin = join(buildDir, "bench/webkit_floor");
const framesBin = join(buildDir, "bench/x_frames");
const seconds = countArg(10);
const settleMs = Number(process.env.BENCH_SETTLE_MS ?? 8000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TICK = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;

if (!process.env.DISPLAY) {
  console.error("no DISPLAY: run under xvfb-run");
  process.exit(2);
}
for (const p of [floorBin, framesBin]) {
  if (!existsSync(p)) {
    console.error(`missing ${p}: build first`);
    process.exit(2);
  }
}

function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, "utf8");
    const rest = s.slice(s.lastIndexOf(")") + 2).split(" ");
    return { comm: s.slice(s.indexOf("(") + 1, s.lastIndexOf(")")), ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
  } catch {
    return null;
  }
}
function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (s && s.ppid === pid) out.push({ pid: Number(name), ...s });
  }
  return out;
}
// The host (the program the driver started, or the floor) and its web process.
function processesOf(host) {
  const web = childrenOf(host).find((c) => c.comm.startsWith("WebKitWebProces"));
  if (!web) throw new Error(`no web process under ${host}`);
  return { host, web: web.pid };
}
function windowOf(pid, env) {
  const r = spawnSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid)], { env, encoding: "utf8" });
  return r.stdout.trim().split("\n").filter(Boolean).pop() ?? null;
}

// Cores of both processes and frames per second over `seconds`, touching
// nothing meanwhile.
async function measure({ host, web }, windowId, env) {
  const before = { host: stat(host).ticks, web: stat(web).ticks };
  const t0 = Date.now();
  const frames = await new Promise((res, rej) => {
    const p = spawn(framesBin, [windowId, String(seconds)], { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.stderr.on("data", (d) => (out += d));
    p.on("exit", (code) => {
      const m = /frames (\d+) seconds ([\d.]+)/.exec(out);
      if (code === 0 && m) res(Number(m[1]) / Number(m[2]));
      else rej(new Error(`x_frames: ${out.trim()}`));
    });
  });
  const wall = (Date.now() - t0) / 1000;
  const after = { host: stat(host).ticks, web: stat(web).ticks };
  return {
    web: (after.web - before.web) / TICK / wall,
    host: (after.host - before.host) / TICK / wall,
    fps: frames,
  };
}

const rows = [];
const show = (mode, scene, r, ref) => {
  const ratio = ref && ref.web > 0 ? ` (${(r.web / ref.web).toFixed(2)}× the drawing floor's web process)` : "";
  console.log(
    `  ${scene.padEnd(50)} web process ${r.web.toFixed(3)} cores, host ${r.host.toFixed(3)} cores, ${r.fps.toFixed(1)} frames/s${ratio}`,
  );
  rows.push({ mode, scene, ...r });
};

async function floor(mode, pulse) {
  const home = makeHome("vantrel-bench-idle-floor-");
  const env = runEnv(home, {}, { compositing: mode.launch.compositing });
  const proc = spawn(floorBin, pulse ? ["--pulse"] : [], { env, stdio: ["ignore", "pipe", "ignore"] });
  try {
    await new Promise((res, rej) => {
      let out = "";
      proc.stdout.on("data", (d) => {
        out += d;
        if (out.includes("drawn")) res();
      });
      proc.on("exit", () => rej(new Error("the floor ended before drawing")));
    });
    let windowId = null;
    for (let i = 0; i < 100 && !windowId; i++) {
      windowId = windowOf(proc.pid, env);
      if (!windowId) await sleep(100);
    }
    if (!windowId) throw new Error("the floor's window was not found");
    await sleep(settleMs);
    return await measure(processesOf(proc.pid), windowId, env);
  } finally {
    proc.kill();
  }
}

const backend = await startLocalBackend();
console.log(`machine: ${machineText()}; ${seconds} s a scene after ${settleMs} ms to settle`);

async function program(mode) {
  const home = makeHome("vantrel-bench-idle-");
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  const app = await launch({ ...mode.launch, home, env: { SHELL: "/bin/bash" } });
  const host = childrenOf(app.driverPid).find((c) => c.comm.startsWith("vantrel"))?.pid;
  if (!host) throw new Error("the program's process was not found");
  const procs = processesOf(host);
  const windowId = windowOf(host, app.env);
  if (!windowId) throw new Error("the program's window was not found");
  const scene = async () => {
    await sleep(settleMs);
    return measure(procs, windowId, app.env);
  };
  const out = {};
  try {
    await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 30000);
    out.signIn = await scene();

    await signInWithCode(app, backend);
    await app.waitFor("return document.querySelector('.corvin-orb')?.dataset.state === 'idle'", 60000);
    out.simple = await scene();

    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click(); return null;`);
    await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')", 20000);
    const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-bench-idle-ws-")));
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "bench" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "bench" } })); return null;`, ws);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 30000);
    await app.waitFor(`return !!document.querySelector('[title="Transcript is live"]')`, 30000);
    out.advanced = await scene();

    for (let i = 0; i < 5; i++) await app.execute(`document.querySelector('[aria-label="New terminal"]').click(); return null;`);
    await app.execute(`document.querySelector('[aria-label="Toggle grid view"]').click(); return null;`);
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length === 6", 60000);
    out.grid = await scene();
  } finally {
    await app.close();
  }
  return out;
}

await forEachMode(async (mode) => {
  const rest = await floor(mode, false);
  const drawing = await floor(mode, true);
  show(mode.key, "floor at rest", rest);
  show(mode.key, "floor drawing every frame (a pulsing dot)", drawing);
  const r = await program(mode);
  show(mode.key, "sign-in screen", r.signIn, drawing);
  show(mode.key, "Simple mode, the orb idle", r.simple, drawing);
  show(mode.key, "Advanced: workspace, a terminal, a live mission", r.advanced, drawing);
  show(mode.key, "Advanced: six terminals in the grid", r.grid, drawing);
});
await backend.stop();
