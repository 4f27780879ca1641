// Terminal figures on the real program: output throughput from a shell to the
// rendered rows against the bare terminal, page timer lateness meanwhile,
// keystroke echo (keys through the X server, 20 a second: key → page and
// key → drawn), and the memory of 8 shell tabs, in both of the web view's
// modes (bench/modes.mjs). Prints; asserts nothing.
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/terminal.mjs [megabytes]
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, realpathSync } from "node:fs";
import { cpus, tmpdir, totalmem } from "node:os";
import { join } from "node:path";
import { launch, repoRoot } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { countArg, dist, forEachMode, pct as pctOf, signInWithCode, terminalEcho, xKeys } from "./modes.mjs";

const megabytes = countArg(50);
const COMMAND = `head -c ${megabytes * 1000000} /dev/urandom | base64`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) out.push(Number(name));
    } catch {
      // gone
    }
  }
  return out;
}
function treeRssKiB(pid) {
  let total = 0;
  const todo = children(pid);
  while (todo.length) {
    const p = todo.pop();
    try {
      total += Number(readFileSync(`/proc/${p}/status`, "utf8").match(/VmRSS:\s+(\d+)/)?.[1] ?? 0);
    } catch {
      // gone
    }
    todo.push(...children(p));
  }
  return total;
}

const pct = (values, p) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : NaN;
};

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

const ptyBench = join(repoRoot, "build/bench/pty_bench");
const reference = execFileSync(ptyBench, ["--command", COMMAND, "--runs", "3", "--echo", "200"]).toString();
const refRate = Number(/bare terminal rate: ([\d.]+) MB\/s/.exec(reference)[1]);
const refEcho = /bare terminal echo: median ([\d.]+) ms, p99 ([\d.]+) ms/.exec(reference);

await forEachMode(async (mode) => {
  const backend = await backendUp();
  const app = await launch({ ...mode.launch, env: { SHELL: "/bin/bash" } });
  try {
    await signInWithCode(app, backend);
    await app.waitFor("return !!document.querySelector('[data-face=advanced]')", 20000);
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click(); return null;`);
    await sleep(1500);
    const idleRss = treeRssKiB(app.driverPid);

    await app.execute(`
      const m = window.__bench = { chars: 0, counting: false, keys: [], pending: null };
      window.__vantrelTerminalMeasure = {
        input(tab, data) { m.pending = { data, at: performance.now() }; },
        output(tab, chunk) {
          if (m.counting) m.chars += chunk.length;
          if (m.pending && chunk.includes(m.pending.data)) { m.keys.push(performance.now() - m.pending.at); m.pending = null; }
        },
        rendered(tab) { m.rendered?.(tab); },
      };
      return null;`);

    const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-bench-")));
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "bench" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "bench" } })); return null;`, ws);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 20000);
    await sleep(1000);

    // Runs the command in the shown tab until its sentinel is rendered, sampling a 10 ms page timer.
    const throughput = async (tabId) => {
      await app.execute(
        `const [tabId, command] = arguments;
         const m = window.__bench;
         const screen = window.__vantrelTerminalScreen(document.querySelector('[data-slot="' + tabId + '"]'));
         const late = [];
         let expected = performance.now() + 10;
         const timer = setInterval(() => { const now = performance.now(); late.push(Math.max(0, now - expected)); expected = now + 10; }, 10);
         m.chars = 0; m.counting = true; m.result = null;
         const t0 = performance.now();
         m.rendered = (tab) => {
           if (tab !== tabId || !screen.lines().some((l) => l.includes("DONE-42"))) return;
           const seconds = (performance.now() - t0) / 1000;
           m.rendered = null; clearInterval(timer); m.counting = false;
           m.result = { seconds, chars: m.chars, late };
         };
         window.dispatchEvent(new CustomEvent("vantrel:task-control", { detail: { id: "bench", tabId, action: "write", text: command + "; echo DONE-$((6*7))\\r" } }));
         return null;`,
        tabId,
        COMMAND,
      );
      const end = Date.now() + 600000;
      for (;;) {
        const r = await app.execute("return window.__bench.result || { pending: window.__bench.chars }");
        if (r.pending === undefined) return r;
        if (process.env.BENCH_DEBUG) console.error("received", r.pending);
        if (Date.now() > end) throw new Error(`no sentinel after ${r.pending} characters`);
        await sleep(500);
      }
    };

    const shownTab = () => app.execute("return document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]').dataset.tabId");

    const plain = await throughput(await shownTab());
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:spawn-terminal", { detail: { command: "bash", label: "traced", trace: true } })); return null;`);
    await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 2");
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 20000);
    await sleep(1000);
    const tracedTab = await shownTab();
    const recorded = await app.execute(`return !!document.querySelector('[data-slot="${tracedTab}"] .vt-term-badge')`);
    const traced = await throughput(tracedTab);

    // Echo in an idle shell: keys through the X server, 20 a second.
    await app.execute("window.__bench.keys = []; return null;");
    const typist = await xKeys(app);
    const echo = await terminalEcho(app, typist, tracedTab, { count: 100, intervalMs: 50 }).finally(() => typist.close());
    const keys = await app.execute("return window.__bench.keys");
    await app.typeText(`[data-slot="${tracedTab}"] .xterm-helper-textarea`, "\u0015");

    // Eight shells in the grid.
    for (let i = 0; i < 6; i++) {
      await app.execute(`document.querySelector('[aria-label="New terminal"]').click(); return null;`);
    }
    await app.execute(`document.querySelector('[aria-label="Toggle grid view"]').click(); return null;`);
    await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length === 8", 30000);
    await sleep(2000);
    const gridRss = treeRssKiB(app.driverPid);

    const line = (name, r) =>
      console.log(
        `  ${name.padEnd(8)}: ${(r.chars / 1e6 / r.seconds).toFixed(1)} MB/s (${(r.chars / 1e6).toFixed(1)} M characters in ${r.seconds.toFixed(2)} s), ` +
          `${((r.chars / 1e6 / r.seconds / refRate) * 100).toFixed(0)} % of the bare terminal; ` +
          `timer lateness p50 ${pct(r.late, 0.5).toFixed(1)} ms, p99 ${pct(r.late, 0.99).toFixed(1)} ms, max ${Math.max(...r.late).toFixed(1)} ms`,
      );
    console.log(`machine: ${cpus().length} × ${cpus()[0]?.model}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB`);
    console.log(`command: ${COMMAND}`);
    console.log(`bare terminal (pty_bench): ${refRate} MB/s`);
    console.log("shell tab to rendered rows:");
    line("plain", plain);
    line(recorded ? "traced" : "traced*", traced);
    if (!recorded) console.log("  * the traced tab was not recorded (no trace session answered)");
    console.log(
      `keystroke echo, ${echo.typed} keys through the X server 50 ms apart (${echo.reached} reached the page, ${echo.shown} drawn): ` +
        `key → page ${dist(echo.page)}; key → drawn ${dist(echo.drawn)}; inside the page, onData to the echo handed to the emulator p50 ${pct(keys, 0.5).toFixed(2)} ms, p99 ${pct(keys, 0.99).toFixed(2)} ms` +
        ` (bare terminal echo: median ${refEcho[1]} ms, p99 ${refEcho[2]} ms; key → drawn p99 ×${(pctOf(echo.drawn, 99) / Number(refEcho[2])).toFixed(1)} of it)`,
    );
    console.log(`resident memory of the program's processes: no tabs ${(idleRss / 1024).toFixed(0)} MiB, 8 shell tabs in the grid ${(gridRss / 1024).toFixed(0)} MiB (×${(gridRss / idleRss).toFixed(2)})`);
  } finally {
    await app.close();
    await backend.stop();
  }
});
