// Runs the recognition runtime off the page's main thread: the page's loader
// sends the runtime settings and the samples, this answers progress, the
// load's outcome and the recogniser's output.
type Settings = { allowLocalModels: boolean; useBrowserCache: boolean; remoteHost: string; wasmPaths: unknown; numThreads: number };
type SpeechRequest =
  | { kind: "load"; id: number; task: string; model: string; dtype: string; settings: Settings }
  | { kind: "run"; id: number; samples: Float32Array; options: Record<string, unknown> };

// The worker's own scope; the page's type library describes a window.
const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((event: MessageEvent<SpeechRequest>) => void) | null };
let recognizer: ((samples: Float32Array, options: Record<string, unknown>) => Promise<unknown>) | null = null;

scope.onmessage = async (event: MessageEvent<SpeechRequest>) => {
  const req = event.data;
  try {
    if (req.kind === "load") {
      const runtime = await import("@huggingface/transformers");
      const env = runtime.env as unknown as Record<string, unknown> & { backends: { onnx: { wasm?: Record<string, unknown> } } };
      env.allowLocalModels = req.settings.allowLocalModels;
      env.useBrowserCache = req.settings.useBrowserCache;
      env.remoteHost = req.settings.remoteHost;
      const wasm = env.backends?.onnx?.wasm;
      if (wasm) {
        wasm.wasmPaths = req.settings.wasmPaths;
        wasm.numThreads = req.settings.numThreads;
      }
      const made = await (runtime.pipeline as unknown as (t: string, m: string, o: object) => Promise<unknown>)(req.task, req.model, {
        dtype: req.dtype,
        progress_callback: (progress: unknown) => scope.postMessage({ kind: "progress", id: req.id, progress }),
      });
      recognizer = made as typeof recognizer;
      scope.postMessage({ kind: "done", id: req.id });
    } else {
      if (!recognizer) throw new Error("the recogniser is not loaded");
      const output = await recognizer(req.samples, req.options);
      scope.postMessage({ kind: "done", id: req.id, output: JSON.parse(JSON.stringify(output ?? null)) });
    }
  } catch (e) {
    scope.postMessage({ kind: "failed", id: req.id, error: e instanceof Error ? e.message : String(e) });
  }
};
