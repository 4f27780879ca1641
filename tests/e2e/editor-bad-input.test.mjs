// The code editor under input a user can give it by accident or in bulk,
// with the keyboard through the X server: a file changed on disk behind a
// lingering tab, a 50,000-line file, a key held down, a paste of 1 MB; and
// a sign-out while keys still arrive, a sign-in link for another account
// with unsaved text, a restart after it. No text of one user reaches
// another, no discarded text comes back, every key lands in order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, repoRoot, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced, openWorkspace, showAdvanced } from "./signin.mjs";
import { windowBox, xdo } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The window takes the keyboard as a window manager would give it.
async function keyboardToWindow(app) {
  const { id } = await windowBox(app);
  xdo(app, "windowraise", id);
  xdo(app, "windowfocus", "--sync", id);
}
const keys = (app, ...names) => xdo(app, "key", "--delay", 30, ...names);
const typeKeys = (app, text) => xdo(app, "type", "--delay", 20, text);
const repeat = join(repoRoot, "build/tests/native/x11_repeat");
const keyRepeat = (app, ...args) => assert.equal(spawnSync(repeat, args, { env: app.env }).status, 0, `x11_repeat ${args.join(" ")}`);

const EDITOR = "[data-testid=code-editor] .cm-content";
// The editor's text, read in the page: a long text never crosses the driver per look.
const TEXT = "const t = window.__VANTREL_EDITOR__?.text() ?? null;";
const editorText = (app) => app.execute(`${TEXT} return t;`);
const dirty = (app) => app.execute("return !!document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-dot-dirty')");

const clickRow = (app, name) =>
  app.execute(
    `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);
     if (!row) return false; row.click(); return true;`,
    name,
  );
async function openFile(app, name, script) {
  assert.equal(await clickRow(app, name), true, `a tree row for ${name}`);
  await app.waitFor(`return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === ${JSON.stringify(name)}`, 30000);
  if (script) await app.waitFor(script, 30000);
}
// A sign-in link for `email` handed to the running program, "Switch account"
// agreed, and `answer` given at the unsaved text.
async function agreeToSwitch(app, email, answer) {
  assert.equal((await laterStart(app, linkOf(await backend.tokensFor(email)))).code, 0);
  await app.waitFor(buttonShown("Switch account"), 20000);
  assert.equal(await pressButton(app, "Switch account"), true);
  await app.waitFor(buttonShown("Discard changes"), 20000);
  assert.equal(await pressButton(app, answer), true);
}
// The editor holds the keyboard (a press into it would move the cursor).
async function focusEditor(app) {
  await app.execute(`document.querySelector(arguments[0]).focus(); return null;`, EDITOR);
  await app.waitFor(`return document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`);
}
const pressButton = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && x.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );
const buttonShown = (text) => `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === ${JSON.stringify(text)} && b.offsetParent !== null)`;
async function save(app) {
  keys(app, "ctrl+s");
  await app.waitFor("return !document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-dot-dirty')", 20000);
}

// ---------------------------------------------------------------- one user, bulk input

const LINES = 50000;
const bigFile = () => {
  const lines = [];
  for (let i = 1; i < LINES; i++) lines.push(`line ${String(i).padStart(5, "0")} of an ordinary generated file`);
  lines.push("the last line holds zebraquartz once");
  return `${lines.join("\n")}\n`;
};
// 1 MiB of numbered lines, so a line lost, doubled or moved shows.
const pasteText = () => {
  let s = "";
  for (let i = 0; s.length < 1 << 20; i++) s += `${String(i).padStart(6, "0")} pasted\tline with {brackets} and "quotes"\n`;
  return s.slice(0, 1 << 20);
};

// Through the clipboard as a user fills it: a field of the page, its text
// selected, a real Ctrl+C.
async function copyToClipboard(app, text) {
  await app.execute(
    `const f = document.createElement('textarea');
     f.id = 'e2e-source';
     f.style.cssText = 'position:fixed;left:8px;top:8px;width:160px;height:24px;z-index:9999';
     document.body.append(f);
     f.value = arguments[0]; f.focus(); f.select(); return null;`,
    text,
  );
  await app.waitFor("const f = document.activeElement; return f?.id === 'e2e-source' && f.selectionEnd - f.selectionStart === f.value.length");
  keys(app, "ctrl+c");
  // The copy is the page's own: a paste into the same field shows it landed.
  await app.execute("const f = document.getElementById('e2e-source'); f.value = ''; return null;");
  keys(app, "ctrl+v");
  await app.waitFor(`return document.getElementById('e2e-source').value.length === ${text.length}`, 20000);
  await app.execute("document.getElementById('e2e-source').remove(); return null;");
}

test("a file changed on disk, a 50,000-line file, a held key and a 1 MB paste", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(repo);
  const big = bigFile();
  writeFileSync(join(repo, "big.txt"), big);
  writeFileSync(join(repo, "notes.txt"), "first version\n");
  writeFileSync(join(repo, "other.txt"), "other\n");
  writeFileSync(join(repo, "typed.txt"), "");
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo });

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 4", 15000);
    await keyboardToWindow(app);

    await t.test("a file changed on disk opens with the disk's text, with nothing to undo into the old", async () => {
      const shows = (text) => `${TEXT} return t === ${JSON.stringify(text)};`;
      // The page counts the undo keys it was given: a look after the count
      // is a look after the undo.
      await app.execute(
        `window.__undos = 0;
         window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 'z') window.__undos++; }, true);
         return null;`,
      );
      const undo = async () => {
        const before = await app.execute("return window.__undos");
        keys(app, "ctrl+z");
        await app.waitFor(`return window.__undos > ${before}`);
      };
      const undoChangesNothing = async (text) => {
        await focusEditor(app);
        await undo();
        assert.equal(await editorText(app), text);
      };
      // Each row: what lingers of the old text when the file changes.
      const rows = [
        {
          name: "typed, then undone back to the disk's text, the tab left open",
          linger: async () => {
            await focusEditor(app);
            keys(app, "ctrl+End");
            typeKeys(app, "OLD EDIT");
            await app.waitFor(shows("first version\nOLD EDIT"));
            for (let i = 0; i < 10 && (await editorText(app)) !== "first version\n"; i++) await undo();
            assert.equal(await editorText(app), "first version\n");
            await openFile(app, "other.txt", shows("other\n"));
          },
          next: "second version\n",
        },
        {
          name: "opened and never typed in, another file shown since",
          linger: async () => {
            await openFile(app, "other.txt", shows("other\n"));
          },
          next: "third version\n",
        },
        {
          name: "typed, then the tab closed and its text discarded",
          linger: async () => {
            await focusEditor(app);
            typeKeys(app, "GONE ");
            await app.waitFor(`${TEXT} return t.includes('GONE ');`);
            await app.execute(`document.querySelector('.vt-ed-tab[data-active=true] button[aria-label^="Close "]').click(); return null;`);
            await app.waitFor(buttonShown("Discard changes"));
            assert.equal(await pressButton(app, "Discard changes"), true);
            await app.waitFor("return ![...document.querySelectorAll('.vt-ed-tab-name')].some((n) => n.textContent === 'notes.txt')");
          },
          next: "fourth version\n",
        },
      ];
      let before = "first version\n";
      for (const row of rows) {
        await openFile(app, "notes.txt", shows(before));
        await row.linger();
        writeFileSync(join(repo, "notes.txt"), row.next);
        await openFile(app, "notes.txt");
        await app.waitFor(shows(row.next), 10000).catch((e) => assert.fail(`${row.name}: ${e.message}`));
        assert.equal(await dirty(app), false, row.name);
        await undoChangesNothing(row.next);
        assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), row.next, row.name);
        before = row.next;
      }
    });

    // The Search tab's Replace All of "version" by "VERSION", as the user runs it.
    async function replaceAll() {
      const fill = (selector, value) =>
        app.execute(
          `const el = document.querySelector(arguments[0]);
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
           el.dispatchEvent(new Event('input', { bubbles: true })); return null;`,
          selector,
          value,
        );
      await app.waitFor("return document.activeElement?.placeholder === 'Search workspace…'");
      await fill('input[placeholder="Search workspace…"]', "version");
      await app.waitFor("return document.querySelectorAll('.vt-search-match-open').length === 1", 15000);
      await app.execute(`document.querySelector('[title="Toggle replace"]').click(); return null;`);
      await app.waitFor("return !!document.querySelector('input[placeholder=\"Replace…\"]')");
      await fill('input[placeholder="Replace…"]', "VERSION");
      await app.execute(`document.querySelector('[title="Replace across all result files"]').click(); return null;`);
      await app.waitFor("return !!document.querySelector('[title=\"Confirm replace\"]')");
      await app.execute(`document.querySelector('[title="Confirm replace"]').click(); return null;`);
      await app.waitFor("return document.querySelector('.vt-search-status')?.textContent.startsWith('Replaced')", 15000);
    }

    await t.test("Replace all over a clean tab whose file changed on disk keeps the change", async () => {
      // notes.txt is open, clean, showing "fourth version"; the disk moves on.
      writeFileSync(join(repo, "notes.txt"), "fourth version, changed outside\n");
      // A habitual Ctrl+S on the clean tab writes nothing over it.
      await app.execute(
        `window.__saves = 0;
         window.addEventListener('keydown', (e) => { if (e.ctrlKey && e.key === 's') window.__saves++; }, true);
         return null;`,
      );
      keys(app, "ctrl+s");
      await app.waitFor("return window.__saves === 1");
      keys(app, "ctrl+shift+f");
      try {
        await replaceAll();
      } finally {
        // Back to the file tree the cases after this one open files from.
        await app.execute(`[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent.trim() === 'Files').click(); return null;`);
        await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length === 4");
      }
      assert.equal(readFileSync(join(repo, "notes.txt"), "utf8"), "fourth VERSION, changed outside\n");
      await app.waitFor(`${TEXT} return t === 'fourth VERSION, changed outside\\n';`);
      assert.equal(await dirty(app), false);
    });

    await t.test("a 50,000-line file: typing at both ends lands in order, Ctrl+F finds the last line, a save writes what is shown", async () => {
      await openFile(app, "big.txt", `${TEXT} return t?.length === ${big.length};`);
      await focusEditor(app);
      keys(app, "ctrl+End");
      typeKeys(app, "tail: typed at the end");
      keys(app, "ctrl+Home");
      typeKeys(app, "head: typed first ");
      const expected = `head: typed first ${big}tail: typed at the end`;
      await app.waitFor(`${TEXT} return t?.length === ${expected.length} && t.startsWith('head: typed first line 00001') && t.endsWith('zebraquartz once\\ntail: typed at the end');`, 20000);

      keys(app, "ctrl+f");
      await app.waitFor("return document.activeElement?.matches('.cm-search input[name=search]')");
      typeKeys(app, "zebraquartz");
      keys(app, "Return");
      await app.waitFor("return window.__VANTREL_EDITOR__.position()?.lineNumber === 50000");
      // The match is drawn: the view went there.
      await app.waitFor("return document.querySelector('.cm-searchMatch-selected')?.textContent === 'zebraquartz'");
      await app.screenshot("editor-bad-input-50000-lines-find");
      keys(app, "Escape");
      await app.waitFor(`return document.activeElement === document.querySelector(${JSON.stringify(EDITOR)})`);

      await save(app);
      const disk = readFileSync(join(repo, "big.txt"), "utf8");
      assert.equal(disk.length, expected.length);
      assert.ok(disk === expected, "the saved file is exactly the text typed into");
      assert.ok((await editorText(app)) === disk, "the editor shows what was saved");
    });

    await t.test("a key held down and a 1 MB paste: every character lands in order, the editor answers, a save writes it whole", async (t) => {
      await openFile(app, "typed.txt", `${TEXT} return t === '';`);
      await focusEditor(app);
      await app.execute(
        `window.__downs = 0;
         window.addEventListener('keydown', (e) => { if (e.key === 'x') window.__downs++; }, true);
         return null;`,
      );
      typeKeys(app, "A");
      await app.waitFor(`${TEXT} return t === 'A';`);
      // Held about a second with the server repeating it, as a finger does.
      keyRepeat(app, "on", 250, 30);
      try {
        xdo(app, "keydown", "x");
        await sleep(1200);
        xdo(app, "keyup", "x");
      } finally {
        keyRepeat(app, "off");
      }
      typeKeys(app, "B");
      await app.waitFor(`${TEXT} return t?.endsWith('B');`, 10000);
      const downs = await app.execute("return window.__downs");
      t.diagnostic(`the held key went down ${downs} times`);
      assert.ok(downs >= 10, `the server repeated the held key (${downs} presses)`);
      assert.equal(await editorText(app), `A${"x".repeat(downs)}B`);

      const paste = pasteText();
      await copyToClipboard(app, paste);
      await focusEditor(app);
      keys(app, "ctrl+End", "Return");
      await app.waitFor(`${TEXT} return t?.length === ${downs + 3};`);
      keys(app, "ctrl+v");
      const pasted = `A${"x".repeat(downs)}B\n${paste}`;
      await app.waitFor(`${TEXT} return t?.length >= ${pasted.length};`, 30000);
      // Responsive after it: a key typed now shows.
      typeKeys(app, "Z");
      await app.waitFor(`${TEXT} return t?.endsWith('Z');`, 10000);
      const shown = await editorText(app);
      assert.equal(shown.length, pasted.length + 1);
      assert.ok(shown === `${pasted}Z`, "the paste landed whole and in order, the key after it");
      await app.screenshot("editor-bad-input-paste");
      await save(app);
      assert.ok(readFileSync(join(repo, "typed.txt"), "utf8") === `${pasted}Z`, "the save wrote the paste whole");
    });
  });
});

// ---------------------------------------------------------------- accounts

// The account the stored session belongs to.
// null while none is stored (between the sign-out and the next sign-in).
function accountOf(app) {
  const dir = join(app.home, ".local/share");
  const found = execFileSync("find", [dir, "-name", "vantrel-session.json"], { encoding: "utf8" }).trim().split("\n")[0];
  try {
    const token = JSON.parse(readFileSync(found, "utf8")).session.access_token;
    return JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString("utf8")).sub;
  } catch {
    return null;
  }
}
// What the host keeps of an account's unsaved text, by file name.
async function heldBy(app, account, repo) {
  const r = await app.invoke("plugin:recovery|take", { account });
  assert.equal(r.ok, true, JSON.stringify(r));
  return Object.fromEntries(r.value.files.map((f) => [f.path.slice(repo.length + 1), f.text]));
}
// A later start of the program with a sign-in link, as the browser hands one over.
function laterStart(app, link) {
  return new Promise((resolve) => {
    const child = spawn(app.bin, [link], { env: app.env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (code) => resolve({ code, stderr }));
  });
}
const linkOf = (tokens) => `vantrel://auth/callback#access_token=${tokens.access_token}&refresh_token=${tokens.refresh_token}`;

const README = "# Title\n\nSome text.\n";
// The README tab shown with the disk's text, clean.
async function showsDiskText(app, repo) {
  await app.waitFor("return document.querySelector('.vt-ed-tab[data-active=true] .vt-ed-tab-name')?.textContent === 'README.md'", 30000);
  const disk = readFileSync(join(repo, "README.md"), "utf8");
  await app.waitFor(`${TEXT} return t === ${JSON.stringify(disk)};`, 30000);
  assert.equal(await dirty(app), false);
}
const FIRST_USER = /TYPEDWHILE|SECRETOFTHEFIRST/;
async function nothingOfTheFirst(app) {
  assert.doesNotMatch(await editorText(app), FIRST_USER);
  assert.doesNotMatch(await app.execute("return document.body.innerText"), FIRST_USER);
  const fields = await app.execute("return [...document.querySelectorAll('input, textarea')].map((f) => f.value).join('\\n')");
  assert.doesNotMatch(fields, FIRST_USER);
}

test("a sign-out while keys arrive, a sign-in link for another account, a restart: nothing typed comes back or crosses", async (t) => {
  const home = makeHome();
  const repo = join(home, "proj");
  mkdirSync(repo);
  writeFileSync(join(repo, "README.md"), README);
  execFileSync("git", ["init", "-q", "-b", "main"], { cwd: repo });
  const second = "second@vantrel.local";
  await backend.seed(second);
  let first;

  await withApp(t, { home }, async (app) => {
    await signInAdvanced(app, backend);
    first = accountOf(app);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0", 15000);
    await openFile(app, "README.md", `${TEXT} return t === ${JSON.stringify(README)};`);
    await keyboardToWindow(app);

    await t.test("Sign out and Discard changes while keys still arrive: the disk unchanged, the tab clean with the disk's text", async () => {
      await focusEditor(app);
      const typing = new Promise((resolve) => {
        const p = spawn("xdotool", ["type", "--delay", "40", "TYPEDWHILESIGNINGOUT".repeat(6)], { env: app.env, stdio: "ignore" });
        p.on("exit", resolve);
      });
      try {
        await app.waitFor(`${TEXT} return t?.startsWith('TYPEDW');`);
        assert.equal(await pressButton(app, "Sign out"), true);
        await app.waitFor(buttonShown("Discard changes"));
        // The editor keeps the keyboard while the question shows.
        await app.execute(`document.querySelector(arguments[0])?.focus(); return null;`, EDITOR);
        assert.equal(await pressButton(app, "Discard changes"), true);
        await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
      } finally {
        await typing;
      }
      assert.equal(readFileSync(join(repo, "README.md"), "utf8"), README);
      await signInAdvanced(app, backend);
      await showsDiskText(app, repo);
      await nothingOfTheFirst(app);
      assert.deepEqual(await heldBy(app, first, repo), {});
      await app.screenshot("editor-bad-input-signed-in-again");
    });

    await t.test("Sign out and Save while keys still arrive: the disk has what the editor showed, and no key lands after the answer", async () => {
      await focusEditor(app);
      // Keys that reach the editor once the question is answered would show,
      // then go with the signed-out interface unsaved.
      await app.execute(
        `window.__late = 0; window.__answered = false;
         document.addEventListener('beforeinput', (e) => {
           if (window.__answered && e.target.closest?.('[data-testid=code-editor]')) window.__late++;
         }, true);
         return null;`,
      );
      const typing = new Promise((resolve) => {
        const p = spawn("xdotool", ["type", "--delay", "15", "SAVEDWHILESIGNINGOUT".repeat(10)], { env: app.env, stdio: "ignore" });
        p.on("exit", resolve);
      });
      let shown;
      try {
        await app.waitFor(`${TEXT} return t?.startsWith('SAVEDW');`);
        assert.equal(await pressButton(app, "Sign out"), true);
        await app.waitFor(buttonShown("Save"));
        // The question has the keyboard, and gives it back to the editor as it closes.
        shown = await app.execute(
          `const t = window.__VANTREL_EDITOR__.text();
           const b = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === 'Save');
           b.click(); window.__answered = true; return t;`,
        );
        await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
        assert.equal(await app.execute("return window.__late"), 0);
      } finally {
        await typing;
      }
      assert.equal(readFileSync(join(repo, "README.md"), "utf8"), shown);
      await signInAdvanced(app, backend);
      await showsDiskText(app, repo);
      assert.deepEqual(await heldBy(app, first, repo), {});
      // Back to the file as it was, for the cases after this one.
      writeFileSync(join(repo, "README.md"), README);
      await openFile(app, "README.md");
      await app.waitFor(`${TEXT} return t === ${JSON.stringify(README)};`);
    });

    await t.test("a sign-in link for another account with unsaved text: kept when declined, gone for the next account", async () => {
      const tokens = await backend.tokensFor(second);
      await focusEditor(app);
      typeKeys(app, "SECRETOFTHEFIRST ");
      await app.waitFor(`${TEXT} return t?.startsWith('SECRETOFTHEFIRST ');`);
      await until(async () => (await heldBy(app, first, repo))["README.md"] === `SECRETOFTHEFIRST ${README}`, 10000, "the host keeping the unsaved text");

      // Declined: the first user stays, with the unsaved text.
      assert.equal((await laterStart(app, linkOf(tokens))).code, 0);
      await app.waitFor(buttonShown("Stay signed in"), 20000);
      await app.screenshot("editor-bad-input-switch-account");
      assert.equal(await pressButton(app, "Stay signed in"), true);
      await app.waitFor(`return !document.querySelector('[data-testid=account-switch]')`);
      assert.equal(accountOf(app), first);
      assert.equal(await editorText(app), `SECRETOFTHEFIRST ${README}`);
      assert.equal(await dirty(app), true);

      // Agreed to switch, then Cancel at the unsaved text: still the first
      // user, text kept. (A declined link's session is ended: each try is a new link.)
      await agreeToSwitch(app, second, "Cancel");
      await app.waitFor(`return !document.querySelector('[role=dialog][aria-label="Unsaved changes"]')`);
      assert.equal(accountOf(app), first);
      assert.equal(await editorText(app), `SECRETOFTHEFIRST ${README}`);
      assert.equal(await dirty(app), true);

      // Switched, the text discarded: the second account sees the disk's text only.
      await agreeToSwitch(app, second, "Discard changes");
      await until(() => ![null, first].includes(accountOf(app)), 20000, "the second account's session stored");
      await showAdvanced(app);
      await showsDiskText(app, repo);
      await nothingOfTheFirst(app);
      assert.equal(readFileSync(join(repo, "README.md"), "utf8"), README);
      assert.deepEqual(await heldBy(app, accountOf(app), repo), {});
      assert.deepEqual(await heldBy(app, first, repo), {});
      await app.screenshot("editor-bad-input-second-account");
      // The keys held while the first account's interface went are the second's again.
      await focusEditor(app);
      typeKeys(app, "second ");
      await app.waitFor(`${TEXT} return t === ${JSON.stringify(`second ${README}`)};`);
    });
  });

  await t.test("after a restart the second account still sees nothing of the first", async (t) => {
    await withApp(t, { home }, async (app) => {
      await showAdvanced(app);
      await showsDiskText(app, repo);
      assert.notEqual(accountOf(app), first);
      await nothingOfTheFirst(app);
      assert.deepEqual(await heldBy(app, accountOf(app), repo), {});
      assert.deepEqual(await heldBy(app, first, repo), {});
      assert.equal(readFileSync(join(repo, "README.md"), "utf8"), README);
    });
  });
});
