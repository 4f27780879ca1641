import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetActivePaneForTests, setActivePane } from "./activePane";
import { installShellShortcuts } from "./shortcuts";
import { resetUiModeForTests, setUiMode } from "./uiMode";
import { createFakeHost } from "./testing/fakeHost";

let stop: () => void;
const run = vi.fn();

beforeEach(() => {
  createFakeHost();
  resetUiModeForTests();
  resetActivePaneForTests();
  setUiMode("advanced");
  document.body.innerHTML = `
    <div data-pane="editor"><textarea id="ed"></textarea></div>
    <div data-pane="terminal"><div data-session-running="true"><textarea id="term"></textarea></div>
      <div data-session-running="false"><textarea id="idle"></textarea></div></div>
    <input id="plain">`;
  stop = installShellShortcuts(run);
});
afterEach(() => {
  stop();
  run.mockReset();
});

function press(target: string, key: string, mods: Partial<KeyboardEventInit> = {}) {
  const el = document.getElementById(target)!;
  el.focus();
  const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...mods });
  const bubbled = vi.fn();
  window.addEventListener("keydown", bubbled);
  el.dispatchEvent(e);
  window.removeEventListener("keydown", bubbled);
  return { prevented: e.defaultPrevented, stopped: bubbled.mock.calls.length === 0 };
}

describe("shell shortcuts", () => {
  it.each([
    // focus, key, modifiers, shortcut or null
    ["plain", "t", { ctrlKey: true }, "terminal.new"],
    ["plain", "T", { metaKey: true }, "terminal.new"],
    ["plain", "t", { ctrlKey: true, altKey: true }, null],
    ["plain", "t", {}, null],
    ["plain", ",", { metaKey: true }, "settings"],
    ["plain", "b", { ctrlKey: true }, "rail"],
    ["plain", "P", { ctrlKey: true, shiftKey: true }, "palette"],
    ["ed", "F", { ctrlKey: true, shiftKey: true }, null], // find in files: the editor's
    ["ed", "f", { ctrlKey: true }, null], // the editor's own find
    ["ed", "p", { ctrlKey: true }, null], // quick open
    ["ed", "s", { ctrlKey: true }, null],
    ["ed", "S", { ctrlKey: true, shiftKey: true }, null],
    ["idle", "f", { ctrlKey: true }, "terminal.search"],
    ["plain", "w", { ctrlKey: true }, "tab.closeActive"],
    ["ed", "w", { ctrlKey: true }, "tab.closeActive"],
    ["idle", "w", { ctrlKey: true }, "tab.closeActive"],
    ["term", "w", { ctrlKey: true }, null], // delete-word in a running program
    ["plain", "Dead", { ctrlKey: true }, null],
    ["plain", "Unidentified", { ctrlKey: true }, null],
  ] as const)("%s: %j %j", (focus, key, mods, expected) => {
    const r = press(focus, key, mods);
    if (expected === null) {
      expect(run).not.toHaveBeenCalled();
      expect(r.prevented).toBe(false);
      expect(r.stopped).toBe(false);
    } else {
      expect(run).toHaveBeenCalledWith(expected);
      expect(r.prevented).toBe(true);
      expect(r.stopped).toBe(true);
    }
  });

  it("Ctrl+F follows the recorded pane when the focus is in neither", () => {
    setActivePane("terminal");
    press("plain", "f", { ctrlKey: true });
    expect(run).toHaveBeenCalledWith("terminal.search");
    run.mockReset();
    setActivePane("editor");
    expect(press("plain", "f", { ctrlKey: true }).prevented).toBe(false);
    expect(run).not.toHaveBeenCalled();
  });

  it("does nothing in Simple mode", () => {
    setUiMode("simple");
    for (const [key, mods] of [
      ["t", { ctrlKey: true }],
      ["P", { ctrlKey: true, shiftKey: true }],
      [",", { metaKey: true }],
    ] as const)
      expect(press("plain", key, mods).prevented).toBe(false);
    expect(run).not.toHaveBeenCalled();
  });

  it("ignores an event without a key name", () => {
    const e = new KeyboardEvent("keydown", { ctrlKey: true, cancelable: true });
    Object.defineProperty(e, "key", { value: undefined });
    window.dispatchEvent(e);
    expect(run).not.toHaveBeenCalled();
  });
});
