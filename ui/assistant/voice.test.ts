import { afterEach, describe, expect, it, vi } from "vitest";
import {
  ORB_STATES,
  captureUtterance,
  createEndpointDetector,
  estimateSpeakingMs,
  firstSentence,
  firstSentences,
  loadVoices,
  nextOrbState,
  pickVoice,
  progressFraction,
  resampleTo16k,
  type AudioEnv,
  type OrbEvent,
  type OrbState,
} from "./voice";

describe("nextOrbState", () => {
  const always: Record<string, OrbState> = {
    "mic-start": "listening",
    "transcript-ready": "thinking",
    "brain-reply": "speaking",
    "speech-end": "idle",
    "brain-crash": "offline",
  };
  const from: Record<string, [OrbState, OrbState]> = {
    "tasks-working": ["idle", "working"],
    "tasks-idle": ["working", "idle"],
    "turn-end": ["thinking", "idle"],
  };
  const events = [...Object.keys(always), ...Object.keys(from)] as OrbEvent[];
  const cases = events.flatMap((event) => ORB_STATES.map((state) => [event, state] as const));

  it.each(cases)("%s from %s", (event, state) => {
    let expected: OrbState = state;
    if (event in always) expected = always[event];
    else if (from[event][0] === state) expected = from[event][1];
    expect(nextOrbState(state, event)).toBe(expected);
  });

  it("leaves the state alone on an unknown event", () => {
    for (const state of ORB_STATES) expect(nextOrbState(state, "bogus")).toBe(state);
  });
});

describe("the end-of-speech detector", () => {
  it.each([
    [1200, "speech"],
    [1201, "end"],
  ])("silence until t+%i after the last loud block answers %s", (t, answer) => {
    const d = createEndpointDetector({ silenceMs: 1200, threshold: 0.02 });
    expect(d.feed(0.01, 0)).toBe("waiting");
    expect(d.feed(0.02, 100)).toBe("speech");
    expect(d.feed(0.0, 100 + t)).toBe(answer);
  });

  it("waits forever without speech and stays ended once ended", () => {
    const d = createEndpointDetector();
    expect(d.feed(0, 1e9)).toBe("waiting");
    d.feed(0.5, 0);
    expect(d.feed(0, 5000)).toBe("end");
    expect(d.feed(0.9, 5001)).toBe("end");
  });
});

describe("speech output texts", () => {
  it.each([
    ["Done. Your tests pass! Anything else?", "Done. Your tests pass!", "Done."],
    ["Version 2.5 is out. It is faster.", "Version 2. 5 is out.", "Version 2."],
    ["  no end mark here  ", "no end mark here", "no end mark here"],
    ["One... two?! three", "One... two?!", "One."],
    ["", "", ""],
  ])("%j speaks %j, remembered as %j", (reply, spoken, first) => {
    expect(firstSentences(reply)).toBe(spoken);
    expect(firstSentence(reply)).toBe(first);
  });

  it.each([
    ["word", 900],
    ["one two three", 1200],
    [Array(20).fill("w").join(" "), 6000],
    ["   ", 900],
  ])("%j takes %i ms", (text, ms) => {
    expect(estimateSpeakingMs(text)).toBe(ms);
  });
});

describe("pickVoice", () => {
  const david = { voiceURI: "david", name: "Microsoft David", lang: "en-US" };
  const aria = { voiceURI: "aria", name: "Microsoft Aria Online (Natural)", lang: "en-US" };
  const kal = { voiceURI: "", name: "kal", lang: "en-US" };
  const slt = { voiceURI: "", name: "slt", lang: "en-US" };
  const german = { voiceURI: "", name: "Anna", lang: "de-DE" };
  it.each([
    [[david, aria], "", aria],
    [[david, aria], "david", david],
    [[david, aria], "missing", aria],
    [[kal, slt], "slt", slt],
    [[kal, slt], "", kal],
    [[german], "", null],
    [[], "kal", null],
  ])("%#", (voices, uri, expected) => {
    expect(pickVoice(voices, uri)).toBe(expected);
  });
});

describe("loadVoices", () => {
  afterEach(() => vi.useRealTimers());

  it("answers the list at once, or after voiceschanged, or empty after 2000 ms", async () => {
    vi.useFakeTimers();
    const listeners: (() => void)[] = [];
    let list: unknown[] = [];
    const synth = {
      getVoices: () => list,
      addEventListener: (_: string, l: () => void) => listeners.push(l),
      removeEventListener: () => {},
    } as unknown as SpeechSynthesis;
    const late = loadVoices(synth);
    list = [{ name: "kal" }];
    listeners[0]();
    expect(await late).toEqual([{ name: "kal" }]);
    expect(await loadVoices(synth)).toEqual([{ name: "kal" }]);
    list = [];
    const none = loadVoices(synth);
    await vi.advanceTimersByTimeAsync(2000);
    expect(await none).toEqual([]);
  });
});

describe("progressFraction", () => {
  it.each([
    [{ status: "progress", progress: 50 }, 0.5],
    [{ status: "progress", progress: 250 }, 1],
    [{ status: "progress", loaded: 3, total: 4 }, 0.75],
    [{ status: "progress", loaded: 3, total: 0 }, 0],
    [{ status: "initiate" }, 0],
    [{ status: "done" }, null],
    [{ status: "ready" }, null],
  ])("%j gives %s", (event, fraction) => {
    expect(progressFraction(event)).toBe(fraction);
  });
});

// ---- audio fakes ----

class FakeOffline {
  constructor(
    public channels: number,
    public length: number,
    public sampleRate: number,
  ) {}
  destination = {};
  createBuffer(_c: number, len: number, rate: number) {
    const data = new Float32Array(len);
    return { getChannelData: () => data, rate };
  }
  createBufferSource() {
    return { buffer: null, connect() {}, start() {} };
  }
  async startRendering() {
    const out = new Float32Array(this.length);
    return { getChannelData: () => out };
  }
}

describe("resampleTo16k", () => {
  const env = { OfflineAudioContext: FakeOffline } as unknown as AudioEnv;
  it.each([
    [48000, 48000, 16000],
    [44100, 1, 1],
    [8000, 0, 1],
  ])("%i Hz, %i samples → %i", async (rate, n, expected) => {
    expect((await resampleTo16k(new Float32Array(n), rate, env)).length).toBe(expected);
  });

  it("leaves 16 kHz samples untouched", async () => {
    const s = new Float32Array([1, 2, 3]);
    expect(await resampleTo16k(s, 16000, env)).toBe(s);
  });
});

function fakeMic() {
  const tracks = [{ stop: vi.fn(), addEventListener: vi.fn() }];
  const stream = { getTracks: () => tracks } as unknown as MediaStream;
  const contexts: FakeContext[] = [];
  class FakeContext {
    sampleRate = 16000;
    currentTime = 0;
    state = "running";
    destination = {};
    close = vi.fn(async () => {});
    resume = vi.fn(async () => {});
    processor: { onaudioprocess: ((e: unknown) => void) | null; connect: () => void; disconnect: () => void } | null = null;
    constructor() {
      contexts.push(this);
    }
    createMediaStreamSource() {
      return { connect() {}, disconnect() {} };
    }
    createScriptProcessor(frames: number, inputs: number, outputs: number) {
      expect([frames, inputs, outputs]).toEqual([4096, 1, 1]);
      this.processor = { onaudioprocess: null, connect() {}, disconnect() {} };
      return this.processor;
    }
    createGain() {
      return { gain: { value: 1 }, connect() {}, disconnect() {} };
    }
    block(level: number, atMs: number) {
      this.currentTime = atMs / 1000;
      this.processor?.onaudioprocess?.({ inputBuffer: { getChannelData: () => new Float32Array(4096).fill(level) } });
    }
  }
  let answer: () => Promise<MediaStream> = async () => stream;
  const env: AudioEnv = {
    AudioContext: FakeContext as unknown as AudioEnv["AudioContext"],
    OfflineAudioContext: FakeOffline as unknown as AudioEnv["OfflineAudioContext"],
    getUserMedia: vi.fn(() => answer()),
    hasWasm: true,
  };
  return { env, tracks, contexts, setAnswer: (a: () => Promise<MediaStream>) => (answer = a), stream };
}

describe("captureUtterance", () => {
  it("joins the blocks until 1200 ms of silence, reports levels and cleans up", async () => {
    const mic = fakeMic();
    const levels: number[] = [];
    const done = captureUtterance({ onLevel: (l) => levels.push(l) }, mic.env);
    await vi.waitFor(() => expect(mic.contexts[0]?.processor).toBeTruthy());
    const ctx = mic.contexts[0];
    ctx.block(0.5, 0);
    ctx.block(0, 1000);
    ctx.block(0, 1300);
    ctx.block(0.5, 1400); // after the end: ignored
    const samples = await done;
    expect(samples.length).toBe(3 * 4096);
    expect(levels.map((l) => Math.round(l * 10) / 10)).toEqual([0.5, 0, 0]);
    expect(mic.tracks[0].stop).toHaveBeenCalledTimes(1);
    expect(ctx.close).toHaveBeenCalledTimes(1);
    expect(ctx.processor?.onaudioprocess).toBeNull();
  });

  it("an abort while listening fails with AbortError once and releases the microphone", async () => {
    const mic = fakeMic();
    const controller = new AbortController();
    const done = captureUtterance({ signal: controller.signal }, mic.env);
    await vi.waitFor(() => expect(mic.contexts[0]?.processor).toBeTruthy());
    controller.abort();
    controller.abort();
    await expect(done).rejects.toMatchObject({ name: "AbortError", message: "The operation was aborted." });
    expect(mic.tracks[0].stop).toHaveBeenCalledTimes(1);
    expect(mic.contexts[0].close).toHaveBeenCalledTimes(1);
  });

  it("an abort during the microphone request stops the tracks without a context", async () => {
    const mic = fakeMic();
    const controller = new AbortController();
    mic.setAnswer(async () => {
      controller.abort();
      return mic.stream;
    });
    await expect(captureUtterance({ signal: controller.signal }, mic.env)).rejects.toMatchObject({ name: "AbortError" });
    expect(mic.tracks[0].stop).toHaveBeenCalled();
    expect(mic.contexts).toHaveLength(0);
  });

  it.each([
    ["no capture at all", (env: AudioEnv) => ({ ...env, getUserMedia: null })],
    ["a refused request", (env: AudioEnv) => ({ ...env, getUserMedia: () => Promise.reject(new Error("NotAllowedError")) })],
    ["no audio context", (env: AudioEnv) => ({ ...env, AudioContext: null })],
  ])("%s fails with mic-unavailable", async (_, change) => {
    const mic = fakeMic();
    await expect(captureUtterance({}, change(mic.env))).rejects.toThrow("mic-unavailable");
  });

  it("an already aborted signal never asks for the microphone", async () => {
    const mic = fakeMic();
    const controller = new AbortController();
    controller.abort();
    await expect(captureUtterance({ signal: controller.signal }, mic.env)).rejects.toMatchObject({ name: "AbortError" });
    expect(mic.env.getUserMedia).not.toHaveBeenCalled();
  });

  it("a microphone removed mid-capture fails with mic-unavailable", async () => {
    const mic = fakeMic();
    const done = captureUtterance({}, mic.env);
    await vi.waitFor(() => expect(mic.contexts[0]?.processor).toBeTruthy());
    const onEnded = mic.tracks[0].addEventListener.mock.calls.find((c) => c[0] === "ended")?.[1] as () => void;
    onEnded();
    await expect(done).rejects.toThrow("mic-unavailable");
    expect(mic.contexts[0].close).toHaveBeenCalledTimes(1);
  });
});

describe("the task chime", () => {
  // A context starts suspended and runs once its resume is answered.
  function chimeEnv() {
    const made: FakeChimeContext[] = [];
    class FakeChimeContext {
      state: AudioContextState = "suspended";
      currentTime = 0;
      resumes = 0;
      tones: { freq: number; start: number; stop: number }[] = [];
      destination = {};
      constructor() {
        made.push(this);
      }
      resume() {
        this.resumes++;
        return Promise.resolve().then(() => {
          this.state = "running";
        });
      }
      createGain() {
        const param = { setValueAtTime() {}, linearRampToValueAtTime() {}, exponentialRampToValueAtTime() {} };
        return { gain: param, connect() {} };
      }
      createOscillator() {
        const tone = { freq: 0, start: -1, stop: -1 };
        this.tones.push(tone);
        return {
          type: "",
          frequency: {
            set value(v: number) {
              tone.freq = v;
            },
          },
          connect() {},
          start: (t: number) => (tone.start = t),
          stop: (t: number) => (tone.stop = t),
        };
      }
    }
    const env = { AudioContext: FakeChimeContext, OfflineAudioContext: null, getUserMedia: null, hasWasm: true } as unknown as AudioEnv;
    return { env, made };
  }

  it("is made ready before the first chime, which then plays at once on that one context", async () => {
    vi.resetModules();
    const voice = await import("./voice");
    const { env, made } = chimeEnv();
    expect(voice.prepareTaskChime(env)).toBe(false);
    expect(made).toHaveLength(1);
    expect(made[0].resumes).toBe(1);
    await Promise.resolve();
    expect(voice.prepareTaskChime(env)).toBe(true);
    made[0].currentTime = 12.5;
    voice.playTaskChime(env);
    expect(made).toHaveLength(1);
    expect(made[0].resumes).toBe(1);
    expect(made[0].tones).toEqual([
      { freq: 880, start: 12.5, stop: 12.5 + 0.18 + 0.05 },
      { freq: 1318.5, start: 12.5 + 0.14, stop: 12.5 + 0.14 + 0.32 + 0.05 },
    ]);
  });

  it("without an audio context nothing is made and nothing throws", async () => {
    vi.resetModules();
    const voice = await import("./voice");
    const env = { AudioContext: null, OfflineAudioContext: null, getUserMedia: null, hasWasm: true } as AudioEnv;
    expect(voice.prepareTaskChime(env)).toBe(false);
    expect(() => voice.playTaskChime(env)).not.toThrow();
  });
});
