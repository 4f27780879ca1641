import { describe, expect, it, vi } from "vitest";
import { replaceInFile, type ReplaceModel, type ReplaceTarget } from "./replaceInFile";

const upper = (text: string) => {
  const count = (text.match(/a/g) ?? []).length;
  return { text: text.replace(/a/g, "A"), count };
};

function model(text: string) {
  let value = text;
  let version = 1;
  const edits: string[] = [];
  const m: ReplaceModel & { edits: string[]; type(t: string): void } = {
    edits,
    getValue: () => value,
    getVersionId: () => version,
    replaceAll: (t) => {
      value = t;
      version++;
      edits.push(t);
    },
    type: (t) => {
      value += t;
      version++;
    },
  };
  return m;
}

function target(over: Partial<ReplaceTarget> = {}): ReplaceTarget & { writes: [string, string][] } {
  const writes: [string, string][] = [];
  return {
    writes,
    tab: null,
    model: null,
    readStrict: vi.fn(async () => "banana"),
    write: vi.fn(async (p: string, t: string) => {
      writes.push([p, t]);
    }),
    markClean: vi.fn(),
    ...over,
  };
}

describe("replaceInFile", () => {
  it("skips an open file with unsaved changes and touches nothing", async () => {
    const t = target({ tab: { dirty: true, contents: "a" }, model: model("aa") });
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: false, count: 0, skipped: true });
    expect(t.writes).toEqual([]);
  });

  it("changes a clean open file on disk and in its model as one edit, ending clean", async () => {
    const m = model("a b a");
    const t = target({ tab: { dirty: false, contents: "stale" }, model: m, readStrict: vi.fn(async () => "a b a") });
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: true, count: 2, skipped: false });
    expect(t.writes).toEqual([["/w/x", "A b A"]]);
    expect(m.edits).toEqual(["A b A"]);
    expect(t.markClean).toHaveBeenCalledWith("/w/x");
  });

  it("a clean open file changed on disk since it was read: the disk's text is replaced in, never the tab's older one", async () => {
    const m = model("a, as first read");
    const t = target({ tab: { dirty: false, contents: "a, as first read" }, model: m, readStrict: vi.fn(async () => "a, changed on disk") });
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: true, count: 2, skipped: false });
    expect(t.writes).toEqual([["/w/x", "A, chAnged on disk"]]);
    expect(m.edits).toEqual(["A, chAnged on disk"]);
  });

  it("typed while the file was read: skipped, nothing written", async () => {
    const m = model("a");
    const t = target({ tab: { dirty: false, contents: "a" }, model: m });
    t.readStrict = vi.fn(async () => {
      m.type("typed");
      return "a";
    });
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: false, count: 0, skipped: true });
    expect(t.writes).toEqual([]);
    expect(m.getValue()).toBe("atyped");
  });

  it("an open file that can't be read as text is replaced from the tab's text", async () => {
    const m = model("a b a");
    const t = target({ tab: { dirty: false, contents: "a b a" }, model: m, readStrict: vi.fn(async () => Promise.reject(new Error("not valid UTF-8 text"))) });
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: true, count: 2, skipped: false });
    expect(t.writes).toEqual([["/w/x", "A b A"]]);
  });

  it("uses the tab's text when the file has no model yet", async () => {
    const t = target({ tab: { dirty: false, contents: "aaa" }, readStrict: vi.fn(async () => "aaa") });
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: true, count: 3, skipped: false });
    expect(t.markClean).toHaveBeenCalledWith("/w/x", "AAA");
  });

  it("keeps what was typed during the write, and counts the file written as it was", async () => {
    const m = model("a");
    const t = target({ tab: { dirty: false, contents: "a" }, model: m, readStrict: vi.fn(async () => "a") });
    t.write = vi.fn(async (p: string, text: string) => {
      t.writes.push([p, text]);
      m.type("typed");
    });
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: true, count: 1, skipped: false });
    expect(t.writes).toEqual([["/w/x", "A"]]);
    expect(m.getValue()).toBe("atyped");
    expect(m.edits).toEqual([]);
    expect(t.markClean).not.toHaveBeenCalled();
  });

  it.each([
    ["a failed write of an open file", { tab: { dirty: false, contents: "a" }, write: vi.fn(async () => Promise.reject(new Error("denied"))) }],
    ["an open file holding a NUL on disk", { tab: { dirty: false, contents: "a" }, readStrict: vi.fn(async () => "a\u0000a") }],
    ["a closed file that cannot be read strictly (Latin-1)", { readStrict: vi.fn(async () => Promise.reject(new Error("not valid UTF-8 text"))) }],
    ["a closed file holding a NUL", { readStrict: vi.fn(async () => "a\u0000a") }],
    ["a closed file without a match", { readStrict: vi.fn(async () => "xyz") }],
    ["a closed file whose write fails", { write: vi.fn(async () => Promise.reject(new Error("denied"))) }],
  ])("%s is not changed", async (_name, over) => {
    const t = target(over as Partial<ReplaceTarget>);
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: false, count: 0, skipped: false });
    expect(t.markClean).not.toHaveBeenCalled();
  });

  it("changes a closed file", async () => {
    const t = target();
    expect(await replaceInFile(t, "/w/x", upper)).toEqual({ changed: true, count: 3, skipped: false });
    expect(t.writes).toEqual([["/w/x", "bAnAnA"]]);
  });
});
