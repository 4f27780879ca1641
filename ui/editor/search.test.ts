import { describe, expect, it, vi } from "vitest";
import type { FileIndexEntry } from "./fileIndex";
import {
  buildReplaceRegex,
  buildSearchPattern,
  escapeRegExp,
  expandReplacement,
  replaceAllInText,
  replaceMatchAt,
  searchInFiles,
  type FileMatches,
  type SearchOptions,
} from "./search";

// A file service over a map that counts reads and can hold them back.
function fakeFiles(contents: Record<string, string | Error>) {
  const reads: string[] = [];
  let gate: Promise<void> | null = null;
  const read = async (path: string) => {
    reads.push(path);
    if (gate) await gate;
    const c = contents[path];
    if (c === undefined || c instanceof Error) throw c ?? new Error("no such file");
    return c;
  };
  const files: FileIndexEntry[] = Object.keys(contents).map((p) => ({ path: p, name: p.split("/").pop()!, rel: p.slice(1) }));
  return {
    read,
    reads,
    files,
    hold() {
      let release!: () => void;
      gate = new Promise((r) => (release = r));
      return () => {
        gate = null;
        release();
      };
    },
  };
}

const plain: SearchOptions = { caseSensitive: false, wholeWord: false, regex: false };

async function run(contents: Record<string, string | Error>, query: string, options: Partial<SearchOptions> = {}) {
  const fake = fakeFiles(contents);
  const got: FileMatches[] = [];
  const outcome = await searchInFiles(fake.files, query, { ...plain, ...options, onFile: (f) => got.push(f) }, fake.read);
  return { outcome, got, reads: fake.reads };
}

describe("searchInFiles", () => {
  it.each([
    // query, options, line text, expected [column, length] or null
    ["foo", {}, "foo foo", [1, 3]],
    ["README", {}, "see readme", [5, 6]],
    ["README", { caseSensitive: true }, "see readme", null],
    ["in", { wholeWord: true }, "print in", [7, 2]],
    ["in", { wholeWord: true }, "print", null],
    ["a*", { regex: true }, "bab", null], // the line's first match is empty
    ["a+", { regex: true }, "bab", [2, 1]],
    [" x ", {}, "a x b", [2, 3]], // queries are not trimmed
    ["(.*", {}, "f(.*)", [2, 3]], // regex characters are literal outside regex mode
  ] as const)("%j %j in %j", async (query, options, line, expected) => {
    const { got, outcome } = await run({ "/w/a.txt": line }, query, options);
    if (expected === null) {
      expect(got).toEqual([]);
      expect(outcome.total).toBe(0);
    } else {
      expect(got[0]!.matches.map((m) => [m.column, m.matchLength])).toEqual([expected]);
    }
  });

  it("an empty query reads nothing", async () => {
    const { outcome, reads } = await run({ "/w/a": "x" }, "");
    expect(outcome).toEqual({ truncated: false, total: 0 });
    expect(reads).toEqual([]);
  });

  it("an invalid pattern answers invalidRegex before any read", async () => {
    const { outcome, reads } = await run({ "/w/a": "x" }, "(", { regex: true });
    expect(outcome).toEqual({ truncated: false, total: 0, invalidRegex: true });
    expect(reads).toEqual([]);
  });

  it("passes over unreadable files and files holding NUL", async () => {
    const { got } = await run({ "/w/a": new Error("too big"), "/w/b": "hit\0", "/w/c": "hit" }, "hit");
    expect(got.map((f) => f.path)).toEqual(["/w/c"]);
  });

  // Files are ruled out on their whole text before they are split: the
  // answer must stay the lines' own, also where lowering changes lengths.
  it.each([
    ["the same case", { "/w/a": "no\nnone", "/w/b": "x\nfind me" }, "find", true, ["/w/b:2"]],
    ["any case", { "/w/a": "FIND", "/w/b": "fInD", "/w/c": "nope" }, "find", false, ["/w/a:1", "/w/b:1"]],
    ["a text that grows when lowered", { "/w/a": "İ\nabc", "/w/b": "ABD" }, "abc", false, ["/w/a:2"]],
    ["a query that grows when lowered", { "/w/a": "xİy", "/w/b": "xiy" }, "xİy", false, ["/w/a:1"]],
    ["a final sigma at a line's end", { "/w/a": "ΟΔΟΣ\nΟΔΟΣ" }, "οδος", false, ["/w/a:1", "/w/a:2"]],
  ])("rules out files without a match: %s", async (_, contents, query, caseSensitive, want) => {
    const { got } = await run(contents as Record<string, string>, query as string, { caseSensitive: caseSensitive as boolean });
    expect(got.flatMap((f) => f.matches.map((m) => `${f.path}:${m.line}`))).toEqual(want);
  });

  it("keeps a carriage return at the end of its line and numbers lines from 1", async () => {
    const { got } = await run({ "/w/a": "x\r\nzz hit\r\n" }, "hit\r");
    expect(got[0]!.matches[0]).toMatchObject({ line: 2, column: 4, matchLength: 4 });
  });

  it.each([
    // line, query, preview start, truncatedLeft
    ["    " + "x".repeat(96) + "HIT" + "y".repeat(300), "HIT", 76, true],
    ["    " + "x".repeat(6) + "HIT" + "y".repeat(300), "HIT", 4, false],
    ["        HIT" + "y".repeat(300), "  HIT", 6, false], // the match begins inside the indentation
  ])("preview of %#", async (line, query, start, left) => {
    const { got } = await run({ "/w/a": line }, query);
    const m = got[0]!.matches[0]!;
    expect(m.truncatedLeft).toBe(left);
    expect(m.matchStart).toBe(m.column - 1 - start);
    expect(m.preview).toBe(line.slice(start, start + 200));
  });

  it("never cuts a surrogate pair at either end of a preview", async () => {
    const emoji = "😀";
    const line = "a".repeat(75) + emoji + "b".repeat(23) + "HIT" + emoji.repeat(100);
    const { got } = await run({ "/w/a": line }, "HIT");
    const p = got[0]!.matches[0]!.preview;
    expect(/^[\uDC00-\uDFFF]/.test(p)).toBe(false);
    expect(/[\uD800-\uDBFF]$/.test(p)).toBe(false);
    expect(p.slice(got[0]!.matches[0]!.matchStart, got[0]!.matches[0]!.matchStart + 3)).toBe("HIT");
  });

  it("reads 50 matching lines per file without setting truncated; the 2000 cap does", async () => {
    const many = Array.from({ length: 80 }, () => "hit").join("\n");
    const one = await run({ "/w/a": many }, "hit");
    expect(one.got[0]!.matches).toHaveLength(50);
    expect(one.outcome).toEqual({ truncated: false, total: 50 });

    const files: Record<string, string> = {};
    for (let i = 0; i < 60; i++) files[`/w/f${String(i).padStart(2, "0")}`] = many;
    const capped = await run(files, "hit");
    expect(capped.outcome).toEqual({ truncated: true, total: 2000 });
    expect(capped.got).toHaveLength(40);
    // reads stop at the cap: no more than 16 were ever asked for past the
    // last file taken
    expect(capped.reads).toHaveLength(40 + 15);
  });

  it("cuts the file that crosses the cap to the allowance", async () => {
    const { got, outcome } = await run({ "/w/a": "hit\nhit\nhit", "/w/b": "hit\nhit" }, "hit", { maxResults: 4 });
    expect(got.map((f) => f.matches.length)).toEqual([3, 1]);
    expect(outcome).toEqual({ truncated: true, total: 4 });
  });

  it("keeps 16 reads in flight, and takes the files in index order whatever order they come back in", async () => {
    const files: FileIndexEntry[] = Array.from({ length: 40 }, (_, i) => ({ path: `/w/f${i}`, name: `f${i}`, rel: `f${i}` }));
    const waiting = new Map<string, () => void>();
    const asked: string[] = [];
    const read = (path: string) =>
      new Promise<string>((resolve) => {
        asked.push(path);
        waiting.set(path, () => resolve("x"));
      });
    const got: string[] = [];
    const done = searchInFiles(files, "x", { ...plain, onFile: (f) => got.push(f.path) }, read);
    const settle = () => new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(asked).toHaveLength(16);
    // A later file back first is held until the ones before it are in.
    waiting.get("/w/f1")!();
    await settle();
    expect(got).toEqual([]);
    expect(asked).toHaveLength(16);
    // The oldest in: two files taken, two more reads start at once.
    waiting.get("/w/f0")!();
    await settle();
    expect(got).toEqual(["/w/f0", "/w/f1"]);
    expect(asked).toHaveLength(18);
    for (let i = 2; i < 40; i++) {
      await vi.waitFor(() => expect(waiting.has(`/w/f${i}`)).toBe(true));
      expect(asked.length - got.length).toBeLessThanOrEqual(16);
      waiting.get(`/w/f${i}`)!();
    }
    await done;
    expect(got).toEqual(files.map((f) => f.path));
  });

  it("a run cancelled during its reads delivers nothing of that batch and reads no more", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 40; i++) files[`/w/f${i}`] = "hit";
    const fake = fakeFiles(files);
    let stale = false;
    const got: string[] = [];
    const release = fake.hold();
    const done = searchInFiles(fake.files, "hit", { ...plain, isCancelled: () => stale, onFile: (f) => got.push(f.path) }, fake.read);
    await new Promise((r) => setTimeout(r, 0));
    stale = true;
    release();
    expect(await done).toEqual({ truncated: false, total: 0 });
    expect(got).toEqual([]);
    expect(fake.reads).toHaveLength(16);
  });

  it("'ab' then 'abc' over slow reads: only the latest run delivers", async () => {
    const fake = fakeFiles({ "/w/a": "ab abc", "/w/b": "abc" });
    let latest = 0;
    const shown: Record<number, string[]> = { 1: [], 2: [] };
    const start = (id: number, q: string) => {
      latest = id;
      return searchInFiles(
        fake.files,
        q,
        { ...plain, isCancelled: () => latest !== id, onFile: (f) => shown[id]!.push(f.path) },
        fake.read,
      );
    };
    const release = fake.hold();
    const first = start(1, "ab");
    await new Promise((r) => setTimeout(r, 0));
    const second = start(2, "abc");
    release();
    await Promise.all([first, second]);
    expect(shown[1]).toEqual([]);
    expect(shown[2]).toEqual(["/w/a", "/w/b"]);
  });
});

describe("patterns", () => {
  it("escapes every special character", () => {
    const specials = ".*+?^${}()|[]\\";
    expect(new RegExp(escapeRegExp(specials)).test(`x${specials}y`)).toBe(true);
    expect(escapeRegExp("a.b")).toBe("a\\.b");
  });
  it("wraps whole words in a non-capturing group", () => {
    expect(buildSearchPattern("a|b", true, true)).toBe("\\b(?:a|b)\\b");
    expect(buildSearchPattern("a|b", false, false)).toBe("a\\|b");
  });
  it("builds a global pattern, none for an empty or broken query", () => {
    const mode = { caseSensitive: false, regex: true, wholeWord: false };
    expect(buildReplaceRegex("", mode)).toBeNull();
    expect(buildReplaceRegex("(", mode)).toBeNull();
    const re = buildReplaceRegex("A", mode)!;
    expect(re.flags).toBe("gi");
    expect(buildReplaceRegex("A", { ...mode, caseSensitive: true })!.flags).toBe("g");
  });
});

describe("replacing", () => {
  const re = (source: string, flags = "g") => new RegExp(source, flags);

  it.each([
    ["key=x", "(\\w+)=", "[$1]", "[key]x"],
    ["ab", "(a)(b)", "$5", ""], // a group that does not exist
    ["ab", "(a)(b)", "$$", "$"],
    ["ab", "(a)(b)", "<$&>", "<ab>"],
    ["ab", "(a)(b)", "$0", "ab"],
    ["ab", "(a)(b)", "$12", ""], // two digits are taken: there is no group 12
    ["ab", "(a)(b)", "$02", "b"],
    ["ab", "(a)(b)", "$", "$"], // a stray dollar stays
    ["ab", "(a)(b)", "$x$", "$x$"],
    ["ab", "(a)?(b)", "[$1]", "[a]"],
    ["b", "(a)?(b)", "[$1]", "[]"], // a group that took no part
  ])("%j with /%s/ and %j gives %j", (text, source, replacement, expected) => {
    expect(replaceAllInText(text, re(source), replacement, true).text).toBe(expected);
  });

  it("literal mode inserts the replacement as it stands", () => {
    expect(replaceAllInText("key=x", re("key"), "$1", false)).toEqual({ text: "$1=x", count: 1 });
  });

  it("replaces every non-empty match on every line, never an empty one", () => {
    expect(replaceAllInText("foo foo\nfoo", re("foo"), "X", false)).toEqual({ text: "X X\nX", count: 3 });
    expect(replaceAllInText("bab", re("a*"), "X", false)).toEqual({ text: "bXb", count: 1 });
    expect(replaceAllInText("none", re("z"), "X", false)).toEqual({ text: "none", count: 0 });
  });

  it("works with a pattern given without the global flag", () => {
    expect(replaceAllInText("aa", re("a", ""), "b", false).count).toBe(2);
  });

  it("matches never cross a line break", () => {
    expect(replaceAllInText("a\nb", re("a\\nb"), "X", true).count).toBe(0);
  });

  it.each([
    [1, 5, "foo X", 1],
    [1, 1, "X foo", 1],
    [1, 3, "foo foo", 0], // no match starts there
    [2, 1, "foo foo", 0], // outside the text
    [0, 1, "foo foo", 0],
  ])("replaceMatchAt line %d column %d", (line, column, expected, count) => {
    expect(replaceMatchAt("foo foo", re("foo"), "X", false, line, column)).toEqual({ text: expected, count });
  });

  it("replaceMatchAt steps over empty matches", () => {
    expect(replaceMatchAt("bab", re("a*"), "X", false, 1, 2)).toEqual({ text: "bXb", count: 1 });
    expect(replaceMatchAt("bab", re("a*"), "X", false, 1, 1)).toEqual({ text: "bab", count: 0 });
  });

  it("expandReplacement reads groups from an exec result", () => {
    expect(expandReplacement("$2-$1", /(\w)(\w)/.exec("xy")!)).toBe("y-x");
  });
});
