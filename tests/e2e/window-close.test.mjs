// Closing the window as the window manager asks it to (WM_DELETE_WINDOW):
// unsaved editor text is never dropped without the user's word, a clean
// window closes at once, and a page that does not answer never keeps it open.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, repoRoot, running, until, withApp } from "./harness.mjs";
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

const x11Close = join(repoRoot, "build/tests/native/x11_close");
// How long the host waits for the page's answer before closing anyway.
const HOST_BOUND_MS = 5000;

const programPid = (app) => Number(/\[vantrel-desktop\] app setup, pid=(\d+)/.exec(app.stderr())?.[1]);
// What the window manager sends when the user presses the window's close button.
function requestClose(app) {
  const r = spawnSync(x11Close, [String(programPid(app))], { env: app.env, encoding: "utf8" });
  assert.equal(r.status, 0, `no window was asked to close: ${r.stderr}`);
}
const endsSoon = (app, what) => until(() => !running(programPid(app)), 15000, what);

const UNSAVED = `document.querySelector('[role=dialog][aria-label="Unsaved changes"]')`;
const pressDialogButton = (app, text) =>
  app.execute(
    `const d = ${UNSAVED};
     const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;`,
    text,
  );
const typeInEditor = (app, text) =>
  app.execute(
    `const ta = document.querySelector('[data-testid=code-editor] .cm-content');
     ta.focus(); document.execCommand('insertText', false, arguments[0]); return true;`,
    text,
  );

function makeRepo(home) {
  const repo = join(home, "proj");
  mkdirSync(repo, { recursive: true });
  writeFileSync(join(repo, "notes.txt"), "plain\n");
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo });
  return repo;
}

async function openNotes(app, repo, { edit }) {
  await signInAdvanced(app, backend);
  await openWorkspace(app, repo);
  await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0", 15000);
  await app.execute(`[...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.textContent.includes('notes.txt')).click()`);
  await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('plain')", 30000);
  if (!edit) return;
  await typeInEditor(app, "draft ");
  await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");
}

test("closing the window with an unsaved file asks first: Cancel keeps the window and the text, Discard closes it", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home }, async (app) => {
    await openNotes(app, repo, { edit: true });
    const pid = programPid(app);

    for (const theme of ["dark", "light"]) {
      if (theme === "light") await setTheme(app, "light");
      requestClose(app);
      await app.waitFor(`return !!${UNSAVED}`, 10000);
      // Asked again while the question stands: still one question.
      requestClose(app);
      assert.match(await app.execute(`return ${UNSAVED}.textContent`), /notes\.txt/);
      await app.screenshot(`window-close-unsaved-${theme}`);
      assert.equal(await app.execute(`return document.querySelectorAll('[role=dialog][aria-label="Unsaved changes"]').length`), 1);
      assert.equal(await pressDialogButton(app, "Cancel"), true);
      await app.waitFor(`return !${UNSAVED}`);
    }

    // Kept past the host's bound for an answer: the window, the tab and its text.
    const end = Date.now() + HOST_BOUND_MS + 2000;
    while (Date.now() < end && running(pid)) await new Promise((r) => setTimeout(r, 200));
    assert.equal(running(pid), true, "the program ended after Cancel");
    assert.ok(await app.execute("return !!document.querySelector('.vt-ed-dot-dirty')"));
    assert.match(await app.execute("return document.querySelector('[data-testid=code-editor] .cm-content').textContent.replace(/\u00a0/g, ' ')"), /draft plain/);

    requestClose(app);
    await app.waitFor(`return !!${UNSAVED}`, 10000);
    assert.equal(await app.execute(`return [...${UNSAVED}.querySelectorAll('button')].some((x) => x.textContent.trim() === 'Discard changes')`), true);
    // The window may be gone before this script's answer reaches the driver,
    // so the press is judged by the program ending, not by the answer.
    await app
      .execute(`setTimeout(() => [...${UNSAVED}.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Discard changes').click(), 50); return true;`)
      .catch(() => {});
    await endsSoon(app, "the program ends after Discard");
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "plain\n");
    assert.doesNotMatch(app.stderr(), /did not answer the close request/);
  });
});

test("with nothing unsaved the window closes at once", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home }, async (app) => {
    await openNotes(app, repo, { edit: false });
    requestClose(app);
    await endsSoon(app, "the program ends on a clean close");
    // The page answered: the host did not have to give up waiting.
    assert.doesNotMatch(app.stderr(), /did not answer the close request/);
  });
});

test("a page that does not answer never keeps the window open", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home }, async (app) => {
    await openNotes(app, repo, { edit: true });
    // The page hangs when asked (a busy loop on its only thread).
    await app.execute(`window.addEventListener('vantrel:window-close-request', () => { const end = Date.now() + 120000; while (Date.now() < end); }); return true;`);
    requestClose(app);
    await endsSoon(app, "the program ends although the page hangs");
    assert.match(app.stderr(), /the page did not answer the close request in time; closing/);
  });
});
