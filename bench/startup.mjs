// Start-up and idle memory of the program against the WebKitGTK floor
// (build/bench/webkit_floor: one window, one web view, a tiny page, loaded
// inline and, as the program serves its interface, from a secure scheme of
// its own), measured interleaved in one run. Prints figures and ratios;
// asserts nothing. It starts the local backend on its default port, so run it
// in a network namespace of its own:
//   unshare -n bash -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/startup.mjs [runs]'
//
// exec -> drawn: from the exec of the process (stamped by bench/exec-stamp.sh
// just before it) to the page's report that its first screen was painted
// (a frame, then a task after it), both on the wall clock. For the program
// that screen is the sign-in screen of a fresh home, and the Advanced shell
// of a home with a stored session (checked at the local backend) and the
// Advanced mode chosen; it is read through WebKitWebDriver, as the
// end-to-end tests do, and so is the "driven" floor (the scheme floor started
// by the driver), which pays the same automation session. Idle memory: the resident set
// of the process and all its descendants (web and network processes), a few
// seconds after the screen was drawn, with the program started directly (no
// driver), like a user starts it. Every start, the floors' too, runs in
// both of the web view's modes (bench/modes.mjs), one after the other.
// Figures, goals, modes and loads: bench/README.md.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, existsSync, rmSync, statSync, writeFileSync } from "node:fs";
import { cpus, loadavg, totalmem, release } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..");
const realBin = process.env.VANTREL_BIN ? resolve(process.env.VANTREL_BIN) : join(repo, "build/vantrel-desktop");
const floorBin = join(dirname(realBin), "bench/webkit_floor");
const stamper = join(here, "exec-stamp.sh");
// The harness starts whatever VANTREL_BIN names: the stamper, which becomes the program.
process.env.VANTREL_BIN = stamper;
const { launch, makeHome, runEnv } = await import("../tests/e2e/harness.mjs");
const { startLocalBackend } = await import("../tests/e2e/backend.mjs");
const { countArg, forEachMode, MODES } = await import("./modes.mjs");
// The web view's mode of every start, floors included (bench/modes.mjs).
let mode = MODES[0];

const runs = countArg(7);
const idleMs = Number(process.env.BENCH_IDLE_MS ?? 4000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!process.env.DISPLAY) {
  console.error("no DISPLAY: run under xvfb-run");
  process.exit(2);
}
for (const p of [realBin, floorBin]) {
  if (!existsSync(p)) {
    console.error(`missing ${p}: build first`);
    process.exit(2);
  }
}

function children(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {
      // gone
    }
  }
  return out;
}
function withDescendants(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}
function field(pid, file, name) {
  try {
    const m = readFileSync(`/proc/${pid}/${file}`, "utf8").match(new RegExp(`^${name}:\\s+(\\d+)`, "m"));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
};
function memory(pid) {
  const procs = withDescendants(pid).map((p) => ({
    name: comm(p),
    rss: field(p, "status", "VmRSS"),
    pss: field(p, "smaps_rollup", "Pss"),
  }));
  return {
    rssKiB: procs.reduce((a, p) => a + p.rss, 0),
    pssKiB: procs.reduce((a, p) => a + p.pss, 0),
    procs,
  };
}
function stampOf(file) {
  const [pid, usec] = readFileSync(file, "utf8").trim().split(" ").map(Number);
  return { pid, ms: usec / 1000 };
}

async function waitForFile(file, ms) {
  const end = Date.now() + ms;
  while (!existsSync(file) || statSync(file).size === 0) {
    if (Date.now() > end) throw new Error(`no ${file}`);
    await sleep(5);
  }
}

// Starts `exe` through the stamper with a fresh home; answers the stamp, the child and its home.
async function startDirect(exe, args = []) {
  const home = makeHome("vantrel-bench-");
  const stampFile = join(home, "exec-stamp");
  const env = runEnv(home, { BENCH_STAMP: stampFile, BENCH_EXEC: exe }, mode.launch);
  const child = spawn(stamper, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.resume();
  await waitForFile(stampFile, 5000);
  return { child, home, stamp: stampOf(stampFile), output: () => out };
}

// The web view's own processes may still be writing to the home a moment
// after the program ended.
async function removeHome(home) {
  for (let i = 0; ; i++) {
    try {
      rmSync(home, { recursive: true, force: true });
      return;
    } catch (e) {
      if (i >= 50) return console.warn(`left ${home}: ${e.message}`);
      await sleep(100);
    }
  }
}

async function stop(child) {
  if (child.exitCode !== null) return;
  const ended = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await Promise.race([ended, sleep(3000).then(() => child.kill("SIGKILL"))]);
  await ended;
}

async function floorRun(args = []) {
  const run = await startDirect(floorBin, args);
  const end = Date.now() + 20000;
  let m;
  while (!(m = run.output().match(/^drawn ([\d.]+) ([\d.]+)$/m))) {
    if (Date.now() > end) throw new Error("the floor never reported its page drawn");
    await sleep(5);
  }
  const startMs = Number(m[1]) - run.stamp.ms;
  await sleep(idleMs);
  const mem = memory(run.stamp.pid);
  await stop(run.child);
  await removeHome(run.home);
  return { startMs, pageMs: Number(m[2]), mem };
}

// The scheme floor started by WebKitWebDriver, as the program is: the same
// automation session and the same way of reading the drawn time.
async function drivenFloorRun() {
  const home = makeHome("vantrel-bench-");
  const stampFile = join(home, "exec-stamp");
  const app = await launch({
    ...mode.launch,
    home,
    args: ["--scheme"],
    env: { BENCH_STAMP: stampFile, BENCH_EXEC: floorBin },
    ready: "return typeof window.__FLOOR_DRAWN__ === 'number'",
  });
  try {
    const page = await app.execute("return window.__FLOOR_DRAWN__");
    const origin = await app.execute("return performance.timeOrigin");
    return { startMs: origin + page - stampOf(stampFile).ms, pageMs: page };
  } finally {
    await app.close();
    await removeHome(home);
  }
}

// Exec -> sign-in screen drawn, through the driver.
async function programStart() {
  const home = makeHome("vantrel-bench-");
  const stampFile = join(home, "exec-stamp");
  const app = await launch({ ...mode.launch, home, env: { BENCH_STAMP: stampFile, BENCH_EXEC: realBin } });
  try {
    const page = await app.waitFor(
      "return typeof window.__VANTREL_BOOTED__ === 'number' && window.__VANTREL_BOOTED__",
      30000,
    );
    const origin = await app.execute("return performance.timeOrigin");
    const onSignIn = await app.execute("return !!document.getElementById('vantrel-signin-email')");
    if (!onSignIn) throw new Error("the first screen was not the sign-in screen");
    return { startMs: origin + page - stampOf(stampFile).ms, pageMs: page };
  } finally {
    await app.close();
    await removeHome(home);
  }
}

// A live session of the seeded user, made at the backend as a sign-in would.
async function liveSession(backend) {
  const email = backend.seedUser.email;
  const post = (path, body) =>
    fetch(`${backend.url}/auth/v1/${path}`, {
      method: "POST",
      headers: { apikey: backend.publishableKey, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  if (!(await post("otp", { email, create_user: false })).ok) throw new Error("the backend sent no code");
  const res = await post("verify", { email, token: await backend.codeFor(email), type: "email" });
  const s = await res.json();
  if (!s.access_token) throw new Error("the backend gave no session");
  return { access_token: s.access_token, refresh_token: s.refresh_token, expires_at: s.expires_at };
}

// Exec -> Advanced shell drawn, from a home holding the stored session.
async function signedInStart(session) {
  const home = makeHome("vantrel-bench-");
  const data = join(home, ".local/share/space.vantrel.desktop");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(join(data, "vantrel-session.json"), JSON.stringify({ session }), { mode: 0o600 });
  writeFileSync(join(data, "vantrel-settings.json"), JSON.stringify({ uiMode: "advanced" }), { mode: 0o600 });
  const stampFile = join(home, "exec-stamp");
  const app = await launch({ ...mode.launch, home, env: { BENCH_STAMP: stampFile, BENCH_EXEC: realBin } });
  try {
    const page = await app.waitFor(
      "return typeof window.__VANTREL_BOOTED__ === 'number' && window.__VANTREL_BOOTED__",
      30000,
    );
    const origin = await app.execute("return performance.timeOrigin");
    const shown = await app.execute(
      "return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')",
    );
    if (!shown) throw new Error("the first screen was not the Advanced shell");
    return { startMs: origin + page - stampOf(stampFile).ms, pageMs: page };
  } finally {
    await app.close();
    await removeHome(home);
  }
}

// Idle memory, started as a user starts it.
async function programMemory() {
  const run = await startDirect(realBin);
  await sleep(idleMs + 400);
  const mem = memory(run.stamp.pid);
  await stop(run.child);
  await removeHome(run.home);
  return mem;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const backend = await startLocalBackend();
const session = await liveSession(backend);

await forEachMode(async (m) => {
  mode = m;
  const floor = { start: [], page: [], rss: [], pss: [], last: null };
  const schemeFloor = { start: [], page: [] };
  const drivenFloor = { start: [], page: [] };
  const prog = { start: [], page: [], rss: [], pss: [], last: null };
  const signedIn = { start: [], page: [] };
  const kinds = ["floor", "scheme", "driven", "program", "signed-in"];
  for (let i = 0; i < runs; i++) {
    // Rotate who goes first, so a warming cache or a load change favours none.
    const order = kinds.map((_, k) => kinds[(k + i) % kinds.length]);
    for (const who of order) {
      if (who === "floor") {
        const r = await floorRun();
        floor.start.push(r.startMs);
        floor.page.push(r.pageMs);
        floor.rss.push(r.mem.rssKiB);
        floor.pss.push(r.mem.pssKiB);
        floor.last = r.mem;
      } else if (who === "scheme") {
        const r = await floorRun(["--scheme"]);
        schemeFloor.start.push(r.startMs);
        schemeFloor.page.push(r.pageMs);
      } else if (who === "driven") {
        const r = await drivenFloorRun();
        drivenFloor.start.push(r.startMs);
        drivenFloor.page.push(r.pageMs);
      } else if (who === "program") {
        const r = await programStart();
        prog.start.push(r.startMs);
        prog.page.push(r.pageMs);
        const mem = await programMemory();
        prog.rss.push(mem.rssKiB);
        prog.pss.push(mem.pssKiB);
        prog.last = mem;
      } else {
        const r = await signedInStart(session);
        signedIn.start.push(r.startMs);
        signedIn.page.push(r.pageMs);
      }
    }
  }

  const mib = (kib) => (kib / 1024).toFixed(1);
  const cpu = cpus();
  console.log(`machine: ${cpu.length} x ${cpu[0]?.model ?? "?"}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB, Linux ${release()}`);
  console.log(`program: ${realBin} (${(statSync(realBin).size / 2 ** 20).toFixed(2)} MiB); floor: ${floorBin}`);
  console.log(`runs: ${runs}, interleaved; idle wait ${idleMs} ms; medians; load average ${loadavg().map((x) => x.toFixed(1)).join(" ")}`);
  console.log("");
  const row = (name, p, f, unit, fmt, floorName = "floor") =>
    console.log(`${name.padEnd(34)} program ${fmt(p).padStart(8)} ${unit}   ${floorName.padEnd(12)} ${fmt(f).padStart(8)} ${unit}   ratio ${(p / f).toFixed(2)}`);
  const ms = (x) => x.toFixed(0);
  row("exec -> sign-in screen drawn", median(prog.start), median(floor.start), "ms", ms, "inline floor");
  row("exec -> sign-in screen drawn", median(prog.start), median(schemeFloor.start), "ms", ms, "scheme floor");
  row("exec -> sign-in screen drawn", median(prog.start), median(drivenFloor.start), "ms", ms, "driven floor");
  row("  of it in the page", median(prog.page), median(drivenFloor.page), "ms", ms, "driven floor");
  row("exec -> Advanced shell drawn", median(signedIn.start), median(floor.start), "ms", ms, "inline floor");
  row("exec -> Advanced shell drawn", median(signedIn.start), median(schemeFloor.start), "ms", ms, "scheme floor");
  row("exec -> Advanced shell drawn", median(signedIn.start), median(drivenFloor.start), "ms", ms, "driven floor");
  row("  of it in the page", median(signedIn.page), median(drivenFloor.page), "ms", ms, "driven floor");
  // The restored shell against the fresh sign-in screen, both read through the driver.
  row("exec -> Advanced shell drawn", median(signedIn.start), median(prog.start), "ms", ms, "sign-in");
  row("idle memory, all processes", median(prog.rss), median(floor.rss), "MiB", mib);
  // Shared pages are split with every process that maps them, other programs' too: a rough figure.
  row("  (proportional set size)", median(prog.pss), median(floor.pss), "MiB", mib);
  console.log("");
  const each = (xs) => xs.map(ms).join(" ");
  console.log(`start-up, each run (ms): sign-in ${each(prog.start)}; Advanced shell ${each(signedIn.start)}; inline floor ${each(floor.start)}; scheme floor ${each(schemeFloor.start)}; driven floor ${each(drivenFloor.start)}`);
  for (const [name, m] of [["program", prog.last], ["floor", floor.last]]) {
    console.log(`${name} processes (last run):`);
    for (const p of m.procs) console.log(`  ${p.name.padEnd(22)} rss ${mib(p.rss).padStart(7)} MiB  pss ${mib(p.pss).padStart(7)} MiB`);
  }
  // The program is read through the driver; the driven floor pays the same automation session.
  console.log(
    "targets: sign-in screen <= 1.3 x the scheme floor, Advanced shell <= 1.4 x the floor and <= 1.3 x the sign-in screen, idle memory <= 1.1 x floor",
  );
});
await backend.stop();
process.exit(0);
