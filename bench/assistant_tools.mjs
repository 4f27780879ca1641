// Tool round trip through the real page (a bridge post to the receiver, the
// page's actuator, the answer back) for `speak` and for `get_activity` with
// 200 tasks, beside receiver_bench's native-only round trip measured in the
// same run. Prints figures; asserts nothing.
//   xvfb-run -a node bench/assistant_tools.mjs [calls]
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync } from "node:child_process";
import { readFileSync, existsSync } from "node:fs";
import { connect } from "node:net";
import { cpus, totalmem, release } from "node:os";
import { join } from "node:path";
import { launch, makeHome, repoRoot } from "../tests/e2e/harness.mjs";
import { startLocalBackend } from "../tests/e2e/backend.mjs";
import { countArg, forEachMode, signInWithCode } from "./modes.mjs";

const calls = countArg(300);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const at = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

function post(port, secret, body) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(body);
    const socket = connect({ host: "127.0.0.1", port, noDelay: true });
    let out = "";
    socket.setEncoding("utf8");
    socket.on("data", (d) => (out += d));
    socket.on("end", () => resolve(out));
    socket.on("error", reject);
    socket.write(
      `POST /corvin/tool HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-vantrel-secret: ${secret}\r\n` +
        `Connection: close\r\nContent-Length: ${data.length}\r\n\r\n`,
    );
    socket.end(data);
  });
}

async function measure(port, secret, name, args, n, expect) {
  const times = [];
  let bad = 0;
  let firstBad = null;
  for (let i = 0; i < n; i++) {
    const body = JSON.stringify({ id: `bench_${name}_${i}`, name, arguments: args });
    const s = process.hrtime.bigint();
    const answer = await post(port, secret, body);
    times.push(Number(process.hrtime.bigint() - s) / 1e3);
    if (!answer.includes(expect)) {
      bad++;
      firstBad ??= answer.slice(answer.indexOf("\r\n\r\n") + 4, answer.indexOf("\r\n\r\n") + 304);
    }
  }
  if (firstBad !== null) console.log(`${name}: expected ${expect} in the answer; the first wrong one began: ${firstBad}`);
  return { times, bad };
}

console.log(`machine: ${release()}, ${cpus().length} cpus (${cpus()[0]?.model ?? "?"}), ${Math.round(totalmem() / 2 ** 30)} GiB`);

// The native-only reference: the receiver answered by a thread, no page.
const native = execFileSync(join(repoRoot, "build/bench/receiver_bench"), ["--calls", String(calls), "--posts", "200"], {
  encoding: "utf8",
});
const nativeLine = /tool-call round trip latency \(us\): p50 (\d+), p90 \d+, p99 (\d+)/.exec(native);
const nativeP50 = nativeLine ? Number(nativeLine[1]) : NaN;
const nativeP99 = nativeLine ? Number(nativeLine[2]) : NaN;

await forEachMode(async (mode) => {
  const backend = await startLocalBackend();
  const home = makeHome("vantrel-bench-");
  const startLog = join(home, "claude-starts.log");
  // The dispatched agents keep their first prompt unanswered, so all 200 tasks
  // are still working when get_activity reads them (an answered prompt would
  // move each to "finished and awaiting follow-up").
  const app = await launch({ ...mode.launch, home, env: { CLAUDE_STANDIN_LOG: startLog, CLAUDE_STANDIN_HOLD_PROMPT: "1" } });
  try {
    await signInWithCode(app, backend);
    await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 30000);
    let start = null;
    for (let i = 0; i < 200 && !start; i++) {
      if (existsSync(startLog)) {
        start = readFileSync(startLog, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)).find((s) => s.argv.includes("-p"));
      }
      if (!start) await sleep(50);
    }
    const config = JSON.parse(readFileSync(start.argv[start.argv.indexOf("--mcp-config") + 1], "utf8"));
    const { VANTREL_CORVIN_PORT: port, VANTREL_CORVIN_SECRET: secret } = config.mcpServers.vantrel.env;

    await measure(Number(port), secret, "speak", { text: "warm" }, 30, '"ok":true');
    const speak = await measure(Number(port), secret, "speak", { text: "hello" }, calls, '{"ok":true,"text":"hello"}');
    for (let i = 0; i < 200; i++) {
      await post(Number(port), secret, JSON.stringify({
        id: `bench_dispatch_${i}`,
        name: "dispatch_agent",
        arguments: { workspacePath: home, prompt: `task ${i}`, title: `Task ${i}` },
      }));
    }
    const activity = await measure(Number(port), secret, "get_activity", {}, calls, '"activity":"200 working');

    const line = (what, r) =>
      console.log(
        `${what}: p50 ${at(r.times, 0.5).toFixed(0)} us, p99 ${at(r.times, 0.99).toFixed(0)} us (${r.times.length} calls, ${r.bad} wrong answers); ` +
          `page adds ${((at(r.times, 0.5) - nativeP50) / 1000).toFixed(2)} ms at the median (target < 5 ms), ` +
          `${(at(r.times, 0.5) / nativeP50).toFixed(1)}x the native round trip`,
      );
    console.log(`native-only tool-call round trip (receiver_bench): p50 ${nativeP50} us, p99 ${nativeP99} us`);
    line("page round trip, speak", speak);
    line("page round trip, get_activity with 200 tasks", activity);
  } finally {
    await app.close();
    await backend.stop();
  }
});
