import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { openWorkspace } from "../shell/events";
import { SettingsProvider } from "../shell/SettingsProvider";
import { WORKSPACE_FILE } from "../shell/storeFiles";
import { createFakeHost } from "../shell/testing/fakeHost";
import { resetUnsavedGuardForTests } from "../shell/unsavedGuard";
import { EditorPanel } from "./EditorPanel";

// The code editor component never loads here; the pane's own flows are under test.
vi.mock("./monaco", async (original) => ({
  ...(await original<typeof import("./monaco")>()),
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
