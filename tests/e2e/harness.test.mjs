// The harness itself: a start that never comes up fails within its own
// deadline, says what the driver and the program wrote, and leaves neither
// running.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch, makeHome, until } from "./harness.mjs";

const cmdlines = () =>
  readdirSync("/proc")
    .filter((n) => /^\d+$/.test(n))
    .map((n) => {
      try {
        return readFileSync(`/proc/${n}/cmdline`, "latin1");
      } catch {
        return "";
      }
    });

test("a program that never opens its window: the launch fails in time, quoting it, and ends it", async () => {
  const dir = makeHome("vantrel-harness-");
  const program = join(dir, "never-up");
  writeFileSync(program, "#!/bin/sh\necho \"never-up was started with $*\" >&2\nexec sleep 600\n");
  chmodSync(program, 0o755);

  const began = Date.now();
  const failure = await launch({ bin: program, launchMs: 5000 }).then(
    () => null,
    (e) => e,
  );
  assert.ok(failure, "the launch failed");
  // Its own deadline (stretched for loaded machines), well before the HTTP client's five minutes.
  assert.ok(Date.now() - began < 60_000, `took ${Date.now() - began} ms`);
  assert.match(failure.message, /^launch failed after [\d.]+ s: /);
  assert.match(failure.message, /never-up was started with --automation/);
  await until(() => !cmdlines().some((c) => c.includes(program)), 10000, "the program ended");
});
