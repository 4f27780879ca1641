// Text typed in the code editor and discarded at a sign-out never comes back:
// not for the same user signing in again, not for the next user.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced, openWorkspace } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const README = "# Title\n\nSome text.\n";

const clickRow = (app, name) =>
  app.execute(
    `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);
     if (!row) return false; row.click(); return true;`,
    name,
  );

// As the keyboard types: insertText into the editor's focused content.
const typeInEditor = (app, text) =>
  app.execute(
    `const el = document.querySelector('[data-testid=code-editor] .cm-content');
     el.focus(); document.execCommand('insertText', false, arguments[0]); return true;`,
    text,
  );

const pressButton = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && x.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );

const editorText = (app) => app.execute("return window.__VANTREL_EDITOR__?.text() ?? null");
const dirty = (app) => app.execute("return !!document.querySelector('.vt-ed-dot-dirty')");

// Signed in, the restored README.md tab shows the disk's text, clean.
async function showsDiskText(app, repo) {
  await app.waitFor("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === 'README.md'", 30000);
  const disk = readFileSync(join(repo, "README.md"), "utf8");
  await app.waitFor(`return window.__VANTREL_EDITOR__?.text() === ${JSON.stringify(disk)}`, 30000);
  assert.equal(await dirty(app), false);
  return disk;
}

async function signOutDiscarding(app) {
  assert.equal(await pressButton(app, "Sign out"), true);
  await app.waitFor("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Discard changes')", 10000);
  assert.equal(await pressButton(app, "Discard changes"), true);
  await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
}

test("text discarded at a sign-out never returns, for the same user or the next", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(repo);
  writeFileSync(join(repo, "README.md"), README);
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo });
  const second = "second@vantrel.local";
  await backend.seed(second);

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0", 15000);
    await clickRow(app, "README.md");
    await app.waitFor("return (window.__VANTREL_EDITOR__?.text() ?? '').startsWith('# Title')", 30000);
    await typeInEditor(app, "DISCARDED LINE");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");
    await signOutDiscarding(app);
    assert.equal(readFileSync(join(repo, "README.md"), "utf8"), README);

    // The same user again: the tab comes back clean with the disk's text,
    // and a save writes only what is typed now.
    await signInAdvanced(app, backend);
    await showsDiskText(app, repo);
    await typeInEditor(app, "!");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");
    await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }))");
    await app.waitFor("return !document.querySelector('.vt-ed-dot-dirty')", 10000);
    assert.equal(readFileSync(join(repo, "README.md"), "utf8"), `!${README}`);
    await app.screenshot("editor-signout-same-user");

    // Typed and discarded again; the next user on the same account sees none of it.
    await typeInEditor(app, "FIRST USER ONLY ");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");
    await signOutDiscarding(app);
    await signInAdvanced(app, backend, second);
    const disk = await showsDiskText(app, repo);
    assert.equal(disk, `!${README}`);
    assert.doesNotMatch(await editorText(app), /FIRST USER|DISCARDED/);
    const shownAnywhere = await app.execute("return document.body.innerText.includes('FIRST USER') || document.body.innerText.includes('DISCARDED')");
    assert.equal(shownAnywhere, false);
    await app.screenshot("editor-signout-next-user");
  });
});
