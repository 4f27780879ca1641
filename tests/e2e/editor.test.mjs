// The Editor pane in the real window: opening a workspace, the tree, the code
// editor from the program's own files, saving, the Markdown preview and git changes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync, existsSync, symlinkSync, statSync, truncateSync } from "node:fs";
import { join } from "node:path";
import { makeHome, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced as signInShared, openWorkspace } from "./signin.mjs";
import { answerFolderDialog } from "./folderDialog.mjs";
import { windowBox } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const signInAdvanced = (app) => signInShared(app, backend);

const clickRow = (app, name) =>
  app.execute(
    `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);
     if (!row) return false; row.click(); return true;`,
    name,
  );

// Typing into the code editor as the keyboard does: insertText on its focused content.
const typeInEditor = (app, text) =>
  app.execute(
    `const ta = document.querySelector('[data-testid=code-editor] .cm-content');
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
    // The code editor came from the embedded files and coloured the TypeScript.
    await app.waitFor("return !!document.querySelector('[data-testid=code-editor] .cm-content .cm-line span')", 30000);
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content').textContent.includes('answer')", 10000);
    // The language's grammar loads after the first plain paint.
    await app.waitFor(
      "return new Set([...document.querySelectorAll('[data-testid=code-editor] .cm-content .cm-line span')].map((s) => getComputedStyle(s).color)).size >= 2",
      30000,
    );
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

    // The Markdown preview on: the diff drawn over it leaves its button unlit.
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Files').click()");
    await clickRow(app, "README.md");
    await app.waitFor("return !!document.querySelector('.vt-ed-preview-toggle')", 20000);
    await app.execute("document.querySelector('.vt-ed-preview-toggle').click()");
    await app.waitFor("return document.querySelector('.vt-ed-preview-toggle').dataset.on === 'true'");
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
    await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 2", 15000);

    await app.execute("document.querySelectorAll('.vt-chg-pick')[1].click()");
    await app.waitFor("return !!document.querySelector('[data-testid=diff-view] [data-side=modified]')", 20000);
    await app.waitFor("return document.querySelector('[data-testid=diff-view]').textContent.includes('more')", 10000);
    assert.equal(await app.execute("return document.querySelector('.vt-ed-preview-toggle').dataset.on"), "false");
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

// A name dialog answered as the user types it.
async function promptName(app, name) {
  await app.waitFor("return !!document.querySelector('.vt-ed-dialog input')");
  await app.execute(
    `const el = document.querySelector('.vt-ed-dialog input');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[0]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`,
    name,
  );
  await app.waitFor("return !document.querySelector('.vt-ed-dialog')");
}

const contextMenu = (app, name) =>
  app.execute(
    `const row = name => [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === name);
     const target = arguments[0] === null ? document.querySelector('.vt-ed-tree') : row(arguments[0]);
     const r = target.getBoundingClientRect();
     target.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));`,
    name,
  );

const menuPick = (app, label) =>
  app.execute(`[...document.querySelectorAll('.vt-ed-menu [role=menuitem]')].find((b) => b.textContent.startsWith(arguments[0])).click()`, label);

const errorBar = (app) => app.execute("return document.querySelector('.vt-ed-error-text')?.textContent ?? null");

test("tree operations refuse to overwrite, keep tabs in step, and links leave only by the system opener", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  mkdirSync(join(repo, "lib"));
  writeFileSync(join(repo, "lib/util.ts"), "export {};\n");
  const bin = join(home, "bin");
  mkdirSync(bin);
  const openLog = join(home, "opened.log");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openLog}'\n`, { mode: 0o755 });

  await withApp(t, { home, env: { PATH: `${bin}:${process.env.PATH}` } }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 4");

    // New file over an existing name is refused and the file keeps its text.
    await contextMenu(app, null);
    await menuPick(app, "New file…");
    await promptName(app, "notes.txt");
    await app.waitFor("return !!document.querySelector('.vt-ed-error')");
    assert.equal(await errorBar(app), `Could not create ${join(repo, "notes.txt")}: already exists`);
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "plain\n");

    // A new file in a folder that does not exist fails with the full path.
    await contextMenu(app, null);
    await menuPick(app, "New file…");
    await promptName(app, "sub/x.ts");
    await app.waitFor(`return (document.querySelector('.vt-ed-error')?.textContent ?? '').startsWith('Could not create ${join(repo, "sub/x.ts")}')`);

    // A nested folder is made whole.
    await contextMenu(app, null);
    await menuPick(app, "New folder…");
    await promptName(app, "a/b");
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'a')");
    assert.ok(existsSync(join(repo, "a/b")));

    // Rename onto an existing file is refused.
    await contextMenu(app, "notes.txt");
    await menuPick(app, "Rename…");
    await promptName(app, "README.md");
    await app.waitFor("return !!document.querySelector('.vt-ed-error')");
    assert.equal(await errorBar(app), `Could not rename to ${join(repo, "README.md")}: already exists`);
    assert.match(readFileSync(join(repo, "README.md"), "utf8"), /^# Title/);

    // A folder with an open file: renamed, the tab follows; deleted, the tab closes.
    await clickRow(app, "lib");
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'util.ts')");
    await clickRow(app, "util.ts");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 1");
    await contextMenu(app, "lib");
    await menuPick(app, "Rename…");
    await promptName(app, "core");
    await app.waitFor(`return document.querySelector('.vt-ed-tab-name')?.title === arguments[0]`.replace("arguments[0]", JSON.stringify(join(repo, "core/util.ts"))));
    assert.ok(existsSync(join(repo, "core/util.ts")));
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'core')");
    await contextMenu(app, "core");
    await menuPick(app, "Delete folder");
    await app.waitFor("return document.activeElement?.textContent === 'Delete'");
    await app.execute("document.activeElement.click()");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 0");
    assert.ok(!existsSync(join(repo, "core")));

    // Preview links: mailto goes to the system opener, a relative one nowhere.
    await clickRow(app, "README.md");
    await app.waitFor("return !!document.querySelector('.vt-ed-preview-toggle')");
    await app.execute("document.querySelector('.vt-ed-preview-toggle').click()");
    await app.waitFor("return !!document.querySelector('.md-preview a')");
    const before = await app.url();
    await app.execute("document.querySelector('.md-preview a').click()");
    await until(() => existsSync(openLog) && readFileSync(openLog, "utf8") !== "", 10000, "the link handed to the opener");
    assert.equal(await app.url(), before);
    assert.equal(readFileSync(openLog, "utf8"), "mailto:me@example.com\n");

    // A folder outside the scope still opens, with the service's refusal shown.
    await openWorkspace(app, "/etc");
    await app.waitFor("return (document.querySelector('.vt-ed-error')?.textContent ?? '').startsWith('Could not list /etc: ')");
    assert.equal(await app.execute("return document.querySelectorAll('.vt-ed-tree-row').length"), 0);
  });
});

test("push and pull against a local remote, and git's own texts", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  const remote = join(home, "remote.git");
  const other = join(home, "other");
  const git = (cwd, ...a) => execFileSync("git", a, { cwd, encoding: "utf8", env: { ...process.env, HOME: home } });
  git(home, "init", "-q", "--bare", "-b", "main", remote);
  git(repo, "remote", "add", "origin", remote);
  git(repo, "push", "-q", "-u", "origin", "main");
  writeFileSync(join(repo, "notes.txt"), "changed\n");
  git(repo, "commit", "-qam", "second");

  const clickText = (app, text) =>
    app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(arguments[0]) && b.offsetParent !== null)?.click()`, text);

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
    await app.waitFor("return document.querySelector('.vt-chg-branch')?.textContent.includes('↑ Push 1')", 15000);
    await clickText(app, "↑ Push");
    await app.waitFor("return document.querySelector('.vt-chg-title-text')?.textContent.includes('Pushed ✓')", 20000);
    assert.equal(git(remote, "log", "--format=%s", "-n", "1", "main").trim(), "second");

    // Another clone pushes; pull brings it.
    git(home, "clone", "-q", remote, other);
    git(other, "config", "user.email", "o@example.com");
    git(other, "config", "user.name", "Other");
    writeFileSync(join(other, "theirs.txt"), "x\n");
    git(other, "add", "-A");
    git(other, "commit", "-qm", "theirs");
    git(other, "push", "-q");
    await clickText(app, "Refresh");
    await clickText(app, "↓ Pull");
    await app.waitFor("return document.querySelector('.vt-chg-title-text')?.textContent.includes('Pulled ✓')", 20000);
    assert.ok(existsSync(join(repo, "theirs.txt")));
    await clickText(app, "↓ Pull");
    await app.waitFor("return document.querySelector('.vt-chg-title-text')?.textContent.includes('Already up to date')", 20000);

    // History opens on demand.
    await clickText(app, "▸ Recent commits");
    await app.waitFor("return [...document.querySelectorAll('.vt-chg-subject')].map((s) => s.textContent).join('|') === 'theirs|second|first'", 15000);
  });
});

test("the code editor marks syntax errors only, and settings reach it live", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  mkdirSync(join(repo, "src/utils"));
  writeFileSync(join(repo, "src/utils/greet.ts"), "export const greet = (who: string): string => `hi ${who}`;\n");
  writeFileSync(join(repo, "src/main.ts"), 'import { greet } from "./utils/greet";\nimport { marked } from "marked";\nexport const s: string = greet(marked);\n');
  writeFileSync(join(repo, "bad.ts"), "const n = ;\nexport { n };\n");
  const markers = (app, name) =>
    app.execute("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.title.endsWith(arguments[0]) ? window.__VANTREL_EDITOR__.diagnostics() : []", name);

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await clickRow(app, "bad.ts");
    // The syntax error is marked.
    await app.waitFor("return !!document.querySelector('[data-testid=code-editor] .cm-lintRange-error')", 40000);

    // Imports of workspace files and packages the editor cannot see are not marked.
    await clickRow(app, "src");
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'main.ts')");
    await clickRow(app, "main.ts");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('greet')", 15000);
    // A syntax error typed at the end shows the file was checked.
    await app.execute("return window.__VANTREL_EDITOR__.setPosition(4, 1);");
    await typeInEditor(app, "let = ;");
    await app.waitFor("return window.__VANTREL_EDITOR__.diagnostics().length > 0", 40000);
    const found = await markers(app, "/main.ts");
    assert.ok(found.length > 0 && found.every((m) => !/Cannot find module|not assignable/.test(m)), JSON.stringify(found));
    await app.screenshot("editor-no-false-errors");
    await clickRow(app, "bad.ts");
    await app.waitFor("return !!document.querySelector('[data-testid=code-editor] .cm-lintRange-error')", 15000);
    const background = () => app.execute("return getComputedStyle(document.querySelector('[data-testid=code-editor] .cm-editor')).backgroundColor");
    assert.equal(await background(), "rgb(10, 10, 10)");

    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⚙').click()`);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'light').click()`);
    await app.waitFor("return getComputedStyle(document.querySelector('[data-testid=code-editor] .cm-editor')).backgroundColor === 'rgb(255, 255, 255)'");
    const tabSize = () => app.execute("return window.__VANTREL_EDITOR__.tabSize()");
    const before = await tabSize();
    await app.execute(`
      const row = [...document.querySelectorAll('.vt-settings-row, div')].find((d) => d.querySelector && d.querySelector('label')?.textContent === 'Tab size');
      row.querySelector('[aria-label=Increase]').click();`);
    await app.waitFor(`return window.__VANTREL_EDITOR__.tabSize() === ${before + 1}`);
    await app.screenshot("editor-light");
  });
});


// React listens to input events; set a field's value through its prototype's setter.
const fill = (app, selector, value) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
     Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));`,
    selector,
    value,
  );

test("quick open by Ctrl+P, find results open at their line, Replace All respects open files", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  writeFileSync(join(repo, "a.txt"), "foo foo\n");
  writeFileSync(join(repo, "b.txt"), "foo\nfoo foo\n");
  writeFileSync(join(repo, "c.txt"), "foo\n");
  writeFileSync(join(repo, "latin.txt"), Buffer.from("foo caf\xe9\n", "latin1"));

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await clickRow(app, "README.md");
    await app.waitFor("return !!document.querySelector('[data-testid=code-editor] .cm-content')", 30000);

    // Ctrl+P: pick a file by a fuzzy query.
    await app.press("Control", "p");
    await app.waitFor("return !!document.querySelector('[aria-label=\"Go to file\"] input')");
    await fill(app, '[aria-label="Go to file"] input', "apts");
    await app.waitFor("return document.querySelectorAll('[aria-label=Files] [role=option]').length > 0");
    await app.press("Enter");
    await app.waitFor("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === 'app.ts'");

    // a.txt open and clean, c.txt open with an unsaved edit.
    await clickRow(app, "a.txt");
    await app.waitFor("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === 'a.txt'");
    await clickRow(app, "c.txt");
    await app.waitFor("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === 'c.txt'");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('foo')");
    await typeInEditor(app, "x");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");

    await app.press("Control", "Shift", "f");
    await app.waitFor("return !!document.querySelector('input[placeholder=\"Search workspace…\"]')");
    await app.waitFor("return document.activeElement?.placeholder === 'Search workspace…'");
    await fill(app, 'input[placeholder="Search workspace…"]', "foo");
    await app.waitFor("return document.querySelectorAll('.vt-search-match-open').length === 5", 15000);

    // A result opens its file at the line.
    await app.execute(`[...document.querySelectorAll('.vt-search-match-open')].find((b) => b.title === 'b.txt:2').click()`);
    await app.waitFor("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === 'b.txt'");
    await app.waitFor("return window.__VANTREL_EDITOR__.position()?.lineNumber === 2");
    // b.txt is open now; close it so it is replaced on disk as a closed file.
    await app.execute(`document.querySelector('[aria-label="Close b.txt"]').click()`);
    await app.waitFor("return ![...document.querySelectorAll('.vt-ed-tab-name')].some((n) => n.textContent === 'b.txt')");

    await app.execute(`document.querySelector('[title="Toggle replace"]').click()`);
    await app.waitFor("return !!document.querySelector('input[placeholder=\"Replace…\"]')");
    await fill(app, 'input[placeholder="Replace…"]', "bar");
    await app.execute(`document.querySelector('[title="Replace across all result files"]').click()`);
    await app.waitFor("return !!document.querySelector('[title=\"Confirm replace\"]')");
    await app.execute(`document.querySelector('[title="Confirm replace"]').click()`);
    await app.waitFor("return document.querySelector('.vt-search-status')?.textContent.startsWith('Replaced')", 15000);
    assert.equal(await app.execute("return document.querySelector('.vt-search-status').textContent"), "Replaced 5 in 2 files · 1 skipped (unsaved)");
    assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "bar bar\n");
    assert.equal(readFileSync(join(repo, "b.txt"), "utf8"), "bar\nbar bar\n");
    assert.equal(readFileSync(join(repo, "c.txt"), "utf8"), "foo\n");
    assert.deepEqual(readFileSync(join(repo, "latin.txt")), Buffer.from("foo caf\xe9\n", "latin1"));

    // The clean open file changed as one undoable edit and stays clean.
    await app.execute(`[...document.querySelectorAll('.vt-ed-tab')].find((t) => t.querySelector('.vt-ed-tab-name').textContent === 'a.txt').click()`);
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.replace(/\u00a0/g, ' ').includes('bar bar')");
    const dirtyNames = await app.execute("return [...document.querySelectorAll('.vt-ed-tab')].filter((t) => t.querySelector('.vt-ed-dot-dirty')).map((t) => t.textContent)");
    assert.equal(dirtyNames.length, 1);
    assert.match(dirtyNames[0], /c\.txt/);
    await app.execute("document.querySelector('[data-testid=code-editor] .cm-content').focus()");
    await app.press("Control", "z");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.replace(/\u00a0/g, ' ').includes('foo foo')");
    await app.screenshot("editor-search");
  });
});

test("switching workspace with an unsaved tab asks first; Ctrl+S saves in Simple mode too", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  const other = join(home, "other");
  mkdirSync(other);
  writeFileSync(join(other, "o.txt"), "other\n");
  const pressButton = (app, text) =>
    app.execute(`const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && x.offsetParent !== null); if (!b) return false; b.click(); return true;`, text);

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await clickRow(app, "notes.txt");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('plain')", 30000);
    await typeInEditor(app, "draft ");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");

    // Cancel keeps everything: no reset, no store write, no announcement.
    await openWorkspace(app, other);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]')");
    assert.match(await app.execute("return document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]').textContent"), /notes\.txt/);
    assert.equal(await pressButton(app, "Cancel"), true);
    await app.waitFor("return !document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]')");
    assert.equal(await app.execute("return document.querySelector('.vt-ed-ws-name').textContent"), "proj");
    assert.ok(await app.execute("return !!document.querySelector('.vt-ed-dot-dirty')"));
    assert.equal((await storeFile(app, "vantrel-workspace.json")).workspace.path, repo);

    // Ctrl+S saves while the Simple mode screen is shown.
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Corvin' && b.offsetParent !== null).click()`);
    await app.waitFor("return [...document.querySelectorAll('[data-face=simple]')].some((f) => f.style.display !== 'none')");
    await app.press("Control", "s");
    await until(() => readFileSync(join(repo, "notes.txt"), "utf8") === "draft plain\n", 10000, "the saved file").catch(() => {});
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "draft plain\n");
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Advanced') && b.offsetParent !== null)?.click()`);
    await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");

    // Dirty again, then Discard switches.
    await typeInEditor(app, "more ");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");
    await openWorkspace(app, other);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]')");
    assert.equal(await pressButton(app, "Discard changes"), true);
    await app.waitFor("return document.querySelector('.vt-ed-ws-name')?.textContent === 'other'");
    assert.equal(await app.execute("return document.querySelectorAll('.vt-ed-tab').length"), 0);
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "draft plain\n");
  });

  await withApp(t, { home }, async (app) => {
    await app.waitFor("return document.querySelector('.vt-ed-ws-name')?.textContent === 'other'", 30000);
    await app.waitFor("return true", 500);
    assert.equal(await app.execute("return document.querySelectorAll('.vt-ed-tab').length"), 0);
  });
});

test("Open folder… through the real folder dialog, also for the folder already open", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await app.waitFor("return !!document.querySelector('[data-pane=editor] .vt-ed-empty')");
    await app.execute(`[...document.querySelectorAll('[data-pane=editor] button')].find((b) => b.textContent === 'Open folder…').click()`);
    await answerFolderDialog(app, repo);
    await app.waitFor("return document.querySelector('.vt-ed-ws-name')?.textContent === 'proj'", 15000);
    assert.equal(await app.execute("return document.querySelector('.vt-ed-ws-name').title"), repo);
    await clickRow(app, "notes.txt");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 1", 15000);

    // Choosing the current folder again reopens it: the tabs close and it is announced anew.
    await app.execute(`window.__changed = []; window.addEventListener('vantrel:workspace-changed', (e) => window.__changed.push(e.detail.path)); return true;`);
    await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'editor.openFolder' } }))`);
    await answerFolderDialog(app, repo);
    await app.waitFor("return window.__changed.length === 1", 15000);
    assert.deepEqual(await app.execute("return window.__changed"), [repo]);
    assert.equal(await app.execute("return document.querySelectorAll('.vt-ed-tab').length"), 0);
  });
});

// The real pointer through xdotool: hover an element of the page, then press
// on it. The window has no decorations under Xvfb, so page pixels are window pixels.
async function pointerClick(app, selector) {
  const x = (...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8" });
  const { id } = await windowBox(app);
  const at = (sel) =>
    app.execute(
      `const el = document.querySelector(arguments[0]); if (!el) return null;
       const r = el.getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
      sel,
    );
  const where = await at(selector);
  assert.ok(where, `no ${selector}`);
  x("mousemove", "--window", id, String(where[0]), String(where[1]));
  // Shown on hover only: wait until the pointer made it visible.
  await app.waitFor(`const el = document.querySelector(arguments[0]); return !!el && getComputedStyle(el).visibility === 'visible'`.replace("arguments[0]", JSON.stringify(selector)));
  x("click", "1");
}

const activeTabName = (app) => app.execute("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent ?? null");
const tabNames = (app) => app.execute("return [...document.querySelectorAll('.vt-ed-tab-name')].map((n) => n.textContent)");
const shownText = (app) => app.execute("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.replace(/\u00a0/g, ' ') ?? ''");
const unsavedDialog = "return !!document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]')";
const pressDialogButton = (app, text) =>
  app.execute(
    `const d = document.querySelector('[role=dialog][aria-label="Unsaved changes"]');
     const b = d && [...d.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]); if (!b) return false; b.click(); return true;`,
    text,
  );

test("closing an unsaved tab asks first; deleting a folder leaves a real file active; folder links are no files", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  mkdirSync(join(repo, "lib"));
  writeFileSync(join(repo, "lib/alpha.ts"), "export const alpha = 1;\n");
  writeFileSync(join(repo, "lib/beta.ts"), "export const beta = 2;\n");
  symlinkSync(join(repo, "src"), join(repo, "linkdir"));

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await clickRow(app, "notes.txt");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('plain')", 30000);
    await typeInEditor(app, "draft ");
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");

    // The tab's "×" under the real pointer asks; Cancel keeps the tab and its text.
    await pointerClick(app, '[aria-label="Close notes.txt"]');
    await app.waitFor(unsavedDialog);
    assert.match(await app.execute("return document.querySelector('[role=dialog][aria-label=\"Unsaved changes\"]').textContent"), /notes\.txt/);
    await app.screenshot("editor-close-unsaved");
    assert.equal(await pressDialogButton(app, "Cancel"), true);
    await app.waitFor(`return !(${unsavedDialog.slice(7)})`);
    assert.deepEqual(await tabNames(app), ["notes.txt"]);
    assert.ok(await app.execute("return !!document.querySelector('.vt-ed-dot-dirty')"));
    assert.match(await shownText(app), /draft plain/);

    // Ctrl+W asks the same way.
    await app.execute("document.querySelector('[data-testid=code-editor] .cm-content').focus(); return true;");
    await app.press("Control", "w");
    await app.waitFor(unsavedDialog);
    assert.equal(await pressDialogButton(app, "Cancel"), true);
    await app.waitFor(`return !(${unsavedDialog.slice(7)})`);
    assert.deepEqual(await tabNames(app), ["notes.txt"]);

    // Discard closes it; the file on disk is as it was.
    await pointerClick(app, '[aria-label="Close notes.txt"]');
    await app.waitFor(unsavedDialog);
    assert.equal(await pressDialogButton(app, "Discard changes"), true);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 0");
    assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "plain\n");

    // A clean tab closes at once.
    await clickRow(app, "README.md");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 1");
    await pointerClick(app, '[aria-label="Close README.md"]');
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 0");
    assert.equal(await app.execute(unsavedDialog), false);

    // notes.txt, lib/alpha.ts (active) and lib/beta.ts open; deleting lib leaves notes.txt active and shown.
    await clickRow(app, "notes.txt");
    await clickRow(app, "lib");
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'beta.ts')");
    await clickRow(app, "alpha.ts");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 2");
    await clickRow(app, "beta.ts");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 3");
    await app.execute(`[...document.querySelectorAll('.vt-ed-tab')].find((t) => t.querySelector('.vt-ed-tab-name').textContent === 'alpha.ts').click()`);
    await app.waitFor("return (document.querySelector('[data-testid=code-editor] .cm-content')?.textContent ?? '').includes('alpha')");
    await contextMenu(app, "lib");
    await menuPick(app, "Delete folder");
    await app.waitFor("return document.activeElement?.textContent === 'Delete'");
    await app.execute("document.activeElement.click()");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tab').length === 1");
    assert.equal(await activeTabName(app), "notes.txt");
    await app.waitFor("return (document.querySelector('[data-testid=code-editor] .cm-content')?.textContent ?? '').includes('plain')");
    // The record follows: the deleted file is no longer the stored active one.
    await until(async () => (await storeFile(app, "vantrel-workspace.json"))?.editorTabs?.activePath === join(repo, "notes.txt"), 10000, "the stored active file");
    await app.screenshot("editor-after-folder-delete");

    // Quick open lists the files reached directly, not the folder link nor what lies behind it.
    await app.press("Control", "p");
    await app.waitFor("return !!document.querySelector('[aria-label=\"Go to file\"] input')");
    await fill(app, '[aria-label="Go to file"] input', "linkdir");
    await app.waitFor("return document.querySelector('[aria-label=\"Go to file\"]')?.textContent.includes('No matching files.')");
    await fill(app, '[aria-label="Go to file"] input', "app");
    await app.waitFor("return document.querySelectorAll('[aria-label=Files] [role=option]').length > 0");
    const rels = await app.execute("return [...document.querySelectorAll('[aria-label=Files] [role=option]')].map((o) => o.textContent)");
    assert.ok(rels.every((r) => !r.includes("linkdir")), JSON.stringify(rels));
    await app.press("Escape");
  });
});

test("the diff view in the default layout is one readable inline column, in both themes", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  writeFileSync(join(repo, "notes.txt"), "plain\nmore\n");

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
    await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 1", 15000);
    await app.execute("document.querySelector('.vt-chg-pick').click()");
    await app.waitFor("return !!document.querySelector('[data-testid=diff-view] [data-side=modified]')", 20000);
    const widths = () =>
      app.execute(`const w = (s) => document.querySelector('[data-testid=diff-view] ' + s)?.getBoundingClientRect().width ?? 0;
        return { original: w('[data-side=original]'), modified: w('[data-side=modified]'), body: w('.vt-ed-diff-body') };`);
    // Two halves of the default pane hold too few columns: the component's own inline view.
    await app.waitFor(`const w = (s) => document.querySelector('[data-testid=diff-view] ' + s)?.getBoundingClientRect().width ?? 0;
      return !document.querySelector('[data-testid=diff-view] .cm-mergeView') && w('[data-side=modified]') > w('.vt-ed-diff-body') * 0.7;`);
    const dark = await widths();
    assert.ok(dark.modified > dark.body * 0.7, JSON.stringify(dark));
    await app.screenshot("editor-diff-inline-dark");

    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⚙').click()`);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'light').click()`);
    await app.press("Escape");
    await app.waitFor("return !document.querySelector('[role=dialog][aria-label=Settings]')");
    await app.waitFor("return getComputedStyle(document.querySelector('[data-testid=diff-view] .cm-editor')).backgroundColor === 'rgb(255, 255, 255)'");
    const light = await widths();
    assert.ok(light.modified > light.body * 0.7, JSON.stringify(light));
    await app.screenshot("editor-diff-inline-light");
  });
});

test("a file past the editor's bound opens as a message in place of its text", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  // Sparse: 60 MB long, next to nothing on disk.
  writeFileSync(join(repo, "huge.log"), "");
  truncateSync(join(repo, "huge.log"), 60 * 1024 * 1024);

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await clickRow(app, "huge.log");
    await app.waitFor("return !!document.querySelector('[data-too-large]')", 15000);
    assert.equal(await app.execute("return document.querySelector('[data-too-large]').textContent"), "This file is larger than 50 MB and is not opened in the editor.");
    assert.equal(await activeTabName(app), "huge.log");
    assert.equal(await app.execute("return document.querySelector('.vt-ed-error')"), null);
    await app.screenshot("editor-too-large-dark");

    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⚙').click()`);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'light').click()`);
    await app.press("Escape");
    await app.waitFor("return !document.querySelector('[role=dialog][aria-label=Settings]')");
    await app.waitFor("return document.documentElement.dataset.theme === 'light'");
    await app.screenshot("editor-too-large-light");

    // Another file opens as text beside it.
    await clickRow(app, "notes.txt");
    await app.waitFor("return document.querySelector('[data-testid=code-editor] .cm-content')?.textContent.includes('plain')", 30000);
    assert.equal(await app.execute("return document.querySelector('[data-too-large]')"), null);
  });
  assert.equal(statSync(join(repo, "huge.log")).size, 60 * 1024 * 1024);
});
