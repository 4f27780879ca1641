import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setHostTransport } from "../host";
import { getActivePane, resetActivePaneForTests } from "../shell/activePane";
import {
  dispatchCommand,
  emitWorkspaceChanged,
  emitWorkspaceClosed,
  onCommand,
  spawnTerminal,
  SKILL_INJECT_DRAG_TYPE,
  SPAWN_DRAG_TYPE,
  TAB_REORDER_DRAG_TYPE,
} from "../shell/events";
import { createFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { currentLayout, hidePane } from "../shell/layout";
import { WORKSPACE_FILE } from "../shell/storeFiles";
import { resetTerminalCounterForTests } from "./panelModel";
import { TerminalPanel } from "./TerminalPanel";
import { resetTerminalTabsStoreForTests, TERMINAL_TABS_FILE } from "./terminalTabs";
import { dataTransfer, drag, installCellFakes } from "./testing/fakes";

let host: FakeHost;
let fakes: ReturnType<typeof installCellFakes>;
let ptys: number;

function setup(workspace: string | null, tabsFile?: object) {
  ptys = 0;
  const disk: Record<string, Record<string, unknown>> = {};
  if (workspace) disk[WORKSPACE_FILE] = { workspace: { path: workspace, name: workspace.slice(1) } };
  if (tabsFile) disk[TERMINAL_TABS_FILE] = tabsFile as Record<string, unknown>;
  host = createFakeHost({
    disk,
    answer: (cmd, args) => {
      if (cmd === "pty_spawn") {
        ptys++;
        return { pty_id: `p${ptys}`, command: (args.args as { command?: string }).command ?? "/bin/bash" };
      }
      return undefined;
    },
  });
  fakes = installCellFakes();
}

beforeEach(() => {
  resetTerminalTabsStoreForTests();
  resetTerminalCounterForTests();
  resetActivePaneForTests();
});
afterEach(async () => {
  cleanup();
  // Let the saves of the last changes finish on this host.
  await new Promise((r) => setTimeout(r, 10));
  fakes.uninstall();
  setHostTransport(null);
});

const strip = () => screen.getByTestId("terminal-strip");
const tabs = () => within(strip()).queryAllByRole("tab");
const labels = () => tabs().map((t) => t.textContent!.replace("×", ""));
const slots = () => [...document.querySelectorAll<HTMLElement>("[data-slot]")];
const shown = () => slots().filter((s) => s.dataset.shown === "true");
const spawns = () => host.transport.calls.filter((c) => c.cmd === "pty_spawn");
const elsewhere = () => screen.getByLabelText("elsewhere") as HTMLInputElement;
const kills = () => host.transport.calls.filter((c) => c.cmd === "pty_kill").map((c) => (c.args as { ptyId: string }).ptyId);

async function ready(count = 1) {
  await waitFor(() => expect(tabs()).toHaveLength(count));
  await waitFor(() => expect(spawns()).toHaveLength(count));
}

describe("strip and tabs", () => {
  it("shows the workspace's tabs with their buttons, adds, selects and closes", async () => {
    setup("/w");
    render(<TerminalPanel />);
    await ready();
    expect(labels()).toEqual(["Terminal 1"]);
    const lanes = screen.getByRole("button", { name: "Agent lanes" });
    expect(lanes.title).toBe("Agent lanes — run parallel agents in isolated git worktrees");
    const lanesSent: unknown[] = [];
    const stop = onCommand("workspace.worktrees", (d) => lanesSent.push(d ?? "sent"));
    fireEvent.click(lanes);
    stop();
    expect(lanesSent).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "New terminal" }));
    await ready(2);
    expect(labels()).toEqual(["Terminal 1", "Terminal 2"]);
    expect(tabs()[1]!.getAttribute("aria-selected")).toBe("true");
    expect(shown().map((s) => s.dataset.slot)).toEqual([tabs()[1]!.dataset.tabId]);

    fireEvent.click(tabs()[0]!);
    expect(tabs()[0]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Close Terminal 1" }));
    expect(labels()).toEqual(["Terminal 2"]);
    expect(kills()).toEqual(["p1"]);
    await waitFor(() => expect(host.disk(TERMINAL_TABS_FILE)?.byWorkspace).toMatchObject({ "/w": { tabs: [{ label: "Terminal 2" }] } }));
  });

  it("shows a label that is not UTF-8 as the tree and the editor's tabs do", async () => {
    setup("/w");
    render(<TerminalPanel />);
    await ready();
    act(() => spawnTerminal({ command: "claude", label: "caf\0E9", cwd: "/w/caf\0E9" }));
    await ready(2);
    expect(labels()).toEqual(["Terminal 1", "caf\\xE9"]);
    expect(screen.getByRole("button", { name: "Close caf\\xE9" })).toBeTruthy();
    // The folder itself goes to the host as the name it is.
    expect((spawns()[1]!.args as { args: { cwd: string } }).args.cwd).toBe("/w/caf\0E9");
  });

  it("toggles the grid: pressed state, title, columns, ring and click to activate", async () => {
    setup("/w");
    render(<TerminalPanel />);
    await ready();
    dispatchCommand("terminal.new");
    dispatchCommand("terminal.new");
    await ready(3);
    const toggle = screen.getByRole("button", { name: "Toggle grid view" });
    expect(toggle.getAttribute("aria-pressed")).toBe("false");
    expect(toggle.title).toBe("Grid view — show all at once");
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-pressed")).toBe("true");
    expect(toggle.title).toBe("Grid view — show one at a time");
    const body = screen.getByTestId("terminal-body");
    expect(body.dataset.columns).toBe("2");
    expect(body.style.gridTemplateColumns).toBe("repeat(2, minmax(0, 1fr))");
    expect(shown()).toHaveLength(3);
    expect(document.querySelectorAll(".vt-term-slot-ringed")).toHaveLength(1);
    fireEvent.pointerDown(shown()[0]!);
    expect(tabs()[0]!.getAttribute("aria-selected")).toBe("true");
    expect(shown()[0]!.classList.contains("vt-term-slot-ringed")).toBe(true);
    act(() => dispatchCommand("terminal.toggleGrid"));
    expect(shown()).toHaveLength(1);
    expect(spawns()).toHaveLength(3);
  });

  it("reorders by dragging a tab onto another", async () => {
    setup("/w");
    render(<TerminalPanel />);
    await ready();
    dispatchCommand("terminal.new");
    dispatchCommand("terminal.new");
    await ready(3);
    const dt = dataTransfer();
    drag("dragStart", tabs()[0]!, dt);
    expect(dt.getData(TAB_REORDER_DRAG_TYPE)).toBe(tabs()[0]!.dataset.tabId);
    expect(dt.effectAllowed).toBe("move");
    expect(tabs()[0]!.classList.contains("vt-term-tab-dragging")).toBe(true);
    drag("dragOver", tabs()[2]!, dt);
    expect(dt.dropEffect).toBe("move");
    expect(tabs()[2]!.classList.contains("vt-term-tab-target")).toBe(true);
    drag("drop", tabs()[2]!, dt);
    drag("dragEnd", tabs()[2]!, dt);
    expect(labels()).toEqual(["Terminal 2", "Terminal 3", "Terminal 1"]);
    expect(document.querySelector(".vt-term-tab-dragging, .vt-term-tab-target")).toBeNull();
    expect(spawns()).toHaveLength(3);
  });

  it("gives the keyboard to a terminal the user opens or chooses, never to one that opens by itself", async () => {
    setup("/w");
    render(<TerminalPanel />);
    await ready();
    const focused = () => {
      act(() => fakes.runFrames());
      return fakes.emulators.map((e) => e.focused);
    };
    expect(focused()).toEqual([0]);
    act(() => dispatchCommand("terminal.new"));
    await ready(2);
    expect(focused()).toEqual([0, 1]);
    fireEvent.click(screen.getByRole("button", { name: "New terminal" }));
    await ready(3);
    expect(focused()).toEqual([0, 1, 1]);
    fireEvent.click(tabs()[0]!);
    expect(focused()).toEqual([1, 1, 1]);
    // Choosing the shown tab again still brings the keyboard back to it.
    fireEvent.click(tabs()[0]!);
    expect(focused()).toEqual([2, 1, 1]);
    act(() => spawnTerminal({ command: "claude", label: "From the assistant" }));
    await ready(4);
    expect(focused()).toEqual([2, 1, 1, 0]);
    // A request the user answers at once (gh's sign-in) takes the keyboard,
    // and shows the Terminal pane should it be hidden.
    act(() => hidePane("terminal"));
    act(() => spawnTerminal({ command: "gh", args: ["auth", "login"], label: "gh auth login", focus: true }));
    await ready(5);
    expect(focused()).toEqual([2, 1, 1, 0, 1]);
    expect(currentLayout().visible).toContain("terminal");
  });

  // The move waits for the cell's frame (or the spawn's answer): by then the
  // user may have gone on, and the keyboard stays where they went.
  it.each([
    {
      name: "a field the user typed into meanwhile",
      between: () => {
        elsewhere().focus();
        fireEvent.keyDown(elsewhere(), { key: "x" });
      },
    },
    { name: "a press elsewhere meanwhile", between: () => fireEvent.pointerDown(elsewhere()) },
    {
      name: "a dialog opened meanwhile",
      between: () => {
        const d = document.createElement("div");
        d.setAttribute("role", "dialog");
        document.body.append(d);
      },
    },
  ])("a terminal the user opened does not take the keyboard past $name", async ({ between }) => {
    setup("/w");
    render(
      <>
        <input aria-label="elsewhere" />
        <TerminalPanel />
      </>,
    );
    await ready();
    act(() => fakes.runFrames());
    const before = fakes.emulators.map((e) => e.focused);
    act(() => dispatchCommand("terminal.new"));
    between();
    await ready(2);
    act(() => fakes.runFrames());
    expect(fakes.emulators.map((e) => e.focused)).toEqual([...before, 0]);
    act(() => spawnTerminal({ command: "gh", args: ["auth", "login"], label: "gh auth login", focus: true }));
    between();
    await ready(3);
    act(() => fakes.runFrames());
    expect(fakes.emulators.map((e) => e.focused)).toEqual([...before, 0, 0]);
    document.querySelectorAll("body > [role=dialog]").forEach((d) => d.remove());
  });

  it("marks the terminal pane active and closes the active tab only then", async () => {
    setup("/w");
    render(
      <>
        <input aria-label="elsewhere" />
        <TerminalPanel />
      </>,
    );
    await ready();
    dispatchCommand("terminal.new");
    await ready(2);
    screen.getByLabelText("elsewhere").focus();
    act(() => dispatchCommand("tab.closeActive"));
    expect(labels()).toHaveLength(2);
    fireEvent.pointerDown(strip());
    (document.activeElement as HTMLElement).blur();
    expect(getActivePane()).toBe("terminal");
    act(() => dispatchCommand("tab.closeActive"));
    expect(labels()).toEqual(["Terminal 1"]);
  });
});

describe("workspaces", () => {
  it("keeps hidden workspaces' sessions running and kills a closed workspace's", async () => {
    setup("/w");
    render(<TerminalPanel />);
    await ready();
    act(() => emitWorkspaceChanged({ path: "/v", name: "v" }));
    await waitFor(() => expect(labels()).toEqual(["Terminal 2"]));
    await waitFor(() => expect(spawns()).toHaveLength(2));
    expect(slots()).toHaveLength(2);
    act(() => emitWorkspaceChanged({ path: "/w", name: "w" }));
    await waitFor(() => expect(labels()).toEqual(["Terminal 1"]));
    expect(spawns()).toHaveLength(2);
    expect(kills()).toEqual([]);
    act(() => emitWorkspaceClosed("/v"));
    expect(kills()).toEqual(["p2"]);
    expect(slots()).toHaveLength(1);
  });

  it("shows the no-workspace state, and a spawned tab covers it without a strip", async () => {
    setup(null);
    render(<TerminalPanel />);
    await screen.findByText("No workspace open. Start one to get terminals here.");
    const sent: string[] = [];
    const stops = [onCommand("workspace.new", () => sent.push("new")), onCommand("editor.openFolder", () => sent.push("open"))];
    fireEvent.click(screen.getByRole("button", { name: "New Workspace" }));
    fireEvent.click(screen.getByRole("button", { name: "Open folder…" }));
    stops.forEach((s) => s());
    expect(sent).toEqual(["new", "open"]);
    act(() => spawnTerminal({ command: "claude" }));
    await waitFor(() => expect(shown()).toHaveLength(1));
    expect(screen.queryByText("No workspace open. Start one to get terminals here.")).toBeNull();
    expect(screen.queryByTestId("terminal-strip")).toBeNull();
  });

  it("shows the no-terminals state once the last tab is closed", async () => {
    setup("/w");
    render(<TerminalPanel />);
    await ready();
    fireEvent.click(screen.getByRole("button", { name: "Close Terminal 1" }));
    fireEvent.click(screen.getByRole("button", { name: "Start a terminal" }));
    await waitFor(() => expect(labels()).toEqual(["Terminal 2"]));
  });

  it("restores a stored counter of 4: the next tab is Terminal 4", async () => {
    setup("/w", { byWorkspace: { "/w": { tabs: [{ id: "a", label: "Terminal 1" }], activeId: "a", counter: 4, layout: "tabs" } } });
    render(<TerminalPanel />);
    await ready();
    fireEvent.click(screen.getByRole("button", { name: "New terminal" }));
    expect(labels()).toEqual(["Terminal 1", "Terminal 4"]);
  });
});

describe("spawn drops", () => {
  const spec = (s: object) => dataTransfer({ [SPAWN_DRAG_TYPE]: JSON.stringify(s) });

  it("rings the panel while a spawn drag is over it and opens a tab from the drop", async () => {
    setup("/w");
    const { container } = render(<TerminalPanel />);
    await ready();
    const panel = container.querySelector<HTMLElement>("[data-pane=terminal]")!;
    const dt = spec({ command: "claude", label: "Mission", source: "mission" });
    drag("dragOver", panel, dt);
    expect(dt.dropEffect).toBe("copy");
    expect(panel.classList.contains("vt-term-panel-drag")).toBe(true);
    expect(strip().classList.contains("vt-term-strip-drag")).toBe(true);
    expect(screen.getByText("Drop to spawn")).toBeTruthy();
    drag("drop", shown()[0]!.querySelector(".vt-term-cell")!, dt);
    expect(screen.queryByText("Drop to spawn")).toBeNull();
    await waitFor(() => expect(labels()).toEqual(["Terminal 1", "Mission"]));
  });

  it("clears the ring when a cell takes a skill for itself, and opens nothing", async () => {
    setup("/w");
    const { container } = render(<TerminalPanel />);
    await ready();
    await waitFor(() => expect(host.transport.calls.some((c) => c.cmd === "pty_start_reader")).toBe(true));
    const panel = container.querySelector<HTMLElement>("[data-pane=terminal]")!;
    const dt = spec({ command: "claude", source: "skill", injectText: "echo hi", label: "Hi" });
    drag("dragOver", panel, dt);
    drag("drop", shown()[0]!.querySelector(".vt-term-cell")!, dt);
    expect(screen.queryByText("Drop to spawn")).toBeNull();
    expect(panel.classList.contains("vt-term-panel-drag")).toBe(false);
    expect(host.transport.calls.filter((c) => c.cmd === "pty_write")).toHaveLength(1);
    expect(labels()).toEqual(["Terminal 1"]);
  });

  // Over a running session, one overlay: the one for what the drop will do.
  const skillDrag = () =>
    dataTransfer({
      [SPAWN_DRAG_TYPE]: JSON.stringify({ command: "claude", source: "skill", injectText: "echo hi", label: "Hi" }),
      [SKILL_INJECT_DRAG_TYPE]: "1",
    });
  it.each([
    ["a mission", () => spec({ command: "claude", label: "Mission", source: "mission" }), true, false],
    ["a skill", skillDrag, false, false],
    ["a skill while the program has bracketed paste off", skillDrag, true, true],
  ])("over a running session %s shows one overlay", async (_name, make, spawnOverlay, pasteOff) => {
    setup("/w");
    const { container } = render(<TerminalPanel />);
    await ready();
    await waitFor(() => expect(host.transport.calls.some((c) => c.cmd === "pty_start_reader")).toBe(true));
    if (pasteOff) fakes.emulators[0]!.bracketed = false;
    const panel = container.querySelector<HTMLElement>("[data-pane=terminal]")!;
    const cell = shown()[0]!.querySelector(".vt-term-cell")!;
    const dt = make();
    // From the strip onto the session.
    drag("dragOver", strip(), dt);
    expect(screen.queryByText("Drop to spawn")).toBeTruthy();
    drag("dragOver", cell, dt);
    expect(!!screen.queryByText("Drop to spawn")).toBe(spawnOverlay);
    expect(!!screen.queryByText("Drop to inject skill into this session")).toBe(!spawnOverlay);
    expect(panel.classList.contains("vt-term-panel-drag")).toBe(spawnOverlay);
    expect(dt.dropEffect).toBe("copy");
    drag("drop", cell, dt);
    expect(screen.queryByText(/^Drop to/)).toBeNull();
    await waitFor(() => expect(labels()).toEqual(spawnOverlay ? ["Terminal 1", expect.any(String)] : ["Terminal 1"]));
    expect(host.transport.calls.filter((c) => c.cmd === "pty_write")).toHaveLength(spawnOverlay ? 0 : 1);
  });

  it.each([
    ["data that is not JSON", dataTransfer({ [SPAWN_DRAG_TYPE]: "{oops" })],
    ["an array", dataTransfer({ [SPAWN_DRAG_TYPE]: "[1]" })],
  ])("opens nothing for %s", async (_name, dt) => {
    setup("/w");
    const { container } = render(<TerminalPanel />);
    await ready();
    drag("drop", container.querySelector("[data-pane=terminal]")!, dt);
    await new Promise((r) => setTimeout(r, 10));
    expect(labels()).toEqual(["Terminal 1"]);
  });

  it("hides the ring when the drag leaves the panel", async () => {
    setup("/w");
    const { container } = render(
      <>
        <div data-testid="outside" />
        <TerminalPanel />
      </>,
    );
    await ready();
    const panel = container.querySelector<HTMLElement>("[data-pane=terminal]")!;
    const dt = spec({ command: "x" });
    drag("dragOver", panel, dt);
    drag("dragLeave", panel, dt, strip());
    expect(screen.getByText("Drop to spawn")).toBeTruthy();
    drag("dragLeave", panel, dt, screen.getByTestId("outside"));
    expect(screen.queryByText("Drop to spawn")).toBeNull();
  });
});

it("opens the find bar only in the shown active cell", async () => {
  setup("/w");
  render(<TerminalPanel />);
  await ready();
  dispatchCommand("terminal.new");
  await ready(2);
  act(() => dispatchCommand("terminal.search"));
  expect(screen.getAllByPlaceholderText("Find")).toHaveLength(1);
  expect(shown()[0]!.querySelector("input[placeholder=Find]")).not.toBeNull();
});
