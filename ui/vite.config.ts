/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { cpSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { join } from "node:path";

const here = fileURLToPath(new URL(".", import.meta.url));

// The code editor's own files go beside the bundle under "monaco/vs"; the page
// loads them from there. Translations other than English are left out.
function copyCodeEditorFiles(): Plugin {
  let outDir = "";
  return {
    name: "copy-code-editor-files",
    apply: "build",
    configResolved(config) {
      outDir = config.build.outDir;
    },
    writeBundle() {
      cpSync(join(here, "../node_modules/monaco-editor/min/vs"), join(outDir, "monaco/vs"), {
        recursive: true,
        filter: (src) => !/nls\.messages\.[a-z-]+\.js\.js$/.test(src),
      });
    },
  };
}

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

export default defineConfig({
  root: `${here}assets`,
  base: "/",
  plugins: [react(), copyCodeEditorFiles(), brandMark],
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
  },
});
