/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: `${here}assets`,
  base: "/",
  plugins: [react()],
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
