// The receiver inside the real program under a long hostile sequence, run
// twice: single hostile requests, 300 slow clients, 2,000 idle connections,
// 40 parallel 900 KB hook posts. The program runs through a wrapper that
// records its exit status; after each round a plain post must be answered
// and the command road must still answer. Prints the program's resident
// memory against its idle figure, its standard error's refusals, and exits
// non-zero when the program went away.
//   xvfb-run -a node bench/receiver_hostile.mjs [rounds]
// Figures, goals, modes and loads: bench/README.md.
import { connect } from "node:net";
import { gzipSync } from "node:zlib";
import { cpus, totalmem, tmpdir } from "node:os";
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { countArg, forEachMode } from "./modes.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const real = resolve(process.env.VANTREL_BIN ?? join(here, "../build/vantrel-desktop"));
if (!existsSync(real)) throw new Error(`no ${real}: build it first`);
const dir = mkdtempSync(join(tmpdir(), "bench-hostile-"));
const statusFile = join(dir, "exit-status");
const wrapper = join(dir, "vantrel-desktop");
// Runs the program as its own child so its end (status or signal) is known.
writeFileSync(
  wrapper,
  `#!/bin/bash
"${real}" "$@" &
pid=$!
echo "$pid" > "${statusFile}.pid"
trap 'kill -TERM $pid 2>/dev/null' TERM INT HUP
while :; do
  wait $pid; st=$?
  kill -0 $pid 2>/dev/null || break
done
if [ $st -gt 128 ]; then echo "signal $((st - 128))" > "${statusFile}"; else echo "exit $st" > "${statusFile}"; fi
exit $st
`,
);
chmodSync(wrapper, 0o755);
process.env.VANTREL_BIN = wrapper;
const { launch } = await import("../tests/e2e/harness.mjs");
const { startLocalBackend } = await import("../tests/e2e/backend.mjs");
const { signIn } = await import("../tests/e2e/signin.mjs");

const rounds = countArg(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let port = 0;
// The receiver's per-run header line, read from the program's private header
// file; every request carries it unless told not to, so the hostile parts are
// what the receiver judges.
let secretLine = "";
const withSecret = (parts) => {
  const [first, ...rest] = parts;
  if (!secretLine || typeof first !== "string") return parts;
  const cut = first.indexOf("\r\n");
  return cut < 0 ? parts : [first.slice(0, cut + 2) + secretLine + first.slice(cut + 2), ...rest];
};
// One raw exchange: writes the parts (a part that is a number waits that many
// ms), answers the first status line, or what happened instead.
function exchange(parts, { deadline = 20000, keepOpen = false, secret = true } = {}) {
  if (secret) parts = withSecret(parts);
  return new Promise((resolveAnswer) => {
    const sock = connect(port, "127.0.0.1");
    let got = "";
    let done = false;
    const finish = (what) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (!keepOpen) sock.destroy();
      resolveAnswer(what);
    };
    const timer = setTimeout(() => finish("no answer"), deadline);
    sock.on("data", (d) => {
      got += d.toString("latin1");
      const line = /^HTTP\/1\.1 (\d{3})(?! Continue)/m.exec(got.replace(/^HTTP\/1\.1 100 Continue\r\n\r\n/, ""));
      if (line) finish(Number(line[1]));
    });
    sock.on("error", (e) => finish(e.code ?? "error"));
    sock.on("close", () => finish(got ? `closed after ${JSON.stringify(got.slice(0, 40))}` : "closed"));
    sock.on("connect", async () => {
      for (const p of parts) {
        if (done) return;
        if (typeof p === "number") await sleep(p);
        else sock.write(p);
      }
    });
  });
}

const post = (path, body, headers = {}) => {
  const b = Buffer.isBuffer(body) ? body : Buffer.from(body);
  const head = Object.entries({ "Content-Type": "application/json", "Content-Length": b.length, ...headers })
    .map(([k, v]) => `${k}: ${v}\r\n`)
    .join("");
  return [`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n${head}\r\n`, b];
};

// Single hostile requests, each with the answers it may get (any bounded
// refusal counts; silence or a reset does not).
const SINGLES = [
  ["garbage request line", ["\x00\x01\x02 nonsense\r\n\r\n"], [400]],
  ["HTTP/2.0", ["GET / HTTP/2.0\r\n\r\n"], [505]],
  ["head of 70 KB", [`GET / HTTP/1.1\r\nX: ${"a".repeat(70000)}\r\n\r\n`], [431]],
  ["length of 10^18", ["POST /hook HTTP/1.1\r\nContent-Length: 1000000000000000000\r\n\r\n"], [413]],
  ["two lengths", ["POST /hook HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab"], [400]],
  ["length and chunked", ["POST /hook HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"], [400]],
  ["gzip transfer coding", ["POST /hook HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n"], [501]],
  ["bad chunk size", ["POST /hook HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"], [400]],
  ["huge chunk", ["POST /hook HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n"], [413]],
  ["expect other", ["POST /hook HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 2\r\n\r\n{}"], [417]],
  ["expect continue", ["POST /hook HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", 50, "{}"], [200]],
  ["web page origin", post("/v1/logs", "{}", { Origin: "http://evil.example" }), [403]],
  ["tool without secret", post("/corvin/tool", '{"id":"call_1"}'), [403]],
  ["tool, wrong secret", post("/corvin/tool", '{"id":"call_1"}', { "x-vantrel-secret": "guess" }), [403]],
  ["protobuf export", post("/v1/metrics", "\x0a\x00", { "Content-Type": "application/x-protobuf" }), [415]],
  ["brotli body", post("/hook", "{}", { "Content-Encoding": "br" }), [415]],
  ["gzip bomb", post("/v1/logs", gzipSync(Buffer.alloc(64 << 20, 0x20)), { "Content-Encoding": "gzip" }), [413]],
  ["bad gzip", post("/v1/logs", "not gzip", { "Content-Encoding": "gzip" }), [400]],
  // Refused on its head; the connection closes while the client still writes.
  ["body of 5 MB", post("/v1/logs", Buffer.alloc(5 << 20, 0x20)), [413, "EPIPE", "ECONNRESET"]],
  ["nesting 200,000 deep", post("/hook", "[".repeat(200000)), [200]],
  ["invalid UTF-8", post("/hook", Buffer.from([0x7b, 0xff, 0xfe, 0x7d])), [200]],
  ["lone surrogates", post("/hook", '{"hook_event_name":"Notification","session_id":"\\ud800","message":"\\udfff"}'), [200]],
  ["NUL escapes", post("/v1/logs", '{"resourceLogs":[{"scopeLogs":[{"logRecords":[{"body":{"stringValue":"a\\u0000b"}}]}]}]}'), [200]],
  ["numbers past double", post("/v1/metrics", '{"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.cost.usage","sum":{"dataPoints":[{"asDouble":1e999999}]}}]}]}]}'), [200]],
  ["hook without the run's secret", post("/hook", '{"hook_event_name":"Stop","session_id":"forged"}'), [401], 0, false],
  ["logs without the run's secret", post("/v1/logs", "{}"), [401], 0, false],
  ["pipelined three", ["GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"], [200]],
  ["half a head, then gone", ["POST /hook HTTP/1.1\r\nContent-Le"], ["closed"], 300],
];

async function singles() {
  const wrong = [];
  for (const [name, parts, allowed, deadline, secret = true] of SINGLES) {
    const got = await exchange(parts, { ...(deadline ? { deadline } : {}), secret });
    const ok = allowed.includes(got) || (allowed.includes("closed") && got === "no answer");
    if (!ok) wrong.push(`${name}: ${got}`);
  }
  return wrong;
}

// Clients that trickle a head a byte at a time: each ends with 408 when the
// request's time is up.
async function slowClients(n) {
  const head = "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  const parts = [];
  for (const ch of head) parts.push(ch, 120);
  const answers = await Promise.all(Array.from({ length: n }, () => exchange(parts, { deadline: 40000 })));
  const tally = {};
  for (const a of answers) tally[a] = (tally[a] ?? 0) + 1;
  return tally;
}

// Connections that send nothing; a plain post must be answered while they are open.
async function idleConnections(n) {
  const socks = [];
  let refused = 0;
  await Promise.all(
    Array.from({ length: n }, () =>
      new Promise((r) => {
        const s = connect(port, "127.0.0.1");
        s.on("connect", r);
        s.on("error", () => {
          refused++;
          r();
        });
        s.on("close", r);
        socks.push(s);
      }),
    ),
  );
  const during = await exchange(post("/v1/logs", "{}"));
  for (const s of socks) s.destroy();
  return { refused, during };
}

function hookPayload(bytes) {
  const filler = "x".repeat(bytes - 200);
  return JSON.stringify({
    hook_event_name: "PostToolUse",
    session_id: "bench-session",
    tool_name: "AskUserQuestion",
    tool_input: { questions: [{ question: filler, options: ["a", "b"] }] },
  });
}

async function bigHooks(n) {
  const body = hookPayload(900 * 1024);
  const answers = await Promise.all(Array.from({ length: n }, () => exchange(post("/hook", body), { deadline: 60000 })));
  return answers.filter((a) => a !== 200).length;
}

function rssKiB(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

const programPid = () => {
  try {
    return Number(readFileSync(`${statusFile}.pid`, "utf8"));
  } catch {
    return 0;
  }
};
const alive = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1][0] !== "Z";
  } catch {
    return false;
  }
};
const exitStatus = async () => {
  for (let i = 0; i < 100 && !existsSync(statusFile); i++) await sleep(50);
  return existsSync(statusFile) ? readFileSync(statusFile, "utf8").trim() : null;
};

// Signed in, so the interface's stores listen as they do for a user.
const backend = await startLocalBackend();
let allOk = true;
await forEachMode(async (mode) => {
  const app = await launch({ ...mode.launch });
  const pid = programPid();
  await signIn(app, backend);
  port = (await app.invoke("otel_receiver_port")).value;
  {
    const settings = await app.invoke("otel_hook_settings_path");
    if (!settings.ok) throw new Error(`no hook settings: ${JSON.stringify(settings)}`);
    secretLine = readFileSync(join(dirname(settings.value), "vantrel-otel-hook-header"), "utf8").trim() + "\r\n";
  }
  await app.execute(`window.__hooks = 0; return null;`);
  await app.executeAsync(`
    const done = arguments[0];
    const id = window.__VANTREL_IPC__.registerHandler(() => { window.__hooks += 1; });
    window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: "otel:question", target: { kind: "Any" }, handler: id })
      .then(() => done(true), () => done(false));`);
  await sleep(1000);
  const idle = rssKiB(pid);
  console.log(`machine: ${cpus().length} x ${cpus()[0]?.model ?? "?"}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB`);
  console.log(`program ${pid}, receiver on ${port}, idle resident ${idle} KiB`);

  let failed = false;
  for (let round = 1; round <= rounds && !failed; round++) {
    const t0 = Date.now();
    const wrong = await singles();
    const slow = await slowClients(300);
    const idleConns = await idleConnections(2000);
    const hookFailures = await bigHooks(40);
    const plain = await exchange(post("/v1/logs", "{}"));
    const road = alive(pid) ? await app.invoke("plugin:app|version").catch((e) => ({ ok: false, value: e.message })) : null;
    console.log(
      `round ${round} (${((Date.now() - t0) / 1000).toFixed(1)} s): singles ${SINGLES.length - wrong.length}/${SINGLES.length} as expected` +
        (wrong.length ? ` (${wrong.join("; ")})` : "") +
        `; slow clients ${JSON.stringify(slow)}; 2000 idle: ${idleConns.refused} refused, a post meanwhile got ${idleConns.during}` +
        `; 900 KB hooks not answered 200: ${hookFailures}/40; afterwards a post got ${plain}, the road ${road?.ok ? "answered" : "did not answer"}` +
        `; resident ${rssKiB(pid)} KiB (${(rssKiB(pid) / idle).toFixed(2)} x idle)`,
    );
    if (!alive(pid) || plain !== 200 || !road?.ok) failed = true;
  }
  const hooksSeen = alive(pid) ? await app.execute("return window.__hooks").catch(() => null) : null;
  console.log(`page saw ${hooksSeen} hook questions`);
  const stillAlive = alive(pid);
  await app.close();
  for (let i = 0; i < 100 && alive(pid); i++) await sleep(50);
  if (alive(pid)) process.kill(pid, "SIGTERM");
  const refusals = app.stderr().split("\n").filter((l) => l.startsWith("[vantrel-desktop]"));
  console.log(`program alive through the sequence: ${stillAlive}; its end: ${stillAlive ? "closed by the bench" : (await exitStatus()) ?? "not recorded"}`);
  if (!stillAlive) console.log("standard error, last lines:\n" + app.stderr().split("\n").slice(-40).join("\n"));
  else console.log(`standard error: ${refusals.length} program lines`);
  allOk &&= stillAlive && !failed;
});
await backend.stop();
process.exit(allOk ? 0 : 1);
