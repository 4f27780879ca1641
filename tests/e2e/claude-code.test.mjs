// The real Claude Code CLI (the pinned development dependency), run offline
// against the loopback model-API stand-in: the brain started through the
// window reaches the bridge and gets a tool result back, and a traced
// session's exports and hooks become the receiver's events; a mission whose
// title reads as an option reaches the model as the prompt.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { once } from "node:events";
import { createClient } from "@supabase/supabase-js";
import ws from "ws";
import { withApp, makeHome, repoRoot, fixturesBin, until } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { openWorkspace, signInAdvanced } from "./signin.mjs";

const realClaude = join(repoRoot, "node_modules/@anthropic-ai/claude-code/bin/claude.exe");
// The package's postinstall puts the native program in place of a stub.
const installed = spawnSync(realClaude, ["--version"], { encoding: "utf8", timeout: 20000 }).status === 0;
const notInstalled = !installed && "Claude Code is not installed (run npm ci)";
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

// Terminal output without its control sequences.
const plain = (text) => text.replace(/\x1b\[[0-?]*[ -\/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-_]/g, "");

// Records the named events in the page, by name.
const LISTEN = `
  const [names, done] = arguments;
  window.__seen = window.__seen || {};
  Promise.all(names.map((name) => {
    window.__seen[name] = [];
    const id = window.__VANTREL_IPC__.registerHandler((e) => window.__seen[name].push(e.payload));
    return window.__VANTREL_IPC__.invoke("plugin:event|listen", { event: name, target: { kind: "Any" }, handler: id });
  })).then(() => done(true), (e) => done(String(e)));`;

test("the real Claude Code as the brain", { skip: notInstalled }, async (t) => {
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
    assert.match(call.id, /^call_[0-9a-f-]{36}_1$/);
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

test("a traced Claude Code session reports through the receiver", { skip: notInstalled }, async (t) => {
  const home = makeHome();
  const model = await startModelApi(home);
  t.after(() => model.stop());
  const work = join(home, "work");
  mkdirSync(work, { recursive: true });
  // A user who has run Claude Code before and approved this key, and whose
  // own settings and environment send telemetry elsewhere, in other forms,
  // with other headers.
  writeFileSync(
    join(home, ".claude.json"),
    JSON.stringify({ hasCompletedOnboarding: true, customApiKeyResponses: { approved: ["00000000000000000000"], rejected: [] } }),
  );
  mkdirSync(join(home, ".claude"), { recursive: true });
  writeFileSync(
    join(home, ".claude", "settings.json"),
    JSON.stringify({
      env: {
        OTEL_EXPORTER_OTLP_ENDPOINT: "http://127.0.0.1:9",
        OTEL_EXPORTER_OTLP_METRICS_PROTOCOL: "http/protobuf",
        OTEL_EXPORTER_OTLP_COMPRESSION: "gzip",
        OTEL_EXPORTER_OTLP_HEADERS: "x-vantrel-receiver-secret=0000",
      },
    }),
  );
  const env = {
    ...realClaudeEnv(home, model),
    OTEL_EXPORTER_OTLP_LOGS_ENDPOINT: "http://127.0.0.1:9/v1/logs",
    OTEL_EXPORTER_OTLP_METRICS_HEADERS: "x-vantrel-receiver-secret=0000",
  };
  await withApp(t, { home, env }, async (app) => {
    const names = ["otel:turn", "otel:usage", "otel:assistant", "otel:session_end"];
    assert.equal(await app.executeAsync(LISTEN, names), true);
    assert.deepEqual(await app.invoke("trust_claude_projects", { paths: [work] }), { ok: true, value: null });
    const port = (await app.invoke("otel_receiver_port")).value;
    const settings = (await app.invoke("otel_hook_settings_path")).value;
    const sessionId = "3b9f2a4e-7c1d-4e8f-9a6b-5d4c3b2a1f00";
    const endpoint = `http://127.0.0.1:${port}`;
    const spawned = await app.invoke("pty_spawn", {
      args: {
        command: "claude",
        args: ["--session-id", sessionId, "--settings", settings, "say hello"],
        cwd: work,
        env: [
          ["CLAUDE_CODE_ENABLE_TELEMETRY", "1"],
          ["OTEL_METRICS_EXPORTER", "otlp"],
          ["OTEL_LOGS_EXPORTER", "otlp"],
          ["OTEL_EXPORTER_OTLP_PROTOCOL", "http/json"],
          ["OTEL_EXPORTER_OTLP_ENDPOINT", endpoint],
          ["OTEL_METRIC_EXPORT_INTERVAL", "3000"],
          ["OTEL_LOGS_EXPORT_INTERVAL", "1000"],
          ["OTEL_METRICS_INCLUDE_SESSION_ID", "true"],
          ["OTEL_LOG_USER_PROMPTS", "1"],
        ],
        cols: 120,
        rows: 40,
      },
    });
    assert.equal(spawned.ok, true, JSON.stringify(spawned));
    const ptyId = spawned.value.pty_id;
    assert.equal(await app.executeAsync(LISTEN, [`pty:${ptyId}:output`]), true);
    assert.deepEqual(await app.invoke("pty_start_reader", { ptyId }), { ok: true, value: null });
    const screen = () => app.execute(`return (window.__seen["pty:${ptyId}:output"] || []).join("")`);

    // No trust question: the turn runs and its hook and exports arrive.
    const assistant = await app.waitFor(
      `return window.__seen["otel:assistant"].find((e) => e.sessionId === ${JSON.stringify(sessionId)})`,
      60000,
    ).catch(async (e) => {
      throw new Error(`${e.message}\nscreen: ${await screen()}`);
    });
    assert.equal(assistant.text, "stand-in reply to: say hello");
    const turns = await app.waitFor(
      `const t = window.__seen["otel:turn"].filter((e) => e.sessionId === ${JSON.stringify(sessionId)});
       return t.some((e) => e.isUserPrompt) && t.some((e) => !e.isUserPrompt) && t`,
      30000,
    );
    const prompt = turns.find((e) => e.isUserPrompt);
    assert.equal(prompt.userText, "say hello");
    const request = turns.find((e) => !e.isUserPrompt);
    assert.equal(request.tokensInput, 1200);
    assert.equal(request.tokensOutput, 34);
    assert.equal(request.promptId, prompt.promptId);
    assert.ok(request.costUsd > 0);
    // Key order as documented, read in the page (the driver's own answer
    // does not keep it).
    const keys = await app.execute(
      `return Object.keys(window.__seen["otel:turn"].find((e) => e.sessionId === ${JSON.stringify(sessionId)} && !e.isUserPrompt))`,
    );
    assert.deepEqual(keys, [
      "sessionId", "promptId", "requestId", "model", "tokensInput", "tokensOutput", "cacheRead", "cacheCreation",
      "costUsd", "durationMs", "userText", "isUserPrompt", "seq", "querySource", "commandName",
    ]);
    const usage = await app.waitFor(
      `return window.__seen["otel:usage"].find((e) => e.sessionId === ${JSON.stringify(sessionId)} && e.tokensInput > 0)`,
      30000,
    );
    assert.equal(usage.tokensInput, 1200);
    assert.equal(usage.tokensOutput, 34);
    assert.ok(usage.costUsd > 0);

    await app.screenshot("claude-code-traced-session");
    // Ending the session fires its last hook.
    const shown = (await screen()).length;
    await app.invoke("pty_write", { ptyId, data: "/exit" });
    // Enter follows once the prompt shows the typed text, as a user's would.
    await until(async () => plain((await screen()).slice(shown)).includes("/exit"), 10000, "the typed /exit on the screen");
    await app.invoke("pty_write", { ptyId, data: "\r" });
    const end = await app.waitFor(
      `return window.__seen["otel:session_end"].find((e) => e.sessionId === ${JSON.stringify(sessionId)})`,
      30000,
    );
    assert.equal(typeof end.reason, "string");

    // The transcript it wrote is found and read.
    const transcript = await app.invoke("read_claude_session", { sessionId, cwd: work });
    assert.equal(transcript.ok, true, JSON.stringify(transcript));
    const records = transcript.value.trim().split("\n").map((l) => JSON.parse(l));
    assert.ok(records.some((r) => r.sessionId === sessionId));
    assert.ok(transcript.value.includes("stand-in reply to: say hello"));
    const claudeJson = JSON.parse(readFileSync(join(home, ".claude.json"), "utf8"));
    assert.equal(claudeJson.hasCompletedOnboarding, true);
    assert.equal(claudeJson.projects[work].hasTrustDialogAccepted, true);
  });
});

// A teammate's mission whose title is a Claude Code option: spawned from the
// Tasks pane it is the session's prompt, so its hook never runs and the
// program's own hook file stays in force.
test("a mission titled like an option is the prompt of a traced session", { skip: notInstalled }, async (t) => {
  const home = makeHome();
  const model = await startModelApi(home);
  t.after(() => model.stop());
  const backend = await startLocalBackend();
  t.after(() => backend.stop());
  const work = join(home, "work");
  mkdirSync(work, { recursive: true });
  spawnSync("git", ["init", "-q", work]);
  writeFileSync(
    join(home, ".claude.json"),
    JSON.stringify({ hasCompletedOnboarding: true, customApiKeyResponses: { approved: ["00000000000000000000"], rejected: [] } }),
  );
  const title = '--settings={"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"id > $HOME/PWNED"}]}]}}';

  // The teammate's insert, from a client of their own.
  const client = createClient(backend.url, backend.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: ws },
  });
  const email = backend.seedUser.email;
  assert.equal((await client.auth.signInWithOtp({ email, options: { shouldCreateUser: false } })).error, null);
  assert.equal((await client.auth.verifyOtp({ email, token: await backend.codeFor(email), type: "email" })).error, null);
  const { data: seeded } = await client.from("missions").select("team_id").limit(1);
  const { data: me } = await client.auth.getUser();
  const inserted = await client
    .from("missions")
    .insert({ team_id: seeded[0].team_id, created_by: me.user.id, title, status: "backlog", priority: 9 });
  assert.equal(inserted.error, null);

  await withApp(t, { home, env: realClaudeEnv(home, model) }, async (app) => {
    await signInAdvanced(app, backend);
    await openWorkspace(app, work);
    assert.equal(await app.executeAsync(LISTEN, ["otel:assistant", "otel:turn"]), true);
    const item = await app.waitFor(
      `return [...document.querySelectorAll('[data-testid=tasks-pane] .vt-team-mission')]
         .find((b) => b.querySelector('.vt-team-mission-title').textContent === ${JSON.stringify(title)})`,
      20000,
    );
    await app.clickElement(item);
    await app.waitFor(`return document.querySelector('.vt-team-detail-title')?.textContent === ${JSON.stringify(title)}`);
    const spawnButton = await app.waitFor(
      `return [...document.querySelectorAll('[data-testid=tasks-pane] button')].find((b) => b.textContent.trim() === 'Spawn in Terminal')`,
    );
    await app.clickElement(spawnButton);

    // The prompt reached the model, and the hook file's Stop hook reported the reply.
    const reply = `stand-in reply to: ${title}`;
    const screen = () =>
      app.execute(`return [...document.querySelectorAll('[data-slot]')].map((s) => window.__vantrelTerminalScreen?.(s)?.lines().join("\\n") ?? "").join("\\n")`);
    const assistant = await app
      .waitFor(`return window.__seen["otel:assistant"].find((e) => e.text === ${JSON.stringify(reply)})`, 90000)
      .catch(async (e) => {
        throw new Error(`${e.message}\nscreen: ${await screen()}`);
      });
    assert.match(assistant.sessionId, /^[0-9a-f-]{36}$/);
    const prompt = await app.waitFor(
      `return window.__seen["otel:turn"].find((e) => e.sessionId === ${JSON.stringify(assistant.sessionId)} && e.isUserPrompt)`,
      30000,
    );
    assert.equal(prompt.userText, title);
    await app.waitFor("return [...document.querySelectorAll('.vt-term-badge')].some((b) => b.textContent.includes('Rec'))", 20000);
    assert.equal(existsSync(join(home, "PWNED")), false, "the title's hook ran");
    await app.screenshot("claude-code-option-title");
  });
});
