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
import { dragFrom, moveTo, pointAt, pressAt, windowBox } from "./pointer.mjs";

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

// The wheel over the strip until the tab is wholly in sight (down scrolls
// right). The tab lies beyond an edge the strip can still scroll to, so
// every turn must move it.
async function wheelTo(app, name) {
  for (let i = 0; i < 40; i++) {
    const s = await strip(app);
    const idx = s.tabs.findIndex((t) => t.name === name);
    if (s.tabs[idx].inView) return;
    const firstIn = s.tabs.findIndex((t) => t.inView);
    await moveTo(app, await pointAt(app, ".vt-ed-tabs"));
    xdo(app, "click", idx > firstIn ? 5 : 4);
    await app.waitFor(`return document.querySelector('.vt-ed-tabs').scrollLeft !== ${s.scrollLeft}`, 2000).catch(() => {
      throw new Error(`a wheel turn over the strip left it at ${s.scrollLeft} on the way to ${name}`);
    });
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
  const box = (s) => { const e = q(s); if (!e || e.offsetParent === null) return null; const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height }; };
  const oneLine = (s) => { const e = q(s); if (!e) return null;
    const tops = [...e.children].filter((c) => c.offsetParent !== null).map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2));
    const right = e.getBoundingClientRect().right;
    const button = e.querySelector('button');
    return Math.max(...tops) - Math.min(...tops) <= 2 && [...e.children].every((c) => c.getBoundingClientRect().right <= right + 0.5)
      && button.scrollWidth <= button.clientWidth + 1; };
  return { pane: box(''), sidebar: box('.vt-ed-sidebar'), strip: box('.vt-ed-strip'), tabs: box('.vt-ed-tabs'), preview: box('.vt-ed-preview'),
           code: box('.vt-ed-code'), toggle: box('.vt-ed-preview-toggle'), diff: box('.vt-ed-diff-body'), diffHead: oneLine('.vt-ed-diff-head'),
           original: box('[data-testid=diff-view] [data-side=original]'), modified: box('[data-testid=diff-view] [data-side=modified]'),
           sidebarButton: q('.vt-ed-sidebar-toggle')?.getAttribute('aria-label') ?? null };`;
const pane = (app) => app.execute(PANE);

// Columns of text an editor of the code editor component shows: its width
// less its margin and vertical scrollbar, over the width of a character of
// its font (measured in the page with that font).
const COLUMNS = `
  const charWidth = (el) => { const s = getComputedStyle(el); const probe = document.createElement('span');
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;font-family:' + s.fontFamily + ';font-size:' + s.fontSize;
    probe.textContent = 'x'.repeat(100); document.body.append(probe); const w = probe.getBoundingClientRect().width / 100; probe.remove(); return w; };
  const columns = (ed) => { if (!ed) return null; const lines = ed.querySelector('.cm-content');
    const margin = ed.querySelector('.cm-gutters')?.getBoundingClientRect().width ?? 0;
    const sc = ed.querySelector('.cm-scroller'); const bar = sc ? sc.offsetWidth - sc.clientWidth : 0;
    const cw = charWidth(lines);
    return { columns: (ed.getBoundingClientRect().width - margin - bar) / cw, margin: margin + bar, cw }; };`;

// The diff as drawn: side by side or inline, each side's columns, and what a
// side would get if this width were split in two.
const DIFF = `${COLUMNS}
  const d = document.querySelector('[data-testid=diff-view]');
  const width = d.querySelector('.vt-ed-diff-body').getBoundingClientRect().width;
  const sideBySide = !!d.querySelector('.cm-mergeView');
  const modified = columns(d.querySelector('[data-side=modified]')), original = columns(d.querySelector('[data-side=original]')) ?? modified;
  const probe = document.createElement('div'); probe.style.cssText = 'position:absolute;visibility:hidden;overflow:scroll;width:100px;height:100px';
  document.body.append(probe); const scrollbar = probe.offsetWidth - probe.clientWidth; probe.remove();
  // Split in two: half the width less a scrollbar, less the margin.
  const halved = (Math.floor((width - scrollbar) / 2) - Math.max(original.margin, modified.margin)) / modified.cw;
  return { width, sideBySide, original: original.columns, modified: modified.columns, halved };`;

// Side by side exactly while each side shows 60 columns.
async function diffReadable(app, what) {
  let seen = null;
  await app.waitFor(`const d = (() => { ${DIFF} })();
    return d.sideBySide ? Math.min(d.original, d.modified) >= 59.9 : d.halved < 60.5;`, 10000).catch(async () => {
    seen = await app.execute(DIFF);
  });
  assert.equal(seen, null, `${what}: the diff is side by side only while each side shows 60 columns: ${JSON.stringify(seen)}`);
  const p = await pane(app);
  assert.equal(p.diffHead, true, `${what}: the diff header is one line: ${JSON.stringify(p)}`);
  return app.execute(DIFF);
}

// The Markdown split as drawn: each part's columns, stacked or not, and the
// source's least width the page set.
const SPLIT = `${COLUMNS}
  const code = document.querySelector('[data-pane=editor] .vt-ed-code'), preview = document.querySelector('[data-pane=editor] .vt-ed-preview');
  const c = code.getBoundingClientRect(), p = preview.getBoundingClientRect();
  const md = preview.querySelector('.md-preview');
  const probe = document.createElement('span'); probe.textContent = '0'.repeat(100); probe.style.cssText = 'position:absolute;visibility:hidden';
  md.append(probe); const ch = probe.getBoundingClientRect().width / 100; probe.remove();
  const stacked = p.top >= c.bottom - 1;
  return { stacked, beside: Math.abs(p.top - c.top) < 1 && p.left >= c.right - 1,
           code: columns(code.querySelector('.cm-editor')).columns, preview: md.getBoundingClientRect().width / ch,
           width: code.parentElement.getBoundingClientRect().width, codeWidth: c.width, previewWidth: p.width,
           sourceMin: parseFloat(getComputedStyle(code.parentElement).getPropertyValue('--vt-source-min')), previewMin: 40 * ch + 41 };`;

async function splitReadable(app, what) {
  const s = await app.execute(SPLIT);
  assert.ok(s.stacked || s.beside, `${what}: the preview beside or below the source: ${JSON.stringify(s)}`);
  if (s.beside) {
    assert.ok(s.code >= 39.9 && s.preview >= 39.9, `${what}: 40 columns each side by side: ${JSON.stringify(s)}`);
  } else {
    // Stacked only where equal halves could not hold both, and then neither shrinks.
    assert.ok(s.width / 2 < Math.max(s.sourceMin, s.previewMin) + 1, `${what}: stacked though both fit: ${JSON.stringify(s)}`);
    assert.ok(Math.abs(s.codeWidth - s.width) < 1 && Math.abs(s.previewWidth - s.width) < 1, JSON.stringify(s));
  }
  return s;
}

// The tab strip: every tab label whole unless the strip overflows, the
// active one whole and clear of the fades.
const ACTIVE_TAB = `const list = document.querySelector('[data-pane=editor] .vt-ed-tabs');
  const l = list.getBoundingClientRect(); const wrap = list.parentElement;
  const t = list.querySelector('[role=tab][aria-selected=true]'); const r = t.getBoundingClientRect();
  const name = t.querySelector('.vt-ed-tab-name');
  const fade = 24;
  return { whole: name.scrollWidth <= name.clientWidth + 0.5 && r.left >= l.left - 0.5 && r.right <= l.right + 0.5,
           clear: (wrap.dataset.moreBefore !== 'true' || r.left >= l.left + fade - 0.5) && (wrap.dataset.moreAfter !== 'true' || r.right <= l.right - fade + 0.5),
           overflows: list.scrollWidth > list.clientWidth };`;

// The grid's column splitter dragged by a real pointer, by dx pixels.
async function dragColumns(app, dx) {
  const before = await app.execute("return document.querySelector('[data-pane=editor]').getBoundingClientRect().width");
  await dragFrom(app, await pointAt(app, ".vt-splitter-col"), dx, 0);
  await app.waitFor(`return Math.abs(document.querySelector('[data-pane=editor]').getBoundingClientRect().width - ${before}) > ${Math.abs(dx) / 2}`);
}

async function setEditorFontSize(app, size) {
  await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
    document.querySelector('.vt-shell-header button[aria-label=Settings]')?.click();
    return !!document.querySelector('[role=dialog]');`);
  // The first "Font size" is the editor's.
  await app.waitFor(`const label = [...document.querySelectorAll('[role=dialog] label')].find((l) => l.textContent === 'Font size');
    const input = document.getElementById(label.htmlFor);
    const v = Number(input.value); if (v === ${size}) return true;
    input.parentElement.querySelector(v > ${size} ? '[aria-label=Decrease]' : '[aria-label=Increase]').click(); return false;`);
  await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
  await app.waitFor("return !document.querySelector('[role=dialog]')");
}

async function showDiff(app) {
  await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Changes').click()");
  await app.waitFor("return document.querySelectorAll('.vt-chg-row').length === 1", 15000);
  await app.execute("document.querySelector('.vt-chg-pick').click()");
  await app.waitFor("return !!document.querySelector('[data-testid=diff-view] [data-side=modified]')", 20000);
}

const showTab = (app, name) =>
  app.execute(`[...document.querySelectorAll('.vt-ed-tab')].find((t) => t.querySelector('.vt-ed-tab-name').textContent === arguments[0]).click(); return null;`, name);

test("the diff and the Markdown split at the default size and as the pane is dragged, in both themes", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  // A diff of a file with 2,000-character lines.
  writeFileSync(join(repo, "src/index.ts"), `export const answer = 43;\nexport const long = "${"y".repeat(2000)}";\n`);
  await withApp(t, { home, env: { SHELL: "/bin/bash" } }, async (app) => {
    await signInAdvanced(app, backend);
    assert.deepEqual(await app.execute("return [innerWidth, innerHeight]"), [1400, 900]);
    await openWorkspace(app, repo);
    await openAll(app);
    for (const theme of ["dark", "light"]) {
      await t.test(theme, async () => {
        await setTheme(app, theme);
        await setEditorFontSize(app, 13);
        // The default size: an editor pane beside the terminal, its sidebar shown.
        await clickRow(app, "README.md");
        let p = await pane(app);
        assert.ok(p.sidebar && p.sidebar.width >= 200, JSON.stringify(p));
        await showDiff(app);
        const small = await diffReadable(app, "the default size");
        assert.equal(small.sideBySide, false, `two halves at the default size hold no 60 columns: ${JSON.stringify(small)}`);
        await app.screenshot(`layout-default-diff-${theme}`);

        // A smaller font and a wider pane, dragged: side by side; dragged back: inline.
        await setEditorFontSize(app, 8);
        await dragColumns(app, -420);
        const wide = await diffReadable(app, "the pane dragged wider");
        assert.equal(wide.sideBySide, true, `a wide pane with a small font is side by side: ${JSON.stringify(wide)}`);
        await app.screenshot(`layout-wide-diff-${theme}`);
        await app.execute("document.querySelector('.vt-ed-diff-head button').click(); return null;");
        await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Files').click()");

        // The Markdown preview beside the source in the wide pane, its sidebar aside.
        assert.equal(await pressButton(app, "Hide sidebar", "[data-pane=editor]"), true);
        await showTab(app, "README.md");
        await app.waitFor("return !!document.querySelector('.vt-ed-preview-toggle')");
        if (!(await app.execute("return !!document.querySelector('.vt-ed-preview')"))) {
          await app.execute("document.querySelector('.vt-ed-preview-toggle').click(); return null;");
        }
        await app.waitFor("return !!document.querySelector('.vt-ed-preview .md-preview h1')");
        const beside = await splitReadable(app, "the wide pane");
        assert.equal(beside.beside, true, JSON.stringify(beside));
        await app.screenshot(`layout-wide-markdown-${theme}`);
        assert.equal(await pressButton(app, "Show sidebar", "[data-pane=editor]"), true);

        // Back to the default width and font: the preview below the source, each whole.
        await dragColumns(app, 420);
        await setEditorFontSize(app, 13);
        await app.waitFor(`return (() => { ${SPLIT} })().stacked`);
        await splitReadable(app, "the default size");
        // Each tab made active in turn shows its whole label, clear of the fades.
        for (const name of [...FILES].reverse()) {
          await showTab(app, name);
          await app.waitFor(`return document.querySelector('[data-pane=editor] .vt-ed-tab[aria-selected=true] .vt-ed-tab-name').textContent === ${JSON.stringify(name)}`);
          const tab = await app.execute(ACTIVE_TAB);
          assert.ok(tab.whole && tab.clear, `${name} is whole beside the Preview toggle: ${JSON.stringify(tab)}`);
        }
        await app.waitFor("return !!document.querySelector('.vt-ed-preview .md-preview h1')");
        p = await pane(app);
        assert.ok(p.toggle && p.toggle.right <= p.strip.right + 0.5 && Math.abs(p.toggle.top - p.strip.top) < 1, JSON.stringify(p));
        await app.screenshot(`layout-preview-markdown-${theme}`);

        // With the preview column the pane narrows and its sidebar steps aside; the diff follows.
        assert.equal(await togglePreviewColumn(app, "Show Preview"), true);
        await app.waitFor(`return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent === null`);
        await splitReadable(app, "beside the preview column");
        assert.equal(await pressButton(app, "Show sidebar", "[data-pane=editor]"), true);
        await app.waitFor("return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent !== null");
        await showDiff(app);
        await diffReadable(app, "beside the preview column, sidebar shown");
        await app.screenshot(`layout-preview-diff-sidebar-${theme}`);
        assert.equal(await pressButton(app, "Hide sidebar", "[data-pane=editor]"), true);
        await diffReadable(app, "beside the preview column, sidebar hidden");
        await app.execute("document.querySelector('.vt-ed-diff-head button').click(); return null;");
        assert.equal(await pressButton(app, "Show sidebar", "[data-pane=editor]"), true);
        await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Files').click()");
        assert.equal(await togglePreviewColumn(app, "Hide Preview"), true);
        await app.waitFor("return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent !== null");
      });
    }
  });
});

// Every control in sight or behind a scroll, never cut by a frame that
// cannot scroll, and every button's label whole.
const REACHABLE = `
  const scrolls = (e, axis) => /auto|scroll/.test(getComputedStyle(e)[axis === 'x' ? 'overflowX' : 'overflowY']);
  const clips = (e) => getComputedStyle(e).overflow !== 'visible';
  const shown = (e) => e.offsetParent !== null && getComputedStyle(e).visibility !== 'hidden' && e.getBoundingClientRect().width > 0;
  const bad = [];
  const controls = [...document.querySelectorAll('button, input, select, textarea, [role=tab]')]
    .filter(shown).filter((e) => !e.closest('.cm-editor, .xterm, [aria-hidden=true]'));
  for (const c of controls) {
    const r = c.getBoundingClientRect();
    const name = (c.getAttribute('aria-label') || c.textContent || c.placeholder || c.tagName).trim().slice(0, 40);
    // Up to the first frame that scrolls in an axis: that frame brings it into sight.
    let x = true, y = true;
    for (let a = c.parentElement; a && a !== document.body && (x || y); a = a.parentElement) {
      if (!clips(a)) continue;
      const b = a.getBoundingClientRect();
      if (x && (r.right > b.right + 1 || r.left < b.left - 1)) { if (!scrolls(a, 'x')) { bad.push(name + ' cut sideways by ' + a.className); break; } }
      if (y && (r.bottom > b.bottom + 1 || r.top < b.top - 1)) { if (!scrolls(a, 'y')) { bad.push(name + ' cut below by ' + a.className); break; } }
      if (scrolls(a, 'x')) x = false;
      if (scrolls(a, 'y')) y = false;
    }
    // The window itself never scrolls.
    const v = document.documentElement.getBoundingClientRect();
    if (x && (r.right > v.right + 1 || r.left < v.left - 1)) bad.push(name + ' out of the window sideways');
    if (y && (r.bottom > v.bottom + 1 || r.top < v.top - 1)) bad.push(name + ' out of the window below');
    // A button's own words (not a list entry's parts, which ellipsise by design).
    if (c.tagName === 'BUTTON' && c.children.length === 0 && c.scrollWidth > c.clientWidth + 1) bad.push(name + ' has a cut label');
  }
  return { count: controls.length, bad };`;

test("a window far smaller than the default still shows every control and all its words", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: { SHELL: "/bin/bash" } }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await openAll(app);
    // The window stops at its minimum size; a 1.5 page zoom of a 1200×900
    // window lays the page out in 800×600.
    const box = await windowBox(app);
    xdo(app, "windowsize", box.id, 1200, 900);
    await app.waitFor("return innerWidth === 1200 && innerHeight === 900");
    await app.execute("document.documentElement.style.zoom = '1.5'; return null;");
    await app.waitFor("const r = document.documentElement.getBoundingClientRect(); return Math.round(r.width) === 800 && Math.round(r.height) === 600;");
    for (const theme of ["dark", "light"]) {
      await t.test(theme, async () => {
        await setTheme(app, theme);
        for (const preview of [false, true]) {
          if (preview) assert.equal(await togglePreviewColumn(app, "Show Preview"), true);
          await app.waitFor(`return !!document.querySelector('[data-pane=editor] .vt-ed-tabs')`);
          await app.screenshot(`layout-800x600${preview ? "-preview" : ""}-${theme}`);
          const seen = await app.execute(REACHABLE);
          assert.ok(seen.count > 20, JSON.stringify(seen));
          assert.deepEqual(seen.bad, [], `${theme}${preview ? ", with the preview" : ""}`);
          if (preview) assert.equal(await togglePreviewColumn(app, "Hide Preview"), true);
        }
        await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
          document.querySelector('.vt-shell-header button[aria-label=Settings]')?.click();
          return !!document.querySelector('[role=dialog]');`);
        await app.screenshot(`layout-800x600-settings-${theme}`);
        const dialog = await app.execute(REACHABLE);
        assert.deepEqual(dialog.bad, [], `${theme}: the settings dialog`);
        await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
        await app.waitFor("return !document.querySelector('[role=dialog]')");
      });
    }
  });
});

// Drags as the page's drag events deliver them, with a pane card's data.
const dragOver = (app, selector, spec, inject) =>
  app.executeAsync(
    `const [selector, spec, inject, done] = arguments;
     const dt = new DataTransfer();
     dt.setData("application/x-vantrel-spawn", JSON.stringify(spec));
     if (inject) dt.setData("application/x-vantrel-skill-inject", "1");
     const el = document.querySelector(selector);
     const fire = (type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
     const overlays = () => [...document.querySelectorAll('.vt-term-drop-overlay, .vt-term-overlay')].map((o) => o.textContent);
     (async () => {
       fire("dragenter");
       for (let i = 0; i < 20 && overlays().length === 0; i++) {
         fire("dragover");
         await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
       }
       done(overlays());
     })();`,
    selector,
    spec,
    inject,
  );
const dragAway = (app, selector) =>
  app.execute(
    `const el = document.querySelector(arguments[0]);
     el.dispatchEvent(new DragEvent("dragleave", { bubbles: true, relatedTarget: document.body, dataTransfer: new DataTransfer() }));
     el.closest('[data-pane=terminal]').dispatchEvent(new DragEvent("dragleave", { bubbles: true, relatedTarget: document.body, dataTransfer: new DataTransfer() }));
     return null;`,
    selector,
  );

test("rough edges, each looked at in both themes", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  await withApp(t, { home, env: { SHELL: "/bin/bash" } }, async (app) => {
    await t.test("sign-in: an error under the form moves nothing above it", async () => {
      await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
      for (const theme of ["dark", "light"]) {
        await app.execute(`document.documentElement.setAttribute('data-theme', arguments[0]); return null;`, theme);
        const top = () => app.execute("return Math.round(document.querySelector('.vantrel-signin-form').getBoundingClientRect().top)");
        const before = await top();
        await app.execute(`const el = document.getElementById('vantrel-signin-email');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "no-at-sign");
          el.dispatchEvent(new Event("input", { bubbles: true })); el.form.requestSubmit(); return null;`);
        await app.waitFor("return !!document.querySelector('.vantrel-signin-error')");
        assert.equal(await top(), before);
        await app.screenshot(`layout-signin-error-${theme}`);
      }
      await app.execute("document.documentElement.removeAttribute('data-theme'); return null;");
    });

    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    for (const theme of ["dark", "light"]) {
      await t.test(`${theme}: the steppers, the editor's error bar, the drop overlays, the cell headers, Send`, async () => {
        await setTheme(app, theme);
        // The settings steppers: − and + around a plain field.
        await app.waitFor(`document.querySelector('.vt-shell-header button[aria-label=Settings]')?.click(); return !!document.querySelector('[role=dialog] .vt-stepper')`);
        // Every number field, Scrollback's too, the same plain field between − and +.
        const fields = await app.execute(`return [...document.querySelectorAll('[role=dialog] input[type=number]')].map((i) => ({
          appearance: getComputedStyle(i).appearance,
          steppers: [...(i.closest('.vt-stepper')?.querySelectorAll('button') ?? [])].map((b) => b.textContent).join('') }))`);
        assert.equal(fields.length, 4, JSON.stringify(fields));
        for (const f of fields) assert.deepEqual(f, { appearance: "textfield", steppers: "−+" }, JSON.stringify(fields));
        await app.screenshot(`layout-settings-steppers-${theme}`);
        await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
        await app.waitFor("return !document.querySelector('[role=dialog]')");

        // The editor's error bar closes.
        await app.execute("window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'editor.newFile' } })); return null;");
        await app.waitFor("return !!document.querySelector('.vt-ed-newfile input')");
        await app.execute(`const el = document.querySelector('.vt-ed-newfile input');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "README.md");
          el.dispatchEvent(new Event("input", { bubbles: true }));
          el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })); return null;`);
        await app.waitFor("return !!document.querySelector('.vt-ed-error')");
        await app.screenshot(`layout-editor-error-${theme}`);
        await pressAt(app, await pointAt(app, ".vt-ed-error-close"), 120);
        await app.waitFor("return !document.querySelector('.vt-ed-error')");
        await app.execute("document.querySelector('.vt-ed-newfile button:last-child')?.click(); return null;");
        await app.waitFor("return !document.querySelector('.vt-ed-newfile')");

        // A mission over a running session: only "Drop to spawn"; a skill: only the session's own.
        await app.waitFor("return document.querySelector('.vt-term-cell')?.dataset.status === 'running'", 20000);
        await app.waitFor(`return (window.__vantrelTerminalScreen?.(document.querySelector('[data-slot][data-shown=true]'))?.lines() ?? []).some((l) => l.includes('$'))`, 20000).catch(() => {});
        const cell = "[data-slot][data-shown=true] .xterm-screen";
        const mission = await dragOver(app, cell, { command: "claude", label: "Mission", source: "mission", args: ["x"] }, false);
        assert.deepEqual(mission, ["Drop to spawn"]);
        await app.screenshot(`layout-drag-mission-${theme}`);
        await dragAway(app, cell);
        await app.waitFor("return !document.querySelector('.vt-term-drop-overlay')");
        const skill = await dragOver(app, cell, { command: "claude", source: "skill", label: "Tidy", injectText: "tidy" }, true);
        assert.deepEqual(skill, ["Drop to inject skill into this session"]);
        await app.screenshot(`layout-drag-skill-${theme}`);
        await dragAway(app, cell);
        await app.waitFor("return !document.querySelector('.vt-term-overlay')");
      });
    }

    await t.test("cell headers in narrow grid cells give way by priority", async () => {
      // Five more tabs, one of them recorded as a trace: six cells, as narrow as the grid draws them.
      await app.execute(`window.dispatchEvent(new CustomEvent('vantrel:spawn-terminal', { detail: { command: 'bash', label: 'Traced', trace: true, source: 'manual' } })); return null;`);
      for (let i = 0; i < 4; i++) await app.execute("window.dispatchEvent(new CustomEvent('vantrel:command', { detail: { id: 'terminal.new' } })); return null;");
      await app.waitFor("return document.querySelectorAll('[data-testid=terminal-strip] [role=tab]').length === 6", 20000);
      await app.execute("document.querySelector('[aria-label=\"Toggle grid view\"]').click(); return null;");
      await app.waitFor("return document.querySelectorAll('[data-slot][data-shown=true]').length === 6");
      await app.waitFor("return !!document.querySelector('.vt-term-trace-link')", 30000);
      for (const theme of ["light", "dark"]) {
        await setTheme(app, theme);
        const header = await app.execute(`const link = document.querySelector('.vt-term-trace-link');
          const h = link.closest('.vt-term-header');
          const hr = h.getBoundingClientRect();
          const whole = (e) => e.scrollWidth <= e.clientWidth + 1 && e.getBoundingClientRect().right <= hr.right + 0.5;
          const cmd = h.querySelector('.vt-term-command');
          return { width: Math.round(hr.width), link: whole(link), badge: whole(h.querySelector('.vt-term-badge')),
                   command: !cmd || getComputedStyle(cmd).textOverflow === 'ellipsis' };`);
        // The grid keeps a cell readable (about 30 columns at least), so the
        // narrowest header it draws is a little under 320 px.
        assert.deepEqual({ ...header, width: header.width < 320 }, { width: true, link: true, badge: true, command: true }, JSON.stringify(header));
        await app.screenshot(`layout-cell-headers-${theme}`);
      }
    });

    await t.test("Simple mode: Send is as tall as its field, in both themes", async () => {
      await app.execute("[...document.querySelectorAll('.vt-shell-header button')].find((b) => b.getAttribute('aria-label') === 'Corvin').click(); return null;");
      await app.waitFor("return !!document.querySelector('[data-corvin-stage]') && document.querySelector('[data-face=simple]')?.style.display !== 'none'");
      for (const theme of ["dark", "light"]) {
        await app.execute(`document.documentElement.setAttribute('data-theme', arguments[0]); return null;`, theme);
        const fit = await app.execute(`const f = document.querySelector('.corvin-input').getBoundingClientRect();
          const b = document.querySelector('.corvin-form button[type=submit]').getBoundingClientRect();
          return { height: Math.round(b.height) === Math.round(f.height), top: Math.round(b.top) === Math.round(f.top) };`);
        assert.deepEqual(fit, { height: true, top: true });
        await app.screenshot(`layout-simple-send-${theme}`);
      }
    });
  });
});

// A results list as drawn: each row's match inside its preview, and every
// frame since `SEARCH_WATCH` was installed in which the count above named
// other files than the list showed.
// A preview whose tail is cut draws an ellipsis over its last characters,
// so there the match must end an ellipsis's width before the edge.
const SEARCH_ROWS = `return [...document.querySelectorAll('.vt-search-match')].map((m) => {
    const span = m.querySelector('.vt-search-preview');
    const p = span.getBoundingClientRect(), h = m.querySelector('mark').getBoundingClientRect();
    const probe = document.createElement('span'); probe.textContent = '…'; span.append(probe);
    const ellipsis = probe.getBoundingClientRect().width; probe.remove();
    const edge = p.right - (span.scrollWidth > span.clientWidth + 0.5 ? ellipsis : 0);
    return { text: span.textContent.slice(0, 48), inView: h.left >= p.left - 0.5 && h.right <= edge + 0.5 && h.width > 0 };
  });`;
const SEARCH_WATCH = `window.__countFrames = []; const watch = () => {
    const status = document.querySelector('.vt-search-status')?.textContent ?? '';
    const m = /^(\\d+) results? in (\\d+) files?/.exec(status);
    if (m && Number(m[2]) !== document.querySelectorAll('.vt-search-group').length) window.__countFrames.push(status + ' over ' + document.querySelectorAll('.vt-search-group').length);
    window.__countWatch = requestAnimationFrame(watch); };
  cancelAnimationFrame(window.__countWatch); watch(); return null;`;

test("search rows keep their match in view in the narrow sidebar, the count drawn with its rows, in both themes", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  mkdirSync(join(repo, "logs"), { recursive: true });
  // A line of 10,000 characters with its match at the end, and short ones of every kind.
  writeFileSync(join(repo, "logs/app.log"), `${"0 some log text ".repeat(625)}HIT\n    indented HIT here\n`);
  writeFileSync(join(repo, "src/types.ts"), `const x: number = clampToRange(value, lowest, highest) + HIT;\nHIT at the start of a long line ${"a".repeat(300)}\n`);
  for (let i = 0; i < 5; i++) writeFileSync(join(repo, `src/more${i}.ts`), `export const v${i} = "${"z".repeat(40 + i * 30)} HIT";\n`);
  await withApp(t, { home, env: { SHELL: "/bin/bash" } }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    for (const theme of ["dark", "light"]) {
      await t.test(theme, async () => {
        await setTheme(app, theme);
        await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Search').click()");
        await app.waitFor("return !!document.querySelector('.vt-search-input')");
        await app.execute(SEARCH_WATCH);
        await app.typeText(".vt-search-input", "HIT");
        await app.press("Enter");
        await app.waitFor("return /^9 results in 7 files/.test(document.querySelector('.vt-search-status').textContent)", 15000);
        const rows = await app.execute(SEARCH_ROWS);
        assert.equal(rows.length, 9, JSON.stringify(rows));
        assert.deepEqual(rows.filter((r) => !r.inView), [], "every match in view");
        const long = rows.find((r) => r.text.startsWith("…0 some") || r.text.startsWith("…"));
        assert.ok(long, `the long line is cut before its match: ${JSON.stringify(rows)}`);
        // Narrower still: the sidebar of a pane beside the preview column.
        assert.equal(await togglePreviewColumn(app, "Show Preview"), true);
        await app.waitFor(`return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent === null`);
        assert.equal(await pressButton(app, "Show sidebar", "[data-pane=editor]"), true);
        await app.waitFor("return document.querySelector('[data-pane=editor] .vt-ed-sidebar')?.offsetParent !== null");
        await app.waitFor(`return (() => { ${SEARCH_ROWS} })().every((r) => r.inView)`).catch(async () => {
          throw new Error(`a match out of view in the narrow sidebar: ${JSON.stringify(await app.execute(SEARCH_ROWS))}`);
        });
        await app.screenshot(`layout-search-rows-${theme}`);
        assert.deepEqual(await app.execute("cancelAnimationFrame(window.__countWatch); return window.__countFrames"), [], "a count drawn above other rows");
        assert.equal(await togglePreviewColumn(app, "Hide Preview"), true);
        await app.execute("[...document.querySelectorAll('.vt-ed-sidetabs button')].find((b) => b.textContent === 'Files').click()");
      });
    }
  });
});

// Each team list as drawn: rows wholly in its box or wholly outside, at
// least one whole, and a hint footer only where it leaves the rows alone.
const TEAM_LISTS = `return [...document.querySelectorAll('[data-pane=tasks] .vt-team-list, [data-pane=agents] .vt-team-section')].map((col) => {
    const list = col.querySelector('.vt-team-scroll'); const l = list.getBoundingClientRect();
    const rows = [...list.querySelectorAll(':scope > .vt-team-card, :scope > .vt-team-mission')].map((r) => r.getBoundingClientRect());
    const whole = rows.filter((r) => r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5).length;
    const cut = rows.filter((r) => r.bottom > l.top + 0.5 && r.top < l.bottom - 0.5 && !(r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5)).length;
    const foot = col.querySelector('.vt-team-foot'); const f = foot && !foot.hidden ? foot.getBoundingClientRect() : null;
    const c = col.getBoundingClientRect();
    return { list: col.querySelector('.vt-team-heading')?.textContent ?? '', rows: rows.length, whole, cut,
             foot: f ? (f.top >= l.bottom - 0.5 && f.bottom <= c.bottom + 0.5 && foot.scrollHeight <= foot.clientHeight + 1 ? 'clear' : 'over the rows') : 'yielded' };
  });`;

test("the Tasks and Agents lists show whole rows and their hints yield first, as their row is dragged, in both themes", async (t) => {
  await withApp(t, { home: makeHome() }, async (app) => {
    await signInAdvanced(app, backend);
    await app.waitFor("return document.querySelectorAll('[data-pane=agents] .vt-team-card').length >= 4 && document.querySelectorAll('[data-pane=tasks] .vt-team-mission').length >= 3", 20000);
    for (const theme of ["dark", "light"]) {
      await t.test(theme, async () => {
        await setTheme(app, theme);
        // The default size, then the row dragged down in steps to its least height.
        for (const [step, dy] of [["default", 0], ["shorter", 150], ["shortest", 400]]) {
          if (dy) await dragFrom(app, await pointAt(app, ".vt-splitter-row"), 0, dy);
          await app.waitFor(`return (() => { ${TEAM_LISTS} })().every((l) => l.cut === 0)`, 5000).catch(() => {});
          const lists = await app.execute(TEAM_LISTS);
          for (const l of lists) {
            assert.equal(l.cut, 0, `${step}: ${JSON.stringify(lists)}`);
            assert.ok(l.whole >= 1, `${step}: one whole row at least: ${JSON.stringify(lists)}`);
            assert.notEqual(l.foot, "over the rows", `${step}: ${JSON.stringify(lists)}`);
            // A hint shows only while every row is in sight.
            if (l.foot === "clear") assert.equal(l.whole, l.rows, `${step}: ${JSON.stringify(lists)}`);
          }
          await app.screenshot(`layout-team-${step}-${theme}`);
        }
        // Back up for the next theme.
        await dragFrom(app, await pointAt(app, ".vt-splitter-row"), 0, -550);
      });
    }
  });
});

test("switching the theme with Settings open turns every view in one frame", async (t) => {
  const home = makeHome();
  const repo = makeRepo(home);
  await withApp(t, { home, env: { SHELL: "/bin/bash" }, compositing: true }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, repo);
    await app.waitFor("return document.querySelectorAll('.vt-ed-tree-row').length > 0");
    await clickRow(app, "README.md");
    await app.waitFor("return !!document.querySelector('[data-pane=editor] .cm-editor .cm-content')", 20000);
    for (const theme of ["light", "dark"]) {
      await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
        document.querySelector('.vt-shell-header button[aria-label=Settings]')?.click();
        return !!document.querySelector('[role=dialog]');`);
      // Every frame from before the press until the theme has settled: the
      // root's theme, and what the dialog, the code editor and the terminal draw.
      // Sampled until the test has what it needs (a slow machine may take
      // seconds before the switch), at most a minute.
      await app.execute(`window.__themeFrames = []; window.__themeSampled = false; const t0 = performance.now();
        const sample = () => { const d = document.querySelector('[role=dialog]'), l = d?.querySelector('label');
          const ed = document.querySelector('[data-pane=editor] .cm-editor'), term = document.querySelector('[data-pane=terminal] .xterm-viewport, [data-pane=terminal] .xterm');
          window.__themeFrames.push([document.documentElement.dataset.theme, d && getComputedStyle(d).backgroundColor, l && getComputedStyle(l).color,
            ed && getComputedStyle(ed).backgroundColor, term && getComputedStyle(term).backgroundColor].join('|'));
          if (!window.__themeSampled && performance.now() - t0 < 60000) requestAnimationFrame(sample); };
        requestAnimationFrame(sample); return null;`);
      // A frame of the old look is drawn before the press, however slow the machine.
      await app.waitFor("return window.__themeFrames.length > 0");
      await pressAt(app, await pointAt(app, `[role=dialog] [aria-label=Theme] button[aria-pressed=false]`), 80);
      await app.waitFor(`return document.documentElement.dataset.theme === ${JSON.stringify(theme)} && window.__themeFrames.length > 0 && performance.now() > 0`);
      await app.waitFor("return window.__themeFrames.length > 10 && window.__themeFrames[window.__themeFrames.length - 1].startsWith(document.documentElement.dataset.theme)", 10000).catch(async () => {
        throw new Error(`frames: ${JSON.stringify(await app.execute("return window.__themeFrames"))}`);
      });
      const kinds = await app.execute("window.__themeSampled = true; return [...new Set(window.__themeFrames)]");
      // One look before and one after: no frame mixes them.
      assert.equal(kinds.length, 2, JSON.stringify(kinds));
      assert.ok(kinds[1].startsWith(theme), JSON.stringify(kinds));
      await app.screenshot(`layout-theme-switch-${theme}`);
      await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
      await app.waitFor("return !document.querySelector('[role=dialog]')");
    }
  });
});
