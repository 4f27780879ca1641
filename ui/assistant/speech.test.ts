import { describe, expect, it, vi } from "vitest";
import { RECOGNITION_OPTIONS, SPEECH_MODEL_ID, createSpeechLoader, speechHub, type SpeechRuntime } from "./speech";

function fakeRuntime(answers: (() => Promise<unknown>)[]) {
  const calls: unknown[][] = [];
  const runtime: SpeechRuntime = {
    env: { allowLocalModels: true, useBrowserCache: false, remoteHost: "", backends: { onnx: { wasm: {} } } },
    pipeline: vi.fn(async (...args: unknown[]) => {
      calls.push(args);
      const next = answers.shift();
      if (!next) throw new Error("no more answers");
      return next();
    }) as unknown as SpeechRuntime["pipeline"],
  };
  return { runtime, calls };
}

describe("the recognizer loader", () => {
  it("loads once for two callers, with the model, settings and the own engine files", async () => {
    const recognizer = vi.fn(async () => ({ text: "  hello world " }));
    const { runtime, calls } = fakeRuntime([async () => recognizer]);
    const loadRuntime = vi.fn(async () => runtime);
    const loader = createSpeechLoader({ loadRuntime, dropCache: async () => {}, hub: () => "http://127.0.0.1:9/" });
    const [a, b] = await Promise.all([loader.recognizeSpeech(new Float32Array(4)), loader.recognizeSpeech(new Float32Array(4))]);
    expect([a, b]).toEqual(["hello world", "hello world"]);
    expect(loadRuntime).toHaveBeenCalledTimes(1);
    expect(calls).toHaveLength(1);
    expect(calls[0].slice(0, 2)).toEqual(["automatic-speech-recognition", SPEECH_MODEL_ID]);
    expect(calls[0][2]).toMatchObject({ dtype: "fp32" });
    expect(recognizer).toHaveBeenCalledWith(expect.any(Float32Array), RECOGNITION_OPTIONS);
    expect(runtime.env).toMatchObject({ allowLocalModels: false, useBrowserCache: true, remoteHost: "http://127.0.0.1:9/" });
    const wasm = runtime.env.backends.onnx.wasm as { wasmPaths: { mjs: string; wasm: string }; numThreads: number };
    expect(wasm.numThreads).toBe(1);
    expect(wasm.wasmPaths.wasm).toMatch(/\/ort\/ort-wasm-simd-threaded\.asyncify\.wasm$/);
    expect(wasm.wasmPaths.wasm).not.toMatch(/cdn|jsdelivr/);
  });

  it("forgets a failed load, drops the cached model and tries again next time", async () => {
    const { runtime } = fakeRuntime([
      async () => {
        throw new Error("corrupt");
      },
      async () => async () => ({ text: "again" }),
    ]);
    const dropCache = vi.fn(async () => {});
    const loader = createSpeechLoader({ loadRuntime: async () => runtime, dropCache, hub: () => "h/" });
    await expect(loader.recognizeSpeech(new Float32Array(1))).rejects.toThrow("corrupt");
    await vi.waitFor(() => expect(dropCache).toHaveBeenCalledTimes(1));
    expect(await loader.recognizeSpeech(new Float32Array(1))).toBe("again");
  });

  it("forwards progress to the latest caller and answers empty text for a missing one", async () => {
    let progress: ((e: unknown) => void) | null = null;
    const runtime: SpeechRuntime = {
      env: { allowLocalModels: true, useBrowserCache: false, remoteHost: "", backends: { onnx: {} } },
      pipeline: async (_t, _m, o) => {
        progress = o.progress_callback;
        return async () => ({});
      },
    };
    const loader = createSpeechLoader({ loadRuntime: async () => runtime, dropCache: async () => {}, hub: () => "h/" });
    const first = vi.fn();
    const second = vi.fn();
    loader.loadSpeechRecognizer(first);
    loader.loadSpeechRecognizer(second);
    await vi.waitFor(() => expect(progress).not.toBeNull());
    progress!({ status: "progress", progress: 10 });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ status: "progress", progress: 10 });
    expect(await loader.recognizeSpeech(new Float32Array(1))).toBe("");
  });
});

describe("speechHub", () => {
  it("takes a loopback address an automation run was given, and nothing else", () => {
    const g = globalThis as Record<string, unknown>;
    g.__VANTREL_SPEECH_HUB__ = "http://127.0.0.1:4567";
    expect(speechHub()).toBe("http://127.0.0.1:4567/");
    g.__VANTREL_SPEECH_HUB__ = "https://evil.example/";
    expect(speechHub()).toBe("https://huggingface.co/");
    delete g.__VANTREL_SPEECH_HUB__;
  });
});
