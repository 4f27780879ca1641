// Terminal output on the road, in the real window: every byte value, and
// terminals that end with their page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { until, withApp } from "./harness.mjs";

// Spawns a raw-output shell command, listens, starts it; resolves with the
// text the page got when the exit event came.
const RUN = `
  const [script, done] = arguments;
  const ipc = window.__VANTREL_IPC__;
  (async () => {
    const spawned = await ipc.invoke("pty_spawn", { args: { command: "/bin/sh", args: ["-c", script], cols: 80, rows: 24 } });
    const id = spawned.pty_id;
    let text = "", events = 0;
    const out = ipc.registerHandler((e) => { text += e.payload; events++; });
    const exit = ipc.registerHandler(() => done({ text, events }));
    await ipc.invoke("plugin:event|listen", { event: "pty:" + id + ":output", handler: out });
    await ipc.invoke("plugin:event|listen", { event: "pty:" + id + ":exit", handler: exit });
    await ipc.invoke("pty_start_reader", { ptyId: id });
  })().catch((e) => done({ error: String(e) }));`;

test("terminal output in the page", async (t) => {
  await withApp(t, {}, async (app) => {
    await t.test("every byte value, NULs and broken UTF-8 reach the page as a decoder makes them", async () => {
      const bytes = [];
      for (let round = 0; round < 4; round++) for (let b = 0; b < 256; b++) bytes.push(b);
      // Lone surrogate bytes, a cut four-byte character, overlong forms.
      bytes.push(0xed, 0xa0, 0x80, 0xf0, 0x9f, 0x98, 0x41, 0xc0, 0xaf, 0xe2, 0x82, 0xac, 0x00, 0x00);
      for (let i = 0; i < 20000; i++) bytes.push(0xf0, 0x9f, 0x98, 0x80);
      const file = join(app.home, "bytes.bin");
      writeFileSync(file, Buffer.from(bytes));
      const r = await app.executeAsync(RUN, `stty raw -echo -opost; cat '${file}'`);
      assert.equal(r.error, undefined);
      const expected = new TextDecoder().decode(Buffer.from(bytes));
      assert.equal(r.text.length, expected.length);
      assert.ok(r.text === expected, "the page's text is the decoder's");
      // The page is still whole: a call after the flood is answered.
      assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.99.16" });
    });

    await t.test("a new page document ends the old one's terminals", async () => {
      const pidFile = join(app.home, "child.pid");
      const r = await app.executeAsync(`
        const [script, done] = arguments;
        const ipc = window.__VANTREL_IPC__;
        ipc.invoke("pty_spawn", { args: { command: "/bin/sh", args: ["-c", script], cols: 80, rows: 24 } })
          .then((s) => ipc.invoke("pty_start_reader", { ptyId: s.pty_id }).then(() => done(s.pty_id)), (e) => done(String(e)));`,
        `echo $$ > '${pidFile}'; exec sleep 300`);
      assert.match(r, /^[0-9a-f-]{36}$/);
      await until(() => existsSync(pidFile) && readFileSync(pidFile, "utf8").endsWith("\n"), 2500, "the terminal's pid written");
      const pid = Number(readFileSync(pidFile, "utf8").trim());
      assert.ok(existsSync(`/proc/${pid}`));
      await app.execute("window.__e2e_old = 1; location.reload(); return null;");
      await app.waitFor("return !!window.__VANTREL_IPC__ && !window.__e2e_old && document.readyState === 'complete'", 20000);
      await until(() => !existsSync(`/proc/${pid}`), 2500, "the old page's terminal to end");
      assert.deepEqual(await app.invoke("pty_write", { ptyId: r, data: "x" }), { ok: false, value: `pty ${r} not found` });
    });
  });
});
