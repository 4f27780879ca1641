/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { availableParallelism } from "node:os";

const here = fileURLToPath(new URL(".", import.meta.url));

// The brand mark (drawn by scripts/draw-mark.mjs) is linked by a fixed name,
// not by a hash of its content.
const brandMark: Plugin = {
  name: "vantrel-brand-mark",
  generateBundle() {
    this.emitFile({
      type: "asset",
      fileName: "assets/vantrel-mark-CWyW68HH.png",
      source: readFileSync(`${here}assets/vantrel-mark.png`),
    });
  },
};

// The speech runtime's engine (one thread, no WebGPU) goes beside the bundle
// under "ort"; the page points the runtime at it instead of a CDN.
function copySpeechEngineFiles(): Plugin {
  let outDir = "";
  return {
    name: "copy-speech-engine-files",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    writeBundle() {
      const from = join(dirname(createRequire(import.meta.url).resolve("onnxruntime-web")), ".");
      for (const file of ["ort-wasm-simd-threaded.asyncify.mjs", "ort-wasm-simd-threaded.asyncify.wasm"]) {
        mkdirSync(join(outDir, "ort"), { recursive: true });
        cpSync(join(from, file), join(outDir, "ort", file));
      }
      // The runtime's own reference to its engine is never used: drop that copy.
      for (const name of readdirSync(join(outDir, "assets"))) {
        if (/^ort-wasm-.*\.wasm$/.test(name)) rmSync(join(outDir, "assets", name));
      }
    },
  };
}

export default defineConfig({
  root: `${here}assets`,
  base: "/",
  plugins: [react(), brandMark, copySpeechEngineFiles()],
  // Served from the program's own files; nothing is fetched from elsewhere.
  build: {
    outDir: `${here}dist`,
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    root: here,
    environment: "happy-dom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["**/node_modules/**", "dist/**"],
    setupFiles: [`${here}test-setup.ts`],
    // Several suites drive real git, real pseudo terminals and real
    // processes, and every suite shares the machine with builds: a test gets
    // far more than its normal time, and one that passes waits no longer.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Most suites wait on the local backend, git or a child process rather
    // than compute: a small machine still runs three files at once.
    maxWorkers: Math.max(3, availableParallelism()),
  },
});
