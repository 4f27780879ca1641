// Benchmarks that exercise interface modules run through Vitest so they load
// the modules exactly as the tests do. They print figures and assert nothing.
//   npx vitest run --config bench/vitest.config.ts
import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));

export default defineConfig({
  test: {
    root,
    include: ["bench/*.bench.ts"],
    environment: "happy-dom",
    testTimeout: 600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
