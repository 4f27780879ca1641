// The source tree the search and index benchmarks read.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const RARE = "needle_7f3a9c";

// src/<area>/<module>/<file>: 100 files a folder, a rare word in one file of
// 997 (with `needles`), and a folder the index skips (with `skipped`).
export function makeTree(root, count, { needles = true, skipped = false } = {}) {
  const areas = ["components", "services", "handlers", "utils", "models"];
  let n = 0;
  for (let a = 0; n < count; a++) {
    const dir = join(root, "src", areas[a % areas.length] + a, `module${a}`);
    mkdirSync(dir, { recursive: true });
    for (let i = 0; i < 100 && n < count; i++, n++) {
      const lines = [`const value${i} = ${i};`, `export function handler${i}() {`, `  return value${i} * 2;`, "}"];
      if (needles && n % 997 === 0) lines.push(`// ${RARE}`);
      writeFileSync(join(dir, `${areas[(a + i) % areas.length]}_${i}.ts`), lines.join("\n") + "\n");
    }
  }
  if (skipped) {
    mkdirSync(join(root, "node_modules", "dep"), { recursive: true });
    writeFileSync(join(root, "node_modules", "dep", "index.js"), "const x = 1;\n");
  }
}
