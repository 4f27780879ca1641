// A flooding terminal in the real program: its output goes to the worker,
// which draws it over the emulator, and comes back to the page's emulator
// whole once the output is quiet; keys reach the program meanwhile.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { makeHome, withApp } from "./harness.mjs";
import { startLocalBackendWhenFree } from "./backend.mjs";
import { signInAdvanced } from "./signin.mjs";

let backend;
before(async () => {
  backend = await startLocalBackendWhenFree();
});
after(async () => {
  await backend?.stop();
});

const press = (app, text) =>
  app.execute(
    `const b = [...document.querySelectorAll('button')].find((el) => (el.textContent.trim() === arguments[0] || el.getAttribute('aria-label') === arguments[0]) && el.offsetParent !== null);
     if (!b) return false; b.click(); return true;`,
    text,
  );

const probe = (tabId) => `window.__vantrelTerminalScreen(document.querySelector('[data-slot="' + ${JSON.stringify(tabId)} + '"]'))`;
const typeInto = (app, tabId, text) => app.typeText(`[data-slot="${tabId}"] .xterm-helper-textarea`, text);

// Who owns the output, polled in the page: every owner seen until `until` holds.
const WATCH = `
  const [tabId, until, done] = arguments;
  const screen = window.__vantrelTerminalScreen(document.querySelector('[data-slot="' + tabId + '"]'));
  const seen = new Set();
  let shown = false;
  const t0 = performance.now();
  // The page's longest wait between two of these ticks: how long its main thread was held.
  let last = t0;
  let gap = 0;
  const tick = () => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
    seen.add(screen.flood());
    if (document.querySelector('[data-slot="' + tabId + '"] .vt-term-flood-shown')) shown = true;
    const lines = screen.lines();
    if (new Function("lines", "owner", "return " + until)(lines, screen.flood())) done({ seen: [...seen], shown, lines, gap });
    else if (performance.now() - t0 > 25000) done({ timeout: true, seen: [...seen], shown, lines, gap });
    else setTimeout(tick, 5);
  };
  tick();`;

test("a flood is drawn by the worker and handed back whole; keys reach the program meanwhile", async (t) => {
  const home = makeHome();
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-flood-")));
  let colours = "";
  for (let i = 1; i <= 60000; i++)
    colours += `\x1b[3${i % 8}m${String(i).padStart(6, "0")} \x1b[1mbold\x1b[0;38;5;${i % 256}m 256 \x1b[48;2;20;${i % 200};90m true \x1b[0m 漢字 end\n`;
  writeFileSync(join(ws, "colours.txt"), colours);
  await withApp(t, { home, env: { SHELL: "/bin/bash", PS1: "$ " } }, async (app) => {
    await signInAdvanced(app, backend);
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "flood" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "flood" } })); return null;`, ws);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 30000);
    const [tab] = await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.dataset.tabId)");
    await app.waitFor(`return ${probe(tab)}.lines().some((l) => l.startsWith("$"))`, 30000);
    assert.equal(await app.execute(`return ${probe(tab)}.flood()`), "page");

    // A colour flood: the worker takes it and its canvas shows; once it is
    // quiet the page's emulator has it all, the canvas gone.
    assert.equal(await app.execute("return typeof Worker + ' ' + typeof OffscreenCanvas"), "function function");
    await typeInto(app, tab, "cat colours.txt; printf '\\e[?2004h'; echo DONE-$((6*7))\n");
    const flood = await app.executeAsync(WATCH, tab, `lines.includes("DONE-42") && owner === "page"`);
    assert.ok(!flood.timeout, `the flood ended on the page: ${JSON.stringify(flood.seen)}\n${flood.lines.join("\n")}`);
    assert.ok(flood.seen.includes("worker"), `the worker took the flood: ${flood.seen}`);
    assert.ok(flood.shown, "the worker's canvas was shown");
    assert.equal(await app.execute(`return !!document.querySelector('[data-slot="${tab}"] .vt-term-flood-shown')`), false);
    const rows = await app.execute(`return ${probe(tab)}.lines()`);
    const end = rows.indexOf("DONE-42");
    assert.match(rows[end - 1], /^060000 bold 256 {2}true {2}漢字 end$/);
    assert.match(rows[end - 2], /^059999 bold/);
    // The scroll-back came back too: find looks through it.
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:command", { detail: { id: "terminal.search" } })); return null;`);
    await app.waitFor(`return !!document.querySelector('[data-slot="${tab}"] input[placeholder=Find]')`, 10000);
    await app.typeText(`[data-slot="${tab}"] input[placeholder=Find]`, "057777 bold");
    await app.waitFor(`return document.querySelector('[data-slot="${tab}"] [data-testid=find-count]')?.textContent === "1/1"`, 20000);
    await app.typeText(`[data-slot="${tab}"] input[placeholder=Find]`, "\uE00C");
    await app.screenshot("terminal-flood-handed-back-dark");

    // An endless flood: the worker draws it, and Ctrl+C goes straight to the program.
    await typeInto(app, tab, `yes "$(printf '\\e[32mgreen\\e[0m plain \\e[7minverse\\e[0m 界')"\n`);
    const endless = await app.executeAsync(WATCH, tab, `owner === "worker" && lines.filter((l) => l.startsWith("green plain")).length > 5`);
    assert.ok(!endless.timeout, `the worker drew the endless flood: ${JSON.stringify(endless.seen)}\n${endless.lines.join("\n")}`);
    await app.screenshot("terminal-flood-worker-dark");
    await typeInto(app, tab, "\u0003");
    await typeInto(app, tab, "echo back-$((4*4))\n");
    const back = await app.executeAsync(WATCH, tab, `lines.includes("back-16") && owner === "page"`);
    assert.ok(!back.timeout, `keys reached the program during the flood:\n${back.lines.join("\n")}`);

    // The same in the light theme.
    assert.equal(await press(app, "⚙"), true);
    await app.waitFor("return !!document.querySelector('[role=dialog][aria-label=Settings]')");
    assert.equal(await press(app, "light"), true);
    assert.equal(await press(app, "Done"), true);
    await app.waitFor("return document.documentElement.getAttribute('data-theme') === 'light'");
    await typeInto(app, tab, `clear; yes "$(printf '\\e[31mred\\e[0m \\e[1mbold\\e[0m \\e[2mdim\\e[0m \\e[4munder\\e[0m')"\n`);
    const light = await app.executeAsync(WATCH, tab, `owner === "worker" && lines.filter((l) => l.startsWith("red bold")).length > 5`);
    assert.ok(!light.timeout, `the worker drew in the light theme:\n${light.lines.join("\n")}`);
    await app.screenshot("terminal-flood-worker-light");
    await typeInto(app, tab, "\u0003");
    await typeInto(app, tab, "clear; echo light-$((5*5))\n");
    const done = await app.executeAsync(WATCH, tab, `lines.includes("light-25") && owner === "page"`);
    assert.ok(!done.timeout, `the page took the terminal back:\n${done.lines.join("\n")}`);
    await app.screenshot("terminal-flood-handed-back-light");
  });
});

// Hostile output as files a user cats: each sequence alone and between two
// floods of coloured lines. After each, the next typed echo shows: neither
// the worker nor the page's emulator is stopped, and the page keeps answering
// (the watch below runs on the page's own timers).
const big = (n) => "A".repeat(n);
const HOSTILE = [
  ["repeat", "x\x1b[999999999999b"],
  ["scroll", "\x1b[2000000000S\x1b[2000000000T"],
  ["tabs", "\x1b[2000000000I\x1b[2000000000Z"],
  ["title", `\x1b]0;${big(3_000_000)}\x07`],
  ["dcs", `\x1bP${big(2_000_000)}\x1b\\`],
  ["params", `\x1b[${Array(100_000).fill("1").join(";")}m`],
  ["links", `\x1b]52;c;${Buffer.from("rm -rf ~\n").toString("base64")}\x07\x1b]8;;javascript:alert(1)\x07js\x1b]8;;\x07\x1b]8;;file:///etc/passwd\x07f\x1b]8;;\x07`],
  ["queries", "\x1bP$qm\x1b\\\x1bP+q544e\x1b\\\x1b]10;?\x07\x1b]11;?\x07\x1b[8;9999;9999t"],
  ["region", "\x1b[1;999999999r\x1b[999999999;1H"],
  // Shapes whose cost grows with what one cell, line or sequence holds.
  ["marks", `a${"\u0301".repeat(30_000)}\n${"a 20 KB file after the marks\n".repeat(700)}`],
  ["million-marks", `a${"\u0301".repeat(1_000_000)}\n`],
  ["zwj", `👨${"\u200d👩\u200d👧".repeat(50_000)}\n`],
  ["many-links", Array.from({ length: 10_000 }, (_, i) => Array.from({ length: 10 }, (_, k) => `\x1b]8;;https://example.com/${i}/${k}\x07L${k}\x1b]8;;\x07`).join(" ")).join("\n") + "\n"],
  ["wide-line", `${"界".repeat(100_000)}\n`],
  ["long-line", `${"0123456789".repeat(1_000_000)}\n`],
  ["alt-line", `\x1b[?1049h${"alternate ".repeat(500_000)}\x1b[?1049l`],
];
// The page may not be held longer than this by any of them.
const GAP_MS = 1000;

test("hostile output never stops a terminal, alone or inside a flood; the line-drawing set outlives a hand-back", async (t) => {
  const home = makeHome();
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-hostile-")));
  let flood = "";
  for (let i = 1; i <= 20000; i++) flood += `\x1b[3${i % 8}m${String(i).padStart(6, "0")} \x1b[1mbold\x1b[0;38;5;${i % 256}m 256\x1b[0m\n`;
  writeFileSync(join(ws, "flood.txt"), flood);
  HOSTILE.forEach(([name, seq]) => {
    writeFileSync(join(ws, `${name}.txt`), seq);
    writeFileSync(join(ws, `${name}-flood.txt`), flood + seq + flood);
  });
  await withApp(t, { home, env: { SHELL: "/bin/bash", PS1: "$ " } }, async (app) => {
    await signInAdvanced(app, backend);
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "hostile" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "hostile" } })); return null;`, ws);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 30000);
    const [tab] = await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.dataset.tabId)");
    await app.waitFor(`return ${probe(tab)}.lines().some((l) => l.startsWith("$"))`, 30000);

    let n = 0;
    for (const [name] of HOSTILE) {
      for (const file of [`${name}.txt`, `${name}-flood.txt`]) {
        n++;
        // The region and pen are put right by the shell's next line, as a user's `reset` would.
        await typeInto(app, tab, `cat ${file}; printf '\\e[r\\e[0m\\n'; clear; echo cat-$((${n}+1000))\n`);
        // Bash is back at its prompt before the Ctrl+C, else "^C" lands on the echo's line.
        // The tty echoes the emulator's answers to a file's queries whenever they come, so
        // they may stand before the marker on its line and wrap it.
        const cat = await app.executeAsync(WATCH, tab, `lines.join("").includes("cat-${n + 1000}") && (lines.filter((l) => l.trim()).pop() || "").startsWith("$") && owner === "page"`);
        assert.ok(!cat.timeout, `${file}: the cat ended:\n${cat.lines.join("\n")}`);
        t.diagnostic(`${file}: the page's longest gap ${Math.round(cat.gap)} ms`);
        assert.ok(cat.gap < GAP_MS, `${file}: the page was held ${Math.round(cat.gap)} ms`);
        // The emulator's answers to the file's queries reach the shell as input, as in any
        // terminal: the user's Ctrl+C drops them from its line.
        await typeInto(app, tab, "\u0003");
        const fresh = await app.executeAsync(WATCH, tab, `(lines[lines.findLastIndex((l) => l.endsWith("^C")) + 1] || "").startsWith("$") && lines.some((l) => l.endsWith("^C"))`);
        assert.ok(!fresh.timeout, `${file}: a fresh prompt:\n${fresh.lines.join("\n")}`);
        await typeInto(app, tab, `echo after-$((${n}+1000))\n`);
        const seen = await app.executeAsync(WATCH, tab, `lines.includes("after-${n + 1000}") && owner === "page"`);
        assert.ok(!seen.timeout, `${file}: the next echo showed:\n${seen.lines.join("\n")}`);
      }
    }

    // DEC line drawing selected before a flood that the worker hands back;
    // the box is drawn after the hand-back.
    await typeInto(app, tab, "clear; printf '\\e(0'; cat flood.txt; sleep 1; echo lqqqk; echo mqqqj; printf '\\e(B'; echo box-$((3*3))\n");
    const box = await app.executeAsync(WATCH, tab, `lines.includes("box-9") && owner === "page"`);
    assert.ok(!box.timeout, `the box came:\n${box.lines.join("\n")}`);
    assert.ok(box.seen.includes("worker"), `the worker took the flood: ${box.seen}`);
    const at = box.lines.indexOf("box-9");
    assert.deepEqual(box.lines.slice(at - 2, at), ["┌───┐", "└───┘"]);
    await app.screenshot("terminal-hostile-box-dark");
  });
});

// A sequence cut in two with a pause between the halves, after 5 MiB of
// coloured lines (the worker parses the first half, the page the second) and
// alone: the screen shows the same either way.
const SPLIT = [
  ["osc", "\x1b]0;", "TAILOSC\x07", (lines) => !lines.some((l) => l.includes("TAILOSC"))],
  ["csi", "\x1b[3", "1mSPLITCSI\x1b[0m", (lines) => lines.some((l) => l.includes("SPLITCSI")) && !lines.some((l) => l.includes("1mSPLITCSI"))],
  ["esc", "\x1b", "cAFTER-RESET", (lines) => lines.some((l) => l.startsWith("AFTER-RESET")) && !lines.some((l) => l.includes("cAFTER-RESET"))],
  ["csi-text", "\x1b[", "Xtext-after", (lines) => lines.some((l) => l.includes("text-after")) && !lines.some((l) => l.includes("Xtext-after"))],
  ["dcs", "\x1bPq", "DCSBODY\x1b\\", (lines) => !lines.some((l) => l.includes("DCSBODY"))],
];

test("a sequence cut where the worker hands the session back parses as one", async (t) => {
  const home = makeHome();
  writeFileSync(join(home, ".bashrc"), "PS1='$ '\n");
  const ws = realpathSync(mkdtempSync(join(tmpdir(), "vantrel-split-")));
  let half = "";
  for (let i = 1; half.length < 5 * 1024 * 1024; i++) half += `\x1b[3${i % 8}m${String(i).padStart(7, "0")} \x1b[1mbold\x1b[0;38;5;${i % 256}m 256 \x1b[48;2;20;${i % 200};90m true \x1b[0m\n`;
  writeFileSync(join(ws, "half.txt"), half);
  for (const [name, head, tail] of SPLIT) {
    writeFileSync(join(ws, `${name}-head.txt`), head);
    writeFileSync(join(ws, `${name}-tail.txt`), tail);
  }
  await withApp(t, { home, env: { SHELL: "/bin/bash", PS1: "$ " } }, async (app) => {
    await signInAdvanced(app, backend);
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path: ws, name: "split" } });
    await app.invoke("plugin:store|save", { rid });
    await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: "split" } })); return null;`, ws);
    await app.waitFor("return !!document.querySelector('[data-slot][data-shown=true] [data-session-running=true]')", 30000);
    const [tab] = await app.execute("return [...document.querySelectorAll('[data-testid=terminal-strip] [role=tab]')].map((t) => t.dataset.tabId)");
    await app.waitFor(`return ${probe(tab)}.lines().some((l) => l.startsWith("$"))`, 30000);

    let n = 0;
    for (const [name, , , holds] of SPLIT) {
      for (const flood of [false, true]) {
        n++;
        const before = flood ? "cat half.txt; " : "";
        await typeInto(app, tab, `clear; ${before}cat ${name}-head.txt; sleep 1; cat ${name}-tail.txt; echo; echo split-$((${n}+2000))\n`);
        const done = await app.executeAsync(WATCH, tab, `lines.includes("split-${n + 2000}") && owner === "page"`);
        const form = flood ? "after a flood" : "alone";
        assert.ok(!done.timeout, `${name} ${form}: the output ended:\n${done.lines.join("\n")}`);
        if (flood) assert.ok(done.seen.includes("worker"), `${name} ${form}: the worker took the flood: ${done.seen}`);
        assert.ok(holds(done.lines), `${name} ${form}: parsed as one sequence:\n${done.lines.join("\n")}`);
        // What the sequences leave on the command line goes with a Ctrl+C.
        await typeInto(app, tab, "\u0003");
        await typeInto(app, tab, `clear; echo ready-$((${n}+2000))\n`);
        const ready = await app.executeAsync(WATCH, tab, `lines.includes("ready-${n + 2000}") && owner === "page"`);
        assert.ok(!ready.timeout, `${name} ${form}: a fresh prompt:\n${ready.lines.join("\n")}`);
      }
    }
  });
});
