// The window at its default size as a user reads and clicks it, in both
// themes: editor tabs that take a real press anywhere, the editor pane's
// own sidebar giving way beside the preview column, the diff header and the
// Preview toggle on one line, and a much smaller window that still shows
// every control.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signInAdvanced, openWorkspace } from "./signin.mjs";
import { pointAt, pressAt, windowBox } from "./pointer.mjs";

let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

const FILES = ["README.md", "package.json", "CHANGELOG.md", "tsconfig.json", "index.ts"];

function makeRepo(home) {
  const repo = join(home, "proj");
  mkdirSync(join(repo, "src"), { recursive: true });
  writeFileSync(join(repo, "README.md"), "# Title\n\nSome words in a paragraph long enough to wrap a few times in the preview beside the text.\n");
  writeFileSync(join(repo, "package.json"), '{ "name": "proj" }\n');
  writeFileSync(join(repo, "CHANGELOG.md"), "# Changes\n");
  writeFileSync(join(repo, "tsconfig.json"), "{}\n");
  writeFileSync(join(repo, "src/index.ts"), "export const answer = 42;\n");
  const git = (...a) => execFileSync("git", a, { cwd: repo, env: { ...process.env, HOME: home } });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "t@example.com");
  git("config", "user.name", "Tester");
  git("add", "-A");
  git("commit", "-qm", "first");
  writeFileSync(join(repo, "src/index.ts"), "export const answer = 43;\nexport const question = 'six by nine';\n");
  return repo;
}

const clickRow = (app, name) =>
  app.execute(
    `const row = [...document.querySelectorAll('.vt-ed-tree-row')].find((r) => r.querySelector('.vt-ed-tree-name').textContent === arguments[0]);
     if (!row) return false; row.click(); return true;`,
    name,
  );

const pressButton = (app, text, scope = "") =>
  app.execute(
    `const b = [...document.querySelectorAll(arguments[1] + ' button')].find((el) => (el.getAttribute('aria-label') ?? el.textContent.trim()) === arguments[0] && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
    scope,
  );

// The status bar's preview button, by its tooltip.
const togglePreviewColumn = (app, title) =>
  app.execute(
    `const b = [...document.querySelectorAll('footer button')].find((el) => el.title === arguments[0]);
     if (!b) return false; b.click(); return true;`,
    title,
  );

async function setTheme(app, theme) {
  await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
    document.querySelector('.vt-shell-header button[aria-label=Settings]')?.click();
    return !!document.querySelector('[role=dialog]');`);
  assert.equal(await pressButton(app, theme, "[role=dialog] [aria-label=Theme]"), true);
  await app.waitFor(`return (document.documentElement.dataset.theme ?? 'dark') === ${JSON.stringify(theme)}`);
  await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
  await app.waitFor("return !document.querySelector('[role=dialog]')");
}

async function openAll(app) {
  await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
  if (!(await app.execute("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'index.ts')"))) {
    await clickRow(app, "src");
    await app.waitFor("return [...document.querySelectorAll('.vt-ed-tree-name')].some((n) => n.textContent === 'index.ts')");
  }
  for (const [i, name] of FILES.entries()) {
    await clickRow(app, name);
    await app.waitFor(`return document.querySelectorAll('.vt-ed-tab').length >= ${i + 1}`);
  }
  await app.waitFor(`return document.querySelectorAll('.vt-ed-tab').length === ${FILES.length}`);
}

// The strip as drawn: which tabs lie wholly in sight, whether it overflows,
// the fades, and what a point at a tab's centre hits.
const STRIP = `const list = document.querySelector('.vt-ed-tabs');
  const wrap = list.parentElement;
  const l = list.getBoundingClientRect();
  const tabs = [...list.querySelectorAll('[role=tab]')].map((t) => {
    const r = t.getBoundingClientRect();
    const hit = document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { name: t.querySelector('.vt-ed-tab-name').textContent, inView: r.left >= l.left - 0.5 && r.right <= l.right + 0.5,
             active: t.getAttribute('aria-selected') === 'true', hitsTab: hit.includes(t), top: hit[0] === t || t.contains(hit[0]) };
  });
  return { tabs, overflows: list.scrollWidth > list.clientWidth, scrollbar: list.offsetHeight - list.clientHeight,
           before: wrap.dataset.moreBefore === 'true', after: wrap.dataset.moreAfter === 'true', scrollLeft: list.scrollLeft,
           windowScroll: [window.scrollX, window.scrollY] };`;
const strip = (app) => app.execute(STRIP);

const xdo = (app, ...args) => spawnSync("xdotool", args.map(String), { env: app.env, encoding: "utf8" });

// The wheel over the strip until the tab is wholly in sight (down scrolls right).
async function wheelTo(app, name) {
  for (let i = 0; i < 40; i++) {
    const s = await strip(app);
    const idx = s.tabs.findIndex((t) => t.name === name);
    if (s.tabs[idx].inView) return;
    const firstIn = s.tabs.findIndex((t) => t.inView);
    const point = await pointAt(app, ".vt-ed-tabs");
    xdo(app, "mousemove", "--sync", point.x, point.y);
    xdo(app, "click", idx > firstIn ? 5 : 4);
    await app.waitFor(`return document.querySelector('.vt-ed-tabs').scrollLeft !== ${s.scrollLeft}`, 2000).catch(() => {});
  }
  throw new Error(`the wheel never brought ${name} into sight`);
}

async function pressEveryTab(app, theme) {
  const first = await strip(app);
  assert.equal(first.overflows, true, "five tabs overflow the strip");
  assert.equal(first.scrollbar, 0, "no scrollbar lies over the tabs");
  assert.ok(first.before || first.after, "a fade says more tabs lie beyond an edge");
  for (const name of FILES) {
    await wheelTo(app, name);
    const tab = `[data-path$="/${name}"]`;
    const seen = (await strip(app)).tabs.find((t) => t.name === name);
    assert.equal(seen.top, true, `the centre of ${name} shows the tab itself`);
    await pressAt(app, await pointAt(app, tab), 120);
    await app.waitFor(`return document.querySelector('.vt-ed-tab[aria-selected=true] .vt-ed-tab-name')?.textContent === ${JSON.stringify(name)}`);
    const after = await strip(app);
    assert.equal(after.tabs.find((t) => t.name === name).inView, true);
    assert.deepEqual(after.windowScroll, [0, 0]);
  }
  await app.screenshot(`layout-editor-tabs-${theme}`);
  // The "×" of a tab in the middle, pressed where it shows under the pointer.
  const victim = FILES[2];
  await wheelTo(app, victim);
  const close = `.vt-ed-tab[data-path$="/${victim}"] .vt-ed-tab-close`;
  await pressAt(app, await pointAt(app, close), 120);
  await app.waitFor(`return ![...document.querySelectorAll('.vt-ed-tab-name')].some((n) => n.textContent === ${JSON.stringify(victim)})`);
}

test("every editor tab takes a real press, and so does its ×, in both themes", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: { SHELL: "/bin/bash" } }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    for (const theme of ["dark", "light"]) {
      await t.test(theme, async () => {
        await setTheme(app, theme);
        await openAll(app);
        await pressEveryTab(app, theme);
      });
    }
  });
});

// The editor pane's parts as drawn.
const PANE = `const q = (s) => document.querySelector('[data-pane=editor] ' + s);
  const box = (s) => { const e = q(s); if (!e || e.offsetParent === null) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, width: r.width, height: r.height }; };
  const oneLine = (s) => { const e = q(s); if (!e) return null;
    const tops = [...e.children].filter((c) => c.offsetParent !== null).map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2));
    const right = e.getBoundingClientRect().right;
    const button = e.querySelector('button');
    return Math.max(...tops) - Math.min(...tops) <= 2 && [...e.children].every((c) => c.getBoundingClientRect().right <= right + 0.5)
      && button.scrollWidth <= button.clientWidth + 1; };
  return { pane: box(''), sidebar: box('.vt-ed-sidebar'), strip: box('.vt-ed-strip'), tabs: box('.vt-ed-tabs'), preview: box('.vt-ed-preview'),
           code: box('.vt-ed-code'), toggle: box('.vt-ed-preview-toggle'), diff: box('.vt-ed-diff-body'), diffHead: oneLine('.vt-ed-diff-head'),
           original: box('[data-testid=diff-view] .editor.original'), modified: box('[data-testid=diff-view] .editor.modified'),
           sidebarButton: q('.vt-ed-sidebar-toggle')?.getAttribute('aria-label') ?? null };`;
const pane = (app) => app.execute(PANE);
const READABLE_SIDE = 160;

async function showDiff(app) {
  await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
  await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 1", 15000);
  await app.execute("document.querySelector('.vt-chg-pick').click()");
  await app.waitFor("return !!document.querySelector('[data-testid=diff-view] .editor.modified')", 20000);
}

// Side by side exactly when each side gets a readable width.
async function diffFollowsWidth(app, what) {
  await app.waitFor(`const b = document.querySelector('[data-testid=diff-view] .vt-ed-diff-body').getBoundingClientRect().width;
    const sideBySide = !!document.querySelector('[data-testid=diff-view] .monaco-diff-editor.side-by-side');
    return sideBySide === (b > ${2 * READABLE_SIDE});`, 10000).catch(async () => {
    throw new Error(`${what}: the diff does not follow its width: ${JSON.stringify(await pane(app))}`);
  });
  const p = await pane(app);
  assert.equal(p.diffHead, true, `${what}: the diff header is one line: ${JSON.stringify(p)}`);
  return p;
}

test("the editor pane at the default size, with and without the preview column, in both themes", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: { SHELL: "/bin/bash" } }, async (app) => {
    await signInAdvanced(app, backend);
    assert.deepEqual(await app.execute("return [innerWidth, innerHeight]"), [1400, 900]);
    await openWorkspace(app, repo);
    await openAll(app);
    for (const theme of ["dark", "light"]) {
      await t.test(theme, async () => {
        await setTheme(app, theme);
        // Without the preview column: the pane keeps its sidebar, and the diff is side by side.
        await clickRow(app, "README.md");
        let p = await pane(app);
        assert.ok(p.sidebar && p.sidebar.width >= 200, JSON.stringify(p));
        await showDiff(app);
        p = await diffFollowsWidth(app, "without the preview");
        assert.ok(p.diff.width > 2 * READABLE_SIDE, `side by side at the default layout: ${JSON.stringify(p)}`);
        await app.screenshot(`layout-default-diff-${theme}`);
        await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Files').click()");

        // With the preview column the pane is narrow: its sidebar steps aside.
        assert.equal(await togglePreviewColumn(app, "Show Preview"), true);
        await app.waitFor(`return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent === null`);
        p = await pane(app);
        assert.equal(p.sidebarButton, "Show sidebar");
        // The Markdown preview beside the text, each with room for words, the toggle in the strip's line.
        await clickRow(app, "README.md").catch(() => {});
        await app.execute(`[...document.querySelectorAll('.vt-ed-tab')].find((t) => t.querySelector('.vt-ed-tab-name').textContent === 'README.md').click(); return null;`);
        await app.waitFor("return !!document.querySelector('.vt-ed-preview-toggle')");
        if (!(await app.execute("return !!document.querySelector('.vt-ed-preview')"))) {
          await app.execute("document.querySelector('.vt-ed-preview-toggle').click(); return null;");
        }
        await app.waitFor("return !!document.querySelector('.vt-ed-preview .md-preview h1')");
        p = await pane(app);
        assert.ok(p.toggle && p.toggle.right <= p.strip.right + 0.5 && Math.abs(p.toggle.top - p.strip.top) < 1, JSON.stringify(p));
        assert.ok(p.code.width >= 150 && p.preview.width >= 150, JSON.stringify(p));
        await app.screenshot(`layout-preview-markdown-${theme}`);

        // The sidebar on request; the diff then goes inline only when a side would be unreadable.
        assert.equal(await pressButton(app, "Show sidebar", "[data-pane=editor]"), true);
        await app.waitFor("return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent !== null");
        await showDiff(app);
        p = await diffFollowsWidth(app, "beside the preview, sidebar shown");
        await app.screenshot(`layout-preview-diff-sidebar-${theme}`);
        assert.equal(await pressButton(app, "Hide sidebar", "[data-pane=editor]"), true);
        p = await diffFollowsWidth(app, "beside the preview, sidebar hidden");
        await app.screenshot(`layout-preview-diff-${theme}`);
        await app.execute("document.querySelector('.vt-ed-diff-head button').click(); return null;");
        assert.equal(await pressButton(app, "Show sidebar", "[data-pane=editor]"), true);
        await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Files').click()");
        assert.equal(await togglePreviewColumn(app, "Hide Preview"), true);
        await app.waitFor("return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent !== null");
      });
    }
  });
});
