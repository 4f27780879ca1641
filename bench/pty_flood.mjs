// Terminal flood in the real window, against the bare terminal in the same
// run: bytes per second counted in the page vs the same command read by a
// small C reader; lateness of a 10 ms page timer during the flood; keystroke
// echo in one terminal, idle and while another floods. Prints; asserts
// nothing. Run under a display (xvfb-run):
//
//   node bench/pty_flood.mjs [--size-mb 100] [--runs 3]
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync } from "node:child_process";
import { writeFileSync, mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir, cpus, release } from "node:os";
import { join } from "node:path";
import { launch, repoRoot } from "../tests/e2e/harness.mjs";
import { forEachMode } from "./modes.mjs";

const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const sizeMb = arg("size-mb", 100);
const runs = arg("runs", 3);
const reader = join(repoRoot, "build/bench/pty_bare_reader");
if (!existsSync(reader)) throw new Error(`no ${reader}: build the benchmarks first`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))] : NaN;
};
const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : "n/a");

const dir = mkdtempSync(join(tmpdir(), "vantrel-flood-"));
const file = join(dir, "flood.txt");
{
  const line = "0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ the quick brown fox jumps\n";
  const block = line.repeat(Math.ceil((1 << 20) / line.length)).slice(0, 1 << 20);
  writeFileSync(file, block.repeat(sizeMb));
}
const command = `cat '${file}'`;

function bareRate() {
  const [bytes, seconds] = execFileSync(reader, ["/bin/sh", "-c", command], { encoding: "utf8" }).trim().split(" ").map(Number);
  return { bytes, rate: bytes / seconds };
}

// Everything measured inside the page.
const PAGE = `
const [command, done] = arguments;
const ipc = window.__VANTREL_IPC__;
const spawn = async (cmd) => (await ipc.invoke("pty_spawn", { args: { command: "/bin/sh", args: ["-c", cmd], cols: 200, rows: 50 } })).pty_id;
const on = async (name, fn) => ipc.invoke("plugin:event|listen", { event: name, handler: ipc.registerHandler(fn) });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
(async () => {
  // The echo terminal: the line discipline echoes what is typed.
  const echoId = await spawn("exec cat >/dev/null");
  let waiting = null;
  await on("pty:" + echoId + ":output", (e) => { if (waiting && e.payload.includes("x")) { const w = waiting; waiting = null; w(); } });
  await ipc.invoke("pty_start_reader", { ptyId: echoId });
  const echo = async () => {
    const t0 = performance.now();
    await new Promise((resolve) => { waiting = resolve; ipc.invoke("pty_write", { ptyId: echoId, data: "x" }); });
    return performance.now() - t0;
  };
  const idle = [];
  for (let i = 0; i < 60; i++) { idle.push(await echo()); await sleep(5); }

  const floodId = await spawn(command);
  let bytes = 0, ended = null;
  await on("pty:" + floodId + ":output", (e) => { bytes += e.payload.length; });
  const exited = new Promise((r) => on("pty:" + floodId + ":exit", () => { ended = performance.now(); r(); }));
  const late = [];
  let expect = 0;
  const timer = setInterval(() => { const now = performance.now(); if (expect) late.push(Math.max(0, now - expect)); expect = now + 10; }, 10);
  const started = performance.now();
  await ipc.invoke("pty_start_reader", { ptyId: floodId });
  const busy = [];
  const sampling = (async () => { while (!ended) { busy.push(await echo()); await sleep(7); } })();
  await exited;
  clearInterval(timer);
  await sampling;
  ipc.invoke("pty_kill", { ptyId: echoId });
  done({ bytes, seconds: (ended - started) / 1000, late, idle, busy });
})().catch((e) => done({ error: String(e && e.stack || e) }));`;

await forEachMode(async (mode) => {
  const bare = [], page = [], late = [], idle = [], busy = [];
  const app = await launch({ ...mode.launch });
  try {
    for (let r = 0; r < runs; r++) {
      bare.push(bareRate().rate);
      const m = await app.executeAsync(PAGE, command);
      if (m.error) throw new Error(m.error);
      page.push(m.bytes / m.seconds);
      late.push(...m.late);
      idle.push(...m.idle);
      busy.push(...m.busy);
      // The page counts UTF-16 units; the file is ASCII, so units are bytes
      // (the terminal turns each line end into two).
      if (r === 0) console.log(`page got ${m.bytes} bytes of the ${sizeMb} MiB file in ${f(m.seconds, 2)} s`);
    }
  } finally {
    await app.close();
  }

  console.log(`machine: ${cpus().length} cpus, ${cpus()[0]?.model ?? "?"}, Linux ${release()}`);
  console.log(`terminal output, ${sizeMb} MiB, median of ${runs}:`);
  console.log(`  bare terminal (C reader)  ${f(median(bare) / 1e6)} MB/s`);
  console.log(`  into page JavaScript      ${f(median(page) / 1e6)} MB/s`);
  console.log(`  ratio page/bare           ${f(median(page) / median(bare), 2)}   (target >= 0.9)`);
  console.log(`page timer (10 ms) lateness during the flood: p50 ${f(pct(late, 50), 2)} ms, p99 ${f(pct(late, 99), 2)} ms, max ${f(Math.max(...late), 2)} ms   (target p99 < 5 ms)`);
  console.log(`keystroke echo idle: p50 ${f(pct(idle, 50), 2)} ms, p99 ${f(pct(idle, 99), 2)} ms, mean ${f(idle.reduce((a, b) => a + b, 0) / idle.length, 2)} ms`);
  console.log(`keystroke echo while another session floods: p50 ${f(pct(busy, 50), 2)} ms, p99 ${f(pct(busy, 99), 2)} ms, max ${f(Math.max(...busy), 2)} ms (${busy.length} samples)   (target p99 < 10 ms)`);
});
rmSync(dir, { recursive: true, force: true });
