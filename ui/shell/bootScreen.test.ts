// Keys pressed while the booting screen shows: held, then handed over in
// order to what has the keyboard once the first real screen is up.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BOOT_SCREEN_ID, heldKeyCount, hideBootScreen, holdStartKeys, releaseStartKeys } from "./bootScreen";

const press = (init: KeyboardEventInit, target: EventTarget = document.body) => {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};

beforeEach(() => {
  document.body.innerHTML = `<div id="root"></div><div id="${BOOT_SCREEN_ID}">Restoring your session…</div>`;
});
afterEach(() => {
  releaseStartKeys();
  document.body.innerHTML = "";
});

describe("keys during the start", () => {
  it("are held from the page's listeners until released, then heard in order", () => {
    const heard: string[] = [];
    const listen = (e: KeyboardEvent) => heard.push(`${e.ctrlKey ? "Ctrl+" : ""}${e.shiftKey ? "Shift+" : ""}${e.key}`);
    window.addEventListener("keydown", listen);
    holdStartKeys();
    const first = press({ key: "P", ctrlKey: true, shiftKey: true });
    press({ key: "Escape" });
    expect(first.defaultPrevented).toBe(true);
    expect(heard).toEqual([]);
    expect(heldKeyCount()).toBe(2);
    hideBootScreen();
    expect(document.getElementById(BOOT_SCREEN_ID)).toBeNull();
    releaseStartKeys();
    expect(heard).toEqual(["Ctrl+Shift+P", "Escape"]);
    // Released once: later keys are the page's own at once.
    press({ key: "a" });
    expect(heard).toEqual(["Ctrl+Shift+P", "Escape", "a"]);
    window.removeEventListener("keydown", listen);
  });

  it("a plain character lands in the focused field; a shortcut is only a key press there", () => {
    holdStartKeys();
    for (const key of ["m", "e"]) press({ key });
    press({ key: "a", ctrlKey: true });
    document.getElementById("root")!.innerHTML = `<input id="email" />`;
    const input = document.getElementById("email") as HTMLInputElement;
    input.focus();
    const typed: string[] = [];
    const insert = document.execCommand;
    document.execCommand = ((cmd: string, _ui: boolean, value: string) => {
      if (cmd === "insertText") typed.push(value);
      return true;
    }) as typeof document.execCommand;
    const keys: string[] = [];
    input.addEventListener("keydown", (e) => keys.push(e.key));
    try {
      releaseStartKeys();
    } finally {
      document.execCommand = insert;
    }
    expect(keys).toEqual(["m", "e", "a"]);
    expect(typed).toEqual(["m", "e"]);
  });

  it("without a booting screen nothing is held", () => {
    document.getElementById(BOOT_SCREEN_ID)!.remove();
    holdStartKeys();
    expect(press({ key: "x" }).defaultPrevented).toBe(false);
    expect(heldKeyCount()).toBe(0);
  });
});
