// The window at rest: signed in, Advanced mode, a workspace with a shell at
// its prompt and a mission's live transcript shown, nothing touched. The web
// process's processor time is read from /proc (a counter in the page would
// itself make frames); a window that keeps drawing (an animation at the
// display's rate) spends several times what the stepped pulses and an idle
// page do. The dots still pulse, and they stop when the window is hidden.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { binPath, makeHome, until, withApp } from "./harness.mjs";
import { startLocalBackendWhenFree } from "./backend.mjs";
import { signInAdvanced } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackendWhenFree();
});
after(async () => {
  await backend?.stop();
});

const TICK = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;
// Cores the web process may spend at rest in the harness's mode (compositing
// off). Drawing at the display's rate it spent 0.3, 0.11 when held to two
// busy cores; with the stepped pulses a fraction of that, but beside other
// end-to-end files a quiet window still read 0.13. So this bound only
// catches gross work; the frames below tell a drawing window apart.
const AT_REST_CORES = 0.25;
// And frames a second, counted from the X server's damage reports
// (build/bench/x_frames): at the display's rate 15 or more even on two busy
// cores; two pulse steps and a cursor blink make about four.
const AT_REST_FPS = 8;
const WINDOW_S = 4;

function stat(pid) {
  const s = readFileSync(`/proc/${pid}/stat`, "utf8");
  const rest = s.slice(s.lastIndexOf(")") + 2).split(" ");
  return { comm: s.slice(s.indexOf("(") + 1, s.lastIndexOf(")")), ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]) };
}
function childOf(parent, prefix) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const s = stat(name);
      if (s.ppid === parent && s.comm.startsWith(prefix)) return Number(name);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const framesBin = join(binPath, "../bench/x_frames");

// Cores and frames a second over a window in which the test asks the page nothing.
async function atRest(pid, win, env) {
  const t0 = Date.now();
  const a = stat(pid).ticks;
  const counted = await new Promise((res) => {
    const p = spawn(framesBin, [win, String(WINDOW_S)], { env, stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    p.stdout.on("data", (d) => (out += d));
    p.on("error", () => res(null));
    p.on("exit", () => {
      const m = /frames (\d+) seconds ([\d.]+)/.exec(out);
      res(m ? Number(m[1]) / Number(m[2]) : null);
    });
  });
  if (counted === null) await sleep(Math.max(0, WINDOW_S * 1000 - (Date.now() - t0)));
  return { cores: (stat(pid).ticks - a) / TICK / ((Date.now() - t0) / 1000), fps: counted ?? 0 };
}

const PULSES = `return [...document.querySelectorAll('.vantrel-pulse')].filter((e) => e.getClientRects().length).map((e) => getComputedStyle(e).opacity)`;

test("at rest in Advanced mode the window draws almost nothing; its dots still pulse and stop while hidden", async (t) => {
  const home = makeHome();
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-idle-ws-")));
  await withApp(t, { home, env: { SHELL: "/bin/bash" } }, async (app) => {
    await signInAdvanced(app, backend);
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "idle" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "idle" } })); return null;`, ws);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 20000);
    await app.waitFor(`return !!document.querySelector('[title="Transcript is live"] .vantrel-pulse')`, 20000);

    // Both dots pulse: each shows both of its looks, and the two keep one phase.
    const seen = new Set();
    await app.waitFor(`${PULSES.replace("return ", "const o = ")}; window.__pulses = (window.__pulses || new Set()); o.forEach((v) => window.__pulses.add(v + '|' + o.join())); return window.__pulses.size >= 2`, 10000);
    for (const v of await app.execute("return [...window.__pulses]")) seen.add(v.split("|")[1]);
    for (const phase of seen) assert.equal(new Set(phase.split(",")).size, 1, `the pulses out of step: ${phase}`);
    await app.screenshot("idle-advanced");

    const host = childOf(app.driverPid, "vantrel");
    const web = host && childOf(host, "WebKitWebProces");
    assert.ok(web, "the program's web process");
    const win = spawnSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(host)], { env: app.env, encoding: "utf8" }).stdout.trim().split("\n").pop();
    // A caret or terminal cursor may blink twice a second where the keyboard
    // is (users expect that); the measure is of everything else.
    await app.execute("document.activeElement?.blur?.(); return null;");
    // The shell's start and the first loads settle; then a window at rest.
    let last = null;
    const rest = await until(async () => {
      last = await atRest(web, win, app.env);
      return last.cores <= AT_REST_CORES && last.fps <= AT_REST_FPS ? last : false;
    }, 15000, `the web process at rest under ${AT_REST_CORES} cores and ${AT_REST_FPS} frames a second`).catch((e) => {
      throw new Error(`${e.message}; last ${last?.cores.toFixed(3)} cores, ${last?.fps.toFixed(1)} frames a second over ${WINDOW_S} s`);
    });
    t.diagnostic(`web process at rest: ${rest.cores.toFixed(3)} cores, ${rest.fps.toFixed(1)} frames a second`);

    // Hidden (unmapped, as when minimised): the page knows and the pulses end.
    spawnSync("xdotool", ["windowunmap", win], { env: app.env });
    try {
      await app.waitFor("return document.visibilityState === 'hidden' && document.documentElement.hasAttribute('data-page-hidden')", 10000);
      // The stylesheet's own animations (the harness's screenshots animate through script).
      assert.deepEqual(await app.execute("return document.getAnimations().filter((a) => a.animationName && a.playState === 'running').map((a) => a.animationName)"), []);
    } finally {
      spawnSync("xdotool", ["windowmap", win], { env: app.env });
    }
    await app.waitFor("return document.visibilityState === 'visible' && !document.documentElement.hasAttribute('data-page-hidden')", 10000);
    await app.waitFor(`return document.getAnimations().filter((a) => a.animationName === 'vantrel-pulse-kf' && a.playState === 'running').length === 2`, 10000);
  });
});

test("under reduced motion nothing pulses and the dots stay lit", async (t) => {
  const home = makeHome();
  // WebKitGTK takes reduced motion from GTK's own setting.
  const gtk = join(home, ".config/gtk-3.0");
  spawnSync("mkdir", ["-p", gtk]);
  writeFileSync(join(gtk, "settings.ini"), "[Settings]\ngtk-enable-animations=0\n");
  await withApp(t, { home }, async (app) => {
    await app.waitFor("return !!document.querySelector('.vantrel-signin-dot')", 20000);
    assert.equal(await app.execute("return matchMedia('(prefers-reduced-motion: reduce)').matches"), true);
    assert.deepEqual(await app.execute("return document.getAnimations().map((a) => a.animationName)"), []);
    assert.equal(await app.execute("return getComputedStyle(document.querySelector('.vantrel-signin-dot')).opacity"), "1");
  });
});
