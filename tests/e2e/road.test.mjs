// The window, its origin and the command road, on the real program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, until, withApp } from "./harness.mjs";

// What a frame of another origin tries: the handler, the page's road, the
// road's page event, a post to the host; it reports to the page.
const frameScript = `
      const out = { from: "frame" };
      out.handler = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel);
      try { out.ipc = typeof parent.__VANTREL_IPC__.invoke; } catch (e) { out.ipc = "blocked"; }
      try {
        parent.document.dispatchEvent(new CustomEvent("vantrel:road", { detail: "x" }));
        out.dispatched = "sent";
      } catch (e) { out.dispatched = "blocked"; }
      try { window.webkit.messageHandlers.vantrel.postMessage('{"cmd":"plugin:event|emit"}\\n{"event":"e2e:frame"}'); } catch (e) {}
      parent.postMessage(out, "*");`;

// A reachable page of another origin that counts what is asked of it.
async function startSite() {
  const hits = new Map();
  const pages = {
    "/page.html": ["text/html", '<!doctype html><script src="/page.js"></script>'],
    "/page.js": ["text/javascript", 'fetch("/ran").catch(() => {});'],
    "/frame.html": ["text/html", '<!doctype html><script src="/frame.js"></script>'],
    "/frame.js": ["text/javascript", frameScript],
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    hits.set(path, (hits.get(path) ?? 0) + 1);
    const page = pages[path];
    res.writeHead(page ? 200 : 404, { "content-type": page ? page[0] : "text/plain" });
    res.end(page ? page[1] : "");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    frameScript,
    count: (path) => hits.get(path) ?? 0,
    close: () => new Promise((r) => server.close(r)),
  };
}

test("window and command road", async (t) => {
  const site = await startSite();
  t.after(() => site.close());
  const home = makeHome();
  // What the program handed to the system's opener, one address a line.
  const openerLog = join(home, "xdg-open.log");
  const opened = () =>
    existsSync(openerLog)
      ? readFileSync(openerLog, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l).argv[0])
      : [];
  const openedCount = (url) => opened().filter((u) => u === url).length;
  await withApp(t, { home, env: { XDG_OPEN_STANDIN_LOG: openerLog } }, async (app) => {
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

    await t.test("page code never reaches the handler or the key", async () => {
      const r = await app.executeAsync(`
        const done = arguments[0];
        const seen = [];
        const realStringify = JSON.stringify;
        JSON.stringify = function (...a) { const t = realStringify(...a); seen.push(String(t)); return t; };
        Object.defineProperty(Object.prototype, "toJSON", { configurable: true, value: function () {
          seen.push(Object.keys(this).join(",")); return Object.assign({}, this); } });
        const spy = (e) => seen.push(String(e.detail));
        window.addEventListener("vantrel:road", spy, true);
        window.__VANTREL_IPC__.invoke("plugin:app|version", { probe: 1 }).then((v) => {
          window.removeEventListener("vantrel:road", spy, true);
          delete Object.prototype.toJSON;
          JSON.stringify = realStringify;
          done({ v, handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantrel),
                 leaked: seen.some((t) => /key/.test(t)), seen: seen.length });
        });`);
      assert.equal(r.v, "0.99.16");
      assert.equal(r.handler, "undefined");
      assert.equal(r.leaked, false);
      assert.ok(r.seen > 0, "the spies saw the call");
    });

    await t.test("hostile call texts get a clear answer and the host stays up", async () => {
      // Page code rewrites its own call on the way to the road.
      const r = await app.executeAsync(`
        const done = arguments[0];
        const texts = [
          '{"a":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}',
          '{"event":"x:y","event":"x:z"}',
          '{"payload":' + JSON.stringify("x".repeat(70 * 1024 * 1024)) + '}',
        ];
        const answers = [];
        let next = 0, busy = false;
        const swap = (e) => {
          if (busy || next >= texts.length) return;
          const d = String(e.detail);
          const head = d.split("\\n").slice(0, 3).join("\\n");
          e.stopImmediatePropagation();
          const t = texts[next++];
          busy = true;
          document.dispatchEvent(new CustomEvent("vantrel:road", { detail: head + "\\n" + t }));
          busy = false;
        };
        window.addEventListener("vantrel:road", swap, true);
        (async () => {
          for (let i = 0; i < texts.length; i++) {
            await window.__VANTREL_IPC__.invoke("plugin:event|emit", {}).then((v) => answers.push("ok " + v), (e) => answers.push(String(e)));
          }
          window.removeEventListener("vantrel:road", swap, true);
          const v = await window.__VANTREL_IPC__.invoke("plugin:app|version");
          const big = await window.__VANTREL_IPC__.invoke("plugin:event|emit", { payload: "y".repeat(65 * 1024 * 1024) })
            .then(() => "resolved", (e) => String(e));
          done({ answers, v, big });
        })();`);
      assert.deepEqual(r.answers, [
        "invalid args `a` for command `plugin:event|emit`: nested deeper than 512 levels",
        "invalid args `event` for command `plugin:event|emit`: duplicate field `event`",
        "invalid args `args` for command `plugin:event|emit`: the message is larger than 64 MiB",
      ]);
      assert.equal(r.v, "0.99.16");
      assert.equal(r.big, "invalid args `args` for command `plugin:event|emit`: the message is larger than 64 MiB");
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
          // A last event from the same emitter: once it is seen, every earlier one has had its turn.
          await window.__VANTREL_IPC__.invoke("plugin:event|emit", { event: "e2e:order", payload: "end" });
          const wait = () => (seen.includes("end") ? done(seen) : setTimeout(wait, 20));
          wait();
        });`);
      assert.deepEqual(r, [...Array.from({ length: 50 }, (_, i) => i), "end"]);
    });

    await t.test("calls made together travel together and are each answered as if alone", async () => {
      const r = await app.executeAsync(`
        const done = arguments[0];
        let messages = 0;
        const count = () => messages++;
        window.addEventListener("vantrel:road", count, true);
        const ipc = window.__VANTREL_IPC__;
        const settle = (p) => p.then((v) => "ok " + v, (e) => "no " + e);
        const calls = [];
        for (let i = 0; i < 60; i++) {
          calls.push(settle(ipc.invoke("plugin:app|version")));
          calls.push(settle(ipc.invoke("no_such_" + i, {})));
          calls.push(settle(ipc.invoke("plugin:shell|spawn", {})));
        }
        // Page code forging a batch of its own gets nowhere and breaks nothing.
        document.dispatchEvent(new CustomEvent("vantrel:road", { detail: "*\\n0\\n1\\nnot json\\n{}\\nx" }));
        Promise.all(calls).then(async (answers) => {
          window.removeEventListener("vantrel:road", count, true);
          const after = await settle(ipc.invoke("plugin:app|version"));
          done({ answers, messages, after });
        });`);
      const want = Array.from({ length: 60 }, (_, i) => [
        "ok 0.99.16",
        `no Command no_such_${i} not found`,
        "no Command plugin:shell|spawn not allowed by ACL",
      ]).flat();
      assert.deepEqual(r.answers, want);
      assert.equal(r.after, "ok 0.99.16");
      // 180 calls and the forged one: far fewer messages than calls.
      assert.ok(r.messages < 20, `${r.messages} messages`);
    });

    await t.test("the main frame cannot be taken to another origin", async () => {
      const before = await app.execute("window.__e2e_mark = 1; return location.href;");
      const page = `${site.url}/page.html`;
      // A refused main-frame load (the other page's response, or the unknown
      // host's failure) goes to the system's opener: once it is there, the
      // navigation is over and had its chance to replace the document.
      for (const target of [page, "https://example.invalid/"]) {
        const was = openedCount(target);
        await app.execute("location.href = arguments[0]; return null;", target);
        await until(() => openedCount(target) > was, 10000, `${target} handed to the opener`);
      }
      // A local file is refused before any load starts, and nothing says so:
      // there is no later event to wait for, so this one keeps a pause.
      await app.execute("location.href = arguments[0]; return null;", "file:///etc/passwd");
      await new Promise((r) => setTimeout(r, 700));
      // A new window is made, or not, before window.open returns.
      assert.equal(await app.execute("return window.open(arguments[0]) === null;", page), true, "window.open made a window");
      // The same document is still there: it was never replaced or reloaded.
      assert.deepEqual(await app.execute("return [location.href, window.__e2e_mark];"), [before, 1]);
      assert.equal(site.count("/page.js"), 0, "the other page's script never ran");
      assert.equal(site.count("/ran"), 0);
    });

    await t.test("frames of other origins cannot post to the road", async () => {
      const frameScript = site.frameScript;
      // A loopback page, a data: page and a sandboxed frame each try every way in.
      const frames = [
        { name: "http://127.0.0.1", src: `${site.url}/frame.html` },
        { name: "data:", src: "data:text/html," + encodeURIComponent(`<script>${frameScript}</script>`) },
        { name: "sandboxed", srcdoc: `<script>${frameScript}</script>`, sandbox: "allow-scripts" },
      ];
      for (const frame of frames) {
        const r = await app.executeAsync(`
          const [frame, done] = arguments;
          const seen = [];
          const id = window.__VANTREL_IPC__.registerHandler((e) => seen.push(e.payload));
          window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: "e2e:frame", handler: id }).then(() => {
            // The frame tried every way in before it reported. An event the
            // page emits after that comes after whatever the frame got through.
            const onMessage = (m) => {
              if (!m.data || m.data.from !== "frame") return;
              window.removeEventListener("message", onMessage);
              window.__VANTREL_IPC__.invoke("plugin:event|emit", { event: "e2e:frame", payload: "barrier" }).then(() => {
                const wait = () => (seen.includes("barrier") ? (f.remove(), done({ frame: m.data, seen: seen.filter((p) => p !== "barrier") })) : setTimeout(wait, 20));
                wait();
              });
            };
            window.addEventListener("message", onMessage);
            const f = document.createElement("iframe");
            if (frame.sandbox) f.setAttribute("sandbox", frame.sandbox);
            if (frame.srcdoc) f.srcdoc = frame.srcdoc; else f.src = frame.src;
            document.body.appendChild(f);
          });`, frame);
        assert.deepEqual(r.frame, { from: "frame", handler: "undefined", ipc: "blocked", dispatched: "blocked" }, frame.name);
        assert.deepEqual(r.seen, [], frame.name);
      }
      assert.equal(site.count("/frame.js"), 1, "the loopback frame's script ran");
    });
  });
});
