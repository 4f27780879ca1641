// The brain process started by the real program: it inherits no descriptor
// of the host but its three pipes (the toolkit opens some without
// close-on-exec, which only the real program shows).
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync } from "node:fs";
import { join } from "node:path";
import { withApp, makeHome, fixturesBin, until } from "./harness.mjs";

test("the brain gets only its own descriptors", async (t) => {
  const home = makeHome();
  const bin = join(home, "fd-bin");
  mkdirSync(bin, { recursive: true });
  const script = join(bin, "claude");
  const log = join(home, "brain-fds.txt");
  // Lists its descriptors, then reads its input until the end.
  writeFileSync(
    script,
    [
      "#!/usr/bin/python3",
      "import os, sys",
      "fds = {}",
      "for name in os.listdir('/proc/self/fd'):",
      "    try: fds[name] = os.readlink('/proc/self/fd/' + name)",
      "    except OSError: pass",
      "with open(os.environ['BRAIN_FD_LOG'] + '.tmp', 'w') as f:",
      "    f.write(''.join(k + ' ' + v + '\\n' for k, v in fds.items()))",
      "os.rename(os.environ['BRAIN_FD_LOG'] + '.tmp', os.environ['BRAIN_FD_LOG'])",
      "sys.stdin.read()",
    ].join("\n") + "\n",
  );
  chmodSync(script, 0o755);
  const env = { PATH: `${bin}:${fixturesBin}:${process.env.PATH}`, BRAIN_FD_LOG: log };
  await withApp(t, { home, env }, async (app) => {
    const started = await app.invoke("corvin_start", { systemPrompt: "p", mcpConfigPath: "/nonexistent", allowedTools: "" });
    assert.deepEqual(started, { ok: true, value: null });
    await until(() => existsSync(log), 10000, "the brain's descriptor list");
    const fds = readFileSync(log, "utf8").trim().split("\n").map((l) => {
      const [fd, ...target] = l.split(" ");
      return { fd: Number(fd), target: target.join(" ") };
    });
    const std = fds.filter((f) => f.fd <= 2);
    assert.equal(std.length, 3);
    for (const f of std) assert.match(f.target, /^pipe:/);
    // Nothing past the three pipes.
    const others = fds.filter((f) => f.fd > 2);
    assert.deepEqual(others, []);
    assert.deepEqual(await app.invoke("corvin_stop"), { ok: true, value: null });
  });
});
