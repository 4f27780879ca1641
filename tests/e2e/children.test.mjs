// Programs the real program starts (git and gh runs, the link opener) get
// only their standard descriptors, whatever the toolkit opened in the host.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync } from "node:fs";
import { dirname, join } from "node:path";
import { withApp, makeHome, binPath, fixturesBin, until } from "./harness.mjs";

const lister = join(dirname(binPath), "tests/native/fd_list");

// "<fd> <target>" lines, by descriptor.
function listed(text) {
  return Object.fromEntries(
    text
      .split("\n")
      .filter(Boolean)
      .map((line) => [Number(line.slice(0, line.indexOf(" "))), line.slice(line.indexOf(" ") + 1)]),
  );
}

test("started programs inherit no descriptors of the host", async (t) => {
  assert.ok(existsSync(lister), `no ${lister}: build the native tests first`);
  const home = makeHome();
  const bin = join(home, "bin");
  mkdirSync(bin);
  symlinkSync(lister, join(bin, "gh"));
  symlinkSync(lister, join(bin, "xdg-open"));
  const opened = join(home, "opened.txt");
  const env = { PATH: `${bin}:${fixturesBin}:${process.env.PATH}`, FD_LIST_OUT: opened };
  await withApp(t, { home, env }, async (app) => {
    await app.waitFor("return document.querySelector('#root')?.childElementCount > 0", 20000);

    const run = await app.invoke("plugin:shell|execute", { program: "github", args: [], cwd: home, env: { FD_LIST_OUT: "" } });
    assert.equal(run.ok, true, JSON.stringify(run));
    const fds = listed(run.value.stdout);
    assert.deepEqual(Object.keys(fds), ["0", "1", "2"], run.value.stdout);
    assert.equal(fds[0], "/dev/null");
    assert.match(fds[1], /^pipe:/);
    assert.match(fds[2], /^pipe:/);

    assert.deepEqual(await app.invoke("plugin:shell|open", { path: "https://example.com/docs" }), { ok: true, value: null });
    const text = await until(() => (existsSync(opened) ? readFileSync(opened, "utf8") : ""), 5000, "the opener's descriptor list");
    assert.deepEqual(listed(text), { 0: "/dev/null", 1: "/dev/null", 2: "/dev/null" }, text);
  });
});
