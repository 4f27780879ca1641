// On-device speech recognition. The only module that loads the recognition
// runtime, and only at the first recognition. Its engine files are the
// program's own (served beside the bundle under "ort/"); the model comes from
// the hub and the web view's cache keeps it.
import { SPEECH_SAMPLE_RATE, resampleTo16k } from "./voice";

export const SPEECH_MODEL_ID = "onnx-community/whisper-tiny.en";
export const SPEECH_DTYPE = "fp32";
export const SPEECH_TASK = "automatic-speech-recognition";
export const RECOGNITION_OPTIONS = { chunk_length_s: 30, stride_length_s: 5 } as const;
export const ENGINE_FOLDER = "/ort/";
export const ENGINE_FILES = { mjs: "ort-wasm-simd-threaded.asyncify.mjs", wasm: "ort-wasm-simd-threaded.asyncify.wasm" };
export const MODEL_CACHE_NAME = "transformers-cache";
export const PUBLIC_HUB = "https://huggingface.co/";

export type ProgressCallback = (event: unknown) => void;
export type Recognizer = (samples: Float32Array, options: typeof RECOGNITION_OPTIONS) => Promise<unknown>;

// What the program needs of the runtime: its settings and a pipeline factory.
export interface SpeechRuntime {
  env: {
    allowLocalModels: boolean;
    useBrowserCache: boolean;
    remoteHost: string;
    backends: { onnx: { wasm?: { wasmPaths?: unknown; numThreads?: number; proxy?: boolean } } };
  };
  pipeline: (task: string, model: string, options: { dtype: string; progress_callback: ProgressCallback }) => Promise<unknown>;
}

const withSlash = (url: string) => (url.endsWith("/") ? url : url + "/");

// The hub: an address given to an automation run by the host, else the build's.
export function speechHub(): string {
  const injected = (globalThis as Record<string, unknown>).__VANTREL_SPEECH_HUB__;
  if (typeof injected === "string" && /^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?\/?$/.test(injected)) return withSlash(injected);
  const env = import.meta.env as Record<string, string | undefined>;
  const built = env.VITE_VANTREL_SPEECH_HUB;
  return withSlash(typeof built === "string" && built.trim() !== "" ? built.trim() : PUBLIC_HUB);
}

function engineUrl(file: string): string {
  const origin = typeof location !== "undefined" && location.origin && location.origin !== "null" ? location.origin : "";
  return origin + ENGINE_FOLDER + file;
}

// The runtime in a worker of its own, so recognising never stalls the page.
// Its settings are collected here and sent along with the load.
async function browserRuntime(): Promise<SpeechRuntime> {
  const worker = new Worker(new URL("./speechWorker.ts", import.meta.url), { type: "module" });
  let nextId = 1;
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void; progress?: ProgressCallback }>();
  worker.onmessage = (event: MessageEvent<{ kind: string; id: number; progress?: unknown; output?: unknown; error?: string }>) => {
    const m = event.data;
    const w = waiting.get(m.id);
    if (!w) return;
    if (m.kind === "progress") w.progress?.(m.progress);
    else {
      waiting.delete(m.id);
      if (m.kind === "done") w.resolve(m.output);
      else w.reject(new Error(m.error ?? "speech worker failed"));
    }
  };
  worker.onerror = (event) => {
    event.preventDefault?.();
    for (const w of waiting.values()) w.reject(new Error("the speech worker could not start"));
    waiting.clear();
  };
  const ask = (message: Record<string, unknown>, progress?: ProgressCallback, transfer: Transferable[] = []) =>
    new Promise<unknown>((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject, progress });
      worker.postMessage({ ...message, id }, transfer);
    });
  const wasm: { wasmPaths?: unknown; numThreads?: number } = {};
  const env: SpeechRuntime["env"] = { allowLocalModels: true, useBrowserCache: true, remoteHost: "", backends: { onnx: { wasm } } };
  return {
    env,
    pipeline: async (task, model, options) => {
      try {
        await ask(
          {
            kind: "load",
            task,
            model,
            dtype: options.dtype,
            settings: {
              allowLocalModels: env.allowLocalModels,
              useBrowserCache: env.useBrowserCache,
              remoteHost: env.remoteHost,
              wasmPaths: wasm.wasmPaths,
              numThreads: wasm.numThreads ?? 1,
            },
          },
          options.progress_callback,
        );
      } catch (e) {
        worker.terminate();
        throw e;
      }
      return (samples: Float32Array, recognition: typeof RECOGNITION_OPTIONS) => {
        const copy = new Float32Array(samples);
        return ask({ kind: "run", samples: copy, options: { ...recognition } }, undefined, [copy.buffer]);
      };
    },
  };
}

// Drops the model's cached files so a corrupt one is fetched anew.
async function dropCachedModel(): Promise<void> {
  if (typeof caches === "undefined") return;
  try {
    const cache = await caches.open(MODEL_CACHE_NAME);
    for (const request of await cache.keys()) {
      if (request.url.includes(SPEECH_MODEL_ID)) await cache.delete(request);
    }
  } catch {
    // nothing cached, or no cache at all
  }
}

export interface SpeechLoaderDeps {
  loadRuntime: () => Promise<SpeechRuntime>;
  dropCache: () => Promise<void>;
  hub: () => string;
}

export function createSpeechLoader(deps: SpeechLoaderDeps) {
  let loading: Promise<Recognizer> | null = null;
  let progress: ProgressCallback | null = null;

  const load = async (): Promise<Recognizer> => {
    const runtime = await deps.loadRuntime();
    const env = runtime.env;
    env.allowLocalModels = false;
    env.useBrowserCache = true;
    env.remoteHost = deps.hub();
    const wasm = env.backends?.onnx?.wasm;
    if (wasm) {
      wasm.wasmPaths = { mjs: engineUrl(ENGINE_FILES.mjs), wasm: engineUrl(ENGINE_FILES.wasm) };
      wasm.numThreads = 1;
    }
    const recognizer = await runtime.pipeline(SPEECH_TASK, SPEECH_MODEL_ID, {
      dtype: SPEECH_DTYPE,
      progress_callback: (event) => {
        try {
          progress?.(event);
        } catch {
          // the view's fault is not the download's
        }
      },
    });
    if (typeof recognizer !== "function") throw new Error("the recognition runtime answered no pipeline");
    return recognizer as Recognizer;
  };

  const loadSpeechRecognizer = (onProgress?: ProgressCallback): Promise<Recognizer> => {
    if (onProgress) progress = onProgress;
    if (!loading) {
      const attempt = load();
      loading = attempt;
      attempt.catch(async () => {
        if (loading === attempt) loading = null;
        await deps.dropCache();
      });
    }
    return loading;
  };

  const recognizeSpeech = async (samples: Float32Array, onProgress?: ProgressCallback): Promise<string> => {
    const recognizer = await loadSpeechRecognizer(onProgress);
    const out = (await recognizer(samples, RECOGNITION_OPTIONS)) as { text?: unknown } | Array<{ text?: unknown }> | null;
    const first = Array.isArray(out) ? out[0] : out;
    const text = first && typeof first.text === "string" ? first.text : "";
    return text.trim();
  };

  return { loadSpeechRecognizer, recognizeSpeech };
}

const pageLoader = createSpeechLoader({ loadRuntime: browserRuntime, dropCache: dropCachedModel, hub: speechHub });

export const loadSpeechRecognizer = pageLoader.loadSpeechRecognizer;
export const recognizeSpeech = pageLoader.recognizeSpeech;
export { SPEECH_SAMPLE_RATE };

// A measuring hook for bench/speech.mjs: only an automation run is given a
// loopback hub by the host, so no other run ever has it.
const automationHub = (globalThis as Record<string, unknown>).__VANTREL_SPEECH_HUB__;
if (typeof automationHub === "string" && automationHub !== "") {
  (globalThis as Record<string, unknown>).__vantrelSpeechBench = { resampleTo16k, loadSpeechRecognizer, recognizeSpeech };
}
