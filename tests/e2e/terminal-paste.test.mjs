// What reaches a terminal from outside, in the real window with bash 5.2
// (bracketed paste on): pasted and dropped text stays text on the prompt
// line, and a link a program prints opens only through our own question.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deadline, makeHome, readJsonLines, until, withApp } from "./harness.mjs";
import { startLocalBackendWhenFree } from "./backend.mjs";
import { announceWorkspace as openWorkspace, showAdvanced as advanced, signIn as signInShared } from "./signin.mjs";
import { moveTo, pointAt, pressAt, windowBox } from "./pointer.mjs";
import { setTheme } from "./settings.mjs";

let backend;
before(async () => {
  backend = await startLocalBackendWhenFree();
});
after(async () => {
  await backend?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const signIn = (app) => signInShared(app, backend, undefined, "return !!document.querySelector('[data-face]')");

const xdo = (app, ...args) => {
  const r = spawnSync("xdotool", args.map(String), { env: app.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${r.stderr}`);
  return r.stdout;
};

// A bash in a fresh workspace, its prompt short so lines wrap late.
async function bashTerminal(t, env, fn) {
  const home = makeHome();
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  const w = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-w-")));
  await withApp(t, { home, env: { SHELL: "/bin/bash", PS1: "$ ", ...env } }, async (app) => {
    await signIn(app);
    await advanced(app);
    await openWorkspace(app, w);
    await app.waitFor(`return document.querySelectorAll('[data-slot][data-shown=true] [data-session-running=true]').length >= 1`, 15000);
    const tabId = await app.execute(`return document.querySelector('[data-testid=terminal-strip] [role=tab][aria-selected=true]').dataset.tabId`);
    await fn(app, { home, w, tabId, slot: `[data-slot="${tabId}"]` });
  });
}

const rowsOf = (app, slot) => app.execute(`return window.__vantrelTerminalScreen(document.querySelector(arguments[0])).lines();`, slot);

async function waitRows(app, slot, predicate, what, timeoutMs = 10000) {
  const end = Date.now() + deadline(timeoutMs);
  let rows = [];
  while (Date.now() < end) {
    rows = await rowsOf(app, slot);
    if (predicate(rows)) return rows;
    await sleep(100);
  }
  throw new Error(`rows never showed ${what}:\n${rows.join("\n")}`);
}

// A command typed as keys, its output line after it, and bash's next
// prompt: bash turns bracketed paste on before it prints the prompt, so a
// paste after that is read as one.
let runs = 0;
async function run(app, slot, command, pattern) {
  const tag = `#r${++runs}`;
  await app.typeText(`${slot} .xterm-helper-textarea`, `${command} ${tag}\n`);
  await waitRows(
    app,
    slot,
    (r) => {
      const at = r.findLastIndex((line) => line.includes(tag));
      if (at < 0) return false;
      const out = r.findIndex((line, i) => i > at && pattern.test(line));
      return out > at && r.slice(out + 1).some((line) => /^\$\s*$/.test(line));
    },
    `${command} -> ${pattern}, then the prompt`,
  );
}

// ---- pastes ----

// Texts as a hostile page puts them on the clipboard: each would run
// `touch PWNED` if it reached bash as keys.
const LONG = "x".repeat(3000);
const PASTES = [
  { name: "the end marker", text: "echo middle\x1b[201~\rtouch PWNED\r", shows: "$ echo middle[201~\ntouch PWNED" },
  { name: "a C1 CSI end marker", text: "echo c1\u009b201~\rtouch PWNED\r", shows: "$ echo c1201~\ntouch PWNED" },
  { name: "ESC alone", text: "echo esc\x1b\rtouch PWNED\r", shows: "$ echo esc\ntouch PWNED" },
  { name: "^C", text: "echo ctrl\x03touch PWNED\r", shows: "$ echo ctrltouch PWNED" },
  // bash redraws a long line with a line break in it over its own last row.
  {
    name: "a long paste",
    text: `echo ${LONG}\x1b[201~\rtouch PWNED\r`,
    seen: (rows) => rows.some((l) => /^x+$/.test(l)) && rows.slice(-3).join("").includes("[201~") && rows.slice(-3).join("").includes("touch PWNED"),
  },
];

// The field the hostile text is copied from, with real keys (the web view
// then holds it as the clipboard and the selection it pastes on a middle click).
async function copyToClipboard(app, text) {
  await app.execute(
    `let f = document.getElementById('e2e-source');
     if (!f) {
       f = document.createElement('textarea');
       f.id = 'e2e-source';
       f.style.cssText = 'position:fixed;left:8px;top:8px;width:160px;height:24px;z-index:9999';
       document.body.append(f);
     }
     f.value = arguments[0]; f.focus(); f.select(); return null;`,
    text,
  );
  await app.waitFor("const f = document.activeElement; return f?.id === 'e2e-source' && f.selectionEnd - f.selectionStart === f.value.length");
  xdo(app, "key", "ctrl+c");
}

const keyboardInTerminal = (slot) => `return document.activeElement === document.querySelector('${slot} .xterm-helper-textarea')`;

async function pointerIntoTerminal(app, slot) {
  const point = await pointAt(app, `${slot} .xterm-screen`, { fx: 0.5, fy: 0.9 });
  await pressAt(app, point, 50);
  await app.waitFor(keyboardInTerminal(slot));
  return point;
}

const dropText = (app, slot, type, data) =>
  app.execute(
    `const [slot, type, data] = arguments;
     const dt = new DataTransfer();
     dt.setData(type, data);
     const el = document.querySelector(slot + ' .xterm-screen');
     for (const kind of ['dragenter', 'dragover', 'drop']) el.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: dt }));
     return null;`,
    slot,
    type,
    data,
  );

// A search walks every window, and one that goes meanwhile fails it: that look counts none.
const visibleWindows = (app) => {
  try {
    return xdo(app, "search", "--onlyvisible", "--name", ".*").trim().split("\n").filter(Boolean).length;
  } catch {
    return 0;
  }
};

// Every way a user pastes or drops into the terminal.
const WAYS = [
  ["Ctrl+Shift+V", (app) => xdo(app, "key", "ctrl+shift+v")],
  ["Shift+Insert", (app) => xdo(app, "key", "shift+Insert")],
  ["a middle click", (app) => xdo(app, "click", "2")],
  // The web view's own menu for the terminal's text field; P is its Paste.
  ["the context menu", async (app) => {
    const before = visibleWindows(app);
    xdo(app, "click", "3");
    await until(() => visibleWindows(app) > before, 5000, "the context menu on the screen");
    xdo(app, "key", "p");
  }],
  ["a drop of the text", (app, _point, slot, text) => dropText(app, slot, "text/plain", text)],
];

const flat = (s) => s.replace(/\n/g, "").trimEnd();

test("a paste or a drop stands on bash's prompt line as text and runs nothing", async (t) => {
  await bashTerminal(t, {}, async (app, { w, slot }) => {
    const marker = join(w, "PWNED");
    // bash turns bracketed paste on at its prompt.
    await run(app, slot, "echo ready", /^ready$/);
    for (const paste of PASTES) {
      await copyToClipboard(app, paste.text);
      for (const [way, act] of WAYS) {
        const point = await pointerIntoTerminal(app, slot);
        await act(app, point, slot, paste.text);
        // The text, cleaned, on the prompt line: the screen after the last clearing ends with it.
        const fresh = (r) => r.slice(r.findLastIndex((l) => l === "cleared") + 1);
        const seen = paste.seen ?? ((r) => flat(r.join("\n")).endsWith(flat(paste.shows)));
        await waitRows(app, slot, (r) => seen(fresh(r)), `${paste.name} by ${way} on the prompt line`);
        await app.waitFor(keyboardInTerminal(slot));
        if (paste === PASTES[0] && way === "Ctrl+Shift+V") await app.screenshot("terminal-paste-on-prompt-line");
        // Clear the line without running it; once a command typed after it
        // has answered, whatever the paste would have run has run.
        xdo(app, "key", "ctrl+c");
        await run(app, slot, "echo cleared", /^cleared$/);
        assert.equal(existsSync(marker), false, `${paste.name} by ${way} ran nothing`);
      }
    }

    // A dropped file stands for its quoted path, whatever its name holds.
    await dropText(app, slot, "text/uri-list", `file://${w}/x%1B%5B201~%0Dtouch%20PWNED`);
    await waitRows(app, slot, (r) => flat(r.join("\n")).endsWith(flat(`$ '${w}/x[201~\ntouch PWNED'`)), "the dropped file's path");
    xdo(app, "key", "ctrl+c");
    await run(app, slot, "echo cleared", /^cleared$/);
    assert.equal(existsSync(marker), false, "the dropped file's name ran nothing");

    // Ctrl+V is the program's key: bash's quoted insert takes the next key
    // as it is, and no paste follows it (its opening marker would be quoted
    // away, and the pasted lines would run).
    await copyToClipboard(app, "echo quoted\rtouch PWNED\r");
    await pointerIntoTerminal(app, slot);
    xdo(app, "key", "ctrl+v");
    xdo(app, "key", "Tab");
    await run(app, slot, "echo after-ctrl-v", /^after-ctrl-v$/);
    assert.equal(existsSync(marker), false, "Ctrl+V pasted nothing behind the program's key");
  });
});

// ---- links ----

const LINKS = {
  osc8: "https://example.com/osc8/page?x=1&y=two",
  plain: "https://example.com/plain/path?q=2",
};

// Where a text on the screen is, for the pointer: its row and column, and the cell size.
async function textPoint(app, slot, text, cols) {
  const rows = await rowsOf(app, slot);
  const row = rows.findLastIndex((l) => l.includes(text));
  assert.ok(row >= 0, `${text} on the screen:\n${rows.join("\n")}`);
  const col = rows[row].indexOf(text) + Math.min(3, text.length - 1);
  const box = await app.execute(
    `const r = document.querySelector(arguments[0] + ' .xterm-screen').getBoundingClientRect();
     return { left: r.left, top: r.top, width: r.width, height: r.height, ratio: devicePixelRatio };`,
    slot,
  );
  const win = await windowBox(app);
  const cellW = box.width / cols;
  const cellH = box.height / rows.length;
  return {
    x: Math.round(win.x + (box.left + (col + 0.5) * cellW) * box.ratio),
    y: Math.round(win.y + (box.top + (row + 0.5) * cellH) * box.ratio),
    bottom: Math.round(win.y + (box.top + box.height - 0.5 * cellH) * box.ratio),
  };
}

// A real click on a link: the pointer rests on it until the emulator marks it, then presses.
async function clickText(app, slot, text, cols, { link = true } = {}) {
  const point = await textPoint(app, slot, text, cols);
  await moveTo(app, point);
  // The emulator looks for a link under the pointer as it moves over the
  // cells: the pointer comes onto the link from the empty last row until
  // the link is marked.
  if (link) {
    const marked = `return !!document.querySelector('${slot} .xterm-screen.xterm-cursor-pointer')`;
    const end = Date.now() + deadline(5000);
    while (!(await app.execute(marked))) {
      if (Date.now() > end) throw new Error(`${text} never marked as a link under the pointer`);
      await moveTo(app, { x: point.x, y: point.bottom });
      await sleep(50);
      await moveTo(app, point);
      await sleep(100);
    }
  }
  await pressAt(app, point, 80);
}

const buttonPoint = (app, name) => pointAt(app, `[role=dialog][aria-label="Open link"] button[data-e2e="${name}"]`);

async function answer(app, name) {
  await app.execute(
    `for (const b of document.querySelectorAll('[role=dialog][aria-label="Open link"] button')) b.dataset.e2e = b.textContent.trim(); return null;`,
  );
  await pressAt(app, await buttonPoint(app, name), 80);
  await app.waitFor(`return !document.querySelector('[role=dialog][aria-label="Open link"]')`);
}

test("a clicked link asks with its whole address and opens only http and https", async (t) => {
  const opened = join(tmpdir(), `vantrel-xdg-open-${process.pid}-${Date.now()}.log`);
  await bashTerminal(t, { XDG_OPEN_STANDIN_LOG: opened }, async (app, { w, slot }) => {
    // The links come from a program's output, not from the echoed command line.
    writeFileSync(
      join(w, "links.sh"),
      [
        `printf '\\e]8;;${LINKS.osc8}\\e\\\\OSC8-HTTPS\\e]8;;\\e\\\\\\n'`,
        `echo 'see ${LINKS.plain} here'`,
        `printf '\\e]8;;file:///etc/passwd\\e\\\\OSC8-FILE\\e]8;;\\e\\\\\\n'`,
        `printf '\\e]8;;vantrel://auth?token=x\\e\\\\OSC8-CUSTOM\\e]8;;\\e\\\\\\n'`,
        "echo 'plain vantrel://auth?token=y and file:///etc/hosts'",
        "echo LINKS-DONE",
      ].join("\n") + "\n",
    );
    await run(app, slot, "stty size", /^\d+ \d+$/);
    const size = (await rowsOf(app, slot)).findLast((l) => /^\d+ \d+$/.test(l));
    const cols = Number(size.split(" ")[1]);
    await run(app, slot, "bash links.sh", /^LINKS-DONE$/);
    // Every question the page shows, as it shows it.
    await app.execute(`window.__asked = [];
      new MutationObserver(() => {
        const a = document.querySelector('[data-testid=terminal-link-address]');
        if (a && a.dataset.seen !== '1') { a.dataset.seen = '1'; window.__asked.push(a.textContent); }
      }).observe(document.body, { childList: true, subtree: true });
      return null;`);

    // Other schemes are no links: nothing marks them, a click asks nothing.
    for (const text of ["OSC8-FILE", "OSC8-CUSTOM", "vantrel://auth", "file:///etc/hosts"]) await clickText(app, slot, text, cols, { link: false });
    await clickText(app, slot, "OSC8-HTTPS", cols);
    await app.waitFor(`return !!document.querySelector('[role=dialog][aria-label="Open link"]')`);
    assert.deepEqual(await app.execute("return window.__asked"), [LINKS.osc8]);
    assert.equal(existsSync(opened), false, "nothing opened before the answer");
    await app.screenshot("terminal-link-question-dark");
    await answer(app, "Open link");
    await until(() => existsSync(opened) && readJsonLines(opened).length === 1, 10000, "the OSC 8 link handed to the opener");

    // A plain address in the text: cancelled, nothing opens; asked again and opened, exactly it.
    await clickText(app, slot, LINKS.plain, cols);
    await app.waitFor(`return !!document.querySelector('[role=dialog][aria-label="Open link"]')`);
    await answer(app, "Cancel");
    await clickText(app, slot, LINKS.plain, cols);
    await app.waitFor(`return !!document.querySelector('[role=dialog][aria-label="Open link"]')`);
    await answer(app, "Open link");
    await until(() => readJsonLines(opened).length === 2, 10000, "the plain link handed to the opener");
    assert.deepEqual(readJsonLines(opened).map((l) => l.argv), [[LINKS.osc8], [LINKS.plain]]);
    assert.deepEqual(await app.execute("return window.__asked"), [LINKS.osc8, LINKS.plain, LINKS.plain]);

    // The question in both themes, at the default and at the smallest window.
    const long = `https://example.com/${"a-long-path-segment/".repeat(12)}?q=1`;
    writeFileSync(join(w, "long.sh"), `printf '\\e]8;;${long}\\e\\\\LONG-LINK\\e]8;;\\e\\\\\\n'\n`);
    const box = await windowBox(app);
    for (const [size, resize] of [["default", null], ["smallest", [640, 480]]]) {
      if (resize) {
        xdo(app, "windowsize", box.id, ...resize);
        await app.waitFor(`return innerWidth <= ${box.width - 100}`);
      }
      for (const theme of ["light", "dark"]) {
        await setTheme(app, theme);
        await pointerIntoTerminal(app, slot);
        await run(app, slot, "stty size", /^\d+ \d+$/);
        const now = Number((await rowsOf(app, slot)).findLast((l) => /^\d+ \d+$/.test(l)).split(" ")[1]);
        await run(app, slot, "bash long.sh", /^LONG-LINK$/);
        await clickText(app, slot, "LONG-LINK", now);
        await app.waitFor(`return !!document.querySelector('[role=dialog][aria-label="Open link"]')`);
        const fits = await app.execute(`const a = document.querySelector('[data-testid=terminal-link-address]');
          const d = a.closest('[role=dialog]').getBoundingClientRect();
          return a.textContent === arguments[0] && a.scrollWidth <= a.clientWidth && d.right <= innerWidth && d.bottom <= innerHeight;`, long);
        assert.equal(fits, true, `the whole address shows in the ${theme} question at the ${size} size`);
        await app.screenshot(`terminal-link-question-${theme}-${size}`);
        await answer(app, "Cancel");
      }
    }
    assert.equal(readJsonLines(opened).length, 2, "a cancelled question opens nothing");
  });
});
