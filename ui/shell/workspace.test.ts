import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { setHostTransport } from "../host";
import { resetActivePaneForTests } from "./activePane";
import { createFakeHost, type FakeHost } from "./testing/fakeHost";
import {
  basename,
  clearActiveWorkspace,
  clearOpenEditorTabs,
  dirname,
  getActivePane,
  joinPath,
  listDirectory,
  listRecents,
  loadActiveWorkspace,
  loadActiveWorkspacePath,
  loadOpenEditorTabs,
  loadPreviewUrl,
  pickWorkspaceFolder,
  readRecents,
  removeRecent,
  saveActiveWorkspace,
  saveOpenEditorTabs,
  savePreviewUrl,
  setActivePane,
  touchRecent,
  useActivePane,
  writeRecents,
  type RecentWorkspace,
} from "./workspace";

const FILE = "vantrel-workspace.json";
let host: FakeHost;
const disk = () => host.disk(FILE) ?? {};

afterEach(() => {
  setHostTransport(null);
  vi.useRealTimers();
});

describe("path functions", () => {
  it.each([
    ["C:\\work\\proj\\", "proj"],
    ["/home/u/proj", "proj"],
    ["/home/u/proj//", "proj"],
    ["proj", "proj"],
    ["C:\\work/mixed\\name.ts", "name.ts"],
    ["/home/u/a\\b.ts", "a\\b.ts"],
  ])("basename(%j) = %j", (path, expected) => {
    expect(basename(path)).toBe(expected);
  });

  it.each([
    ["C:\\work\\proj\\a.ts", "C:/work/proj"],
    ["proj", "proj"],
    ["/proj", "/proj"],
    ["/home/u/proj/", "/home/u"],
    ["C:\\work", "C:"],
    ["/home/u/a\\b.ts", "/home/u"],
  ])("dirname(%j) = %j", (path, expected) => {
    expect(dirname(path)).toBe(expected);
  });

  it.each([
    ["C:\\work", "a.ts", "C:\\work\\a.ts"],
    ["C:\\work\\", "a.ts", "C:\\work\\a.ts"],
    ["C:\\work/src", "a.ts", "C:\\work/src/a.ts"],
    ["/home/u", "a.ts", "/home/u/a.ts"],
    ["/home/u/", "a.ts", "/home/u/a.ts"],
    ["/", "etc", "/etc"],
    ["proj", "sub\\x", "proj/sub\\x"],
  ])("joinPath(%j, %j) = %j", (folder, name, expected) => {
    expect(joinPath(folder, name)).toBe(expected);
  });
});

describe("recent workspaces", () => {
  beforeEach(() => {
    host = createFakeHost();
  });

  it("keeps the 12 newest of 13 touches, the first one dropped", async () => {
    vi.useFakeTimers();
    for (let i = 1; i <= 13; i++) {
      vi.setSystemTime(1000 * i);
      await touchRecent(`/w/${i}`, `${i}`);
    }
    const list = await readRecents();
    expect(list).toHaveLength(12);
    expect(list.map((e) => e.path)).toEqual(Array.from({ length: 12 }, (_, i) => `/w/${13 - i}`));
    expect(list[0]).toEqual({ path: "/w/13", name: "13", lastOpenedAt: 13000, seenAt: null });
  });

  it("moves a re-touched path to the front, keeps its seenAt and never repeats it", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(5000);
    await writeRecents([
      { path: "/a", name: "a", lastOpenedAt: 3000, seenAt: null },
      { path: "/b", name: "b", lastOpenedAt: 2000, seenAt: 1234 },
      { path: "/c", name: "c", lastOpenedAt: 1000, seenAt: null },
    ]);
    await touchRecent("/b", "b2");
    expect(await readRecents()).toEqual([
      { path: "/b", name: "b2", lastOpenedAt: 5000, seenAt: 1234 },
      { path: "/a", name: "a", lastOpenedAt: 3000, seenAt: null },
      { path: "/c", name: "c", lastOpenedAt: 1000, seenAt: null },
    ]);
  });

  it("drops damaged entries on read, and they are gone after the next write", async () => {
    host = createFakeHost({
      disk: {
        [FILE]: {
          recent: [
            { path: "/ok", name: "ok", lastOpenedAt: "yesterday", seenAt: "never" },
            { path: "/no-name" },
            "just a text",
            null,
            { path: 3, name: "bad" },
            { path: "/seen", name: "seen", lastOpenedAt: 9, seenAt: 7 },
          ],
        },
      },
    });
    expect(await readRecents()).toEqual([
      { path: "/ok", name: "ok", lastOpenedAt: 0, seenAt: null },
      { path: "/seen", name: "seen", lastOpenedAt: 9, seenAt: 7 },
    ]);
    await removeRecent("/ok");
    expect(disk().recent).toEqual([{ path: "/seen", name: "seen", lastOpenedAt: 9, seenAt: 7 }]);
  });

  it("lists at most 12, newest opened first, whatever the stored order", async () => {
    const stored: RecentWorkspace[] = Array.from({ length: 14 }, (_, i) => ({ path: `/p${i}`, name: `p${i}`, lastOpenedAt: (i * 5) % 14, seenAt: null }));
    await writeRecents(stored);
    const listed = await listRecents();
    expect(listed).toHaveLength(12);
    expect(listed.map((e) => e.lastOpenedAt)).toEqual([13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2]);
  });

  it.each([["a text"], [{ path: "/x" }], [null]])("a stored value of %j reads as empty", async (value) => {
    host = createFakeHost({ disk: { [FILE]: { recent: value } } });
    expect(await readRecents()).toEqual([]);
  });

  it("never fails: an unreadable store reads empty and a failed write is only logged", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("load");
    expect(await listRecents()).toEqual([]);
    await expect(touchRecent("/a", "a")).resolves.toBeUndefined();
    await expect(removeRecent("/a")).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith("[workspace] writeRecents failed:", expect.any(Error));
    error.mockRestore();
  });
});

describe("active workspace, editor tabs and preview URLs", () => {
  beforeEach(() => {
    host = createFakeHost();
  });

  it("saves, loads and clears the active workspace", async () => {
    await saveActiveWorkspace({ path: "C:\\work\\a", name: "a" });
    expect(disk().workspace).toEqual({ path: "C:\\work\\a", name: "a" });
    expect(await loadActiveWorkspacePath()).toBe("C:\\work\\a");
    await clearActiveWorkspace();
    expect(disk()).not.toHaveProperty("workspace");
    expect(await loadActiveWorkspace()).toBeNull();
  });

  it.each([[{ path: "", name: "x" }], [{ name: "x" }], ["C:\\a"]])("an active record of %j reads as none", async (stored) => {
    host = createFakeHost({ disk: { [FILE]: { workspace: stored } } });
    expect(await loadActiveWorkspace()).toBeNull();
  });

  it("hands a failure of the active workspace to the caller", async () => {
    host.fail("save");
    await expect(saveActiveWorkspace({ path: "/a", name: "a" })).rejects.toThrow("store save failed");
  });

  it("matches the open editor files by the exact workspace text", async () => {
    await saveOpenEditorTabs({ workspacePath: "C:/work/a", paths: ["C:/work/a/x.ts"], activePath: "C:/work/a/x.ts" });
    expect(await loadOpenEditorTabs("C:\\work\\a")).toBeNull();
    expect(await loadOpenEditorTabs("C:/work/a")).toEqual({ workspacePath: "C:/work/a", paths: ["C:/work/a/x.ts"], activePath: "C:/work/a/x.ts" });
    await clearOpenEditorTabs();
    expect(await loadOpenEditorTabs("C:/work/a")).toBeNull();
  });

  it.each([
    [{ workspacePath: "/w", paths: ["/w/a", 3, null, "/w/b"], activePath: 9 }, { workspacePath: "/w", paths: ["/w/a", "/w/b"], activePath: null }],
    [{ workspacePath: "/w", paths: "/w/a", activePath: "/w/a" }, null],
    [{ paths: [] }, null],
  ])("a stored tabs record %j reads as %j", async (stored, expected) => {
    host = createFakeHost({ disk: { [FILE]: { editorTabs: stored } } });
    expect(await loadOpenEditorTabs("/w")).toEqual(expected);
  });

  it("logs failed tab writes without throwing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    host.fail("set");
    host.fail("delete");
    await saveOpenEditorTabs({ workspacePath: "/w", paths: [], activePath: null });
    await clearOpenEditorTabs();
    expect(error.mock.calls.map((c) => c[0])).toEqual(["[workspace] saveOpenEditorTabs failed:", "[workspace] clearOpenEditorTabs failed:"]);
    error.mockRestore();
  });

  it("keeps one preview URL per workspace and replaces a damaged map", async () => {
    host = createFakeHost({ disk: { [FILE]: { previewUrls: ["not", "a", "map"] } } });
    await savePreviewUrl("/a", "http://localhost:3000");
    await savePreviewUrl("/b", "http://localhost:5173");
    await savePreviewUrl("/a", "http://localhost:3001");
    expect(disk().previewUrls).toEqual({ "/a": "http://localhost:3001", "/b": "http://localhost:5173" });
    expect(await loadPreviewUrl("/b")).toBe("http://localhost:5173");
    expect(await loadPreviewUrl("/c")).toBeNull();
  });

  it("shares the one store file with every other part of the page", async () => {
    await touchRecent("/a", "a");
    await saveActiveWorkspace({ path: "/a", name: "a" });
    await savePreviewUrl("/a", "http://localhost:1");
    expect(host.calls("plugin:store|load")).toHaveLength(1);
    expect(Object.keys(disk()).sort()).toEqual(["previewUrls", "recent", "workspace"]);
  });
});

describe("folder dialog", () => {
  it.each([
    ["C:\\work\\proj", { path: "C:\\work\\proj", name: "proj" }],
    ["/home/u/proj/", { path: "/home/u/proj/", name: "proj" }],
    [null, null],
    [["/a", "/b"], null],
  ])("an answer of %j gives %j", async (answer, expected) => {
    host = createFakeHost({ answer: (cmd) => (cmd === "plugin:dialog|open" ? answer : undefined) });
    expect(await pickWorkspaceFolder()).toEqual(expected);
    expect(host.calls("plugin:dialog|open")[0].args).toEqual({ directory: true, multiple: false, title: "Open workspace folder" });
  });
});

describe("listDirectory on a real folder", () => {
  let folder: string;
  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), "vantrel-list-"));
    for (const dir of ["src", "Zeta", ".git", ".github", "assets"]) mkdirSync(join(folder, dir));
    for (const file of ["b.ts", "a.ts", "A.md", ".env", ".env.example", ".gitignore", "README"]) writeFileSync(join(folder, file), "x");
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  beforeEach(() => {
    host = createFakeHost({
      answer: (cmd, args) => {
        if (cmd === "plugin:fs|read_dir") {
          return readdirSync(args.path as string, { withFileTypes: true }).map((d) => ({
            name: d.name,
            isDirectory: d.isDirectory(),
            isFile: d.isFile(),
            isSymlink: d.isSymbolicLink(),
          }));
        }
        if (cmd === "plugin:fs|read_text_file") throw new Error(`failed to open file at path: ${String(args.path)}`);
        return undefined;
      },
    });
  });

  it("lists folders first, each group by name, hiding dot entries but .env.example", async () => {
    const entries = await listDirectory(folder);
    expect(entries.map((e) => [e.name, e.isDirectory])).toEqual([
      ["assets", true],
      ["src", true],
      ["Zeta", true],
      [".env.example", false],
      ["A.md", false],
      ["a.ts", false],
      ["b.ts", false],
      ["README", false],
    ]);
    expect(entries[1].path).toBe(`${folder}/src`);
  });

  it("hands a service failure to the caller with its own text", async () => {
    await expect(listDirectory(join(folder, "missing"))).rejects.toThrow(/ENOENT/);
    const { readFile } = await import("./workspace");
    await expect(readFile("/nope")).rejects.toThrow("failed to open file at path: /nope");
  });
});

describe("reading a file for the editor", () => {
  it.each([
    ["readFile", { path: "/w/big.log", maxBytes: 50 * 1024 * 1024 }],
    ["readFileStrict", { path: "/w/big.log", strict: true, maxBytes: 50 * 1024 * 1024 }],
  ] as const)("%s asks the host for at most the editor's bound and names a larger file as too large", async (name, args) => {
    const answers: unknown[] = [`failed to read /w/big.log: larger than ${50 * 1024 * 1024} bytes`, "failed to read /w/big.log: Permission denied (os error 13)"];
    host = createFakeHost({ answer: () => Promise.reject(answers.shift()) });
    const mod = await import("./workspace");
    const read = mod[name];
    const tooLarge = await read("/w/big.log").catch((e: unknown) => e);
    expect(tooLarge).toBeInstanceOf(mod.FileTooLargeError);
    expect((tooLarge as Error).message).toBe("/w/big.log is larger than 50 MB");
    // Any other refusal reaches the caller as the host's own text.
    await expect(read("/w/big.log")).rejects.toBe("failed to read /w/big.log: Permission denied (os error 13)");
    expect(host.calls("plugin:fs|read_text_file").map((c) => c.args)).toEqual([args, args]);
  });
});

describe("active pane", () => {
  beforeEach(() => resetActivePaneForTests());

  it("redraws its views on a change only", () => {
    let renders = 0;
    const { result } = renderHook(() => {
      renders++;
      return useActivePane();
    });
    expect(result.current).toBeNull();
    act(() => setActivePane("editor"));
    expect(result.current).toBe("editor");
    const after = renders;
    act(() => setActivePane("editor"));
    expect(renders).toBe(after);
    act(() => setActivePane("terminal"));
    expect(result.current).toBe("terminal");
  });

  it("lets the focused element's pane win over the record", () => {
    document.body.innerHTML = `<div data-pane="terminal"><textarea id="t"></textarea></div><div data-pane="editor"><input id="e"></div><button id="b">x</button>`;
    setActivePane("editor");
    (document.getElementById("t") as HTMLElement).focus();
    expect(getActivePane()).toBe("terminal");
    (document.getElementById("e") as HTMLElement).focus();
    setActivePane("terminal");
    expect(getActivePane()).toBe("editor");
    (document.getElementById("b") as HTMLElement).focus();
    expect(getActivePane()).toBe("terminal");
    document.body.innerHTML = "";
  });
});
