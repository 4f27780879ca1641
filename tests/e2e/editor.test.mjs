// The Editor pane in the real window: opening a workspace, the tree, Monaco
// from the program's own files, saving, the Markdown preview and git changes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const FILL = `
  const [selector, value] = arguments;
  const el = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.form.requestSubmit();`;

async function signInAdvanced(app) {
  await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
  await app.execute(FILL, "#vantrel-signin-email", backend.seedUser.email);
  await app.waitFor(`return !!document.querySelector('input[aria-label="Sign-in code"]')`, 15000);
  await app.execute(FILL, 'input[aria-label="Sign-in code"]', await backend.codeFor(backend.seedUser.email));
  await app.waitFor("return !!document.querySelector('[data-face]')", 20000);
  await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click()`);
  await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");
}

const openWorkspace = (app, path) =>
  app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] }))`, path);

const clickRow = (app, name) =>
  app.execute(
    `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);
     if (!row) return false; row.click(); return true;`,
    name,
  );

// Typing into Monaco's input area as the keyboard does: insertText on the focused textarea.
const typeInEditor = (app, text) =>
  app.execute(
    `const ta = document.querySelector('[data-testid=code-editor] textarea');
     ta.focus(); document.execCommand('insertText', false, arguments[0]); return true;`,
    text,
  );

const storeFile = async (app, name) => {
  const dir = (await app.invoke("plugin:path|resolve_directory", { directory: "appData" })).value;
  const file = join(dir, name);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
};

function makeRepo(home) {
  const repo = join(home, "proj");
  mkdirSync(join(repo, "src"), { recursive: true });
  writeFileSync(join(repo, "src/app.ts"), "export const answer: number = 42;\n");
  writeFileSync(join(repo, "README.md"), "# Title\n\nSome *text* and [mail](mailto:me@example.com).\n\n<b>raw</b>\n");
  writeFileSync(join(repo, "notes.txt"), "plain\n");
  const git = (...a) => execFileSync("git", a, { cwd: repo, env: { ...process.env, HOME: home } });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "t@example.com");
  git("config", "user.name", "Tester");
  git("add", "-A");
  git("commit", "-qm", "first");
  return repo;
}

test("open a workspace, edit with the real code editor, save, restore after restart", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await app.waitFor("return !!document.querySelector('[data-pane=editor] .vt-ed-empty')");
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 3");
    const rows = await app.execute("return [...document.querySelectorAll('.vt-ed-tree-name')].map((n) => n.textContent)");
    // Folders first; dot files hidden.
    assert.equal(rows[0], "src");
    assert.deepEqual([...rows].sort(), ["README.md", "notes.txt", "src"]);

    await clickRow(app, "src");
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'app.ts')");
    await clickRow(app, "app.ts");
    // Monaco came from the embedded files and coloured the TypeScript.
    await app.waitFor("return !!document.querySelector('[data-testid=code-editor] .view-lines .mtk1')", 30000);
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .view-lines').textContent.includes('answer')", 10000);
    const colours = await app.execute(
      "return new Set([...document.querySelectorAll('[data-testid=code-editor] .view-lines span span')].map((s) => getComputedStyle(s).color)).size",
    );
    assert.ok(colours >= 2, `token colours: ${colours}`);
    const offOrigin = await app.execute(
      "return performance.getEntriesByType('resource').map((e) => e.name).filter((u) => !u.startsWith(location.origin) && !u.startsWith(arguments[0]))",
      backend.url,
    );
    assert.deepEqual(offOrigin, []);

    await typeInEditor(app, "// edited\n");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");
    await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }))");
    await app.waitFor("return !document.querySelector('.vt-ed-dot-dirty')");
    assert.match(readFileSync(join(repo, "src/app.ts"), "utf8"), /^\/\/ edited\n/);
    await app.screenshot("editor-typescript");

    await clickRow(app, "README.md");
    await app.waitFor("return !!document.querySelector('.vt-ed-preview-toggle')");
    await app.execute("document.querySelector('.vt-ed-preview-toggle').click()");
    await app.waitFor("return !!document.querySelector('.md-preview h1')");
    assert.match(await app.execute("return document.querySelector('.md-preview').textContent"), /<b>raw<\/b>/);
    await typeInEditor(app, "## Live heading\n");
    await app.waitFor("return [...document.querySelectorAll('.md-preview h2')].some((h) => h.textContent === 'Live heading')");
    await app.screenshot("editor-preview");

    const stored = await storeFile(app, "vantrel-workspace.json");
    assert.equal(stored.workspace.path, repo);
    assert.deepEqual(stored.editorTabs.paths, [join(repo, "src/app.ts"), join(repo, "README.md")]);
  });

  await withApp(t, { home }, async (app) => {
    await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')", 30000);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 2", 15000);
    const activeName = await app.execute("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name').textContent");
    assert.equal(activeName, "README.md");
  });
});

test("changes tab lists, stages and commits; diff view shows both sides", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  writeFileSync(join(repo, "café.txt"), "new\n");
  writeFileSync(join(repo, "notes.txt"), "plain\nmore\n");

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
    await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 2", 15000);
    const names = await app.execute("return [...document.querySelectorAll('.vt-chg-name')].map((n) => n.textContent)");
    assert.deepEqual(names, ["café.txt", "notes.txt"]);
    assert.match(await app.execute("return document.querySelector('.vt-chg-title-text').textContent"), /^2 changes/);

    await app.execute("document.querySelectorAll('.vt-chg-pick')[1].click()");
    await app.waitFor("return !!document.querySelector('[data-testid=diff-view] .editor.original')", 20000);
    await app.screenshot("editor-diff");

    await app.execute(`document.querySelector('[aria-label="Stage café.txt"]').click()`);
    await app.waitFor("return document.querySelector('.vt-chg-box').textContent === '✓'");
    await app.execute(`
      const ta = document.querySelector('.vt-chg-commit textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(ta, 'Add café');
      ta.dispatchEvent(new Event('input', { bubbles: true }));`);
    await app.execute(
      "document.querySelector('.vt-chg-commit textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }))",
    );
    await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 1", 15000);
    const log = execFileSync("git", ["log", "--format=%s", "-n", "1"], { cwd: repo, encoding: "utf8" });
    assert.equal(log.trim(), "Add café");
  });
});
