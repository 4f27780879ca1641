// The receiver inside the real program (page listening to its events) against
// the same receiver alone, in one run and on the same load generator
// (receiver_bench --port). A single-worker nginx answering a static 200 is
// the outside reference when nginx is installed. Prints; asserts nothing.
//   xvfb-run -a node bench/receiver.mjs [rounds] [posts]
// Figures, goals, modes and loads: bench/README.md.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { cpus, totalmem, tmpdir } from "node:os";
import { mkdtempSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { launch, repoRoot, freePort } from "../tests/e2e/harness.mjs";
import { countArg, forEachMode } from "./modes.mjs";

const rounds = countArg(3);
const posts = Number(process.argv[3] ?? 20000);
const bench = join(repoRoot, "build/bench/receiver_bench");
if (!existsSync(bench)) throw new Error(`no ${bench}: build the benchmarks first`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The program's receiver wants its per-run header (from its private header file).
let secretFile = null;
function rate(port) {
  const extra = secretFile ? ["--secret-file", secretFile] : [];
  const out = execFileSync(bench, ["--port", String(port), "--clients", "8", "--posts", String(posts), ...extra], { encoding: "utf8" });
  const m = /= (\d+) posts\/s, (\d+) failed/.exec(out);
  if (!m) throw new Error("unexpected benchmark output: " + out);
  if (Number(m[2]) > 0) console.log(`  (${m[2]} posts failed)`);
  return Number(m[1]);
}

// The receiver alone: receiver_bench's own in-process receiver, read from its
// kept-alive line (it measures with the same client code).
function aloneRate() {
  const out = execFileSync(bench, ["--clients", "8", "--posts", String(posts), "--calls", "1"], { encoding: "utf8" });
  const m = /otlp log posts, kept alive: \d+ posts from \d+ clients in [\d.]+ s = (\d+) posts\/s/.exec(out);
  if (!m) throw new Error("unexpected benchmark output: " + out);
  return Number(m[1]);
}

async function nginxRate() {
  const which = spawnSync("sh", ["-c", "command -v nginx"], { encoding: "utf8" });
  if (which.status !== 0) return null;
  const dir = mkdtempSync(join(tmpdir(), "bench-nginx-"));
  const port = await freePort();
  writeFileSync(
    join(dir, "nginx.conf"),
    `worker_processes 1; daemon off; pid ${dir}/pid; error_log ${dir}/error.log;
     events { worker_connections 1024; }
     http { access_log off; client_body_temp_path ${dir}; proxy_temp_path ${dir}; fastcgi_temp_path ${dir};
            uwsgi_temp_path ${dir}; scgi_temp_path ${dir};
            server { listen 127.0.0.1:${port}; location / { return 200 '{}'; } } }`,
  );
  secretFile = null;
  const proc = spawn(which.stdout.trim(), ["-p", dir, "-c", join(dir, "nginx.conf")], { stdio: "ignore" });
  await new Promise((r) => setTimeout(r, 500));
  try {
    return rate(port);
  } finally {
    proc.kill();
  }
}

await forEachMode(async (mode) => {
  const app = await launch({ ...mode.launch });
  // The page listens, as the turn model and the task registry do.
  await app.executeAsync(`
    const done = arguments[0];
    window.__turns = 0;
    const id = window.__VANTREL_IPC__.registerHandler(() => { window.__turns += 1; });
    window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: "otel:turn", target: { kind: "Any" }, handler: id })
      .then(() => done(true));`);
  const port = (await app.invoke("otel_receiver_port")).value;
  {
    const settings = await app.invoke("otel_hook_settings_path");
    if (!settings.ok) throw new Error(`no hook settings: ${JSON.stringify(settings)}`);
    secretFile = join(dirname(settings.value), "vantrel-otel-hook-header");
  }

  const inside = [];
  const alone = [];
  for (let i = 0; i < rounds; i++) {
    alone.push(aloneRate());
    inside.push(rate(port));
  }
  const turns = await app.waitFor("return window.__turns", 10000);
  await app.close();
  const nginx = await nginxRate();

  console.log(`machine: ${cpus().length} x ${cpus()[0]?.model ?? "?"}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB`);
  console.log(`load: ${posts} OTLP log posts from 8 clients on kept-alive connections, ${rounds} interleaved rounds, medians`);
  console.log(`receiver alone: ${median(alone)} posts/s (${alone.join(", ")})`);
  console.log(`receiver inside the program, page listening: ${median(inside)} posts/s (${inside.join(", ")}); page saw ${turns} turns`);
  console.log(`ratio inside / alone: ${(median(inside) / median(alone)).toFixed(2)}`);
  if (nginx === null) console.log("single-worker nginx: not measured (nginx is not installed)");
  else console.log(`single-worker nginx, static 200: ${nginx} posts/s; ratio alone / nginx: ${(median(alone) / nginx).toFixed(2)}`);
});
process.exit(0);
