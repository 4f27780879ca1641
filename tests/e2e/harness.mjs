// End-to-end harness: starts the real program with --automation under Xvfb
// and drives it through WebKitWebDriver (W3C WebDriver over HTTP).
//
//   const app = await launch({ args: [], env: {}, home, ready });
//                               (fails within a deadline of its own, ending the driver and
//                               the program and quoting what they wrote)
//   makeHome(prefix)            a fresh HOME, removed when the file's process ends
//   await app.invoke(cmd, args)        -> { ok, value }
//   await app.execute(script, ...args) -> the script's return value (function body)
//   await app.executeAsync(script, ...args)  (the last argument is the done callback)
//   await app.waitFor(script, timeoutMs)     (polls until the body returns truthy;
//                               the deadline is stretched for loaded machines)
//   await until(fn, timeoutMs, what)         (the same for a condition on the test's side)
//   readJsonLines(file)         -> the whole JSON lines of a stand-in's log ([] before it exists)
//   await app.press(...keys)    one chord through WebDriver key actions: every key
//                               goes down in order, then up in reverse ("Control", "Shift", "p")
//   await app.typeText(selector, text)       (WebDriver send keys to the first match)
//   await app.screenshot(name)  -> path of the PNG
//   app.stderr(), app.home, app.env, app.bin
//   await app.close()                 (closes the window as a user does, discarding
//                               unsaved editor text when the program asks)
//
// launch({ bin, launchMs }): another program to drive, and a deadline of the
// start other than the default (a test of the harness itself).
// launch({ compositing: true }) starts the web view compositing, as
// scripts/run.sh starts the program; by default runs keep WebKit's
// compositing off (see runEnv).
//
// withApp(t, options, fn) launches, runs fn(app), saves a screenshot when fn
// throws, and always closes.
//
// hookPoster(app) -> (payload) => the receiver's answer text: posts a hook
// input the way Claude Code does, by running the program's own hook command.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, existsSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { createServer } from "node:net";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, "../..");
export const binPath = process.env.VANTREL_BIN ? resolve(process.env.VANTREL_BIN) : join(repoRoot, "build/vantrel-desktop");
export const fixturesBin = join(repoRoot, "tests/fixtures/bin");
export const artifactsDir = process.env.E2E_ARTIFACTS
  ? resolve(process.env.E2E_ARTIFACTS)
  : join(repoRoot, ".e2e-artifacts");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How long a start may take, driver, program and page together (stretched as
// every deadline is).
const LAUNCH_MS = 45000;

// Deadlines of waits are written for an ordinary machine; a loaded or
// two-core one is several times slower. A wait ends as soon as its condition
// holds, so the longer deadline costs a passing test nothing.
export const WAIT_SCALE = 4;
export const deadline = (ms) => Math.max(ms, 1000) * WAIT_SCALE;

// Polls a condition of the test's own side (a file, a log) until it returns
// truthy; throws with `what` when the deadline passes.
export async function until(fn, timeoutMs = 10000, what = String(fn)) {
  const end = Date.now() + deadline(timeoutMs);
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for: ${what} (last: ${last})`);
    await sleep(50);
  }
}

// Whole lines only: a stand-in may be halfway through writing the last one.
export const readJsonLines = (file) =>
  existsSync(file)
    ? readFileSync(file, "utf8")
        .split("\n")
        .slice(0, -1)
        .filter(Boolean)
        .map((l) => JSON.parse(l))
    : [];

// WebDriver's code points for the named keys; any other key is its own character.
const WD_KEYS = {
  Control: "\uE009",
  Shift: "\uE008",
  Alt: "\uE00A",
  Meta: "\uE03D",
  Escape: "\uE00C",
  Enter: "\uE007",
  Tab: "\uE004",
  Backspace: "\uE003",
  ArrowUp: "\uE013",
  ArrowDown: "\uE015",
  ArrowLeft: "\uE012",
  ArrowRight: "\uE014",
};

// Presses "Discard changes" on the unsaved-changes question if it shows; the
// press comes after the script has answered.
const DISCARD_UNSAVED = `const d = document.querySelector('[role=dialog][aria-label="Unsaved changes"]');
  const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Discard changes');
  if (!b) return false;
  setTimeout(() => b.click(), 0);
  return true;`;

// Asks a process's windows to close, as the user's close button does.
const x11Close = join(repoRoot, "build/tests/native/x11_close");

// The program's processes the driver started, with their state.
function childrenOf(parent) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const rest = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(rest[1]) === parent) out.push({ pid: Number(name), state: rest[0] });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}
// Whether a process runs (a zombie has ended, though not yet reaped).
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

// Without DISPLAY a display of the harness's own, repeating no key (as
// scripts/e2e.sh's): a late key release on a busy machine must not double a key.
let xvfb = null;
async function ensureDisplay() {
  if (process.env.DISPLAY) return process.env.DISPLAY;
  if (xvfb) return xvfb.display;
  const proc = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-r"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const display = await new Promise((res, rej) => {
    let buf = "";
    proc.stdout.on("data", (d) => {
      buf += d;
      if (buf.includes("\n")) res(":" + buf.trim());
    });
    proc.on("exit", (code) => rej(new Error(`Xvfb exited with ${code}`)));
  });
  proc.unref();
  xvfb = { proc, display };
  process.on("exit", () => proc.kill());
  return display;
}

// What a test file started and made goes when its process ends, also when
// a test timed out or --test-force-exit ends the file mid-test: the drivers
// (each the leader of a process group holding the program) and the homes.
const drivers = new Set();
const homes = new Set();
process.on("exit", () => {
  for (const pid of drivers) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {
      // already ended
    }
  }
  for (const home of homes) rmSync(home, { recursive: true, force: true, maxRetries: 3 });
});

export function makeHome(prefix = "vantrel-e2e-") {
  const home = mkdtempSync(join(tmpdir(), prefix));
  homes.add(home);
  return home;
}

// The environment of a run: a fresh HOME, private runtime folder, stand-ins first on PATH.
// Compositing stays off unless a run asks for it. Under Xvfb the web view
// composites with Mesa's software GL, so every frame that changes costs a
// software composite of the whole window; on a machine the end-to-end files
// share that makes every file slower. Users run with it on, so speed is
// judged there: bench/ measures both modes, and a run that must see the
// program's own mode passes `compositing`.
export function runEnv(home, extra = {}, { compositing = false } = {}) {
  const runtime = join(home, ".runtime");
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  chmodSync(runtime, 0o700);
  const env = {
    ...process.env,
    PATH: `${fixturesBin}:${process.env.PATH}`,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_CACHE_HOME: join(home, ".cache"),
    LANG: "C.UTF-8",
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    ...extra,
  };
  if (compositing) delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  return env;
}

async function wd(base, method, path, body, signal) {
  const res = await fetch(base + path, {
    method,
    headers: body ? { "content-type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined,
    signal,
  });
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value || {};
    throw new Error(`webdriver ${method} ${path}: ${v.error || res.status} ${v.message || ""}`);
  }
  return json.value;
}

export async function launch(options = {}) {
  if (!existsSync(binPath)) throw new Error(`no program at ${binPath}: build it first`);
  const display = await ensureDisplay();
  const home = options.home ?? makeHome();
  const env = runEnv(home, { DISPLAY: display, ...(options.env ?? {}) }, { compositing: options.compositing === true });
  const port = await freePort();
  let stderrText = "";
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  drivers.add(driver.pid);
  const driverExited = new Promise((r) => driver.once("exit", r));
  driverExited.then(() => drivers.delete(driver.pid));
  driver.stdout.on("data", (d) => (stderrText += d));
  driver.stderr.on("data", (d) => (stderrText += d));
  const base = `http://127.0.0.1:${port}`;

  // The start as a whole has a deadline of its own: a driver that never
  // answers must not hold the test until the HTTP client gives up.
  const began = Date.now();
  const launchEnd = began + deadline(options.launchMs ?? LAUNCH_MS);
  const bin = options.bin ?? binPath;
  const left = () => Math.max(1, launchEnd - Date.now());
  let sid;
  try {
    for (;;) {
      try {
        await wd(base, "GET", "/status", undefined, AbortSignal.timeout(Math.min(left(), 5000)));
        break;
      } catch (e) {
        if (driver.exitCode !== null || driver.signalCode !== null) throw new Error(`WebKitWebDriver ended (${driver.exitCode ?? driver.signalCode})`);
        if (Date.now() >= launchEnd) throw new Error(`WebKitWebDriver did not answer: ${e.message}`);
        await sleep(50);
      }
    }
    const created = await wd(
      base,
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary: bin, args: ["--automation", ...(options.args ?? [])] },
            timeouts: { script: 30000, pageLoad: 30000, implicit: 0 },
          },
        },
      },
      AbortSignal.timeout(left()),
    );
    sid = created.sessionId;
  } catch (e) {
    throw await launchFailed(e);
  }
  const s = `/session/${sid}`;

  const app = {
    home,
    env,
    bin,
    sessionId: sid,
    driverPid: driver.pid,
    stderr: () => stderrText,
    async execute(script, ...args) {
      return wd(base, "POST", `${s}/execute/sync`, { script, args });
    },
    async executeAsync(script, ...args) {
      return wd(base, "POST", `${s}/execute/async`, { script, args });
    },
    async invoke(cmd, args = {}) {
      return app.executeAsync(
        `const [cmd, args, done] = arguments;
         window.__VANTREL_IPC__.invoke(cmd, args).then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (value) => done({ ok: false, value }));`,
        cmd,
        args,
      );
    },
    async press(...keys) {
      const values = keys.map((k) => WD_KEYS[k] ?? k);
      const actions = [
        ...values.map((value) => ({ type: "keyDown", value })),
        ...[...values].reverse().map((value) => ({ type: "keyUp", value })),
      ];
      await wd(base, "POST", `${s}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
      await wd(base, "DELETE", `${s}/actions`).catch(() => {});
    },
    async waitFor(script, timeoutMs = 10000, notAfter = Infinity) {
      const end = Math.min(Date.now() + deadline(timeoutMs), notAfter);
      let last;
      while (Date.now() < end) {
        try {
          last = await app.execute(script);
          if (last) return last;
        } catch (e) {
          last = e;
        }
        await sleep(100);
      }
      throw new Error(`timed out waiting for: ${script} (last: ${last})`);
    },
    // Keys as the user types them, into the first element the CSS selector finds.
    async typeText(selector, text) {
      const found = await wd(base, "POST", `${s}/element`, { using: "css selector", value: selector });
      const element = found["element-6066-11e4-a366-0800200c9a66"] ?? Object.values(found)[0];
      await wd(base, "POST", `${s}/element/${element}/value`, { text });
    },
    async title() {
      return wd(base, "GET", `${s}/title`);
    },
    async url() {
      return wd(base, "GET", `${s}/url`);
    },
    // Scripts run in a frame after this, given an element reference from execute; null goes back to the top.
    async switchToFrame(element) {
      return element === null ? wd(base, "POST", `${s}/frame/parent`, {}) : wd(base, "POST", `${s}/frame`, { id: element });
    },
    // A real pointer click (with user activation) on an element reference from execute.
    async clickElement(element) {
      const id = Object.values(element)[0];
      return wd(base, "POST", `${s}/element/${id}/click`, {});
    },
    async screenshot(name) {
      mkdirSync(artifactsDir, { recursive: true });
      // The driver waits for the next paint, and a still page never paints:
      // a tiny invisible animation keeps frames coming while we capture.
      await app
        .execute(`const d = document.createElement("div");
          d.id = "__e2e_paint";
          d.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
          d.animate([{ opacity: 0.99 }, { opacity: 1 }], { duration: 200, iterations: Infinity, direction: "alternate" });
          document.body.append(d); return null;`)
        .catch(() => {});
      const png = await Promise.race([
        wd(base, "GET", `${s}/screenshot`),
        sleep(deadline(15000)).then(() => {
          throw new Error("screenshot timed out");
        }),
      ]);
      await app
        .execute(`document.getElementById("__e2e_paint")?.remove(); return null;`)
        .catch(() => {});
      const file = join(artifactsDir, `${name.replace(/[^\w.-]+/g, "_")}.png`);
      writeFileSync(file, Buffer.from(png, "base64"));
      return file;
    },
    // Closes the window the way a user does, so the program ends as it
    // would for them (the web view keeps what it stored); then the session.
    async close() {
      const programs = childrenOf(driver.pid).filter((p) => p.state !== "Z").map((p) => p.pid);
      if (programs.length && existsSync(x11Close)) {
        for (const pid of programs) spawnSync(x11Close, [String(pid)], { env, stdio: "ignore" });
        // A dirty tab makes the program ask "Unsaved changes" first: a
        // harness closing down discards. One question at a time is looked
        // for, and the answer is not awaited past the program's end, since
        // the window may go before the driver replies.
        let asking = null;
        const end = Date.now() + 10000;
        while (programs.some(running) && Date.now() < end) {
          if (!asking) {
            asking = app
              .execute(DISCARD_UNSAVED)
              .catch(() => false)
              .finally(() => (asking = null));
          }
          await sleep(50);
        }
      }
      try {
        await wd(base, "DELETE", s);
      } catch {
        // the program may be gone already
      }
      try {
        process.kill(-driver.pid, "SIGTERM");
      } catch {
        // already ended
      }
      await driverExited;
    },
  };

  // `ready`: when the page counts as up (a benchmark drives other programs too).
  try {
    await app.waitFor(options.ready ?? "return !!window.__VANTREL_IPC__ && document.readyState === 'complete'", 20000, launchEnd);
  } catch (e) {
    throw await launchFailed(e);
  }
  return app;

  // Ends the driver and the program it started, and tells what they said.
  async function launchFailed(e) {
    try {
      process.kill(-driver.pid, "SIGKILL");
    } catch {
      // already ended
    }
    await driverExited;
    const said = stderrText.length > 20000 ? "…" + stderrText.slice(-20000) : stderrText;
    return new Error(
      `launch failed after ${((Date.now() - began) / 1000).toFixed(1)} s: ${e.message}\n` +
        `--- what WebKitWebDriver and the program wrote:\n${said || "(nothing)"}\n--- end`,
      { cause: e },
    );
  }
}

export async function withApp(t, options, fn) {
  const app = await launch(options);
  try {
    return await fn(app);
  } catch (e) {
    try {
      const file = await app.screenshot(t.fullName ?? t.name ?? "failure");
      console.error(`screenshot of the failure: ${file}`);
    } catch {
      // no window left to capture
    }
    throw e;
  } finally {
    await app.close();
  }
}

// The receiver takes hooks only with the run's secret, which its hook
// command reads from a private file: run that command as Claude Code would.
export async function hookPoster(app) {
  const settings = await app.invoke("otel_hook_settings_path");
  if (!settings.ok) throw new Error(`no hook settings: ${JSON.stringify(settings)}`);
  const command = JSON.parse(readFileSync(settings.value, "utf8")).hooks.Stop[0].hooks[0].command;
  return (payload) =>
    new Promise((resolveAnswer, reject) => {
      const child = spawn("sh", ["-c", command], { stdio: ["pipe", "pipe", "inherit"] });
      let out = "";
      child.stdout.on("data", (d) => (out += d));
      child.on("error", reject);
      child.on("close", (code) => (code === 0 ? resolveAnswer(out) : reject(new Error(`hook command exited ${code}`))));
      child.stdin.end(JSON.stringify(payload));
    });
}
