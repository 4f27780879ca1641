// A crash of the web process loses no typing: the host reloads the
// interface, every unsaved tab comes back with its last text, still unsaved,
// the files on disk are untouched, and the window says once what happened.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { artifactsDir, binPath, deadline, freePort, makeHome, repoRoot, running, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced, openWorkspace } from "./signin.mjs";
import { setTheme } from "./settings.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const programPid = (app) => Number(/\[vantrel-desktop\] app setup, pid=(\d+)/.exec(app.stderr())?.[1]);

// The host's web process: a child of the program, by its own name.
function webProcesses(parent) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent && comm.startsWith("WebKitWebProces") && running(Number(name))) out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// The signed-in user's id, from the stored session's access token.
function accountOf(app) {
  const dir = join(app.home, ".local/share");
  const found = execFileSync("find", [dir, "-name", "vantrel-session.json"], { encoding: "utf8" }).trim().split("\n")[0];
  const token = JSON.parse(readFileSync(found, "utf8")).session.access_token;
  return JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString("utf8")).sub;
}

// The driver ends its session when the page's process dies; the program
// lives on, and a second driver joins it through the inspector address the
// first one gave it. What the tests need of a session, on that one.
async function reattach(app) {
  const host = programPid(app);
  const target = readFileSync(`/proc/${host}/environ`, "utf8")
    .split("\0")
    .find((l) => l.startsWith("WEBKIT_INSPECTOR_SERVER="))
    ?.slice("WEBKIT_INSPECTOR_SERVER=".length);
  assert.ok(target, "the program has no inspector address");
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1", `--target=${target}`], {
    env: app.env,
    stdio: "ignore",
    detached: true,
  });
  const wd = async (method, path, body) => {
    const res = await fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`webdriver ${method} ${path}: ${json.value?.error ?? res.status} ${json.value?.message ?? ""}`);
    return json.value;
  };
  let sid = null;
  await until(async () => {
    try {
      const created = await wd("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: binPath, args: ["--automation"] }, timeouts: { script: 30000 } } },
      });
      sid = created.sessionId;
      return true;
    } catch {
      return false;
    }
  }, 20000, "a second driver joining the program");
  const s = `/session/${sid}`;
  const session = {
    execute: (script, ...args) => wd("POST", `${s}/execute/sync`, { script, args }),
    invoke: (cmd, args = {}) =>
      wd("POST", `${s}/execute/async`, {
        script: `const [cmd, args, done] = arguments;
          window.__VANTREL_IPC__.invoke(cmd, args).then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
        args: [cmd, args],
      }),
    async waitFor(script, timeoutMs = 10000) {
      const end = Date.now() + deadline(timeoutMs);
      let last;
      while (Date.now() < end) {
        try {
          last = await session.execute(script);
          if (last) return last;
        } catch (e) {
          last = e;
        }
        await sleep(100);
      }
      throw new Error(`timed out waiting for: ${script} (last: ${last})`);
    },
    async screenshot(name) {
      // A still page never paints: a tiny animation keeps frames coming while the driver waits for one.
      await session.execute(`const d = document.createElement("div"); d.id = "__e2e_paint";
        d.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none";
        d.animate([{ opacity: 0.99 }, { opacity: 1 }], { duration: 200, iterations: Infinity, direction: "alternate" });
        document.body.append(d); return null;`);
      const png = await wd("GET", `${s}/screenshot`);
      await session.execute(`document.getElementById("__e2e_paint")?.remove(); return null;`);
      mkdirSync(artifactsDir, { recursive: true });
      const file = join(artifactsDir, `${name.replace(/[^\w.-]+/g, "_")}.png`);
      writeFileSync(file, Buffer.from(png, "base64"));
      return file;
    },
    async end() {
      await wd("DELETE", s).catch(() => {});
      try {
        process.kill(-driver.pid, "SIGTERM");
      } catch {
        // already ended
      }
    },
  };
  return session;
}

const typeInEditor = (app, text) =>
  app.execute(
    `const ta = document.querySelector('[data-testid=code-editor] .cm-content');
     ta.focus(); document.execCommand('insertText', false, arguments[0]); return true;`,
    text,
  );
const openFile = async (app, name, shows) => {
  await app.execute(
    `[...document.querySelectorAll('.vt-ed-tree-row, .vt-ed-tab')].find((r) => r.textContent.replace('×', '').trim() === arguments[0]).click()`,
    name,
  );
  await app.waitFor(`return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes(${JSON.stringify(shows)})`, 30000);
};
const tabs = (app) =>
  app.execute(
    `return [...document.querySelectorAll('.vt-ed-tab')].map((t) => ({ name: t.querySelector('.vt-ed-tab-name').textContent, unsaved: !!t.querySelector('.vt-ed-dot-dirty') }))`,
  );
const NOTICE = "return document.querySelector('.vt-crash-notice')?.textContent ?? null";

// What the host holds for the account, by file name.
async function heldBy(session, account, repo) {
  const r = await session.invoke("plugin:recovery|take", { account });
  return r.ok ? Object.fromEntries(r.value.files.map((f) => [f.path.slice(repo.length + 1), f.text])) : {};
}

async function afterTheCrash(page, { repo, host, web, held }) {
  // The reloaded interface: both tabs, unsaved, with the typed text; the files as they were.
  await page.waitFor(`return document.querySelectorAll('.vt-ed-tab').length === 2 && !!document.querySelector('.vt-ed-tab .vt-ed-dot-dirty')`, 60000);
  assert.deepEqual(await tabs(page), [
    { name: "notes.txt", unsaved: true },
    { name: "todo.md", unsaved: true },
  ]);
  assert.notEqual(webProcesses(host)[0], web, "the page runs in a new web process");
  await page.waitFor(`return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('ship')`, 30000);
  assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "plain\n");
  assert.equal(readFileSync(join(repo, "todo.md"), "utf8"), "# Todo\n");
  await page.waitFor(NOTICE, 10000);
  assert.equal(await page.execute(NOTICE), "Recovered from a crash. Unsaved changes were kept.×");
  for (const theme of ["dark", "light"]) {
    await setTheme(page, theme);
    await page.screenshot(`crash-recovery-notice-${theme}`);
  }
  await page.execute(`document.querySelector('.vt-crash-notice button[aria-label="Dismiss notice"]').click()`);
  await page.waitFor("return !document.querySelector('.vt-crash-notice')");

  // A deliberate close still asks first about both; Cancel keeps the window.
  const x11Close = join(repoRoot, "build/tests/native/x11_close");
  assert.equal(spawnSync(x11Close, [String(host)]).status, 0);
  await page.waitFor(`return !!document.querySelector('[role=dialog][aria-label="Unsaved changes"]')`, 10000);
  const listed = await page.execute(
    `return [...document.querySelectorAll('[role=dialog][aria-label="Unsaved changes"] .vt-unsaved-list li')].map((li) => li.textContent)`,
  );
  assert.deepEqual(listed, ["notes.txt", "todo.md"]);
  await page.execute(`[...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === 'Cancel').click()`);
  await page.waitFor(`return !document.querySelector('[role=dialog]')`);
  assert.ok(running(host));

  // Save all writes the kept text, also of the tab not shown since the
  // crash, and the host lets both go.
  await page.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'S', ctrlKey: true, shiftKey: true, bubbles: true }))");
  await until(
    () => readFileSync(join(repo, "notes.txt"), "utf8") === "first draft plain\n" && readFileSync(join(repo, "todo.md"), "utf8") === "- [ ] ship\n# Todo\n",
    10000,
    "both files saved",
  );
  await page.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 2 && !document.querySelector('.vt-ed-tab .vt-ed-dot-dirty')");
  await until(async () => Object.keys(await held(page)).length === 0, 5000, "the host holding nothing");
  await openFile(page, "notes.txt", "draft");
}

test("unsaved tabs come back with their text after the web process is killed, the files untouched", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(repo, { recursive: true });
  writeFileSync(join(repo, "notes.txt"), "plain\n");
  writeFileSync(join(repo, "todo.md"), "# Todo\n");
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo });

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 2", 15000);
    await openFile(app, "notes.txt", "plain");
    await typeInEditor(app, "first draft ");
    await openFile(app, "todo.md", "Todo");
    await typeInEditor(app, "- [ ] ship\n");
    assert.deepEqual(await tabs(app), [
      { name: "notes.txt", unsaved: true },
      { name: "todo.md", unsaved: true },
    ]);

    // The host holds both texts soon after the last key.
    const account = accountOf(app);
    await until(async () => {
      const h = await heldBy(app, account, repo);
      return h["notes.txt"] === "first draft plain\n" && h["todo.md"] === "- [ ] ship\n# Todo\n";
    }, 5000, "the host holding both unsaved texts");

    const host = programPid(app);
    const [web] = webProcesses(host);
    assert.ok(web, "no web process under the program");
    // The script engine catches SIGSEGV for its own faults and hands any
    // other back to the default action, which a sent signal meets only at
    // the next one: sent again until the process is gone, as a real fault
    // that recurs on return would be.
    await until(() => {
      if (!running(web)) return true;
      process.kill(web, "SIGSEGV");
      return false;
    }, 10000, "the web process ending");

    const page = await reattach(app);
    try {
      await afterTheCrash(page, { repo, host, web, held: (p) => heldBy(p, account, repo) });
    } catch (e) {
      await page.screenshot(`${t.name}-after-the-crash`).catch(() => {});
      throw e;
    } finally {
      await page.end();
    }
  });
});
