// With no runtime folder the program's private folder (hook settings, the
// receiver's header file, the assistant's bridge files, the single-instance
// socket) lies in the shared temporary folder, where another account can
// make it first. The program then goes on in a folder of its own: the
// assistant starts and a traced Claude Code session's hooks still arrive.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { chownSync, lstatSync, mkdirSync, symlinkSync } from "node:fs";
import { dirname, join } from "node:path";
import { makeHome, readJsonLines, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { FILL, signIn } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

test("a private folder another account made first is passed over", async (t) => {
  const home = makeHome();
  const tmp = join(home, "tmp");
  mkdirSync(tmp, { mode: 0o1777 });
  const uid = process.getuid();
  const planted = join(tmp, `space.vantrel.desktop-${uid}`);
  // As root the folder is another account's; otherwise a link to one of ours
  // stands in, which the program refuses as well.
  if (uid === 0) {
    mkdirSync(planted, { mode: 0o777 });
    chownSync(planted, 65534, 65534);
  } else {
    mkdirSync(join(home, "bait"));
    symlinkSync(join(home, "bait"), planted);
  }
  const startLog = join(home, "claude-starts.log");
  const env = { XDG_RUNTIME_DIR: "", TMPDIR: tmp, CLAUDE_STANDIN_LOG: startLog };

  await withApp(t, { home, env }, async (app) => {
    await signIn(app, backend, undefined, "return !!document.querySelector('[data-corvin-stage]')");
    // The assistant: its bridge files are in the private folder.
    await app.waitFor("return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'", 20000);
    const type = async (text) => {
      await app.waitFor("return !document.querySelector('.corvin-input')?.disabled", 20000);
      await app.execute(FILL, ".corvin-input", text);
    };
    await type("/say Still here.");
    await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent === 'Still here.'", 15000);
    await app.waitFor("return document.querySelector('.corvin-orb')?.dataset.state === 'idle'", 15000);

    // A dispatched task: a traced session whose Stop hook reaches the
    // receiver through the hook settings and header file there.
    await type('/tool dispatch_agent {"workspacePath":' + JSON.stringify(home) + ',"prompt":"add a README","title":"Docs"}');
    await app.waitFor("return document.querySelector('.corvin-task')?.dataset.taskStatus === 'ready'", 30000);

    const starts = readJsonLines(startLog);
    const brain = starts.find((s) => s.argv.includes("-p"));
    const task = starts.find((s) => s.argv.includes("--settings"));
    assert.ok(brain && task, JSON.stringify(starts));
    const settings = task.argv[task.argv.indexOf("--settings") + 1];
    const mcpConfig = brain.argv[brain.argv.indexOf("--mcp-config") + 1];
    const folder = dirname(settings);
    assert.equal(dirname(mcpConfig), folder);
    assert.ok(folder.startsWith(planted + "-"), folder);
    const st = lstatSync(folder);
    assert.ok(st.isDirectory());
    assert.equal(st.uid, uid);
    assert.equal(st.mode & 0o777, 0o700);
    // Said in the log, and what was planted is left alone.
    await until(() => app.stderr().includes(folder), 5000, "the log line naming the folder");
    const quoted = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    assert.match(app.stderr(), new RegExp(`the private folder ${quoted(planted)} belongs to someone else; .*${quoted(folder)}`));
    if (uid === 0) assert.equal(lstatSync(planted).uid, 65534);
    else assert.ok(lstatSync(planted).isSymbolicLink());
  });
});
