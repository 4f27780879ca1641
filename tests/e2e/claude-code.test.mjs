// The real Claude Code CLI (the pinned development dependency), run offline
// against the loopback model-API stand-in: the brain started through the
// window reaches the bridge and gets a tool result back, and a traced
// session's exports and hooks become the receiver's events.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { once } from "node:events";
import { withApp, makeHome, repoRoot, fixturesBin } from "./harness.mjs";

const realClaude = join(repoRoot, "node_modules/@anthropic-ai/claude-code/bin/claude.exe");
const bridgeScript = (() => {
  const ts = readFileSync(join(repoRoot, "ui/assistant/bridgeScript.ts"), "utf8");
  return ts.slice(ts.indexOf("String.raw`") + 11, ts.lastIndexOf("`;"));
})();
const toolsJson = readFileSync(join(repoRoot, "tests/fixtures/corvin/tools.json"), "utf8");
const toolNames = JSON.parse(toolsJson).map((t) => "mcp__vantrel__" + t.name);

async function startModelApi(home) {
  const log = join(home, "model-api.log");
  const proc = spawn(process.execPath, [join(repoRoot, "tests/fixtures/model-api/server.mjs"), log], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  proc.stdout.on("data", (d) => (out += d));
  while (!/listening (\d+)/.test(out)) await once(proc.stdout, "data");
  const port = Number(/listening (\d+)/.exec(out)[1]);
  return {
    url: `http://127.0.0.1:${port}`,
    requests: () =>
      existsSync(log)
        ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l))
        : [],
    stop: () => proc.kill(),
  };
}

// A home whose PATH finds the real CLI as "claude" before the stand-in.
function realClaudeEnv(home, model) {
  const bin = join(home, "real-bin");
  mkdirSync(bin, { recursive: true });
  symlinkSync(realClaude, join(bin, "claude"));
  return {
    PATH: `${bin}:${fixturesBin}:${process.env.PATH}`,
    ANTHROPIC_BASE_URL: model.url,
    ANTHROPIC_API_KEY: "sk-ant-standin-0000000000000000000000",
    DISABLE_AUTOUPDATER: "1",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
  };
}

// Records the named events in the page, by name.
const LISTEN = `
  const [names, done] = arguments;
  window.__seen = window.__seen || {};
  Promise.all(names.map((name) => {
    window.__seen[name] = [];
    const id = window.__VANTREL_IPC__.registerHandler((e) => window.__seen[name].push(e.payload));
    return window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: name, target: { kind: "Any" }, handler: id });
  })).then(() => done(true), (e) => done(String(e)));`;

test("the real Claude Code as the brain", { skip: !existsSync(realClaude) && "Claude Code is not installed" }, async (t) => {
  const home = makeHome();
  const model = await startModelApi(home);
  t.after(() => model.stop());
  await withApp(t, { home, env: realClaudeEnv(home, model) }, async (app) => {
    assert.equal(await app.executeAsync(LISTEN, ["corvin:line", "corvin:tool-call", "corvin:exit"]), true);
    const secret = "6f1f3c36-4d0e-4a57-9a52-0d6b0e1f7a10";
    const port = await app.invoke("corvin_bridge_arm", { secret });
    assert.equal(port.ok, true, JSON.stringify(port));
    const config = await app.invoke("corvin_write_bridge_files", { toolsJson, script: bridgeScript, port: port.value, secret });
    assert.equal(config.ok, true, JSON.stringify(config));
    const started = await app.invoke("corvin_start", {
      systemPrompt: "You are Corvin.",
      mcpConfigPath: config.value,
      allowedTools: toolNames.join(","),
    });
    assert.deepEqual(started, { ok: true, value: null });

    const line = JSON.stringify({
      type: "user",
      message: { role: "user", content: [{ type: "text", text: '<world-snapshot>\n{}\n</world-snapshot>\n\nuse tool speak {"text":"hello"}' }] },
    });
    assert.deepEqual(await app.invoke("corvin_send", { line }), { ok: true, value: null });

    // The call comes through the bridge to the window; the window answers it.
    const call = JSON.parse(await app.waitFor(`return (window.__seen["corvin:tool-call"] || [])[0]`, 60000));
    assert.equal(call.name, "speak");
    assert.deepEqual(call.arguments, { text: "hello" });
    assert.match(call.id, /^call_\d+$/);
    const answered = await app.invoke("corvin_tool_result", { id: call.id, resultJson: '{"ok":true,"spoken":"hello"}' });
    assert.deepEqual(answered, { ok: true, value: null });

    const lines = async () => (await app.execute(`return window.__seen["corvin:line"]`)).map((l) => JSON.parse(l));
    await app.waitFor(`return window.__seen["corvin:line"].some((l) => JSON.parse(l).type === "result")`, 60000);
    const all = await lines();
    const init = all.find((l) => l.type === "system" && l.subtype === "init");
    assert.ok(init, "an init line");
    // Its tools are exactly the bridge's thirteen: no built-in ones.
    assert.deepEqual([...init.tools].sort(), [...toolNames].sort());
    const texts = all
      .filter((l) => l.type === "assistant")
      .flatMap((l) => l.message.content.filter((c) => c.type === "text").map((c) => c.text));
    assert.ok(texts.includes('tool answered: {"ok":true,"spoken":"hello"}'), JSON.stringify(texts));
    const result = all.find((l) => l.type === "result");
    assert.equal(result.is_error, false);

    // The model was offered the thirteen tools themselves, not behind a tool
    // search (a deferred-loading placeholder it is told never to call aside).
    const offered = model.requests().filter((r) => r.url.startsWith("/v1/messages") && Array.isArray(r.body.tools));
    assert.ok(offered.length >= 2);
    for (const r of offered) {
      const callable = r.body.tools.filter((t) => t.defer_loading !== true).map((t) => t.name);
      assert.deepEqual(callable.sort(), [...toolNames].sort());
    }

    assert.deepEqual(await app.invoke("corvin_stop"), { ok: true, value: null });
    await app.waitFor(`return window.__seen["corvin:exit"].length === 1`, 10000);
    await app.screenshot("claude-code-brain");
  });
});
