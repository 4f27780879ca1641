// The real code editor component behind the pane: what one opening of a
// file holds (text, history, view state) never reaches the next opening,
// the next pane or the next user.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { EditorView } from "@codemirror/view";
import { undo } from "@codemirror/commands";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { dispatchCommand } from "../shell/events";
import { SettingsProvider } from "../shell/SettingsProvider";
import { WORKSPACE_FILE } from "../shell/storeFiles";
import { createFakeHost } from "../shell/testing/fakeHost";
import { resetUnsavedGuardForTests, UnsavedChangesHost } from "../shell/unsavedGuard";
import { EditorPanel } from "./EditorPanel";

const WS = "/home/u/w";
const README = `${WS}/README.md`;
const NOTES = `${WS}/notes.txt`;
let disk: Record<string, string>;

function setup(paths = [README]) {
  const fake = createFakeHost({
    disk: {
      [WORKSPACE_FILE]: {
        workspace: { path: WS, name: "w" },
        editorTabs: { workspacePath: WS, paths, activePath: paths[0] ?? null },
      },
    },
    answer: (cmd, args) => {
      const path = args.path as string;
      if (cmd === "plugin:fs|read_dir") return path === WS ? ["README.md", "notes.txt"].map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false })) : [];
      if (cmd === "plugin:fs|read_text_file") return path in disk ? disk[path] : Promise.reject(new Error("No such file"));
      if (cmd === "plugin:fs|write_text_file") {
        disk[path] = args.contents as string;
        return null;
      }
      return undefined;
    },
  });
  const view = render(
    <SettingsProvider>
      <EditorPanel />
      <UnsavedChangesHost />
    </SettingsProvider>,
  );
  return { fake, unmount: view.unmount };
}

const editorView = () => {
  const el = document.querySelector<HTMLElement>("[data-testid=code-editor] .cm-editor");
  return el ? EditorView.findFromDOM(el) : null;
};
const shown = () => editorView()?.state.doc.toString() ?? null;
const activeTab = () => document.querySelector(".vt-ed-tab[data-active=true]");
const activeDirty = () => !!activeTab()?.querySelector('[title="Unsaved changes"]');
const shows = (text: string, name = "README.md") =>
  waitFor(() => {
    expect(activeTab()?.querySelector(".vt-ed-tab-name")?.textContent).toBe(name);
    expect(shown()).toBe(text);
  });
const type = (text: string) =>
  act(() => {
    const v = editorView()!;
    v.dispatch(v.state.update({ changes: { from: v.state.doc.length, insert: text }, userEvent: "input.type" }));
  });

beforeEach(() => {
  disk = { [README]: "# Readme\n", [NOTES]: "notes\n" };
  resetUnsavedGuardForTests();
});
afterEach(() => cleanup());

describe("discarded text never comes back", () => {
  it("a tab closed with its changes discarded opens again with the disk's text, clean, with no history", async () => {
    setup([README, NOTES]);
    await shows("# Readme\n");
    type("DISCARDED LINE");
    await waitFor(() => expect(activeDirty()).toBe(true));
    act(() => screen.getByRole("button", { name: "Close README.md" }).click());
    act(() => screen.getByRole("button", { name: "Discard changes" }).click());
    await shows("notes\n", "notes.txt");

    act(() => screen.getByText("README.md", { selector: ".vt-ed-tree-name" }).click());
    await shows("# Readme\n");
    expect(activeDirty()).toBe(false);
    // No history of the discarded typing to undo back into.
    act(() => void undo(editorView()!));
    expect(shown()).toBe("# Readme\n");
    expect(disk[README]).toBe("# Readme\n");
  });

  it("a pane taken down (a sign-out) and made again shows the file as it is on disk", async () => {
    const first = setup();
    await shows("# Readme\n");
    type("DISCARDED LINE");
    await waitFor(() => expect(activeDirty()).toBe(true));
    first.unmount();
    resetUnsavedGuardForTests();

    // The next sign-in, by the same user or another, on the same page.
    setup();
    await shows("# Readme\n");
    expect(activeDirty()).toBe(false);
    type("!");
    await waitFor(() => expect(activeDirty()).toBe(true));
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    });
    await waitFor(() => expect(disk[README]).toBe("# Readme\n!"));
  });

  it("a file changed on disk while closed opens with its new text", async () => {
    setup([README, NOTES]);
    await shows("# Readme\n");
    type("typed");
    act(() => screen.getByRole("button", { name: "Close README.md" }).click());
    act(() => screen.getByRole("button", { name: "Discard changes" }).click());
    await shows("notes\n", "notes.txt");
    disk[README] = "# Changed outside\n";
    act(() => screen.getByText("README.md", { selector: ".vt-ed-tree-name" }).click());
    await shows("# Changed outside\n");
  });
});

describe("a file changed on disk while its tab is open", () => {
  const reads = (fake: ReturnType<typeof createFakeHost>) => fake.calls("plugin:fs|read_text_file").filter((c) => (c.args as { path?: string }).path === README).length;
  const openFromTree = () => act(() => screen.getByText("README.md", { selector: ".vt-ed-tree-name" }).click());
  const undoNow = () => act(() => void undo(editorView()!));
  // What the tab held before the disk changed, and what opening it again shows.
  it.each([
    { held: "untouched", edit: () => {}, shows: "# Changed outside\n", dirty: false },
    {
      held: "typed, then undone back to what was read",
      edit: () => {
        type("typed");
        undoNow();
      },
      shows: "# Changed outside\n",
      dirty: false,
    },
    { held: "typed and kept", edit: () => type("KEPT"), shows: "# Readme\nKEPT", dirty: true },
  ])("$held: opening it again shows $shows", async ({ edit, shows: text, dirty }) => {
    const { fake } = setup([README, NOTES]);
    await shows("# Readme\n");
    edit();
    act(() => screen.getByText("notes.txt", { selector: ".vt-ed-tab-name" }).click());
    await shows("notes\n", "notes.txt");
    disk[README] = "# Changed outside\n";
    const before = reads(fake);
    openFromTree();
    await shows(text);
    // The read is let through before the typing is looked at again.
    await waitFor(() => expect(reads(fake) > before || dirty).toBe(true));
    await act(async () => {});
    expect(shown()).toBe(text);
    expect(activeDirty()).toBe(dirty);
    // Nothing to undo back into the text the disk no longer has.
    if (!dirty) {
      undoNow();
      expect(shown()).toBe(text);
    }
    expect(disk[README]).toBe("# Changed outside\n");
  });

  it("a search result in it opens the disk's new text at the result's line", async () => {
    setup([README, NOTES]);
    await shows("# Readme\n");
    act(() => screen.getByText("notes.txt", { selector: ".vt-ed-tab-name" }).click());
    await shows("notes\n", "notes.txt");
    disk[README] = "# Changed outside\n\nfind me here\n";
    act(() => dispatchCommand("editor.findInFiles"));
    const box = await screen.findByPlaceholderText("Search workspace…");
    fireEvent.change(box, { target: { value: "find me" } });
    fireEvent.keyDown(box, { key: "Enter" });
    const result = await waitFor(() => {
      const b = document.querySelector<HTMLElement>('.vt-search-match-open[title="README.md:3"]');
      expect(b).toBeTruthy();
      return b!;
    });
    act(() => {
      result.click();
      // A press right after it spends the act's focus grant: the test's DOM
      // fires selectionchange inside the editor's own update once it has focus.
      window.dispatchEvent(new Event("pointerdown"));
    });
    await shows("# Changed outside\n\nfind me here\n");
    await waitFor(() => {
      const v = editorView()!;
      expect(v.state.doc.lineAt(v.state.selection.main.head).number).toBe(3);
    });
  });

  it("Ctrl+S on the clean tab writes nothing, so the change made outside stays", async () => {
    const { fake } = setup([README]);
    await shows("# Readme\n");
    disk[README] = "# Changed outside\n";
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    });
    await act(async () => {});
    expect(fake.calls("plugin:fs|write_text_file")).toEqual([]);
    expect(disk[README]).toBe("# Changed outside\n");
  });

  it("the file shown: opening it again from the tree shows the disk's new text", async () => {
    setup([README]);
    await shows("# Readme\n");
    disk[README] = "# Changed outside\n";
    openFromTree();
    await shows("# Changed outside\n");
    type("!");
    await waitFor(() => expect(activeDirty()).toBe(true));
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    });
    await waitFor(() => expect(disk[README]).toBe("# Changed outside\n!"));
  });
});

describe("line breaks", () => {
  const save = () =>
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    });
  it.each([
    { breaks: "CRLF", file: "# Readme\r\nline\r\n", saved: "# Readme\r\nline\r\n!" },
    { breaks: "LF", file: "# Readme\nline\n", saved: "# Readme\nline\n!" },
    { breaks: "mixed", file: "# Readme\r\nline\n", saved: "# Readme\nline\n!" },
  ])("a $breaks file typed in and saved keeps the breaks it had", async ({ file, saved }) => {
    disk[README] = file;
    setup();
    await shows("# Readme\nline\n");
    type("!");
    await waitFor(() => expect(activeDirty()).toBe(true));
    save();
    await waitFor(() => expect(disk[README]).toBe(saved));
  });

  it("a clean CRLF tab opened again from the tree keeps its model and history", async () => {
    disk[README] = "# Readme\r\n";
    setup();
    await shows("# Readme\n");
    type("!");
    save();
    await waitFor(() => expect(activeDirty()).toBe(false));
    expect(disk[README]).toBe("# Readme\r\n!");
    act(() => screen.getByText("README.md", { selector: ".vt-ed-tree-name" }).click());
    await act(async () => {});
    await act(async () => {});
    act(() => void undo(editorView()!));
    expect(shown()).toBe("# Readme\n");
  });
});

describe("large input", () => {
  it("a 50,000-line file and a 1 MB paste are saved whole", async () => {
    const big = Array.from({ length: 50_000 }, (_, i) => `const line${i} = ${i};`).join("\n") + "\n";
    disk[README] = big;
    setup();
    await waitFor(() => expect(shown()).toBe(big));
    const paste = "p".repeat(1024 * 1024);
    type(paste);
    await waitFor(() => expect(activeDirty()).toBe(true));
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    });
    await waitFor(() => expect(disk[README]).toBe(big + paste));
  });
});

describe("switching tabs", () => {
  it("keeps each file's text, cursor and history to itself", async () => {
    setup([README, NOTES]);
    await shows("# Readme\n");
    act(() => editorView()!.dispatch({ selection: { anchor: 4 } }));
    type("!");
    const tab = (name: string) => screen.getByText(name, { selector: ".vt-ed-tab-name" });
    act(() => tab("notes.txt").click());
    await shows("notes\n", "notes.txt");
    expect(editorView()!.state.selection.main.head).toBe(0);
    // Undo here has nothing of the other file's typing.
    act(() => void undo(editorView()!));
    expect(shown()).toBe("notes\n");
    act(() => tab("README.md").click());
    await shows("# Readme\n!");
    expect(editorView()!.state.selection.main.head).toBe(4);
    act(() => void undo(editorView()!));
    expect(shown()).toBe("# Readme\n");
  });
});

describe("no file open", () => {
  it("says how to open one, also while the file tree is hidden", async () => {
    setup([]);
    const hint = () => document.querySelector(".vt-ed-noactive")?.textContent;
    await waitFor(() => expect(hint()).toBe("Click a file on the left to open it."));
    act(() => screen.getByRole("button", { name: "Hide sidebar" }).click());
    expect(hint()).toBe("Show files and click one to open it, or press Ctrl+P.");
    act(() => screen.getByRole("button", { name: "Show files" }).click());
    expect(hint()).toBe("Click a file on the left to open it.");
    expect(screen.getByText("README.md", { selector: ".vt-ed-tree-name" })).toBeTruthy();
  });
});
