// The user's file-size limit on the running program: a save past it fails
// with the kernel's own words, the old text stays whole, nothing is left
// beside the file, and the program (every other tab with it) lives.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { linkSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { running, withApp } from "./harness.mjs";

// The program: the driver's child.
function programOf(app) {
  return readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .map(Number)
    .find((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
        return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === app.driverPid && running(pid);
      } catch {
        return false;
      }
    });
}

test("a save past the file-size limit fails and the program lives", async (t) => {
  await withApp(t, {}, async (app) => {
    const dir = join(app.home, "work");
    mkdirSync(dir);
    const old = "old text\n";
    for (const name of ["plain.txt", "linked.txt"]) writeFileSync(join(dir, name), old);
    linkSync(join(dir, "linked.txt"), join(dir, "other-name.txt"));
    const before = readdirSync(dir).sort();

    const pid = programOf(app);
    assert.ok(pid, "the program's process");
    assert.equal(spawnSync("prlimit", ["--pid", String(pid), "--fsize=1000000"]).status, 0);

    for (const name of ["plain.txt", "linked.txt", "new.txt"]) {
      // The text is made in the page, as the editor holds it.
      const answer = await app.executeAsync(
        `const [path, done] = arguments;
         window.__VANTREL_IPC__.invoke("plugin:fs|write_text_file", { path, contents: "x".repeat(1400000) })
           .then(() => done("saved"), (e) => done(String(e)));`,
        join(dir, name),
      );
      assert.equal(answer, `failed to write ${join(dir, name)}: File too large`, name);
      assert.ok(running(pid), `the program ended on ${name}`);
    }
    assert.deepEqual(readdirSync(dir).sort(), before);
    for (const name of ["plain.txt", "linked.txt", "other-name.txt"]) assert.equal(readFileSync(join(dir, name), "utf8"), old, name);
    // And it still answers.
    assert.deepEqual(await app.invoke("plugin:fs|exists", { path: join(dir, "plain.txt") }), { ok: true, value: true });
  });
});
