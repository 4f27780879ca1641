// Measuring entry points for bench/, put on the page only while a WebDriver
// session controls it (the host allows that only with --automation).
import { buildFileIndex, type FileIndexEntry } from "./fileIndex";
import { createFuzzyFilter, rankFuzzy } from "../shell/fuzzy";
import { searchInFiles } from "./search";

declare global {
  interface Window {
    __VANTREL_BENCH__?: unknown;
  }
}

const now = () => performance.now();
const REPEAT = 5;

export function installBenchHook(): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return;
  let files: FileIndexEntry[] = [];
  window.__VANTREL_BENCH__ = {
    async index(root: string, limit?: number) {
      const t0 = now();
      const built = await buildFileIndex(root, undefined, limit);
      const ms = now() - t0;
      files = built;
      return { ms, count: built.length };
    },
    // Each prefix of the query as one keystroke: match, sort, first 50.
    keystrokes(query: string, rounds: number) {
      const rels = files.map((f) => f.rel);
      const fuzzy: number[] = [];
      const whole: number[] = [];
      const substring: number[] = [];
      for (let r = 0; r < rounds; r++) {
        const filters = Array.from({ length: REPEAT }, () => createFuzzyFilter(rels, (x: string) => x));
        for (let i = 1; i <= query.length; i++) {
          const q = query.slice(0, i);
          // The page's clock is coarse: time a few runs of each keystroke together.
          let t0 = now();
          // As quick open types: one filter per round, narrowed keystroke by keystroke.
          for (let k = 0; k < REPEAT; k++) filters[k]!(q, 50);
          fuzzy.push((now() - t0) / REPEAT);
          t0 = now();
          for (let k = 0; k < REPEAT; k++) rankFuzzy(rels, q, (x) => x, 50);
          whole.push((now() - t0) / REPEAT);
          t0 = now();
          for (let k = 0; k < REPEAT; k++) {
            const lq = q.toLowerCase();
            rels.filter((x) => x.toLowerCase().includes(lq)).slice(0, 50);
          }
          substring.push((now() - t0) / REPEAT);
        }
      }
      return { fuzzy, whole, substring, paths: rels.length };
    },
    async search(query: string, options: { caseSensitive?: boolean } = {}) {
      const t0 = now();
      let delivered = 0;
      const outcome = await searchInFiles(files, query, {
        caseSensitive: options.caseSensitive === true,
        wholeWord: false,
        regex: false,
        onFile: () => delivered++,
      });
      return { ms: now() - t0, files: delivered, total: outcome.total, truncated: outcome.truncated, indexed: files.length };
    },
  };
}
