import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildFileIndex, INDEX_FILE_LIMIT, relativeTo, type RawLister } from "./fileIndex";

// Answers as the host's listing does: every name in byte order, typed by what
// a link leads to (a broken link as neither), links flagged.
const hostLister: RawLister = async (folder) =>
  readdirSync(folder, { withFileTypes: true })
    .map((d) => {
      if (!d.isSymbolicLink()) return { name: d.name, isDirectory: d.isDirectory(), isFile: d.isFile(), isLink: false };
      const st = statSync(join(folder, d.name), { throwIfNoEntry: false });
      return { name: d.name, isDirectory: !!st?.isDirectory(), isFile: !!st?.isFile(), isLink: true };
    })
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));

let root: string;
beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "vantrel-index-"));
});
afterAll(() => rmSync(root, { recursive: true, force: true }));

function tree(name: string, files: string[]): string {
  const base = join(root, name);
  for (const f of files) {
    mkdirSync(join(base, f, ".."), { recursive: true });
    writeFileSync(join(base, f), "");
  }
  return base;
}

describe("buildFileIndex", () => {
  it("cuts at 4000 files in walk order, then sorts by rel", async () => {
    const files: string[] = [];
    // "Z" is walked first (byte order) but sorts last (locale order).
    for (const dir of ["Z", "a", "b", "c", "d"]) for (let i = 0; i < 1000; i++) files.push(`${dir}/f${i}.txt`);
    const base = tree("big", files);
    const index = await buildFileIndex(base, hostLister);
    expect(index).toHaveLength(INDEX_FILE_LIMIT);
    expect(index.some((e) => e.rel.startsWith("d/"))).toBe(false);
    expect(index.some((e) => e.rel.startsWith("Z/"))).toBe(true);
    const rels = index.map((e) => e.rel);
    expect(rels).toEqual([...rels].sort(new Intl.Collator(undefined).compare));
    expect(rels[0]!.startsWith("a/")).toBe(true);
  });

  it("keeps dot files and linked files, skips dot folders, the skipped names, folder links and broken links", async () => {
    const base = tree("mixed", [
      ".env",
      "src/.hidden.ts",
      "src/app.ts",
      ".config/secret.json",
      "node_modules/pkg/index.js",
      "build/out.js",
      "deep/er/file.md",
    ]);
    symlinkSync(base, join(base, "src", "loop")); // a link back to the root
    symlinkSync(join(base, "deep"), join(base, "deeplink"));
    symlinkSync(join(base, "src", "app.ts"), join(base, "applink.ts"));
    symlinkSync(join(base, "missing.ts"), join(base, "broken.ts"));
    const index = await buildFileIndex(base + "/", hostLister);
    expect(index.map((e) => e.rel).sort()).toEqual([".env", "applink.ts", "deep/er/file.md", "src/.hidden.ts", "src/app.ts"].sort());
    const env = index.find((e) => e.rel === ".env")!;
    expect(env).toEqual({ path: join(base, ".env"), name: ".env", rel: ".env" });
  });

  it("passes over folders that cannot be listed", async () => {
    const lister: RawLister = async (folder) => {
      if (folder.endsWith("/bad")) throw new Error("permission denied");
      if (folder === "/w") return [{ name: "bad", isDirectory: true }, { name: "ok.ts", isDirectory: false }];
      return [];
    };
    expect(await buildFileIndex("/w", lister)).toEqual([{ path: "/w/ok.ts", name: "ok.ts", rel: "ok.ts" }]);
    expect(await buildFileIndex("/nowhere", async () => Promise.reject(new Error("gone")))).toEqual([]);
  });

  it("keeps backslash paths and gives rel with forward slashes", async () => {
    const lister: RawLister = async (folder) =>
      folder === "C:\\w" ? [{ name: "src", isDirectory: true }] : folder === "C:\\w\\src" ? [{ name: "a.ts", isDirectory: false }] : [];
    expect(await buildFileIndex("C:\\w\\", lister)).toEqual([{ path: "C:\\w\\src\\a.ts", name: "a.ts", rel: "src/a.ts" }]);
    expect(relativeTo("/w", "/elsewhere/x.ts", "x.ts")).toBe("x.ts");
    // Under a POSIX root a backslash is a byte of the name, not a folder.
    expect(relativeTo("/w", "/w/a\\b.ts", "a\\b.ts")).toBe("a\\b.ts");
  });
});
