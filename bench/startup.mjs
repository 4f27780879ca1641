// Start to first interactive frame, the binary's size, and the resident
// memory of the program's processes at idle. Prints figures; asserts nothing.
//   xvfb-run -a node bench/startup.mjs [runs]
import { readFileSync, readdirSync, statSync } from "node:fs";
import { cpus, totalmem } from "node:os";
import { launch, binPath } from "../tests/e2e/harness.mjs";

const runs = Number(process.argv[2] ?? 5);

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

function tree(pid) {
  const all = [];
  const todo = [pid];
  while (todo.length) {
    const p = todo.pop();
    for (const c of children(p)) {
      all.push(c);
      todo.push(c);
    }
  }
  return all;
}

function rssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

const starts = [];
const booted = [];
let memory = null;
for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  const app = await launch({});
  await app.waitFor("return typeof window.__VANTREL_BOOTED__ === 'number'", 30000);
  starts.push(performance.now() - t0);
  booted.push(await app.execute("return window.__VANTREL_BOOTED__;"));
  if (i === runs - 1) {
    await new Promise((r) => setTimeout(r, 3000));
    const procs = tree(app.driverPid).filter((p) => comm(p) !== "WebKitWebDriver");
    memory = procs.map((p) => ({ pid: p, name: comm(p), rssKiB: rssKiB(p) }));
  }
  await app.close();
}

console.log(`machine: ${cpus().length} x ${cpus()[0]?.model ?? "?"}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB`);
console.log(`binary: ${binPath} ${(statSync(binPath).size / 2 ** 20).toFixed(2)} MiB`);
console.log(
  `start to first interactive frame (session request to booted page, ${runs} runs): ` +
    `p50 ${pct(starts, 50).toFixed(0)} ms, max ${Math.max(...starts).toFixed(0)} ms`,
);
console.log(`page boot after navigation start: p50 ${pct(booted, 50).toFixed(0)} ms`);
const total = memory.reduce((a, m) => a + m.rssKiB, 0);
console.log(`resident memory at idle: ${(total / 1024).toFixed(1)} MiB in ${memory.length} processes`);
for (const m of memory) console.log(`  ${m.name} (${m.pid}): ${(m.rssKiB / 1024).toFixed(1)} MiB`);
process.exit(0);
