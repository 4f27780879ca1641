// A restart with a stored session, in the real window: the booting screen
// is there from the first frame, no frame is blank after it, no empty state
// of the shell shows before its stores are read, and keys pressed during the
// start reach the shell once it is up.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { openWorkspace, signInAdvanced } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const PALETTE = "return !!document.querySelector('input[placeholder=\"Run a command…\"]')";

test("a restart draws the booting screen at once, never a blank frame or an empty rail, and keeps the keys pressed meanwhile", async (t) => {
  const home = makeHome();
  const work = join(home, "proj");
  mkdirSync(work);
  writeFileSync(join(work, "a.txt"), "hello\n");

  // First run: signed in, Advanced mode, a workspace open. All of it is stored.
  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, work);
    await app.waitFor(`return document.querySelector('.vt-rail-current')?.dataset.path === ${JSON.stringify(work)}`, 20000);
  });

  // The restart.
  await withApp(t, { home }, async (app) => {
    const booting = await app.execute("return !!document.getElementById('vantrel-boot')");
    // Pressed as early as the driver can: held while the start runs.
    await app.press("Control", "Shift", "P");
    t.diagnostic(`keys pressed while the booting screen showed: ${booting}`);
    await app.waitFor(`return document.querySelector('.vt-rail-current')?.dataset.path === ${JSON.stringify(work)}`, 30000);
    await app.waitFor(PALETTE, 20000);
    await app.screenshot("restart-shell-with-palette");
    await app.press("Escape");

    const frames = await app.execute("return window.__VANTREL_FRAMES__ ?? null");
    assert.ok(Array.isArray(frames) && frames.length > 0, "the page kept no record of its frames");
    t.diagnostic(`frames: ${JSON.stringify(frames)}`);
    assert.equal(frames[0].screen, "booting", "the page's first recorded frame is the booting screen");
    assert.deepEqual(frames.filter((f) => f.screen === "blank"), [], "no blank frame after the first");
    assert.deepEqual(frames.filter((f) => f.railEmpty), [], "no frame says there are no workspaces");
    assert.deepEqual(frames.filter((f) => f.editorEmpty), [], "no frame shows the editor's empty state");
    assert.equal(frames[frames.length - 1].screen, "shell");
    assert.equal(await app.execute("return !!document.getElementById('vantrel-boot')"), false);
  });
});
