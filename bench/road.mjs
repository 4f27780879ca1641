// The command road's cost per call and find in files, each against a
// reference measured in the same run, runs of subject and reference
// interleaved so load changes hit both. Prints figures; asserts nothing.
//   unshare -n bash -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1600x1000x24" node bench/road.mjs [rounds]'
// - a trivial call's round trip (page → host → answer in the page) against
//   build/bench/road_floor: a bare WebKitGTK script message handler that
//   answers by calling a page function, as the program hands answers over
//   (and, for comparison, through the message reply API), one call at a
//   time and 16 in flight, alone and sent and answered together;
// - find in files over 4,000 files against grep -rn on the same files, and
//   the floor's cost of as many calls, 16 in flight, for the road's share.
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { cpus, loadavg, totalmem } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { launch, binPath } from "../tests/e2e/harness.mjs";
import { RARE, makeTree } from "./source_tree.mjs";
import { countArg, forEachMode } from "./modes.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ROUNDS = countArg(6);
const CALLS = 2000;
const GROUP = 10;
const FLIGHT = 16;
const FILES = 4000;
const COMMON = "const";
const loop = readFileSync(join(here, "road_loop.js"), "utf8");
const floorBin = join(dirname(resolve(binPath)), "bench/road_floor");
if (!existsSync(floorBin)) throw new Error(`no floor program at ${floorBin}: build it first`);

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};
const f3 = (x) => x.toFixed(3);
const f2 = (x) => x.toFixed(2);
const load = () => loadavg().map((x) => x.toFixed(1)).join(" ");

function startFloor() {
  const child = spawn(floorBin, [join(here, "road_loop.js")], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(line));
  const next = () => new Promise((r) => waiting.push(r));
  const ready = next();
  return {
    ready,
    async run(mode, calls, group, flight) {
      const answer = next();
      child.stdin.write(`run ${mode} ${calls} ${group} ${flight}\n`);
      const line = await answer;
      if (!line.startsWith("result ")) throw new Error(`floor: ${line}`);
      return JSON.parse(line.slice(7));
    },
    close() {
      child.stdin.end();
      child.kill();
    },
  };
}

function grep(args) {
  const t0 = process.hrtime.bigint();
  try {
    execFileSync("grep", args, { maxBuffer: 1 << 28 });
  } catch (e) {
    if (e.status !== 1) throw e; // 1: nothing found
  }
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const floor = startFloor();
await forEachMode(async (mode) => {
  const app = await launch({ ...mode.launch });
  try {
    await floor.ready;
    await app.waitFor("return !!window.__VANTREL_BENCH__", 20000);
    const small = join(app.home, "road-small.txt");
    writeFileSync(small, "a small file\n");
    const appRun = (cmd, args, calls, group, flight) =>
      app.executeAsync(
        `${loop}
         const [cmd, args, calls, group, flight, done] = arguments;
         measure(() => window.__VANTREL_IPC__.invoke(cmd, args), calls, group, flight).then(done, (e) => done({ error: String(e) }));`,
        cmd,
        args,
        calls,
        group,
        flight,
      );
    const checked = (r) => {
      if (r.error) throw new Error(r.error);
      return r;
    };

    console.log(`machine: ${cpus()[0]?.model} × ${cpus().length}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB; load ${load()}`);
    // Warm both ends (the receiver starts at the first port call).
    await floor.run("call", 200, GROUP, 1);
    checked(await appRun("otel_receiver_port", {}, 200, GROUP, 1));

    const series = {
      floorCall: [], floorReply: [], port: [], read: [],
      floorFlight: [], portFlight: [], readFlight: [], floorBatch: [], floorBatchReply: [],
    };
    for (let r = 0; r < ROUNDS; r++) {
      series.floorCall.push(await floor.run("call", CALLS, GROUP, 1));
      series.port.push(checked(await appRun("otel_receiver_port", {}, CALLS, GROUP, 1)));
      series.floorReply.push(await floor.run("reply", CALLS, GROUP, 1));
      series.read.push(checked(await appRun("plugin:fs|read_text_file", { path: small }, CALLS, GROUP, 1)));
      series.floorFlight.push(await floor.run("call", CALLS, GROUP, FLIGHT));
      series.floorBatch.push(await floor.run("batch", CALLS, GROUP, FLIGHT));
      series.floorBatchReply.push(await floor.run("batchReply", CALLS, GROUP, FLIGHT));
      series.portFlight.push(checked(await appRun("otel_receiver_port", {}, CALLS, GROUP, FLIGHT)));
      series.readFlight.push(checked(await appRun("plugin:fs|read_text_file", { path: small }, CALLS, GROUP, FLIGHT)));
    }
    const lat = (runs) => {
      const all = runs.flatMap((x) => x.samples);
      return { p50: pct(all, 0.5), p99: pct(all, 0.99) };
    };
    const rate = (runs) => {
      const per = runs.map((x) => x.ms / x.calls);
      return pct(per, 0.5);
    };
    const fc = lat(series.floorCall);
    const fr = lat(series.floorReply);
    const po = lat(series.port);
    const rd = lat(series.read);
    console.log(`\none call at a time (${ROUNDS} rounds × ${CALLS} calls; ms per call, mean of every ${GROUP})`);
    console.log(`  floor, answer by a page function call   p50 ${f3(fc.p50)}  p99 ${f3(fc.p99)}`);
    console.log(`  floor, message reply API                p50 ${f3(fr.p50)}  p99 ${f3(fr.p99)}`);
    console.log(`  program, otel_receiver_port             p50 ${f3(po.p50)}  p99 ${f3(po.p99)}  ×${f2(po.p50 / fc.p50)} p50, ×${f2(po.p99 / fc.p99)} p99 (goal ≤ 1.5×)`);
    console.log(`  program, plugin:fs|read_text_file       p50 ${f3(rd.p50)}  p99 ${f3(rd.p99)}  ×${f2(rd.p50 / fc.p50)} p50, ×${f2(rd.p99 / fc.p99)} p99`);
    const ff = rate(series.floorFlight);
    const pf = rate(series.portFlight);
    const rf = rate(series.readFlight);
    console.log(`\n${FLIGHT} calls in flight (ms per call, median of ${ROUNDS} rounds)`);
    const fb = rate(series.floorBatch);
    const fbr = rate(series.floorBatchReply);
    console.log(`  floor                                   ${f3(ff)}`);
    console.log(`  floor, calls made together in one message, answered together`);
    console.log(`    by one page function call             ${f3(fb)}`);
    console.log(`    by one message reply                  ${f3(fbr)}`);
    console.log(`  program, otel_receiver_port             ${f3(pf)}  ×${f2(pf / ff)}`);
    console.log(`  program, plugin:fs|read_text_file       ${f3(rf)}  ×${f2(rf / ff)}`);
    console.log(`load ${load()}`);

    // Find in files.
    const tree = join(app.home, "road-tree");
    makeTree(tree, FILES);
    const indexed = await app.executeAsync(`const [root, done] = arguments; window.__VANTREL_BENCH__.index(root).then(done);`, tree);
    const search = (q, caseSensitive) =>
      app.executeAsync(
        `const [q, cs, done] = arguments; window.__VANTREL_BENCH__.search(q, { caseSensitive: cs }).then(done);`,
        q,
        caseSensitive,
      );
    await search(RARE, false);
    grep(["-rn", "-F", RARE, tree]);
    const find = { grepRare: [], rare: [], grepRareI: [], rareI: [], grepCommonI: [], commonI: [], floorBatch: [], floorBatchReply: [] };
    let shown = {};
    for (let r = 0; r < ROUNDS; r++) {
      find.grepRare.push(grep(["-rn", "-F", "--", RARE, tree]));
      shown.rare = await search(RARE, true);
      find.rare.push(shown.rare.ms);
      find.grepRareI.push(grep(["-rni", "-F", "--", RARE, tree]));
      shown.rareI = await search(RARE, false);
      find.rareI.push(shown.rareI.ms);
      find.grepCommonI.push(grep(["-rni", "-F", "--", COMMON, tree]));
      shown.commonI = await search(COMMON, false);
      find.commonI.push(shown.commonI.ms);
      // The least the road itself costs a search: one trivial call per file,
      // 16 in flight, calls made together sent and answered together.
      find.floorBatch.push((await floor.run("batch", indexed.count, GROUP, FLIGHT)).ms);
      find.floorBatchReply.push((await floor.run("batchReply", indexed.count, GROUP, FLIGHT)).ms);
    }
    const med = (xs) => pct(xs, 0.5);
    console.log(`\nfind in files over ${indexed.count} files (median of ${ROUNDS} rounds, ms)`);
    const row = (label, ours, ref, refLabel, info) =>
      console.log(`  ${label.padEnd(34)} ${f2(med(ours)).padStart(8)}   ${refLabel} ${f2(med(ref)).padStart(7)}   ×${f2(med(ours) / med(ref))}  ${info}`);
    row(`"${RARE}", match case`, find.rare, find.grepRare, "grep -rn  ", `(${shown.rare.total} matches, every file read)`);
    row(`"${RARE}", any case`, find.rareI, find.grepRareI, "grep -rni ", `(${shown.rareI.total} matches, every file read)`);
    row(`"${COMMON}", any case`, find.commonI, find.grepCommonI, "grep -rni ", `(${shown.commonI.total} matches${shown.commonI.truncated ? ", capped at 2000" : ""}; grep reads every file)`);
    console.log(`  floor: ${indexed.count} trivial calls, ${FLIGHT} in flight, sent and answered together (no file read)`);
    row("  answered by a page function call", find.floorBatch, find.grepRare, "grep -rn  ", "(how the program hands answers over)");
    row("  answered by a message reply", find.floorBatchReply, find.grepRare, "grep -rn  ", "");
    console.log(`  goal ≤ 3× grep -rn; load ${load()}`);
  } finally {
    await app.close();
  }
});
floor.close();
