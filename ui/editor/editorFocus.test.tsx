import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchCommand } from "../shell/events";
import { SettingsProvider } from "../shell/SettingsProvider";
import { WORKSPACE_FILE } from "../shell/storeFiles";
import { createFakeHost } from "../shell/testing/fakeHost";
import { resetUnsavedGuardForTests } from "../shell/unsavedGuard";
import { EditorPanel } from "./EditorPanel";
import type { CodeEditorKit } from "./codeEditor";

// A code editor that counts its focus calls; the component is released by
// the test, so a load finishing can be placed between the user's keys.
interface FakeEditor {
  focused: number;
  textarea: HTMLTextAreaElement;
}
const editors: FakeEditor[] = [];
let releaseEditor: () => void = () => {};

function fakeKit(): CodeEditorKit {
  const model = (text: string) => {
    let disposed = false;
    return {
      getValue: () => text,
      getVersionId: () => 1,
      isDisposed: () => disposed,
      dispose: () => void (disposed = true),
      onDidChangeContent: () => ({ dispose: () => {} }),
      replaceAll: (t: string) => void (text = t),
      updateOptions: () => {},
    };
  };
  return {
    createModel: (text: string) => model(text),
    createDiffEditor: () => ({ dispose: () => {} }),
    createEditor: (host: HTMLElement) => {
      const dom = document.createElement("div");
      const textarea = document.createElement("textarea");
      dom.append(textarea);
      host.append(dom);
      let shown: unknown = null;
      const record: FakeEditor = { focused: 0, textarea };
      editors.push(record);
      return {
        getModel: () => shown,
        setModel: (m: unknown) => void (shown = m),
        saveViewState: () => null,
        restoreViewState: () => {},
        revealPosition: () => {},
        updateOptions: () => {},
        layout: () => ({ contentLeft: 0, verticalScrollbarWidth: 0, charWidth: 8 }),
        onDidLayoutChange: () => ({ dispose: () => {} }),
        getDomNode: () => dom,
        focus: () => {
          record.focused++;
          textarea.focus();
        },
        dispose: () => dom.remove(),
      };
    },
  } as unknown as CodeEditorKit;
}

vi.mock("./codeEditor", async (original) => ({
  ...(await original<typeof import("./codeEditor")>()),
  configureCodeEditorAssets: () => new Promise<CodeEditorKit>((resolve) => (releaseEditor = () => resolve(fakeKit()))),
}));

const WS = "/home/u/w";
const files: Record<string, string> = { [`${WS}/index.ts`]: "import { clamp } from './math';\n", [`${WS}/math.ts`]: "export const clamp = 1;\n" };

function setup(stored: string[] = [`${WS}/index.ts`]) {
  createFakeHost({
    disk: {
      [WORKSPACE_FILE]: {
        workspace: { path: WS, name: "w" },
        editorTabs: { workspacePath: WS, paths: stored, activePath: stored[0] ?? null },
      },
    },
    answer: (cmd, args) => {
      const path = args.path as string;
      if (cmd === "plugin:fs|read_dir") return path === WS ? ["index.ts", "math.ts"].map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false })) : [];
      if (cmd === "plugin:fs|read_text_file") return path in files ? files[path] : Promise.reject(new Error("No such file"));
      return undefined;
    },
  });
  render(
    <>
      <input aria-label="elsewhere" />
      <SettingsProvider>
        <EditorPanel />
      </SettingsProvider>
    </>,
  );
}

const elsewhere = () => screen.getByLabelText("elsewhere") as HTMLInputElement;
const editorReady = async () => {
  await act(async () => releaseEditor());
  await waitFor(() => expect(editors).toHaveLength(1));
};
const treeRow = (name: string) => screen.getByText(name, { selector: ".vt-ed-tree-name" });
const press = (el: Element) => {
  fireEvent.pointerDown(el);
  fireEvent.mouseDown(el);
  fireEvent.click(el);
};
const shownTab = async (name: string) =>
  waitFor(() => expect(document.querySelector(".vt-ed-tab[data-active=true] .vt-ed-tab-name")?.textContent).toBe(name));

beforeEach(() => {
  editors.length = 0;
  resetUnsavedGuardForTests();
});
afterEach(() => cleanup());

describe("the code editor takes the keyboard only on the user's act", () => {
  // Each row: how the file comes to be shown, and whether that moves focus.
  const cases: { name: string; stored?: string[]; act: () => Promise<void>; takes: boolean }[] = [
    {
      name: "a restored tab, shown when the code editor becomes ready",
      act: async () => {
        await shownTab("index.ts");
        await editorReady();
      },
      takes: false,
    },
    {
      name: "a press on a tree row",
      stored: [],
      act: async () => {
        await editorReady();
        await waitFor(() => treeRow("math.ts"));
        press(treeRow("math.ts"));
        await shownTab("math.ts");
      },
      takes: true,
    },
    {
      name: "a press on a tree row, the code editor loading after it",
      stored: [],
      act: async () => {
        await waitFor(() => treeRow("math.ts"));
        press(treeRow("math.ts"));
        await shownTab("math.ts");
        await editorReady();
      },
      takes: true,
    },
    {
      name: "a press on a tree row, then a press into another field before the editor loads",
      stored: [],
      act: async () => {
        await waitFor(() => treeRow("math.ts"));
        press(treeRow("math.ts"));
        await shownTab("math.ts");
        press(elsewhere());
        elsewhere().focus();
        await editorReady();
      },
      takes: false,
    },
    {
      name: "a press on a tree row, then a key typed into a field before the editor loads",
      stored: [],
      act: async () => {
        await waitFor(() => treeRow("math.ts"));
        press(treeRow("math.ts"));
        await shownTab("math.ts");
        elsewhere().focus();
        fireEvent.keyDown(elsewhere(), { key: "x" });
        await editorReady();
      },
      takes: false,
    },
    {
      name: "a press on a tree row, quick open opened before the editor loads",
      stored: [],
      act: async () => {
        await waitFor(() => treeRow("math.ts"));
        press(treeRow("math.ts"));
        await shownTab("math.ts");
        act(() => dispatchCommand("editor.quickOpen"));
        await waitFor(() => screen.getByTestId("quick-open"));
        await editorReady();
      },
      takes: false,
    },
    {
      name: "a press on a tab",
      stored: [`${WS}/index.ts`, `${WS}/math.ts`],
      act: async () => {
        await shownTab("index.ts");
        await editorReady();
        press(screen.getByText("math.ts", { selector: ".vt-ed-tab-name" }));
        await shownTab("math.ts");
      },
      takes: true,
    },
    {
      name: "a quick open result chosen with Enter",
      act: async () => {
        await shownTab("index.ts");
        await editorReady();
        act(() => dispatchCommand("editor.quickOpen"));
        const input = await waitFor(() => screen.getByPlaceholderText("Go to file…"));
        fireEvent.change(input, { target: { value: "math" } });
        await waitFor(() => expect(screen.getAllByRole("option").length).toBeGreaterThan(0));
        fireEvent.keyDown(input, { key: "Enter" });
        await shownTab("math.ts");
      },
      takes: true,
    },
    {
      name: "a quick open result chosen with Enter, the file shown already",
      act: async () => {
        await shownTab("index.ts");
        await editorReady();
        act(() => dispatchCommand("editor.quickOpen"));
        const input = await waitFor(() => screen.getByPlaceholderText("Go to file…"));
        fireEvent.change(input, { target: { value: "index" } });
        await waitFor(() => expect(screen.getAllByRole("option").length).toBeGreaterThan(0));
        fireEvent.keyDown(input, { key: "Enter" });
        await waitFor(() => expect(screen.queryByTestId("quick-open")).toBeNull());
      },
      takes: true,
    },
    {
      name: "a search result in a file not open",
      stored: [],
      act: async () => {
        await editorReady();
        act(() => dispatchCommand("editor.findInFiles"));
        fireEvent.change(screen.getByPlaceholderText("Search workspace…"), { target: { value: "export const clamp" } });
        const row = await waitFor(() => screen.getByTitle("math.ts:1"), { timeout: 5000 });
        press(row);
        await shownTab("math.ts");
      },
      takes: true,
    },
  ];

  it.each(cases)("$name", async ({ stored, act: run, takes }) => {
    setup(stored);
    await waitFor(() => expect(document.querySelector(".vt-ed-ws-name")?.textContent).toBe("w"));
    await run();
    await new Promise((r) => setTimeout(r, 0));
    const ed = editors[0]!;
    expect(ed.focused > 0).toBe(takes);
    expect(document.activeElement === ed.textarea).toBe(takes);
  });

  it("find in files: the search field has the keyboard before the command returns", async () => {
    setup();
    await shownTab("index.ts");
    await editorReady();
    dispatchCommand("editor.findInFiles");
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Search workspace…"));
  });

  it("a restored tab leaves the keyboard in quick open, opened while the editor loads", async () => {
    setup();
    await shownTab("index.ts");
    act(() => dispatchCommand("editor.quickOpen"));
    const input = (await waitFor(() => screen.getByPlaceholderText("Go to file…"))) as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    await editorReady();
    expect(editors[0]!.focused).toBe(0);
    expect(document.activeElement).toBe(input);
    fireEvent.keyDown(input, { key: "Escape" });
    expect(screen.queryByTestId("quick-open")).toBeNull();
  });
});
