// The window, its origin and the command road, on the real program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { withApp } from "./harness.mjs";

test("window and command road", async (t) => {
  await withApp(t, {}, async (app) => {
    await t.test("the window's title is Vantrel Space", async () => {
      assert.equal(await app.title(), "Vantrel Space");
    });

    await t.test("the page is on the own origin and is a secure context", async () => {
      const info = await app.execute(
        "return { origin: location.origin, href: location.href, secure: window.isSecureContext, uuid: typeof crypto.randomUUID };",
      );
      assert.match(info.href, /^vantrel-app:\/\/localhost\//);
      assert.equal(info.secure, true);
      assert.equal(info.uuid, "function");
    });

    await t.test("an unknown own command is rejected as not found", async () => {
      assert.deepEqual(await app.invoke("no_such_command", {}), { ok: false, value: "Command no_such_command not found" });
      assert.deepEqual(await app.invoke("PTY_SPAWN", {}), { ok: false, value: "Command PTY_SPAWN not found" });
    });

    await t.test("a service call outside the grant is refused", async () => {
      for (const name of ["plugin:shell|spawn", "plugin:dialog|confirm", "plugin:deep-link|register"]) {
        assert.deepEqual(await app.invoke(name, {}), { ok: false, value: `Command ${name} not allowed by ACL` });
      }
    });

    await t.test("the version is answered", async () => {
      assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "0.99.16" });
    });

    await t.test("confirm is refused and shows no dialog", async () => {
      const r = await app.executeAsync(
        "const done = arguments[0]; window.confirm('sure?').then(() => done('resolved'), (e) => done(String(e)));",
      );
      assert.equal(r, "Command plugin:dialog|confirm not allowed by ACL");
    });

    await t.test("a call with a wrong key gets no answer and has no effect", async () => {
      const r = await app.executeAsync(`
        const done = arguments[0];
        const seen = [];
        const id = window.__VANTREL_IPC__.registerHandler((e) => seen.push(e.payload));
        window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: "e2e:probe", handler: id }).then(() => {
          window.webkit.messageHandlers.vantrel.postMessage(JSON.stringify({
            key: "00000000000000000000", cmd: "plugin:event|emit", args: { event: "e2e:probe", payload: "forged" }, id: 999999 }));
          window.webkit.messageHandlers.vantrel.postMessage("not json at all");
          window.webkit.messageHandlers.vantrel.postMessage(JSON.stringify({ cmd: "plugin:event|emit", args: {}, id: 1 }));
          setTimeout(() => {
            window.__VANTREL_IPC__.invoke("plugin:event|emit", { event: "e2e:probe", payload: "real" })
              .then(() => setTimeout(() => done(seen), 300));
          }, 500);
        });`);
      assert.deepEqual(r, ["real"]);
    });

    await t.test("unknown paths serve the page; a query or fragment is ignored", async () => {
      const r = await app.executeAsync(`
        const done = arguments[0];
        const css = [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href'))[0];
        Promise.all([
          fetch('/no/such/file').then((r) => r.text()),
          fetch('/assets/../index.html').then((r) => r.text()),
          fetch('/%2e%2e/%2e%2e/etc/passwd').then((r) => r.text()),
          fetch(css + '?v=1#x').then((r) => r.headers.get('content-type') + '|' + r.status),
        ]).then(([a, b, c, d]) => done({ a: a.includes('<div id="root">'), b: b.includes('<div id="root">'),
                                         c: c.includes('<div id="root">'), d }), (e) => done(String(e)));`);
      assert.deepEqual(r, { a: true, b: true, c: true, d: "text/css|200" });
    });

    await t.test("events from one emitter arrive in order", async () => {
      const r = await app.executeAsync(`
        const done = arguments[0];
        const seen = [];
        const id = window.__VANTREL_IPC__.registerHandler((e) => seen.push(e.payload));
        window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: "e2e:order", handler: id }).then(async () => {
          await Promise.all(Array.from({ length: 50 }, (_, i) =>
            window.__VANTREL_IPC__.invoke("plugin:event|emit", { event: "e2e:order", payload: i })));
          setTimeout(() => done(seen), 200);
        });`);
      assert.deepEqual(r, Array.from({ length: 50 }, (_, i) => i));
    });

    await t.test("the main frame cannot be taken to another origin", async () => {
      await app.execute("location.href = 'https://example.invalid/'; return null;");
      await new Promise((r) => setTimeout(r, 800));
      await app.execute("window.location.assign('file:///etc/passwd'); return null;");
      await new Promise((r) => setTimeout(r, 800));
      const href = await app.execute("return location.href;");
      assert.match(href, /^vantrel-app:\/\/localhost\//);
    });

    await t.test("a subframe of another origin gets no road", async () => {
      const r = await app.executeAsync(`
        const done = arguments[0];
        const f = document.createElement('iframe');
        f.srcdoc = '<p>x</p>';
        f.onload = () => {
          let has;
          try { has = !!f.contentWindow.__VANTREL_IPC__; } catch (e) { has = 'blocked'; }
          done(has);
        };
        document.body.appendChild(f);`);
      assert.equal(r, false);
    });
  });
});
