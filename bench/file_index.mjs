// File index, fuzzy matching per keystroke and find in files, measured in the
// real program through the host's file service, each against a reference run
// over the same tree in the same run (find, git ls-files, a substring filter,
// grep -r). Prints figures; asserts nothing.
//   xvfb-run -a node bench/file_index.mjs [files]
// Figures, goals, modes and loads: bench/README.md.
import { execFileSync } from "node:child_process";
import { cpus, totalmem } from "node:os";
import { join } from "node:path";
import { launch } from "../tests/e2e/harness.mjs";
import { RARE, makeTree } from "./source_tree.mjs";
import { countArg, forEachMode } from "./modes.mjs";

const FILES = countArg(50000);
const QUERY = "compsrvhndlr"; // 12 characters, typed one at a time
const COMMON = "const";

function time(fn) {
  const t0 = process.hrtime.bigint();
  const out = fn();
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, out };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: at(0.5), p99: at(0.99) };
};
const f2 = (x) => x.toFixed(2);

await forEachMode(async (mode) => {
  const app = await launch({ ...mode.launch });
  try {
    await app.waitFor("return !!window.__VANTREL_BENCH__", 20000);
    const big = join(app.home, "big");
    const small = join(app.home, "small");
    makeTree(big, FILES, { needles: false, skipped: true });
    makeTree(small, 4000, { skipped: true });
    execFileSync("git", ["init", "-q", big]);
    execFileSync("git", ["-C", big, "add", "-A"]);

    console.log(`machine: ${cpus()[0]?.model} × ${cpus().length}, ${(totalmem() / 2 ** 30).toFixed(1)} GiB`);
    console.log(`tree: ${FILES} files`);

    const find = time(() => execFileSync("find", [big, "-type", "f", "-not", "-path", "*/.git/*"], { maxBuffer: 1 << 28 }));
    const ls = time(() => execFileSync("git", ["-C", big, "ls-files"], { maxBuffer: 1 << 28 }));
    const cut = await app.executeAsync(`const [root, done] = arguments; window.__VANTREL_BENCH__.index(root).then(done);`, big);
    const full = await app.executeAsync(
      `const [root, done] = arguments; window.__VANTREL_BENCH__.index(root, Infinity).then(done);`,
      big,
    );
    console.log("\nfile index (host file service, page walk)");
    console.log(`  find -type f          ${f2(find.ms)} ms`);
    console.log(`  git ls-files          ${f2(ls.ms)} ms`);
    console.log(`  index, stops at 4000  ${f2(cut.ms)} ms  (${cut.count} files)  ×${f2(cut.ms / find.ms)} find, ×${f2(cut.ms / ls.ms)} git`);
    console.log(`  index, full walk      ${f2(full.ms)} ms  (${full.count} files)  ×${f2(full.ms / find.ms)} find, ×${f2(full.ms / ls.ms)} git`);

    const keys = await app.execute(`return window.__VANTREL_BENCH__.keystrokes(arguments[0], 10);`, QUERY);
    const fz = stats(keys.fuzzy);
    const sub = stats(keys.substring);
    const wh = stats(keys.whole);
    console.log(`\nfuzzy match per keystroke over ${keys.paths} paths ("${QUERY}" typed one character at a time, 10 rounds)`);
    console.log(`  quick open's filter (narrowed per keystroke) + sort + first 50`);
    console.log(`                                 median ${f2(fz.median)} ms, p99 ${f2(fz.p99)} ms (target: median under 5 ms)`);
    console.log(`  fuzzyMatch over all paths + sort + first 50`);
    console.log(`                                 median ${f2(wh.median)} ms, p99 ${f2(wh.p99)} ms`);
    console.log(`  substring filter + first 50    median ${f2(sub.median)} ms, p99 ${f2(sub.p99)} ms`);
    console.log(`  ratio (median) to substring    ×${f2(fz.median / Math.max(sub.median, 1e-3))} narrowed, ×${f2(wh.median / Math.max(sub.median, 1e-3))} all paths`);

    await app.executeAsync(`const [root, done] = arguments; window.__VANTREL_BENCH__.index(root).then(done);`, small);
    const grepRare = time(() => {
      try {
        return execFileSync("grep", ["-r", "-i", "-F", RARE, small], { maxBuffer: 1 << 28 });
      } catch {
        return "";
      }
    });
    const grepCommon = time(() => execFileSync("grep", ["-r", "-i", "-F", COMMON, small], { maxBuffer: 1 << 28 }));
    const rare = await app.executeAsync(`const [q, done] = arguments; window.__VANTREL_BENCH__.search(q).then(done);`, RARE);
    const common = await app.executeAsync(`const [q, done] = arguments; window.__VANTREL_BENCH__.search(q).then(done);`, COMMON);
    console.log(`\nfind in files over ${rare.indexed} indexed files`);
    console.log(`  rare "${RARE}"  ${f2(rare.ms)} ms (${rare.total} matches, all files read)  grep -r ${f2(grepRare.ms)} ms  ×${f2(rare.ms / grepRare.ms)}`);
    console.log(
      `  common "${COMMON}"      ${f2(common.ms)} ms (${common.total} matches${common.truncated ? ", capped" : ""})  grep -r ${f2(grepCommon.ms)} ms  ×${f2(common.ms / grepCommon.ms)}`,
    );
  } finally {
    await app.close();
  }
});
