import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetActivePaneForTests } from "../../shell/activePane";
import { preloadDeferredViews } from "../../shell/deferred";
import { dispatchCommand, EVENT_COMMAND, emitWorkspaceChanged, emitWorkspaceClosed, EVENT_WORKSPACE_OPEN, onCommand } from "../../shell/events";
import { AdvancedShell } from "./AdvancedShell";
import { resetLayoutForTests } from "../../shell/layout";
import { SettingsProvider } from "../../shell/SettingsProvider";
import { createFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { resetUiModeForTests, setUiMode } from "../../shell/uiMode";
import { confirmDiscardUnsaved, registerUnsavedFiles, resetUnsavedGuardForTests, UnsavedChangesHost } from "../../shell/unsavedGuard";

// The shell's chrome is under test here; the panes it holds have their own tests.
vi.mock("../panes/TerminalPane", () => ({
  TerminalPane: () => <div className="vt-placeholder" data-placeholder="terminal">Terminal</div>,
}));
vi.mock("../../editor/EditorPanel", () => ({ EditorPanel: () => <div data-pane="editor">Editor view</div> }));
vi.mock("../../team/TasksPane", () => ({ TasksPane: () => <div>Tasks view</div> }));
vi.mock("../../team/AgentsPane", () => ({ AgentsPane: () => <div>Agents view</div> }));
vi.mock("../../repository/RepoChip", () => ({ RepoChip: () => null }));
vi.mock("../../repository/GitHubDialog", async () => {
  const { Modal } = await import("../../shell/Modal");
  return {
    GitHubDialog: ({ view, onClose }: { view: { kind: string; prNumber?: number }; onClose: () => void }) => (
      <Modal label="GitHub" onClose={onClose}>
        {view.kind === "pr-create" ? "New pull request" : view.kind === "pr-detail" ? `Pull request #${view.prNumber}` : "Pull requests"}
      </Modal>
    ),
  };
});
import { WORKSPACE_FILE } from "../../shell/storeFiles";

const recent = (name: string, at: number) => ({ path: `/home/u/${name}`, name, lastOpenedAt: at, seenAt: null });

let host: FakeHost;
const sent: unknown[] = [];
const onBus = (e: Event) => sent.push((e as CustomEvent).detail);

beforeEach(() => {
  resetUiModeForTests();
  resetLayoutForTests();
  resetActivePaneForTests();
  resetUnsavedGuardForTests();
  host = createFakeHost({
    disk: { [WORKSPACE_FILE]: { recent: [recent("beta", 1), recent("alpha", 2)] } },
    answer: (cmd) => (cmd === "plugin:app|version" ? "1.2.3" : undefined),
  });
  setUiMode("advanced");
  sent.length = 0;
  window.addEventListener(EVENT_COMMAND, onBus);
});
afterEach(() => window.removeEventListener(EVENT_COMMAND, onBus));

async function mount(onSignOut = vi.fn()) {
  // As in the program, where the dialogs' code is fetched after the first screen.
  await preloadDeferredViews();
  render(
    <SettingsProvider>
      <AdvancedShell onSignOut={onSignOut} userEmail="me@example.com" hidden={false} />
      <UnsavedChangesHost />
    </SettingsProvider>,
  );
  await screen.findByText("alpha");
  return onSignOut;
}

const rail = () => screen.getByRole("complementary", { name: "Workspaces" });
const dialog = (name: string) => screen.queryByRole("dialog", { name });

describe("AdvancedShell", () => {
  it("draws the header: menus, e-mail, version, mode, GitHub, settings, sign out", async () => {
    await mount();
    const nav = screen.getByRole("navigation", { name: "Workspace menus" });
    expect(within(nav).getAllByRole("button").map((b) => b.textContent?.replace(" ▾", ""))).toEqual([
      "Terminal",
      "Editor",
      "Tasks",
      "Agents",
      "View",
    ]);
    expect(screen.getByText("me@example.com")).toBeTruthy();
    await screen.findByText("v1.2.3");
    expect(screen.getByRole("button", { name: "Corvin" }).title).toBe("Switch to Corvin (Simple mode)");
    const gh = screen.getByRole("button", { name: "GitHub" }) as HTMLButtonElement;
    expect(gh.disabled).toBe(true);
    expect(gh.title).toBe("Open a workspace first");
    act(() => emitWorkspaceChanged({ path: "/home/u/alpha", name: "alpha" }));
    expect(gh.disabled).toBe(false);
    expect(gh.title).toBe("GitHub");
    expect(screen.getByRole("button", { name: "Settings" }).title).toBe("Settings (Ctrl+,)");
  });

  it("lists recents newest first; a press sends the open; × on another entry removes it", async () => {
    await mount();
    const names = [...rail().querySelectorAll(".vt-rail-name")].map((n) => n.textContent);
    expect(names).toEqual(["alpha", "beta"]);
    const opened: unknown[] = [];
    const onOpen = (e: Event) => opened.push((e as CustomEvent).detail);
    window.addEventListener(EVENT_WORKSPACE_OPEN, onOpen);
    fireEvent.click(screen.getByText("beta"));
    window.removeEventListener(EVENT_WORKSPACE_OPEN, onOpen);
    expect(opened).toEqual(["/home/u/beta"]);
    fireEvent.click(screen.getByRole("button", { name: "Remove beta from recents" }));
    await waitFor(() => expect(screen.queryByText("beta")).toBeNull());
    expect((host.disk(WORKSPACE_FILE)?.recent as { name: string }[]).map((r) => r.name)).toEqual(["alpha"]);
    expect(sent).toEqual([]);
  });

  it("says there are no workspaces only once the stored list has been read", async () => {
    let release = () => {};
    const read = new Promise<void>((r) => (release = r));
    host = createFakeHost({ disk: { [WORKSPACE_FILE]: {} }, holdLoad: (path) => (path === WORKSPACE_FILE ? read : undefined) });
    await preloadDeferredViews();
    render(
      <SettingsProvider>
        <AdvancedShell onSignOut={vi.fn()} userEmail={null} hidden={false} />
      </SettingsProvider>,
    );
    const empty = "No workspaces yet. Open a folder to start.";
    await screen.findByText("Workspaces");
    expect(screen.queryByText(empty)).toBeNull();
    release();
    await screen.findByText(empty);
  });

  it("× on the current workspace closes it first and drops it only once closed", async () => {
    await mount();
    act(() => emitWorkspaceChanged({ path: "/home/u/alpha", name: "alpha" }));
    const close = screen.getByRole("button", { name: "Close alpha" });
    expect(close.title).toBe("Close workspace");
    fireEvent.click(close);
    expect(sent).toEqual([{ id: "editor.closeWorkspace" }]);
    expect(screen.getByText("alpha")).toBeTruthy();
    act(() => emitWorkspaceClosed("/home/u/alpha"));
    await waitFor(() => expect(screen.queryByText("alpha")).toBeNull());
  });

  it("a close the user kept leaves the entry listed, also after a later close by other means", async () => {
    await mount();
    registerUnsavedFiles(() => ["/home/u/alpha/notes.md"]);
    // The editor's close: ask the guard, close only on discard.
    const stop = onCommand("editor.closeWorkspace", () => {
      void confirmDiscardUnsaved().then((discard) => {
        if (discard) emitWorkspaceClosed("/home/u/alpha");
      });
    });
    act(() => emitWorkspaceChanged({ path: "/home/u/alpha", name: "alpha" }));
    fireEvent.click(screen.getByRole("button", { name: "Close alpha" }));
    const guard = await screen.findByRole("dialog", { name: "Unsaved changes" });
    expect(within(guard).getByText("notes.md")).toBeTruthy();
    // Save, the default, has the keyboard.
    expect(document.activeElement).toBe(within(guard).getByRole("button", { name: "Save" }));
    fireEvent.click(within(guard).getByRole("button", { name: "Cancel" }));
    stop();
    await act(async () => {});
    expect(dialog("Unsaved changes")).toBeNull();
    act(() => emitWorkspaceClosed("/home/u/alpha")); // closed later from the palette
    await act(async () => {});
    expect(screen.getByText("alpha")).toBeTruthy();
    expect((host.disk(WORKSPACE_FILE)?.recent as unknown[]).length).toBe(2);
  });

  it.each([
    [{ prNumber: 7, prTitle: "Fix" }, true],
    [{ prNumber: "7" }, false],
    [{ prNumber: Number.NaN }, false],
    [{ prNumber: -3 }, false],
    [{ prNumber: 2.5 }, false],
    [{ prNumber: null }, false],
    [null, false],
    ["7", false],
  ])("github.openPrDetail %j opens the dialog: %s", async (detail, opens) => {
    await mount();
    act(() => dispatchCommand("github.openPrDetail", detail));
    expect(dialog("GitHub") !== null).toBe(opens);
    if (opens) expect(dialog("GitHub")!.textContent).toContain("Pull request #7");
  });

  it("opens the dialogs of the bus commands", async () => {
    await mount();
    act(() => dispatchCommand("github.openPrCreate", { head: 5 }));
    expect(dialog("GitHub")!.textContent).toContain("New pull request");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(dialog("GitHub")).toBeNull();
    act(() => dispatchCommand("workspace.worktrees"));
    expect(dialog("Agent lanes")).not.toBeNull();
    fireEvent.mouseDown(document.querySelector(".vt-backdrop")!);
    expect(dialog("Agent lanes")).toBeNull();
    act(() => dispatchCommand("tasks.new"));
    expect(dialog("New workspace")).not.toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    act(() => emitWorkspaceChanged({ path: "/home/u/alpha", name: "alpha" }));
    act(() => dispatchCommand("agents.new"));
    expect(dialog("Add an agent")).not.toBeNull();
    expect(dialog("Add an agent")!.querySelector("[aria-label=Steps]")).toBeNull();
  });

  it("Ctrl+B hides the rail, Ctrl+Shift+P twice opens and closes the palette", async () => {
    await mount();
    fireEvent.keyDown(window, { key: "b", ctrlKey: true });
    expect(screen.queryByRole("complementary", { name: "Workspaces" })).toBeNull();
    fireEvent.keyDown(window, { key: "P", ctrlKey: true, shiftKey: true });
    expect(screen.getByPlaceholderText("Run a command…")).toBeTruthy();
    expect(screen.getByText("Show workspace rail")).toBeTruthy();
    fireEvent.keyDown(window, { key: "P", ctrlKey: true, shiftKey: true });
    expect(screen.queryByPlaceholderText("Run a command…")).toBeNull();
  });

  it("menus: New shows the pane and sends its command; Hide and Show are disabled when moot", async () => {
    await mount();
    const menus = within(screen.getByRole("navigation", { name: "Workspace menus" }));
    fireEvent.click(menus.getByRole("button", { name: /^Editor/ }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Hide" }));
    expect(screen.getByTitle("Show Editor").textContent).toContain("hidden");
    fireEvent.click(menus.getByRole("button", { name: /^Editor/ }));
    expect((screen.getByRole("menuitem", { name: "Hide" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("menuitem", { name: "New" }));
    expect(screen.getByTitle("Hide Editor").textContent).toContain("live");
    expect(sent).toEqual([{ id: "editor.newFile" }]);
    fireEvent.click(menus.getByRole("button", { name: /^View/ }));
    expect(screen.getByRole("menuitem", { name: /Hide workspace rail/ }).textContent).toContain("Ctrl+B");
    fireEvent.click(screen.getByRole("menuitem", { name: "Show Preview" }));
    expect(screen.getByTitle("Hide Preview").textContent).toContain("live");
  });
});
