// Later starts of the program hand their arguments to the running one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { until, withApp } from "./harness.mjs";

// Starts the program again as a user would, with the first one's environment.
function laterStart(app, args) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(app.bin, args, { env: app.env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stdout.on("data", () => {});
    child.stderr.on("data", (d) => (stderr += d));
    child.on("exit", (code, signal) => resolve({ code, signal, ms: Date.now() - started, stderr }));
  });
}

// The host hands a later start over on its main thread, where it emits the
// link event and then logs the call; a command answered on that thread after
// the log line reaches the page after every event the hand-over emitted.
const handedOver = (app) => (app.stderr().match(/single-instance callback fired with /g) ?? []).length;
async function afterHandOvers(app, count) {
  await until(() => handedOver(app) >= count, 10000, `${count} hand-overs in the log`);
  return app.invoke("plugin:deep-link|get_current");
}

const listenScript = `
  const done = arguments[0];
  window.__links = [];
  const id = window.__VANTREL_IPC__.registerHandler((e) => window.__links.push(e.payload));
  window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: "deep-link://new-url", handler: id })
    .then(() => done(true), (e) => done(String(e)));`;

test("a later start with a sign-in link", async (t) => {
  await withApp(t, {}, async (app) => {
    assert.equal(await app.executeAsync(listenScript), true);
    const link = "vantrel://auth/callback?access_token=A&refresh_token=R";

    const later = await laterStart(app, [link]);
    assert.equal(later.code, 0, later.stderr);
    // How fast the hand-over is belongs to a benchmark: here only that it ends, handing over.
    t.diagnostic(`the later start took ${later.ms} ms`);

    await app.waitFor("return window.__links.length > 0", 5000);
    assert.deepEqual(await afterHandOvers(app, 1), { ok: true, value: [link] });
    assert.deepEqual(await app.execute("return window.__links;"), [[link]]);

    const log = app.stderr();
    assert.match(log, /\[vantrel-desktop\] single-instance callback fired with 2 args: \[".*", "vantrel:\/\/auth\/callback\?<redacted>"\]/);
    for (const text of [log, later.stderr]) {
      assert.equal(text.includes("access_token=A"), false, text);
      assert.equal(text.includes("refresh_token=R"), false, text);
    }

    await t.test("without a link, or with more than one argument, nothing reaches the page", async () => {
      for (const args of [[], [link, "extra"], ["https://example.com/auth"]]) {
        const r = await laterStart(app, args);
        assert.equal(r.code, 0, r.stderr);
      }
      assert.deepEqual(await afterHandOvers(app, 4), { ok: true, value: [link] });
      assert.deepEqual(await app.execute("return window.__links;"), [[link]]);
      assert.match(app.stderr(), /single-instance callback fired with 1 args: \[".*"\]/);
      assert.match(app.stderr(), /single-instance callback fired with 3 args: /);
    });
  });
});
