// The voice loop's parts: the orb's state machine, microphone capture with
// end-of-speech detection, resampling to 16 kHz, speech output and the task
// chime. Everything that touches the web view's audio comes in through a
// seam, so the rules run under test without a microphone.

import { voiceId, type VoiceLike } from "../shell/voices";

export { voiceId, type VoiceLike };

export type OrbState = "idle" | "listening" | "transcribing" | "thinking" | "working" | "speaking" | "offline";
export type OrbEvent =
  | "mic-start"
  | "transcript-ready"
  | "brain-reply"
  | "speech-end"
  | "brain-crash"
  | "tasks-working"
  | "tasks-idle"
  | "turn-end";

export const ORB_STATES: readonly OrbState[] = [
  "idle",
  "listening",
  "transcribing",
  "thinking",
  "working",
  "speaking",
  "offline",
];

export const SILENCE_MS = 1200;
export const SPEECH_THRESHOLD = 0.02;
export const CAPTURE_BLOCK_FRAMES = 4096;
export const SPEECH_SAMPLE_RATE = 16000;
export const MS_PER_WORD = 400;
export const MIN_SPEAKING_MS = 900;
export const MAX_SPEAKING_MS = 6000;
export const VOICE_WAIT_MS = 2000;

export const MIC_UNAVAILABLE = "mic-unavailable";

export function nextOrbState(state: OrbState, event: OrbEvent | string): OrbState {
  switch (event) {
    case "mic-start":
      return "listening";
    case "transcript-ready":
      return "thinking";
    case "brain-reply":
      return "speaking";
    case "speech-end":
      return "idle";
    case "brain-crash":
      return "offline";
    case "tasks-working":
      return state === "idle" ? "working" : state;
    case "tasks-idle":
      return state === "working" ? "idle" : state;
    case "turn-end":
      return state === "thinking" ? "idle" : state;
    default:
      return state;
  }
}

// ---- end of speech ----

export type DetectorAnswer = "waiting" | "speech" | "end";

export function createEndpointDetector({ silenceMs = SILENCE_MS, threshold = SPEECH_THRESHOLD } = {}) {
  let heard = false;
  let lastLoud = 0;
  let ended = false;
  return {
    feed(level: number, elapsedMs: number): DetectorAnswer {
      if (ended) return "end";
      if (level >= threshold) {
        heard = true;
        lastLoud = elapsedMs;
        return "speech";
      }
      if (!heard) return "waiting";
      if (elapsedMs - lastLoud > silenceMs) {
        ended = true;
        return "end";
      }
      return "speech";
    },
  };
}

export function rootMeanSquare(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / samples.length);
}

// ---- the web view's audio, behind a seam ----

type AudioContextCtor = new (options?: AudioContextOptions) => AudioContext;
type OfflineCtor = new (channels: number, length: number, rate: number) => OfflineAudioContext;

export interface AudioEnv {
  AudioContext: AudioContextCtor | null;
  OfflineAudioContext: OfflineCtor | null;
  getUserMedia: ((constraints: MediaStreamConstraints) => Promise<MediaStream>) | null;
  hasWasm: boolean;
}

function browserAudioEnv(): AudioEnv {
  const w = (typeof window !== "undefined" ? window : {}) as Record<string, unknown>;
  const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  return {
    AudioContext: ((w.AudioContext ?? w.webkitAudioContext) as AudioContextCtor | undefined) ?? null,
    OfflineAudioContext: ((w.OfflineAudioContext ?? w.webkitOfflineAudioContext) as OfflineCtor | undefined) ?? null,
    getUserMedia: media && typeof media.getUserMedia === "function" ? (c) => media.getUserMedia(c) : null,
    hasWasm: typeof WebAssembly === "object" && WebAssembly !== null,
  };
}

let audioEnvSource: () => AudioEnv = browserAudioEnv;

// Only for tests (the chime's context belongs to the old audio).
export function setAudioEnvForTests(source: (() => AudioEnv) | null): void {
  audioEnvSource = source ?? browserAudioEnv;
  chimeContext = null;
}

export function isVoiceSupported(env: AudioEnv = audioEnvSource()): boolean {
  return env.hasWasm && env.AudioContext !== null && env.OfflineAudioContext !== null && env.getUserMedia !== null;
}

export function abortError(): Error {
  try {
    return new DOMException("The operation was aborted.", "AbortError");
  } catch {
    const e = new Error("The operation was aborted.");
    e.name = "AbortError";
    return e;
  }
}

export function isAbortError(e: unknown): boolean {
  return e instanceof Error ? e.name === "AbortError" : (e as { name?: unknown } | null)?.name === "AbortError";
}

export async function resampleTo16k(samples: Float32Array, rate: number, env: AudioEnv = audioEnvSource()): Promise<Float32Array> {
  if (rate === SPEECH_SAMPLE_RATE) return samples;
  if (!env.OfflineAudioContext) throw new Error(MIC_UNAVAILABLE);
  const length = Math.max(1, Math.ceil((samples.length / rate) * SPEECH_SAMPLE_RATE));
  const offline = new env.OfflineAudioContext(1, length, SPEECH_SAMPLE_RATE);
  const buffer = offline.createBuffer(1, Math.max(1, samples.length), rate);
  buffer.getChannelData(0).set(samples);
  const source = offline.createBufferSource();
  source.buffer = buffer;
  source.connect(offline.destination);
  source.start(0);
  const rendered = await offline.startRendering();
  return rendered.getChannelData(0);
}

export interface CaptureOptions {
  onLevel?: (level: number) => void;
  signal?: AbortSignal;
  silenceMs?: number;
  threshold?: number;
}

function stopTracks(stream: MediaStream): void {
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch {
      // already stopped
    }
  }
}

export async function captureUtterance(options: CaptureOptions = {}, env: AudioEnv = audioEnvSource()): Promise<Float32Array> {
  const { onLevel, signal, silenceMs = SILENCE_MS, threshold = SPEECH_THRESHOLD } = options;
  if (!env.getUserMedia) throw new Error(MIC_UNAVAILABLE);
  if (signal?.aborted) throw abortError();
  let stream: MediaStream;
  try {
    stream = await env.getUserMedia({ audio: { channelCount: 1 } });
  } catch {
    throw new Error(MIC_UNAVAILABLE);
  }
  if (signal?.aborted) {
    stopTracks(stream);
    throw abortError();
  }
  if (!env.AudioContext) {
    stopTracks(stream);
    throw new Error(MIC_UNAVAILABLE);
  }
  let context: AudioContext;
  try {
    context = new env.AudioContext();
  } catch {
    stopTracks(stream);
    throw new Error(MIC_UNAVAILABLE);
  }
  const ctx = context;
  return new Promise<Float32Array>((resolve, reject) => {
    const detector = createEndpointDetector({ silenceMs, threshold });
    const blocks: Float32Array[] = [];
    const startTime = ctx.currentTime;
    let settled = false;
    let source: MediaStreamAudioSourceNode | null = null;
    let processor: ScriptProcessorNode | null = null;
    let gain: GainNode | null = null;

    const cleanUp = () => {
      signal?.removeEventListener("abort", onAbort);
      if (processor) processor.onaudioprocess = null;
      for (const node of [source, processor, gain]) {
        try {
          node?.disconnect();
        } catch {
          // not connected
        }
      }
      stopTracks(stream);
      try {
        void Promise.resolve(ctx.close()).catch(() => {});
      } catch {
        // closing is best effort
      }
    };
    const fail = (error: unknown) => {
      if (settled) return;
      settled = true;
      cleanUp();
      reject(error);
    };
    const finish = () => {
      if (settled) return;
      settled = true;
      cleanUp();
      let total = 0;
      for (const b of blocks) total += b.length;
      const joined = new Float32Array(total);
      let at = 0;
      for (const b of blocks) {
        joined.set(b, at);
        at += b.length;
      }
      resampleTo16k(joined, ctx.sampleRate, env).then(resolve, reject);
    };
    function onAbort() {
      fail(abortError());
    }
    // A microphone unplugged mid-capture never ends on its own.
    const onTrackEnded = () => fail(new Error(MIC_UNAVAILABLE));

    signal?.addEventListener("abort", onAbort);
    try {
      for (const track of stream.getTracks()) track.addEventListener?.("ended", onTrackEnded);
      source = ctx.createMediaStreamSource(stream);
      processor = ctx.createScriptProcessor(CAPTURE_BLOCK_FRAMES, 1, 1);
      gain = ctx.createGain();
      gain.gain.value = 0;
      processor.onaudioprocess = (event: AudioProcessingEvent) => {
        if (settled) return;
        const samples = new Float32Array(event.inputBuffer.getChannelData(0));
        blocks.push(samples);
        const level = rootMeanSquare(samples);
        try {
          onLevel?.(level);
        } catch {
          // a view's fault does not end the capture
        }
        if (detector.feed(level, (ctx.currentTime - startTime) * 1000) === "end") finish();
      };
      source.connect(processor);
      processor.connect(gain);
      gain.connect(ctx.destination);
      // A context made without a gesture may start suspended.
      if (ctx.state === "suspended") void Promise.resolve(ctx.resume()).catch(() => {});
    } catch {
      fail(new Error(MIC_UNAVAILABLE));
    }
  });
}

// ---- speech output ----

export function firstSentences(text: string, count = 2): string {
  const runs = text.match(/[^.!?]+[.!?]+/g);
  if (!runs) return text.trim();
  return runs
    .slice(0, count)
    .map((s) => s.trim())
    .join(" ");
}

// The first sentence as the conversation memory keeps it.
export function firstSentence(text: string): string {
  const t = text.trim();
  const m = /[.!?]/.exec(t);
  return (m ? t.slice(0, m.index + 1) : t).trim();
}

export function estimateSpeakingMs(text: string): number {
  const words = text.split(/\s+/).filter((w) => w !== "").length;
  return Math.min(MAX_SPEAKING_MS, Math.max(MIN_SPEAKING_MS, words * MS_PER_WORD));
}


export function pickVoice<V extends VoiceLike>(voices: readonly V[], uri: string): V | null {
  if (uri !== "") {
    const chosen = voices.find((v) => voiceId(v) === uri);
    if (chosen) return chosen;
  }
  const english = voices.filter((v) => typeof v.lang === "string" && v.lang.toLowerCase().startsWith("en"));
  return english.find((v) => v.name.includes("Natural")) ?? english[0] ?? null;
}

function synthesis(): SpeechSynthesis | null {
  return typeof window !== "undefined" && window.speechSynthesis ? window.speechSynthesis : null;
}

export function loadVoices(synth: SpeechSynthesis | null = synthesis(), waitMs = VOICE_WAIT_MS): Promise<SpeechSynthesisVoice[]> {
  if (!synth) return Promise.resolve([]);
  const read = () => {
    try {
      return synth.getVoices() ?? [];
    } catch {
      return [];
    }
  };
  const now = read();
  if (now.length > 0) return Promise.resolve(now);
  return new Promise((resolve) => {
    let done = false;
    const end = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      synth.removeEventListener?.("voiceschanged", end);
      resolve(read());
    };
    const timer = setTimeout(end, waitMs);
    synth.addEventListener?.("voiceschanged", end);
  });
}

export async function speakReply(text: string, { muted, voiceURI }: { muted: boolean; voiceURI: string }): Promise<void> {
  const synth = synthesis();
  if (muted || !synth || typeof SpeechSynthesisUtterance === "undefined") return;
  try {
    synth.cancel();
    const voices = await loadVoices(synth);
    const utterance = new SpeechSynthesisUtterance(text);
    const voice = pickVoice(voices, voiceURI);
    if (voice) utterance.voice = voice;
    synth.speak(utterance);
  } catch (e) {
    console.error("[corvin] speech output failed:", e);
  }
}

export function cancelSpeech(): void {
  try {
    synthesis()?.cancel();
  } catch {
    // nothing was speaking
  }
}

// ---- the chime ----

let chimeContext: AudioContext | null = null;

function chimeAudio(env: AudioEnv): AudioContext | null {
  if (!env.AudioContext) return null;
  chimeContext ??= new env.AudioContext();
  const ctx = chimeContext;
  if (ctx.state === "suspended") void Promise.resolve(ctx.resume()).catch(() => {});
  return ctx;
}

// Makes the page's chime context ahead of the first chime: a context made at
// the chime itself starts suspended and sounds late. Answers whether it runs
// (false: the page lets it resume only at a user gesture; ask again then).
export function prepareTaskChime(env: AudioEnv = audioEnvSource()): boolean {
  try {
    return chimeAudio(env)?.state === "running";
  } catch {
    return false;
  }
}

export function playTaskChime(env: AudioEnv = audioEnvSource()): void {
  try {
    const ctx = chimeAudio(env);
    if (!ctx) return;
    const t = ctx.currentTime;
    const tone = (freq: number, start: number, length: number) => {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(0.18, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.001, start + length);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(start);
      osc.stop(start + length + 0.05);
    };
    tone(880, t, 0.18);
    tone(1318.5, t + 0.14, 0.32);
  } catch {
    // a chime that cannot play is not worth a word
  }
}

// The download ring's fraction for one progress event, or null to hide it.
export function progressFraction(event: unknown): number | null {
  if (event === null || typeof event !== "object") return 0;
  const e = event as Record<string, unknown>;
  if (e.status === "done" || e.status === "ready") return null;
  if (typeof e.progress === "number" && Number.isFinite(e.progress)) return Math.min(1, Math.max(0, e.progress / 100));
  if (typeof e.loaded === "number" && typeof e.total === "number" && e.total > 0) {
    return Math.min(1, Math.max(0, e.loaded / e.total));
  }
  return 0;
}
