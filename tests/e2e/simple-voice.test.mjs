// The voice loop in the real window with a private sound server: null sink
// "mic" (its remapped monitor is the default source, fed by paplay) and null
// sink "out" (the default output, recorded by parecord). The model hub is a
// loopback stand-in.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { deadline, hookPoster, makeHome, readJsonLines, repoRoot, until, withApp } from "./harness.mjs";
import { startLocalBackend } from "./backend.mjs";
import { signIn as signInShared, FILL } from "./signin.mjs";
import { startFakeHub } from "../fixtures/speech/hub.mjs";

// Debian's python3 with python3-onnx writes the miniature model.
const PYTHON = "/usr/bin/python3";
const hasPulse = spawnSync("sh", ["-c", "command -v pulseaudio && command -v paplay && command -v parecord"]).status === 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let backend;
before(async () => {
  backend = await startLocalBackend();
});
after(async () => {
  await backend?.stop();
});

// A private sound server for one run; answers its environment and a stop.
async function startSoundServer(home) {
  const run = join(home, ".pulse-run");
  mkdirSync(run, { recursive: true, mode: 0o700 });
  const socket = join(run, "native");
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, PULSE_SERVER: `unix:${socket}` };
  const proc = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--disable-shm=yes",
      "-L",
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      "-L",
      "module-null-sink sink_name=mic",
      "-L",
      "module-null-sink sink_name=out",
      "-L",
      "module-remap-source master=mic.monitor source_name=micsrc",
    ],
    { env, stdio: "ignore" },
  );
  for (let i = 0; i < 100 && !existsSync(socket); i++) await sleep(50);
  const pactl = (...args) => spawnSync("pactl", args, { env });
  for (let i = 0; i < 50 && pactl("info").status !== 0; i++) await sleep(100);
  pactl("set-default-source", "micsrc");
  pactl("set-default-sink", "out");
  return {
    env: { PULSE_SERVER: `unix:${socket}` },
    pulseEnv: env,
    stop: () => {
      proc.kill("SIGTERM");
    },
  };
}

function toneWav(file, freq, seconds, rate = 48000) {
  const n = Math.floor(rate * seconds);
  const data = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) data.writeInt16LE(Math.round(Math.sin((2 * Math.PI * freq * i) / rate) * 12000), i * 2);
  const h = Buffer.alloc(44);
  h.write("RIFF", 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write("WAVEfmt ", 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write("data", 36);
  h.writeUInt32LE(data.length, 40);
  writeFileSync(file, Buffer.concat([h, data]));
}

// Records "out" and answers the peak sample (0..32767): for `ms` from the
// moment the recorder delivers its first samples (`started`), so a slow start
// of the recorder never eats the window, or until a sample passes `enough`.
function recordPeak(sound, ms, enough = Infinity) {
  const proc = spawn("parecord", ["--device=out.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=16000"], {
    env: sound.pulseEnv,
    stdio: ["ignore", "pipe", "ignore"],
  });
  let began;
  let heard;
  let loudest = 0;
  let odd = Buffer.alloc(0);
  const started = new Promise((resolve) => (began = resolve));
  const loud = new Promise((resolve) => (heard = resolve));
  proc.stdout.on("data", (d) => {
    began();
    // Samples may straddle two reads.
    const pcm = Buffer.concat([odd, d]);
    const whole = pcm.length & ~1;
    for (let i = 0; i < whole; i += 2) loudest = Math.max(loudest, Math.abs(pcm.readInt16LE(i)));
    odd = pcm.subarray(whole);
    if (loudest > enough) heard();
  });
  const exited = new Promise((r) => proc.once("exit", r));
  const peak = (async () => {
    await Promise.race([started, exited]);
    await Promise.race([sleep(ms), loud, exited]);
    proc.kill("SIGTERM");
    await exited;
    return loudest;
  })();
  return { started: Promise.race([started, exited]), peak };
}

// The sound server's recording streams of clients (the remap module has one of its own).
const recordingClients = (sound) =>
  spawnSync("pactl", ["list", "short", "source-outputs"], { env: sound.pulseEnv })
    .stdout.toString()
    .split("\n")
    .filter((l) => l.trim() !== "" && l.split("\t")[2] !== "-");

// The sound server's playback streams, by index.
const playbackStreams = (sound) =>
  spawnSync("pactl", ["list", "short", "sink-inputs"], { env: sound.pulseEnv })
    .stdout.toString()
    .split("\n")
    .filter((l) => l.trim() !== "")
    .map((l) => l.split("\t")[0]);

const signIn = (app) => signInShared(app, backend, undefined, "return document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'");

const waitState = (app, state, ms = 10000) =>
  app.waitFor(`return document.querySelector('.corvin-orb')?.dataset.state === ${JSON.stringify(state)}`, ms);
const space = (app) =>
  app.execute("document.activeElement?.blur(); window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ' })); return null;");
const MIC_CAPTION = "I couldn't hear you — mic unavailable. You can type instead.";

test("the voice loop with a private sound server", { skip: !hasPulse && "no PulseAudio here" }, async (t) => {
  const home = makeHome();
  const sound = await startSoundServer(home);
  const model = join(home, "speech-model");
  const made = spawnSync(PYTHON, [join(repoRoot, "tests/fixtures/speech/make_model.py"), model], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  const hub = await startFakeHub({ folder: model });
  const lowTone = join(home, "low.wav");
  const highTone = join(home, "high.wav");
  toneWav(lowTone, 440, 1.0);
  toneWav(highTone, 4000, 1.0);
  const brainLog = join(home, "claude-brain.log");
  const startLog = join(home, "claude-starts.log");
  try {
    await withApp(t, { home, env: { ...sound.env, CLAUDE_STANDIN_BRAIN_LOG: brainLog, CLAUDE_STANDIN_LOG: startLog }, args: [`--speech-hub=${hub.url}`] }, async (app) => {
      await signIn(app);

      await t.test("Space listens; Escape returns to idle without a caption and releases the microphone", async () => {
        const before = await app.execute("return document.querySelector('[data-corvin-caption]').textContent");
        await space(app);
        await waitState(app, "listening");
        await app.screenshot("simple-voice-listening");
        await app.execute("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");
        await waitState(app, "idle");
        assert.equal(await app.execute("return document.querySelector('[data-corvin-caption]').textContent"), before);
        // The capture stream is gone from the sound server.
        let outputs = "";
        for (let i = 0; i < 30; i++) {
          // Only clients' recording streams; the remap module has one of its own.
          outputs = spawnSync("pactl", ["list", "short", "source-outputs"], { env: sound.pulseEnv })
            .stdout.toString()
            .split("\n")
            .filter((l) => l.trim() !== "" && l.split("\t")[2] !== "-")
            .join("\n");
          if (outputs === "") break;
          await sleep(100);
        }
        assert.equal(outputs, "");
      });

      await t.test("switching to Advanced while listening releases the microphone", async () => {
        await space(app);
        await waitState(app, "listening");
        const recording = () =>
          spawnSync("pactl", ["list", "short", "source-outputs"], { env: sound.pulseEnv })
            .stdout.toString()
            .split("\n")
            .filter((l) => l.trim() !== "" && l.split("\t")[2] !== "-");
        for (let i = 0; i < 30 && recording().length === 0; i++) await sleep(100);
        assert.equal(recording().length, 1);
        await app.execute("[...document.querySelectorAll('button')].find((b) => b.textContent === '⌥ Advanced').click(); return null;");
        for (let i = 0; i < 30 && recording().length > 0; i++) await sleep(100);
        assert.deepEqual(recording(), []);
        await app.execute(`document.querySelector('[data-face=advanced] button[title="Switch to Corvin (Simple mode)"]').click(); return null;`);
        await app.waitFor("return document.querySelector('[data-face=simple]').style.display !== 'none'", 5000);
        await waitState(app, "idle");
      });

      await t.test("a spoken reply sounds on the output, a muted one does not", async () => {
        const recording = recordPeak(sound, deadline(6000), 500);
        await recording.started;
        await app.execute(FILL, ".corvin-input", "/say Done. Your tests pass! Anything else?");
        await waitState(app, "speaking");
        const peak = await recording.peak;
        assert.ok(peak > 500, `the output stayed silent (peak ${peak})`);
        await waitState(app, "idle", 10000);
        // The orb rests by its own estimate: the quiet window starts once the voice has ended.
        await app.waitFor("return !speechSynthesis.speaking && !speechSynthesis.pending", 20000);
        await app.execute(`document.querySelector('button[aria-label="Mute Corvin"]').click(); return null;`);
        await app.waitFor(`return !!document.querySelector('button[aria-label="Unmute Corvin"]')`);
        const quiet = recordPeak(sound, 4000);
        await quiet.started;
        await app.execute(FILL, ".corvin-input", "/say Quiet now.");
        assert.ok((await quiet.peak) < 200, "a muted reply was heard");
        await waitState(app, "idle", 10000);
      });

      await t.test("a task that turns ready chimes on the output, unless muted", async () => {
        // Still muted from the previous case: the dispatch's reply is not spoken.
        await app.waitFor(`return !!document.querySelector('button[aria-label="Unmute Corvin"]')`);
        await app.execute(FILL, ".corvin-input", '/tool dispatch_agent {"workspacePath":' + JSON.stringify(home) + ',"prompt":"x","title":"Chime"}');
        await app.waitFor("return document.querySelectorAll('.corvin-task').length === 1", 10000);
        const tag = await app.execute("return document.querySelector('.corvin-task').dataset.taskTag");
        await app.execute(`window.dispatchEvent(new CustomEvent("vantrel:spawn-created",
          { detail: { spawnTag: arguments[0], tabId: "tab-9", sessionId: "sess-9", workspacePath: arguments[1] } })); return null;`, tag, home);
        await waitState(app, "working", 10000);
        const hook = await hookPoster(app);
        // An awaiting task chimes too, but not while muted.
        const silent = recordPeak(sound, 1500);
        await silent.started;
        await hook({ hook_event_name: "Notification", session_id: "sess-9", message: "Claude needs your permission to use Bash" });
        assert.ok((await silent.peak) < 200, "a muted chime was heard");
        await app.execute(`document.querySelector('button[aria-label="Unmute Corvin"]').click(); return null;`);
        // The chime comes at once; the brain's spoken answer to the task event only later.
        const chime = recordPeak(sound, 900);
        await chime.started;
        await hook({ hook_event_name: "Stop", session_id: "sess-9", last_assistant_message: "All done." });
        const peak = await chime.peak;
        assert.ok(peak > 500, `no chime on the output (peak ${peak})`);
        await app.waitFor("return document.querySelector('.corvin-task')?.dataset.taskStatus === 'ready'");
        // The task event's turn and its spoken answer end; a ready task leaves the orb idle.
        await app.waitFor("return (document.querySelector('[data-corvin-caption]')?.textContent ?? '').startsWith('echo: ')", 20000);
        await waitState(app, "idle", 20000);
      });

      await t.test("a failing model file gives the mic caption; the next try downloads and recognises each tone", async () => {
        const caption = () => app.execute("return document.querySelector('[data-corvin-caption]')?.textContent ?? null");
        const talk = async (file) => {
          await app.execute(`window.__ring = false;
            window.__ringWatch?.disconnect();
            window.__ringWatch = new MutationObserver(() => {
              if (document.querySelector('.corvin-orb-ring[data-fraction]')) window.__ring = true;
            });
            window.__ringWatch.observe(document.body, { subtree: true, childList: true, attributes: true });
            return null;`);
          const streams = new Set(playbackStreams(sound));
          await space(app);
          await waitState(app, "listening");
          // The orb listens as soon as the microphone is asked for; the
          // capture takes samples once its audio graph runs, which opens a
          // (silent) playback stream of its own: play then.
          await until(
            () => recordingClients(sound).length > 0 && playbackStreams(sound).some((id) => !streams.has(id)),
            5000,
            "the capture's recording and playback streams",
          );
          spawnSync("paplay", ["--device=mic", file], { env: sound.pulseEnv });
        };
        hub.fail = "onnx/encoder_model.onnx";
        await talk(lowTone);
        await app.waitFor(`return document.querySelector('[data-corvin-caption]')?.textContent === ${JSON.stringify(MIC_CAPTION)}`, 30000);
        await waitState(app, "idle");
        assert.ok(hub.requests.some((r) => r.endsWith("/onnx/encoder_model.onnx")));

        hub.fail = null;
        const asked = hub.requests.length;
        await talk(lowTone);
        await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent === 'echo: Hello there.'", 30000);
        assert.ok(hub.requests.slice(asked).some((r) => r.endsWith("/onnx/encoder_model.onnx")), "the next try did not download");
        assert.equal(await app.execute("return window.__ring"), true);
        await waitState(app, "idle", 10000);

        await talk(highTone);
        await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent === 'echo: Open my pull requests.'", 30000);
        await waitState(app, "idle", 10000);
        assert.ok(
          readFileSync(brainLog, "utf8").includes('"text":"Open my pull requests."'),
          "the recognised words did not reach the brain",
        );
        assert.match(String(await caption()), /^echo: /);

        // A new page finds the model in the web view's cache.
        const before = hub.requests.length;
        await app.execute("window.__oldPage = true; location.reload(); return null;");
        await app.waitFor(
          "return !window.__oldPage && document.querySelector('[data-brain-status]')?.dataset.brainStatus === 'running'",
          20000,
        );
        await waitState(app, "idle", 20000);
        await talk(highTone);
        await waitState(app, "transcribing", 10000);
        await app.screenshot("simple-orb-transcribing");
        await app.waitFor("return document.querySelector('[data-corvin-caption]')?.textContent === 'echo: Open my pull requests.'", 30000);
        assert.deepEqual(hub.requests.slice(before), []);
        await waitState(app, "idle", 10000);
      });

      await t.test("a turn that never ends keeps the orb thinking", async () => {
        await app.execute(FILL, ".corvin-input", "/stall");
        await waitState(app, "thinking");
        await app.screenshot("simple-orb-thinking");
      });
    });
  } finally {
    sound.stop();
    await hub.stop();
  }
});
