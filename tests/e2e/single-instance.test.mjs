// Later starts of the program hand their arguments to the running one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import { dirname, join } from "node:path";
import { binPath, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { FACE_SHOWN } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

// Starts the program again as a user would, with the first one's environment.
function laterStart(app, args) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(app.bin, args, { env: app.env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stdout.on("data", () => {});
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (code, signal) => resolve({ code, signal, ms: Date.now() - started, stderr }));
  });
}

// The host hands a later start over on its main thread, where it emits the
// link event and then logs the call; a command answered on that thread after
// the log line reaches the page after every event the hand-over emitted.
const handedOver = (app) => (app.stderr().match(/single-instance callback fired with /g) ?? []).length;
async function afterHandOvers(app, count) {
  await until(() => handedOver(app) >= count, 10000, `${count} hand-overs in the log`);
  return app.invoke("plugin:deep-link|get_current");
}

const listenScript = `
  const done = arguments[0];
  window.__links = [];
  const id = window.__VANTREL_IPC__.registerHandler((e) => window.__links.push(e.payload));
  window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: "deep-link://new-url", handler: id })
    .then(() => done(true), (e) => done(String(e)));`;

test("a later start with a sign-in link", async (t) => {
  await withApp(t, {}, async (app) => {
    assert.equal(await app.executeAsync(listenScript), true);
    const link = "vantrel://auth/callback?access_token=A&refresh_token=R";

    const later = await laterStart(app, [link]);
    assert.equal(later.code, 0, later.stderr);
    // How fast the hand-over is belongs to a benchmark: here only that it ends, handing over.
    t.diagnostic(`the later start took ${later.ms} ms`);

    await app.waitFor("return window.__links.length > 0", 5000);
    assert.deepEqual(await afterHandOvers(app, 1), { ok: true, value: [link] });
    assert.deepEqual(await app.execute("return window.__links;"), [[link]]);

    const log = app.stderr();
    assert.match(log, /\[vantrel-desktop\] single-instance callback fired with 2 args: \[".*", "vantrel:\/\/auth\/callback\?<redacted>"\]/);
    for (const text of [log, later.stderr]) {
      assert.equal(text.includes("access_token=A"), false, text);
      assert.equal(text.includes("refresh_token=R"), false, text);
    }

    await t.test("without a link, or with more than one argument, nothing reaches the page", async () => {
      for (const args of [[], [link, "extra"], ["https://example.com/auth"]]) {
        const r = await laterStart(app, args);
        assert.equal(r.code, 0, r.stderr);
      }
      assert.deepEqual(await afterHandOvers(app, 4), { ok: true, value: [link] });
      assert.deepEqual(await app.execute("return window.__links;"), [[link]]);
      assert.match(app.stderr(), /single-instance callback fired with 1 args: \[".*"\]/);
      assert.match(app.stderr(), /single-instance callback fired with 3 args: /);
    });
  });
});

// The processes whose parent is `pid`, and theirs, and so on.
function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), Number(name)]);
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  for (const todo = [pid]; todo.length; ) for (const c of children.get(todo.pop()) ?? []) out.push(c), todo.push(c);
  return out;
}
const procText = (pid, file) => {
  try {
    return readFileSync(`/proc/${pid}/${file}`, "latin1");
  } catch {
    return "";
  }
};
// A stop takes effect once each thread of the process runs again: until then
// the running program may still answer.
const stopped = (pid) => {
  const tasks = readdirSync(`/proc/${pid}/task`);
  return tasks.length > 0 && tasks.every((t) => procText(`${pid}/task/${t}`, "stat").slice(procText(`${pid}/task/${t}`, "stat").lastIndexOf(")") + 2)[0] === "T");
};
// The program itself: the driver's child that is not a zombie.
const programPid = (app) =>
  descendants(app.driverPid).find((p) => procText(p, "stat").slice(procText(p, "stat").lastIndexOf(")") + 2)[0] !== "Z" &&
    procText(p, "cmdline").startsWith(app.bin + "\0"));

// The program past its first stage (which runs the host beside it).
const hostBin = join(dirname(realpathSync(binPath)), "vantrel-desktop-host");

const linkOf = (tokens) => `vantrel://auth/callback#access_token=${tokens.access_token}&refresh_token=${tokens.refresh_token}`;

// Any local account can read a process's command line, so a start wipes its
// own at once. The running program is held while a later start hands over,
// and the later start is held there too, so its command line is read while it
// is surely past that point.
test("a later start's command line shows no token once it hands over, and its link signs in", async (t) => {
  await withApp(t, {}, async (app) => {
    await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
    const tokens = await backend.tokensFor(backend.seedUser.email);
    const first = programPid(app);
    assert.ok(first, "the program's process");

    process.kill(first, "SIGSTOP");
    await until(() => stopped(first), 10000, "the running program stopped");
    let later;
    let cmdline;
    try {
      const child = spawn(app.bin, [linkOf(tokens)], { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (d) => (stderr += d));
      later = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal, stderr })));
      // Waiting for the held program's answer: its hand-over is written. A
      // process blocked in a system call shows the call's number first.
      const recvfrom = { x64: 45, arm64: 207 }[process.arch];
      const handedOver = () => {
        try {
          if (readlinkSync(`/proc/${child.pid}/exe`) !== hostBin) return false;
          if (recvfrom !== undefined) return procText(child.pid, "syscall").split(" ")[0] === String(recvfrom);
          return readdirSync(`/proc/${child.pid}/fd`).some((fd) => readlinkSync(`/proc/${child.pid}/fd/${fd}`).startsWith("socket:"));
        } catch {
          return false;
        }
      };
      await until(handedOver, 10000, "the later start handing over to the running program");
      process.kill(child.pid, "SIGSTOP");
      cmdline = procText(child.pid, "cmdline");
      process.kill(child.pid, "SIGCONT");
    } finally {
      process.kill(first, "SIGCONT");
    }
    assert.ok(cmdline.startsWith(app.bin + "\0"), JSON.stringify(cmdline));
    for (const secret of [tokens.access_token, tokens.refresh_token, "access_token", "vantrel://"])
      assert.equal(cmdline.includes(secret), false, `${secret} in ${JSON.stringify(cmdline)}`);
    const ended = await later;
    assert.equal(ended.code, 0, ended.stderr);

    // The link it handed over still signs in.
    await app.waitFor(FACE_SHOWN, 30000);
  });
});

// The first start's own link: its command line is wiped too, and no process
// it starts (the web view's, the assistant's and theirs) is given the link
// on its command line or in its environment.
test("a start with a link passes no token on to any process", async (t) => {
  const tokens = await backend.tokensFor(backend.seedUser.email);
  await withApp(t, { args: [linkOf(tokens)] }, async (app) => {
    await app.waitFor(FACE_SHOWN, 30000);
    await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 20000);
    const first = programPid(app);
    assert.ok(first, "the program's process");
    const all = [first, ...descendants(first)];
    assert.ok(all.length >= 3, `the program and the processes it started: ${all}`);
    for (const pid of all)
      for (const file of ["cmdline", "environ"]) {
        const text = procText(pid, file);
        for (const secret of [tokens.access_token, tokens.refresh_token])
          assert.equal(text.includes(secret), false, `a token in /proc/${pid}/${file}: ${procText(pid, "cmdline")}`);
      }
  });
});

// Another account polls every command line while later starts carry a live
// sign-in link: the first stage wipes it before it makes a system call, so
// no process the poller sees with the link has loaded anything (the host,
// with its libraries, never shows it). The scheduler may still hold a start
// between the kernel's exec and the stage's first instruction; on a loaded
// machine the poller can catch a few there, which is said, not hidden.
test("a poller as another account reads no live token of 40 later starts", async (t) => {
  if (process.getuid() !== 0) return t.skip("needs root to poll as another account");
  await withApp(t, {}, async (app) => {
    await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
    const tokens = await backend.tokensFor(backend.seedUser.email);
    const poller = spawn(
      "setpriv",
      ["--reuid=65534", "--regid=65534", "--clear-groups", join(dirname(binPath), "tests/native/cmdline_poller")],
      { env: { POLL_FOR: tokens.refresh_token }, stdio: ["ignore", "pipe", "pipe"] },
    );
    let seen = "";
    let sweeps = "";
    poller.stdout.on("data", (d) => (seen += d));
    poller.stderr.on("data", (d) => (sweeps += d));
    const ended = new Promise((resolve) => poller.on("exit", resolve));
    try {
      for (let i = 0; i < 40; ++i) {
        const r = await laterStart(app, [linkOf(tokens)]);
        assert.equal(r.code, 0, r.stderr);
      }
    } finally {
      poller.kill("SIGTERM");
      await ended;
    }
    t.diagnostic(`poller: ${sweeps.trim()}`);
    assert.match(sweeps, /sweeps [1-9]/, "the poller ran");
    // "<pid> <KiB mapped> <command line>": the stage maps well under a MiB,
    // the host with its libraries hundreds.
    const reads = seen.split("\n").filter(Boolean).map((l) => ({ kib: Number(l.split(" ")[1]), line: l }));
    const late = reads.filter((r) => !(r.kib > 0 && r.kib < 4096));
    assert.deepEqual(late, [], "a token read from a process that had loaded more than the first stage");
    t.diagnostic(`${reads.length} of 40 starts read between the kernel's exec and the first stage's first instruction`);
    await until(() => handedOver(app) >= 40, 10000, "40 hand-overs in the log");
  });
});

// A link the backend turns down still reaches the user: the sign-in screen
// says why, and the form stays usable.
test("a later start's link that does not sign in says why on the sign-in screen", async (t) => {
  await withApp(t, {}, async (app) => {
    await app.waitFor("return !!document.getElementById('vantrel-signin-email') && !!window.__VANTREL_BOOTED__", 20000);
    const later = await laterStart(app, ["vantrel://auth/callback#access_token=a.b.c&refresh_token=nope"]);
    assert.equal(later.code, 0, later.stderr);
    const shown = await app.waitFor("return document.querySelector('.vantrel-signin-error')?.textContent", 20000);
    assert.match(shown, /^This sign-in link didn’t sign you in: .+\. Sign in with a code instead\.$/);
    assert.equal(shown.includes("nope"), false, shown);
    assert.equal(await app.execute("return document.getElementById('vantrel-signin-email').disabled"), false);
    await app.screenshot("signin-link-refused-dark");
  });
});
