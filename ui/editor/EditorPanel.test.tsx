import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchCommand, onWorkspaceChanged, onWorkspaceClosed, openWorkspace } from "../shell/events";
import { SettingsProvider } from "../shell/SettingsProvider";
import { WORKSPACE_FILE } from "../shell/storeFiles";
import { EDITOR_MAX_FILE_BYTES } from "../shell/workspace";
import { createFakeHost } from "../shell/testing/fakeHost";
import { resetRecoveryForTests, setRecoveryAccount } from "../shell/recovery";
import { resetUnsavedGuardForTests, UnsavedChangesHost } from "../shell/unsavedGuard";
import { EditorPanel } from "./EditorPanel";

// The code editor component never loads here; the pane's own flows are under test.
vi.mock("./codeEditor", async (original) => ({
  ...(await original<typeof import("./codeEditor")>()),
  configureCodeEditorAssets: () => new Promise(() => {}),
}));

const files: Record<string, string> = { "/home/u/a/one.txt": "one\n", "/home/u/b/two.txt": "two\n" };
const listing: Record<string, string[]> = { "/home/u/a": ["one.txt"], "/home/u/b": ["two.txt"] };

function host(slowRead: Set<string>) {
  const pending: (() => void)[] = [];
  const fake = createFakeHost({
    disk: {
      [WORKSPACE_FILE]: {
        workspace: { path: "/home/u/a", name: "a" },
        editorTabs: { workspacePath: "/home/u/a", paths: ["/home/u/a/one.txt"], activePath: "/home/u/a/one.txt" },
      },
    },
    answer: (cmd, args) => {
      const path = args.path as string;
      if (cmd === "plugin:fs|read_dir")
        return (listing[path] ?? []).map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false }));
      if (cmd === "plugin:fs|read_text_file") {
        if (!(path in files)) return Promise.reject(new Error("No such file or directory"));
        if (!slowRead.has(path)) return files[path];
        return new Promise((resolve) => pending.push(() => resolve(files[path])));
      }
      return undefined;
    },
  });
  return { fake, releaseReads: () => pending.splice(0).forEach((go) => go()) };
}

const storedTabs = (fake: ReturnType<typeof createFakeHost>) =>
  fake.calls("plugin:store|set").filter((c) => (c.args as { key: string }).key === "editorTabs").map((c) => (c.args as { value: unknown }).value);

beforeEach(() => resetUnsavedGuardForTests());

describe("EditorPanel start-up restore", () => {
  it("a workspace opened while the stored tabs are read is recorded from then on", async () => {
    const { fake, releaseReads } = host(new Set(["/home/u/a/one.txt"]));
    render(
      <SettingsProvider>
        <EditorPanel />
      </SettingsProvider>,
    );
    await waitFor(() => expect(fake.calls("plugin:fs|read_text_file")).toHaveLength(1));
    act(() => openWorkspace("/home/u/b"));
    await waitFor(() => expect(document.querySelector(".vt-ed-ws-name")?.textContent).toBe("b"));
    await act(async () => releaseReads());
    await waitFor(() => expect(storedTabs(fake)).toContainEqual({ workspacePath: "/home/u/b", paths: [], activePath: null }));

    act(() => screen.getByText("two.txt").click());
    await waitFor(() =>
      expect(storedTabs(fake).at(-1)).toEqual({ workspacePath: "/home/u/b", paths: ["/home/u/b/two.txt"], activePath: "/home/u/b/two.txt" }),
    );
    // The interrupted restore brought none of the first workspace's tabs.
    expect(document.querySelectorAll(".vt-ed-tab")).toHaveLength(1);
  });
});

describe("a workspace whose record cannot be saved", () => {
  it("still opens, is announced to the rest of the interface, and says what was not saved", async () => {
    const { fake } = host(new Set());
    const announced: unknown[] = [];
    const stop = onWorkspaceChanged((c) => announced.push(c));
    render(
      <SettingsProvider>
        <EditorPanel />
      </SettingsProvider>,
    );
    await screen.findByText("one.txt");
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.fail("save");
    act(() => openWorkspace("/home/u/b"));
    await screen.findByText("two.txt");
    await waitFor(() => expect(announced.at(-1)).toEqual({ path: "/home/u/b", name: "b" }));
    expect(document.querySelector(".vt-ed-ws-name")?.textContent).toBe("b");
    expect(document.querySelector(".vt-ed-error")?.textContent).toContain("Could not save /home/u/b as the open workspace: store save failed");

    // Closed the same way: the pane closes, the rest hears it, and the user is told.
    const closed: unknown[] = [];
    const stopClosed = onWorkspaceClosed((p) => closed.push(p));
    act(() => dispatchCommand("editor.closeWorkspace"));
    await waitFor(() => expect(closed).toEqual(["/home/u/b"]));
    expect(announced.at(-1)).toEqual({ path: null, name: null });
    expect(document.querySelector(".vt-ed-ws-name")).toBeNull();
    expect(screen.getByText(/Could not save that \/home\/u\/b is closed; it may open again at the next start: store/)).toBeTruthy();
    stopClosed();
    stop();
  });
});

describe("a file too large for the editor", () => {
  it("opens as a message in place of the text, is never read whole, and nothing saves over it", async () => {
    const huge = "/home/u/a/huge.log";
    const size = EDITOR_MAX_FILE_BYTES + 1;
    const fake = createFakeHost({
      disk: { [WORKSPACE_FILE]: { workspace: { path: "/home/u/a", name: "a" } } },
      answer: (cmd, args) => {
        const path = args.path as string;
        if (cmd === "plugin:fs|read_dir")
          return ["huge.log", "one.txt"].map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false }));
        if (cmd === "plugin:fs|read_text_file") {
          // As the host answers: a bound below the file's size is refused before any of it is read.
          const max = args.maxBytes as number | undefined;
          if (path === huge) return max !== undefined && max < size ? Promise.reject(`failed to read ${path}: larger than ${max} bytes`) : "x".repeat(16);
          return files[path];
        }
        return undefined;
      },
    });
    render(
      <SettingsProvider>
        <EditorPanel />
      </SettingsProvider>,
    );
    const file = await screen.findByText("huge.log");
    act(() => file.click());
    const note = await screen.findByRole("status");
    expect(note.textContent).toBe("This file is larger than 50 MB and is not opened in the editor.");
    expect(document.querySelector(".vt-ed-tab[data-active=true]")?.textContent).toContain("huge.log");
    expect(document.querySelector(".vt-ed-error")).toBeNull();
    expect(fake.calls("plugin:fs|read_text_file").map((c) => c.args)).toEqual([{ path: huge, maxBytes: EDITOR_MAX_FILE_BYTES }]);

    act(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true })));
    act(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "S", ctrlKey: true, shiftKey: true })));
    await act(async () => {});
    expect(fake.calls("plugin:fs|write_text_file")).toEqual([]);

    // A file of ordinary size opens as text beside it, under the same bound.
    act(() => screen.getByText("one.txt").click());
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    expect(fake.calls("plugin:fs|read_text_file").at(-1)?.args).toEqual({ path: "/home/u/a/one.txt", maxBytes: EDITOR_MAX_FILE_BYTES });
  });
});

// Two workspaces whose `src` folders the test lister holds open until released,
// so an index build is caught half way. Both hold "needle" in two files.
function heldIndexHost(stored: string | null) {
  const held = new Map<string, (() => void)[]>();
  const tree: Record<string, { name: string; dir?: boolean }[]> = {};
  const text: Record<string, string> = {};
  for (const ws of ["/home/u/w", "/home/u/v"]) {
    tree[ws] = [{ name: "src", dir: true }, { name: "top.txt" }];
    tree[`${ws}/src`] = [{ name: "a.txt" }, { name: "b.txt" }];
    text[`${ws}/top.txt`] = "needle at the top\n";
    text[`${ws}/src/a.txt`] = "a needle\n";
    text[`${ws}/src/b.txt`] = "nothing\n";
  }
  const fake = createFakeHost({
    disk: stored ? { [WORKSPACE_FILE]: { workspace: { path: stored, name: "w" } } } : {},
    answer: (cmd, args) => {
      const path = args.path as string;
      if (cmd === "plugin:fs|read_dir") {
        const entries = (tree[path] ?? []).map((e) => ({ name: e.name, isDirectory: !!e.dir, isFile: !e.dir, isSymlink: false }));
        if (!path.endsWith("/src")) return entries;
        return new Promise((resolve) => held.set(path, [...(held.get(path) ?? []), () => resolve(entries)]));
      }
      if (cmd === "plugin:fs|read_text_file") return path in text ? text[path] : Promise.reject(new Error("No such file or directory"));
      return undefined;
    },
  });
  const release = (path: string) =>
    act(async () => {
      for (const go of held.get(path) ?? []) go();
      held.delete(path);
    });
  const holding = (path: string) => (held.get(path) ?? []).length;
  return { fake, release, holding };
}

const status = () => document.querySelector(".vt-search-status")?.textContent ?? null;

async function searchFor(query: string) {
  act(() => dispatchCommand("editor.findInFiles"));
  const box = await screen.findByPlaceholderText("Search workspace…");
  fireEvent.change(box, { target: { value: query } });
  fireEvent.keyDown(box, { key: "Enter" });
}

function renderPane() {
  render(
    <SettingsProvider>
      <EditorPanel />
    </SettingsProvider>,
  );
}

describe("EditorPanel index not built yet", () => {
  it("a search asked while the first index is built waits for it and answers the real results", async () => {
    const { release, holding } = heldIndexHost("/home/u/w");
    renderPane();
    await waitFor(() => expect(holding("/home/u/w/src")).toBeGreaterThan(0));
    await searchFor("needle");
    await waitFor(() => expect(status()).toBe("Searching…"));
    await act(async () => {});
    expect(status()).toBe("Searching…");
    await release("/home/u/w/src");
    await waitFor(() => expect(status()).toBe("2 results in 2 files"));
  });

  it("quick open says the index is being built, then lists the files", async () => {
    const { release, holding } = heldIndexHost("/home/u/w");
    renderPane();
    await waitFor(() => expect(holding("/home/u/w/src")).toBeGreaterThan(0));
    act(() => dispatchCommand("editor.quickOpen"));
    expect(await screen.findByText("Indexing workspace…")).toBeTruthy();
    expect(screen.queryByText("No workspace indexed.")).toBeNull();
    await release("/home/u/w/src");
    await waitFor(() => expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["a.txtsrc/a.txt", "b.txtsrc/b.txt", "top.txttop.txt"]));
  });

  it("a build overtaken by a later open never leaves the open workspace without its own index", async () => {
    const { release, holding } = heldIndexHost("/home/u/w");
    renderPane();
    await waitFor(() => expect(holding("/home/u/w/src")).toBeGreaterThan(0));
    act(() => openWorkspace("/home/u/v"));
    await waitFor(() => expect(holding("/home/u/v/src")).toBeGreaterThan(0));
    // The dropped build ends first: the search in v still waits for v's own.
    await release("/home/u/w/src");
    await searchFor("needle");
    await waitFor(() => expect(status()).toBe("Searching…"));
    await release("/home/u/v/src");
    await waitFor(() => expect(status()).toBe("2 results in 2 files"));
    expect([...document.querySelectorAll<HTMLElement>(".vt-search-group")].map((g) => g.dataset.path)).toEqual(["/home/u/v/src/a.txt", "/home/u/v/top.txt"]);
  });
});

describe("unsaved text kept across a crash of the page", () => {
  const kept = [
    { workspace: "/home/u/a", path: "/home/u/a/one.txt", text: "one, edited\n" },
    { workspace: "/home/u/a", path: "/home/u/a/new.txt", text: "not yet on disk\n" },
    { workspace: "/home/u/b", path: "/home/u/b/two.txt", text: "another workspace\n" },
  ];
  const hostAfter = (crashed: boolean) =>
    createFakeHost({
      disk: {
        [WORKSPACE_FILE]: {
          workspace: { path: "/home/u/a", name: "a" },
          editorTabs: { workspacePath: "/home/u/a", paths: ["/home/u/a/one.txt"], activePath: "/home/u/a/one.txt" },
        },
      },
      answer: (cmd, args) => {
        const path = args.path as string;
        if (cmd === "plugin:recovery|take") return { crashed, files: kept };
        if (cmd === "plugin:fs|read_dir") return (listing[path] ?? []).map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false }));
        if (cmd === "plugin:fs|read_text_file") return path in files ? files[path] : Promise.reject(new Error("No such file or directory"));
        return undefined;
      },
    });
  const tabs = () =>
    [...document.querySelectorAll(".vt-ed-tab")].map((t) => ({ name: t.textContent?.replace("×", ""), unsaved: !!t.querySelector('[title="Unsaved changes"]') }));
  const recoveryCalls = (fake: ReturnType<typeof createFakeHost>, op: string) => fake.calls(`plugin:recovery|${op}`).map((c) => c.args);

  beforeEach(() => {
    resetRecoveryForTests();
    setRecoveryAccount("u1");
  });

  it("the restored tabs take the kept text, still unsaved, and nothing is written to disk", async () => {
    const fake = hostAfter(true);
    render(
      <SettingsProvider>
        <EditorPanel />
        <UnsavedChangesHost />
      </SettingsProvider>,
    );
    await waitFor(() => expect(tabs()).toEqual([{ name: "one.txt", unsaved: true }, { name: "new.txt", unsaved: true }]));
    expect(fake.calls("plugin:fs|write_text_file")).toEqual([]);
    // Another workspace's text is let go; what came back stays with the host.
    expect(recoveryCalls(fake, "drop")).toEqual([{ account: "u1", path: "/home/u/b/two.txt" }]);
    await waitFor(() =>
      expect(storedTabs(fake).at(-1)).toEqual({ workspacePath: "/home/u/a", paths: ["/home/u/a/one.txt", "/home/u/a/new.txt"], activePath: "/home/u/a/one.txt" }),
    );

    // A close still asks first; once discarded, the host lets that text go.
    act(() => screen.getByRole("button", { name: "Close new.txt" }).click());
    act(() => screen.getByRole("button", { name: "Discard changes" }).click());
    await waitFor(() => expect(tabs()).toEqual([{ name: "one.txt", unsaved: true }]));
    await waitFor(() => expect(recoveryCalls(fake, "drop")).toContainEqual({ account: "u1", path: "/home/u/a/new.txt" }));
  });

  it("text kept through a crash stays when its file is opened again from the tree", async () => {
    const fake = hostAfter(true);
    renderPane();
    await waitFor(() => expect(tabs()).toEqual([{ name: "one.txt", unsaved: true }, { name: "new.txt", unsaved: true }]));
    const reads = fake.calls("plugin:fs|read_text_file").length;
    act(() => screen.getByText("one.txt", { selector: ".vt-ed-tree-name" }).click());
    await act(async () => {});
    await act(async () => {});
    expect(fake.calls("plugin:fs|read_text_file").length).toBe(reads);
    expect(tabs()).toEqual([{ name: "one.txt", unsaved: true }, { name: "new.txt", unsaved: true }]);
  });

  it("a load that did not follow a crash restores the files as they are on disk", async () => {
    const fake = hostAfter(false);
    renderPane();
    await waitFor(() => expect(tabs()).toEqual([{ name: "one.txt", unsaved: false }]));
    expect(recoveryCalls(fake, "drop")).toEqual([]);
  });
});
