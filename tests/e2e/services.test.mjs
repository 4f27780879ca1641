// The platform services the page uses, on the real program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { statSync, writeFileSync, readFileSync, readdirSync, realpathSync, existsSync, symlinkSync, rmSync } from "node:fs";
import { join } from "node:path";
import { withApp, makeHome } from "./harness.mjs";

test("file system, shell and paths", async (t) => {
  await withApp(t, {}, async (app) => {
    await t.test("files under the home folder can be written and read", async () => {
      const file = join(app.home, "notes", "a.md");
      assert.deepEqual(await app.invoke("plugin:fs|mkdir", { path: join(app.home, "notes"), recursive: true }), {
        ok: true,
        value: null,
      });
      assert.equal((await app.invoke("plugin:fs|write_text_file", { path: file, contents: "héllo\n" })).ok, true);
      assert.deepEqual(await app.invoke("plugin:fs|read_text_file", { path: file }), { ok: true, value: "héllo\n" });
      const listing = await app.invoke("plugin:fs|read_dir", { path: join(app.home, "notes") });
      assert.deepEqual(listing.value, [{ name: "a.md", isDirectory: false, isFile: true, isSymlink: false }]);
    });

    await t.test("a read outside the scope is refused", async () => {
      const outside = join(app.home, "..", "outside-" + process.pid);
      writeFileSync(outside, "x");
      t.after(() => rmSync(outside, { force: true }));
      symlinkSync("/etc", join(app.home, "etc-link"));
      const climbing = `${app.home}/notes/../../outside-${process.pid}`;
      for (const path of ["/etc/hostname", outside, climbing, join(app.home, "etc-link", "hostname"), "relative.txt"]) {
        assert.deepEqual(await app.invoke("plugin:fs|read_text_file", { path }), {
          ok: false,
          value: `forbidden path: ${path}`,
        });
      }
    });

    await t.test("only git and gh can be run", async () => {
      for (const program of ["sh", "gh", "bash", "/usr/bin/git"]) {
        assert.deepEqual(await app.invoke("plugin:shell|execute", { program, args: ["-c", "id"], cwd: null, env: {} }), {
          ok: false,
          value: `program not allowed on the configured shell scope: ${program}`,
        });
      }
      const git = await app.invoke("plugin:shell|execute", {
        program: "git",
        args: ["rev-parse", "--show-toplevel"],
        cwd: app.home,
        env: { GIT_CEILING_DIRECTORIES: app.home },
      });
      assert.equal(git.ok, true, JSON.stringify(git));
      assert.equal(git.value.code, 128); // no repository there
      assert.equal(git.value.signal, null);
      assert.match(git.value.stderr, /not a git repository/);
    });

    await t.test("a link that is not http, mailto or tel is not opened", async () => {
      assert.deepEqual(await app.invoke("plugin:shell|open", { path: "file:///etc/passwd" }), {
        ok: false,
        value: "URL not allowed to be opened: file:///etc/passwd",
      });
    });

    await t.test("the home, data and documents folders and joining", async () => {
      assert.deepEqual(await app.invoke("plugin:path|resolve_directory", { directory: "home" }), { ok: true, value: app.home });
      const data = await app.invoke("plugin:path|resolve_directory", { directory: "appData" });
      assert.equal(data.value.startsWith(join(app.home, ".local/share") + "/"), true);
      const docs = await app.invoke("plugin:path|resolve_directory", { directory: "document" });
      assert.deepEqual(await app.invoke("plugin:path|join", { paths: [docs.value, "Vantrel Projects"] }), {
        ok: true,
        value: join(app.home, "Documents", "Vantrel Projects"),
      });
    });

    await t.test("started without a link, there is no current deep link", async () => {
      assert.deepEqual(await app.invoke("plugin:deep-link|get_current"), { ok: true, value: null });
    });
  });
});

test("a stored value survives a restart", async (t) => {
  const home = makeHome();
  await withApp(t, { home }, async (app) => {
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-layout.json" })).value;
    const again = (await app.invoke("plugin:store|load", { path: "vantrel-layout.json" })).value;
    await app.invoke("plugin:store|set", { rid, key: "visible", value: { terminal: true, editor: false } });
    // The other handle sees it at once, and saves it.
    assert.deepEqual(await app.invoke("plugin:store|get", { rid: again, key: "visible" }), {
      ok: true,
      value: [{ terminal: true, editor: false }, true],
    });
    assert.deepEqual(await app.invoke("plugin:store|save", { rid: again }), { ok: true, value: null });
    assert.deepEqual(await app.invoke("plugin:store|load", { path: "../escape.json" }), {
      ok: false,
      value: "store path must be a file name inside the application-data folder: ../escape.json",
    });
  });
  const data = (await withApp(t, { home }, async (app) => {
    const rid = (await app.invoke("plugin:store|load", { path: "vantrel-layout.json" })).value;
    assert.deepEqual(await app.invoke("plugin:store|get", { rid, key: "visible" }), {
      ok: true,
      value: [{ terminal: true, editor: false }, true],
    });
    return (await app.invoke("plugin:path|resolve_directory", { directory: "appData" })).value;
  }));
  const file = join(data, "vantrel-layout.json");
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.equal(statSync(data).mode & 0o777, 0o700);
  assert.deepEqual(JSON.parse(readFileSync(file, "utf8")), { visible: { terminal: true, editor: false } });
  assert.equal(existsSync(join(home, "escape.json")), false);
});

test("started with a sign-in link, the page can read it", async (t) => {
  const link = "vantrel://auth/callback#access_token=A&refresh_token=R";
  await withApp(t, { args: [link] }, async (app) => {
    assert.deepEqual(await app.invoke("plugin:deep-link|get_current"), { ok: true, value: [link] });
    assert.equal(app.stderr().includes("access_token"), false, app.stderr());

    // The scheme is registered for this user, pointing at this program.
    const apps = join(app.home, ".local/share/applications");
    const entries = readdirSync(apps).filter((f) => f.endsWith(".desktop"));
    assert.equal(entries.length, 1);
    const entry = readFileSync(join(apps, entries[0]), "utf8");
    assert.match(entry, /^MimeType=x-scheme-handler\/vantrel;$/m);
    assert.equal(entry.includes(`Exec="${realpathSync(app.bin)}" %u`), true, entry);
    const mimeapps = readFileSync(join(app.home, ".config/mimeapps.list"), "utf8");
    assert.equal(mimeapps.includes(`x-scheme-handler/vantrel=${entries[0]}`), true, mimeapps);
  });
});
