// Speech recognition in the real window. Prints figures; asserts nothing.
//   xvfb-run -a node bench/speech.mjs
//   VANTREL_SPEECH_MODEL_DIR=<folder with the hub's file set of whisper-tiny.en> xvfb-run -a node bench/speech.mjs
// Always: resampling 30 s of 48 kHz audio, over 30 s. With a model folder
// (served by the loopback stand-in hub): the cold load (hub) and the warm load
// (the web view's cache after a reload) and their ratio; the end of speech to
// text over the utterance's length; the longest main-thread stall while
// recognising.
// Figures, goals, modes and loads: bench/README.md.
import { cpus, totalmem } from "node:os";
import { launch } from "../tests/e2e/harness.mjs";
import { startFakeHub } from "../tests/fixtures/speech/hub.mjs";
import { forEachMode } from "./modes.mjs";

const modelDir = process.env.VANTREL_SPEECH_MODEL_DIR || null;
const hub = await startFakeHub({ folder: modelDir });
await forEachMode(async (mode) => {
  const app = await launch({ ...mode.launch, args: [`--speech-hub=${hub.url}`] });
  const figures = {};
  try {
    await app.waitFor("return !!window.__vantrelSpeechBench", 20000);
    // The wasm engine's start-up is part of every load: the model's own download is what the cache saves.
    figures.resample30sMs = await app.executeAsync(`const done = arguments[0];
      const samples = new Float32Array(48000 * 30).map((_, i) => Math.sin(i / 7) * 0.3);
      const t0 = performance.now();
      window.__vantrelSpeechBench.resampleTo16k(samples, 48000).then((out) => done(performance.now() - t0), (e) => done(String(e)));`);
    if (typeof figures.resample30sMs === "number") figures.resampleOverRealTime = figures.resample30sMs / 30000;

    if (modelDir) {
      const load = () =>
        app.executeAsync(`const done = arguments[0]; const t0 = performance.now();
          window.__vantrelSpeechBench.loadSpeechRecognizer(() => {}).then(() => done(performance.now() - t0), (e) => done(String(e)));`);
      figures.coldLoadMs = await load();
      await app.execute("window.__oldPage = true; location.reload(); return null;");
      await app.waitFor("return !window.__oldPage && !!window.__vantrelSpeechBench && document.readyState === 'complete'", 20000);
      const asked = hub.requests.length;
      figures.warmLoadMs = await load();
      figures.hubRequestsWhenWarm = hub.requests.length - asked;
      if (typeof figures.coldLoadMs === "number" && typeof figures.warmLoadMs === "number") {
        figures.warmOverCold = figures.warmLoadMs / figures.coldLoadMs;
      }
      const seconds = 5;
      const run = await app.executeAsync(`const [seconds, done] = arguments;
        const samples = new Float32Array(16000 * seconds).map((_, i) => Math.sin(i / 5) * 0.2 * (i % 4000 < 2000 ? 1 : 0.1));
        let last = performance.now(), stall = 0;
        const tick = setInterval(() => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; }, 5);
        const t0 = performance.now();
        window.__vantrelSpeechBench.recognizeSpeech(samples, () => {}).then(
          (text) => { clearInterval(tick); const end = performance.now(); done({ ms: end - t0, stall: Math.max(stall, end - last), text }); },
          (e) => { clearInterval(tick); done({ error: String(e) }); });`, seconds);
      if (run.error) figures.recognitionError = run.error;
      else {
        figures.speechEndToTextOverLength = run.ms / (seconds * 1000);
        figures.longestMainThreadStallMs = run.stall;
      }
    } else {
      figures.model = "none: set VANTREL_SPEECH_MODEL_DIR to a folder with the hub's file set to measure loading and recognition";
    }
  } finally {
    await app.close();
  }
  console.log(JSON.stringify({ mode: mode.key, machine: { cpus: cpus().length, model: cpus()[0]?.model, memGiB: Math.round(totalmem() / 2 ** 30) }, ...figures }, null, 2));
});
await hub.stop();
