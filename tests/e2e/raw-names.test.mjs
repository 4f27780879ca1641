// Names that are not UTF-8, in the real window: a folder holding a\xff, a\xfe
// and a\uFFFD (valid) shows three rows, and each row's open, save, stage and
// delete reach its own file only.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced, openWorkspace } from "./signin.mjs";
import { setTheme } from "./settings.mjs";
import { windowBox } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const FF = Buffer.from([0x61, 0xff]);
const FE = Buffer.from([0x61, 0xfe]);
const VALID = Buffer.from("a\uFFFD");
const SHOWN = { ff: "a\\xFF", fe: "a\\xFE", valid: "a\uFFFD" };

const bytesPath = (repo, name) => Buffer.concat([Buffer.from(repo + "/"), name]);
const onDisk = (repo) =>
  Object.fromEntries(
    readdirSync(repo, { encoding: "buffer" })
      .filter((n) => n[0] !== 0x2e)
      .map((n) => [n.toString("hex"), readFileSync(bytesPath(repo, n), "utf8")]),
  );
const expected = (texts) => ({ [FF.toString("hex")]: texts.ff, [FE.toString("hex")]: texts.fe, [VALID.toString("hex")]: texts.valid });

const ROW = `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);`;
const clickRow = (app, shown) => app.execute(`${ROW} if (!row) return false; row.click(); return true;`, shown);
const editorText = "return (document.querySelector('[data-testid=code-editor] .cm-content')?.textContent ?? '')";

test("each row of a look-alike name acts on its own file only", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(repo);
  writeFileSync(bytesPath(repo, FF), "ff\n");
  writeFileSync(bytesPath(repo, FE), "fe\n");
  writeFileSync(bytesPath(repo, VALID), "valid\n");
  const git = (...a) => execFileSync("git", a, { cwd: repo, env: { ...process.env, HOME: home } });
  git("init", "-q", "-b", "main");

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 3");
    const rows = await app.execute(
      "return [...document.querySelectorAll('.vt-ed-tree-name')].map((n) => [n.textContent, n.dataset.raw === 'true'])",
    );
    assert.deepEqual(
      rows.sort(),
      [
        [SHOWN.fe, true],
        [SHOWN.ff, true],
        [SHOWN.valid, false],
      ],
    );

    // Opening: each row shows its own file's text.
    for (const [key, text] of [["ff", "ff"], ["fe", "fe"], ["valid", "valid"]]) {
      assert.equal(await clickRow(app, SHOWN[key]), true);
      await app.waitFor(`${editorText}.startsWith(${JSON.stringify(text)})`, 30000);
      await app.waitFor(
        `return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === ${JSON.stringify(SHOWN[key])}`,
      );
    }
    await app.screenshot("raw-names-tree-dark");
    await setTheme(app, "light", { close: "Escape" });
    await app.screenshot("raw-names-tree-light");
    await setTheme(app, "dark", { close: "Escape" });

    // Saving the a\xff tab writes a\xff only.
    await clickRow(app, SHOWN.ff);
    await app.waitFor(`${editorText}.startsWith('ff')`);
    await app.execute(
      `const ta = document.querySelector('[data-testid=code-editor] .cm-content');
       ta.focus(); document.execCommand('insertText', false, 'saved ');`,
    );
    await app.waitFor("return !!document.querySelector('.vt-ed-dot-dirty')");
    await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }))");
    await app.waitFor("return !document.querySelector('.vt-ed-dot-dirty')");
    assert.deepEqual(onDisk(repo), expected({ ff: "saved ff\n", fe: "fe\n", valid: "valid\n" }));

    // The Changes view lists three names and stages the one chosen.
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
    await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 3", 20000);
    const changes = await app.execute("return [...document.querySelectorAll('.vt-chg-name')].map((n) => n.textContent)");
    assert.deepEqual([...changes].sort(), [SHOWN.fe, SHOWN.ff, SHOWN.valid].sort());
    await app.execute(
      `const row = [...document.querySelectorAll('.vt-chg-row')].find((r) => r.querySelector('.vt-chg-name').textContent === arguments[0]);
       row.querySelector('.vt-chg-box').click();`,
      SHOWN.fe,
    );
    await app.waitFor(
      `const row = [...document.querySelectorAll('.vt-chg-row')].find((r) => r.querySelector('.vt-chg-name').textContent === ${JSON.stringify(SHOWN.fe)});
       return row?.querySelector('.vt-chg-box').textContent === '✓';`,
      20000,
    );
    const staged = execFileSync("git", ["diff", "--cached", "--name-only", "-z"], { cwd: repo });
    assert.deepEqual(staged, Buffer.concat([FE, Buffer.from([0])]));
    await app.screenshot("raw-names-changes");
    await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Files').click()");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 3");

    // Deleting the a\xfe row removes a\xfe only.
    await app.execute(
      `${ROW} const r = row.getBoundingClientRect();
       row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));`,
      SHOWN.fe,
    );
    await app.execute("[...document.querySelectorAll('.vt-ed-menu [role=menuitem]')].find((b) => b.textContent.startsWith('Delete')).click()");
    await app.waitFor("return !!document.querySelector('[role=alertdialog]')");
    const question = await app.execute("return document.querySelector('[role=alertdialog] .vt-ed-dialog-text').textContent");
    assert.match(question, /a\\xFE/);
    await app.execute("[...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === 'Delete').click()");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 2");
    const after = onDisk(repo);
    assert.deepEqual(after, { [FF.toString("hex")]: "saved ff\n", [VALID.toString("hex")]: "valid\n" });

    // Renaming the a\xff row: offered as shown; left as it is, nothing moves;
    // a new name moves a\xff only.
    const rename = async (text) => {
      await app.execute(
        `${ROW} const r = row.getBoundingClientRect();
         row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));`,
        SHOWN.ff,
      );
      await app.execute("[...document.querySelectorAll('.vt-ed-menu [role=menuitem]')].find((b) => b.textContent.startsWith('Rename')).click()");
      await app.waitFor("return !!document.querySelector('.vt-ed-dialog input')");
      const offered = await app.execute("return document.querySelector('.vt-ed-dialog input').value");
      await app.execute(
        `const el = document.querySelector('.vt-ed-dialog input');
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[0] ?? el.value);
         el.dispatchEvent(new Event('input', { bubbles: true }));
         el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`,
        text,
      );
      await app.waitFor("return !document.querySelector('.vt-ed-dialog')");
      return offered;
    };
    assert.equal(await rename(null), SHOWN.ff);
    assert.equal(await app.execute("return document.querySelector('.vt-ed-error-text')?.textContent ?? null"), null);
    assert.deepEqual(onDisk(repo), after);
    await rename("b.txt");
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'b.txt')");
    assert.deepEqual(onDisk(repo), { [Buffer.from("b.txt").toString("hex")]: "saved ff\n", [VALID.toString("hex")]: "valid\n" });
    await app.waitFor("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === 'b.txt'");
  });
});

test("a backslash in a name is part of the name, never a folder", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(join(repo, "x"), { recursive: true });
  writeFileSync(join(repo, "x", "y"), "in folder\n");
  writeFileSync(join(repo, "x\\y"), "backslash\n");

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 2");
    await clickRow(app, "x");
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 3");
    assert.equal(await clickRow(app, "x\\y"), true);
    await app.waitFor(`${editorText}.startsWith('backslash')`, 30000);
    // Only the row of x\y is marked open: the file y in x is another file.
    const open = await app.execute(
      "return [...document.querySelectorAll('.vt-ed-tree-row[data-open=true] .vt-ed-tree-name')].map((n) => n.textContent)",
    );
    assert.deepEqual(open, ["x\\y"]);

    await app.execute(
      `${ROW} const r = row.getBoundingClientRect();
       row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 5 }));`,
      "x\\y",
    );
    await app.execute("[...document.querySelectorAll('.vt-ed-menu [role=menuitem]')].find((b) => b.textContent.startsWith('Delete')).click()");
    await app.waitFor("return !!document.querySelector('[role=alertdialog]')");
    await app.execute("[...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent === 'Delete').click()");
    // The root is listed again (x\y is gone from it); x keeps y, still expanded.
    await app.waitFor("return ![...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'x\\\\y')");
    const rows = await app.execute("return [...document.querySelectorAll('.vt-ed-tree-name')].map((n) => n.textContent)");
    assert.deepEqual(rows, ["x", "y"]);
    assert.deepEqual(readdirSync(repo), ["x"]);
    assert.equal(readFileSync(join(repo, "x", "y"), "utf8"), "in folder\n");
  });
});

// A terminal in a folder whose name is not UTF-8, and one whose folder has
// gone (a removed lane's): the tab shows the name as the tree does, the shell
// starts in the folder itself, and the gone one says where it started.
test("terminals name their folders as the tree does, and a gone folder is said", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(repo);
  mkdirSync(bytesPath(repo, FF));
  const gone = join(repo, "removed-lane");
  mkdirSync(gone);
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo, env: { ...process.env, HOME: home } });
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  await withApp(t, { home, env: { SHELL: "/bin/bash", PS1: "$ " } }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor(`return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === ${JSON.stringify(SHOWN.ff)})`, 30000);
    // The panel is on the workspace (its first tab runs) before the spawns, so they join it.
    await app.waitFor("return !!document.querySelector('[data-testid=terminal-strip] [role=tab]') && !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 30000);
    // The page carries the name as the tree gave it: each stray byte as NUL
    // and two hex digits (made in the page: a NUL does not cross WebDriver).
    rmSync(gone, { recursive: true });
    const spawn = (label, cwd) =>
      app.execute(
        `const nul = (s) => s.replaceAll("%NUL%", String.fromCharCode(0));
         window.dispatchEvent(new CustomEvent("vantrel:spawn-terminal", { detail: { command: "/bin/bash", label: nul(arguments[0]), cwd: nul(arguments[1]) } }));
         return true;`,
        label,
        cwd,
      );
    assert.equal(await spawn("a%NUL%FF", `${repo}/a%NUL%FF`), true);
    assert.equal(await spawn("removed-lane", gone), true);
    const labels = "return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab] .vt-term-tab-label')].map((l) => l.textContent)";
    await app.waitFor(`${labels.replace("return ", "const l = ")}; return l.includes(${JSON.stringify(SHOWN.ff)}) && l.includes("removed-lane")`, 30000);
    const tabs = await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => [t.querySelector('.vt-term-tab-label').textContent, t.dataset.tabId])");
    const tabOf = (label) => tabs.find(([l]) => l === label)[1];
    const probe = (id) => `window.__vantrelTerminalScreen(document.querySelector('[data-slot="${id}"]'))`;

    // The raw-named folder's shell runs in that very folder.
    const rawTab = tabOf(SHOWN.ff);
    await app.execute(`document.querySelector('[data-testid=terminal-strip] [role=tab][data-tab-id="${rawTab}"]').click(); return null;`);
    await app.waitFor(`return ${probe(rawTab)}.lines().some((l) => l.startsWith("$"))`, 30000);
    await app.typeText(`[data-slot="${rawTab}"] .xterm-helper-textarea`, `test "$(pwd)" = "$(printf '%s/a\\xff' '${repo}')" && echo same-$((40+2))\n`);
    await app.waitFor(`return ${probe(rawTab)}.lines().includes("same-42")`, 30000);
    assert.equal(await app.execute(`return !!document.querySelector('[data-slot="${rawTab}"] .vt-term-notice')`), false);

    // The gone folder's shell started at home, and its cell says so.
    const goneTab = tabOf("removed-lane");
    await app.execute(`document.querySelector('[data-testid=terminal-strip] [role=tab][data-tab-id="${goneTab}"]').click(); return null;`);
    const notice = `return document.querySelector('[data-slot="${goneTab}"] .vt-term-notice')?.textContent ?? null`;
    await app.waitFor(`${notice} !== null`, 30000);
    assert.equal(await app.execute(notice), `The folder ${gone} no longer exists: this terminal started in ${home}.`);
    await app.screenshot("raw-names-terminal-dark");
    await setTheme(app, "light", { close: "Escape" });
    await app.screenshot("raw-names-terminal-light");
    // The smallest window: a 1.5 zoom of 1200×900 lays the page out in 800×600.
    const box = await windowBox(app);
    spawnSync("xdotool", ["windowsize", box.id, "1200", "900"], { env: app.env });
    await app.waitFor("return innerWidth === 1200 && innerHeight === 900");
    await app.execute("document.documentElement.style.zoom = '1.5'; return null;");
    await app.waitFor("const r = document.documentElement.getBoundingClientRect(); return Math.round(r.width) === 800 && Math.round(r.height) === 600;");
    await app.screenshot("raw-names-terminal-800x600-light");
    await setTheme(app, "dark", { close: "Escape" });
    await app.screenshot("raw-names-terminal-800x600-dark");
    const fits = await app.execute(`const n = document.querySelector('[data-slot="${goneTab}"] .vt-term-notice'); return n.scrollWidth <= n.clientWidth + 1;`);
    assert.equal(fits, true, "the notice wraps inside its cell");
  });
});
