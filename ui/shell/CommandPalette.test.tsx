import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CommandPalette, filterCommands } from "./CommandPalette";
import { EVENT_COMMAND } from "./events";
import { getPreviewLayout, resetLayoutForTests } from "./layout";
import { buildPaletteCommands, type PaletteContext } from "./paletteCommands";
import { createFakeHost } from "./testing/fakeHost";
import { getUiMode, resetUiModeForTests } from "./uiMode";

function context(over: Partial<PaletteContext> = {}): PaletteContext {
  return {
    railCollapsed: false,
    previewVisible: false,
    hasWorkspace: false,
    openWizard: vi.fn(),
    openLanes: vi.fn(),
    toggleRail: vi.fn(),
    openSettings: vi.fn(),
    signOut: vi.fn(),
    ...over,
  };
}

const sent: unknown[] = [];
const onBus = (e: Event) => sent.push((e as CustomEvent).detail);
beforeEach(() => {
  createFakeHost();
  resetLayoutForTests();
  resetUiModeForTests();
  sent.length = 0;
  window.addEventListener(EVENT_COMMAND, onBus);
});
afterEach(() => window.removeEventListener(EVENT_COMMAND, onBus));

describe("palette commands", () => {
  it("lists the 22 entries in order with their groups and shortcuts", () => {
    const list = buildPaletteCommands(context());
    expect(list.map((c) => c.id)).toEqual([
      "terminal.new",
      "terminal.toggleGrid",
      "terminal.search",
      "workspace.new",
      "workspace.worktrees",
      "workspace.pullRequests",
      "editor.closeWorkspace",
      "editor.newFile",
      "editor.quickOpen",
      "editor.findInFiles",
      "editor.replaceInFiles",
      "editor.save",
      "editor.saveAll",
      "workspace.startSession",
      "tab.closeActive",
      "view.toggleRail",
      "preview.toggle",
      "preview.rescan",
      "view.settings",
      "mode.simple",
      "mode.advanced",
      "account.signOut",
    ]);
    const byId = Object.fromEntries(list.map((c) => [c.id, c]));
    expect(byId["workspace.pullRequests"]).toMatchObject({ group: "GitHub", title: "GitHub · Pull requests…" });
    expect(byId["mode.simple"]!.title).toBe("Corvin: enter Simple mode");
    expect(byId["editor.saveAll"]!.shortcut).toBe("Ctrl+Shift+S");
    // Written as this platform writes them: no other platform's key in the hint.
    expect(list.filter((c) => c.shortcut && !/^Ctrl\+(Shift\+)?.$/.test(c.shortcut)).map((c) => c.shortcut)).toEqual([]);
    expect(byId["view.toggleRail"]!.title).toBe("Hide workspace rail");
    expect(byId["preview.toggle"]!.title).toBe("Show preview");
    const other = Object.fromEntries(buildPaletteCommands(context({ railCollapsed: true, previewVisible: true })).map((c) => [c.id, c.title]));
    expect(other["view.toggleRail"]).toBe("Show workspace rail");
    expect(other["preview.toggle"]).toBe("Hide preview");
  });

  it("sends the bus entries and performs the others itself", () => {
    const ctx = context({ hasWorkspace: true });
    const byId = Object.fromEntries(buildPaletteCommands(ctx).map((c) => [c.id, c]));
    const selfActing = [
      "workspace.new",
      "workspace.worktrees",
      "workspace.startSession",
      "view.toggleRail",
      "preview.toggle",
      "view.settings",
      "mode.simple",
      "mode.advanced",
      "account.signOut",
    ];
    for (const id of selfActing) byId[id]!.run();
    expect(sent).toEqual([]);
    expect(ctx.openWizard).toHaveBeenNthCalledWith(1, "new");
    expect(ctx.openWizard).toHaveBeenNthCalledWith(2, "session");
    expect(ctx.openLanes).toHaveBeenCalled();
    expect(ctx.toggleRail).toHaveBeenCalled();
    expect(ctx.openSettings).toHaveBeenCalled();
    expect(ctx.signOut).toHaveBeenCalled();
    expect(getPreviewLayout().visible).toBe(true);
    expect(getUiMode()).toBe("advanced");

    byId["workspace.pullRequests"]!.run();
    byId["editor.save"]!.run();
    expect(sent).toEqual([{ id: "github.openHome" }, { id: "editor.save" }]);

    const none = context();
    buildPaletteCommands(none).find((c) => c.id === "workspace.startSession")!.run();
    expect(none.openWizard).toHaveBeenCalledWith("new");
  });
});

describe("filterCommands", () => {
  const list = buildPaletteCommands(context());
  it("'sav' lists Save file, then Save all files, marking Sav", () => {
    const rows = filterCommands(list, "sav");
    expect(rows.slice(0, 2).map((r) => r.command.title)).toEqual(["Save file", "Save all files"]);
    const group = "Editor".length + 1;
    expect(rows[0]!.positions.map((p) => p - group)).toEqual([0, 1, 2]);
  });
  it.each(["", "   "])("a blank query %j lists all 22 in order", (q) => {
    const rows = filterCommands(list, q);
    expect(rows.map((r) => r.command.id)).toEqual(list.map((c) => c.id));
    expect(rows.every((r) => r.positions.length === 0)).toBe(true);
  });
  it("equal scores keep the list order", () => {
    const same = ["b", "c", "a"].map((id) => ({ id, group: "G", title: `${id}-x`, run: () => {} }));
    expect(filterCommands(same, "x").map((r) => r.command.id)).toEqual(["b", "c", "a"]);
  });
});

describe("CommandPalette", () => {
  it("shows groups, titles, marks and shortcuts; 'zzz' shows the empty text and Enter does nothing", () => {
    const ctx = context();
    const onClose = vi.fn();
    render(<CommandPalette commands={buildPaletteCommands(ctx)} onClose={onClose} />);
    const input = screen.getByPlaceholderText("Run a command…");
    expect(document.activeElement).toBe(input);
    expect(screen.getAllByRole("option")).toHaveLength(22);
    fireEvent.change(input, { target: { value: "sav" } });
    const first = screen.getAllByRole("option")[0]!;
    expect(first.querySelector(".vt-palette-title mark")?.textContent).toBe("Sav");
    expect(first.querySelector(".vt-palette-shortcut")?.textContent).toBe("Ctrl+S");
    fireEvent.change(input, { target: { value: "zzz" } });
    expect(screen.getByText("No matching commands.")).toBeTruthy();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onClose).not.toHaveBeenCalled();
    expect(sent).toEqual([]);
    expect(screen.getByText("↑↓ navigate")).toBeTruthy();
    expect(screen.getByText("↵ run")).toBeTruthy();
    expect(screen.getByText("esc close")).toBeTruthy();
  });

  it("clamps the arrows, reselects the first on change, and closes before running", () => {
    const order: string[] = [];
    const ctx = context({ openSettings: () => order.push("run") });
    render(<CommandPalette commands={buildPaletteCommands(ctx)} onClose={() => order.push("close")} />);
    const input = screen.getByPlaceholderText("Run a command…");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[0]!.getAttribute("aria-selected")).toBe("true");
    for (let i = 0; i < 40; i++) fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(screen.getAllByRole("option")[21]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.change(input, { target: { value: "settings" } });
    expect(screen.getAllByRole("option")[0]!.getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(order).toEqual(["close", "run"]);
  });

  it("a press runs the entry without taking the focus; the backdrop and Escape close", () => {
    const onClose = vi.fn();
    render(<CommandPalette commands={buildPaletteCommands(context())} onClose={onClose} />);
    const row = screen.getAllByRole("option")[0]!;
    expect(fireEvent.mouseDown(row)).toBe(false);
    expect(sent).toEqual([{ id: "terminal.new" }]);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByPlaceholderText("Run a command…"), { key: "Escape" });
    fireEvent.mouseDown(screen.getByTestId("command-palette"));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("a 10,000-character query and regex characters are matched safely", () => {
    render(<CommandPalette commands={buildPaletteCommands(context())} onClose={() => {}} />);
    const input = screen.getByPlaceholderText("Run a command…");
    fireEvent.change(input, { target: { value: "x".repeat(10000) } });
    expect(screen.getByText("No matching commands.")).toBeTruthy();
    fireEvent.change(input, { target: { value: "(*[" } });
    expect(screen.getByText("No matching commands.")).toBeTruthy();
  });
});
