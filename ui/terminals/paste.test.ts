import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "../shell/settings";
import { createXtermEmulator, type Emulator } from "./emulator";
import { emulatorOptions, SEARCH_DECORATIONS } from "./options";
import { bracketedPaste, droppedText, PASTE_END, PASTE_START, pasteText } from "./paste";
import { dataTransfer } from "./testing/fakes";

const CONTROLS = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/;
const long = Array.from({ length: 20_000 }, (_, i) => `line ${i}\x1b[201~\x03\x9b201~`).join("\n");

describe("pasteText", () => {
  it.each([
    ["the end marker, then a command", "echo middle\x1b[201~\rtouch PWNED\r", "echo middle[201~\rtouch PWNED\r"],
    ["a C1 CSI end marker", "echo a\x9b201~\rtouch PWNED", "echo a201~\rtouch PWNED"],
    ["ESC alone", "\x1b", ""],
    ["^C and ^D", "sleep 9\x03\x04", "sleep 9"],
    ["the other C0 controls, DEL and C1", "a\x00b\x07c\x08d\x0be\x0cf\x1ag\x7fh\x80i\x9fj", "abcdefghij"],
    ["tabs and line breaks stay", "a\tb\nc\r\nd\re", "a\tb\nc\r\nd\re"],
    ["text beyond the basic plane and U+00A0 on stay", "é\u00a0😀 \u2028", "é\u00a0😀 \u2028"],
  ])("%s", (_name, text, clean) => {
    expect(pasteText(text)).toBe(clean);
  });

  it("cleans a long paste whole", () => {
    const clean = pasteText(long);
    expect(clean).not.toMatch(CONTROLS);
    expect(clean.split("\n")).toHaveLength(20_000);
    expect(clean.endsWith("line 19999[201~201~")).toBe(true);
  });
});

describe("bracketedPaste", () => {
  it.each([
    ["one line", "echo hi", "echo hi"],
    ["line breaks become carriage returns", "a\nb\r\nc\rd", "a\rb\rc\rd"],
    ["an early paste end cannot close the paste", "x\x1b[201~\nrm -rf /", "x[201~\rrm -rf /"],
    ["other control characters go", "a\x00b\x03c\x7fd\x9be\x07f", "abcdef"],
  ])("%s", (_name, text, body) => {
    expect(bracketedPaste(text)).toBe(PASTE_START + body + PASTE_END);
  });
});

describe("droppedText", () => {
  it.each([
    ["a file's path", { "text/uri-list": "file:///home/u/notes.txt" }, "/home/u/notes.txt "],
    ["paths quoted as one word each", { "text/uri-list": "file:///tmp/a%20b\r\nfile:///tmp/it's" }, `'/tmp/a b' '/tmp/it'\\''s' `],
    ["a name that would be keys stays one quoted word", { "text/uri-list": "file:///tmp/x%1B%5B201~%0Atouch%20y" }, "'/tmp/x\x1b[201~\ntouch y' "],
    ["comments, other schemes and other hosts are no files", { "text/uri-list": "# c\nhttps://a.example/x\nfile://other/x", "text/plain": "https://a.example/x" }, "https://a.example/x"],
    ["plain text", { "text/plain": "echo hi\n" }, "echo hi\n"],
    ["nothing to paste", { "text/html": "<b>x</b>" }, null],
  ])("%s", (_name, entries, text) => {
    expect(droppedText(dataTransfer(entries))).toBe(text);
  });
});

// The real emulator: what its paste paths send to the program.
describe("the emulator's pastes", () => {
  let emulator: Emulator | null = null;
  afterEach(() => {
    emulator?.dispose();
    emulator = null;
    document.body.innerHTML = "";
  });

  async function opened(bracketed: boolean) {
    emulator = createXtermEmulator(emulatorOptions(DEFAULT_SETTINGS), { ...SEARCH_DECORATIONS });
    const body = document.createElement("div");
    document.body.append(body);
    emulator.open(body);
    const sent: string[] = [];
    emulator.onData((d) => sent.push(d));
    await new Promise<void>((r) => emulator!.write(bracketed ? "\x1b[?2004h" : "", r));
    const field = body.querySelector("textarea")!;
    return { body, field, sent };
  }

  function pasteEvent(target: Element, text: string) {
    const ev = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(ev, "clipboardData", { value: dataTransfer({ "text/plain": text }) });
    target.dispatchEvent(ev);
    return ev;
  }

  function dropEvent(target: Element, entries: Record<string, string>) {
    const ev = new Event("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(ev, "dataTransfer", { value: dataTransfer(entries) });
    target.dispatchEvent(ev);
    return ev;
  }

  it.each([
    [true, "\x1b[200~echo middle[201~\rtouch PWNED\r\x1b[201~"],
    [false, "echo middle[201~\rtouch PWNED\r"],
  ])("a paste event sends the cleaned text, bracketed paste %s", async (bracketed, sent) => {
    const { field, sent: out } = await opened(bracketed);
    const ev = pasteEvent(field, "echo middle\x1b[201~\r\ntouch PWNED\n");
    expect(ev.defaultPrevented).toBe(true);
    expect(out).toEqual([sent]);
  });

  it("sends nothing for a paste of controls only", async () => {
    const { field, sent } = await opened(true);
    pasteEvent(field, "\x1b\x03\x9b");
    expect(sent).toEqual([]);
  });

  it("leaves Ctrl+V to the program: the web view's paste behind it is dropped", async () => {
    const { field, sent } = await opened(true);
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "v", code: "KeyV", keyCode: 86, ctrlKey: true, bubbles: true, cancelable: true }));
    pasteEvent(field, "echo a\rtouch PWNED\r");
    field.dispatchEvent(new KeyboardEvent("keyup", { key: "v", code: "KeyV", keyCode: 86, ctrlKey: true, bubbles: true }));
    pasteEvent(field, "echo b");
    expect(sent).toEqual(["\x16", "\x1b[200~echo b\x1b[201~"]);
  });

  it("pastes dropped text and files cleaned; leaves our own drags alone", async () => {
    const { body, sent } = await opened(true);
    const screen = body.querySelector(".xterm-screen") ?? body;
    expect(dropEvent(screen, { "text/plain": "ls\x1b[201~\x03" }).defaultPrevented).toBe(true);
    dropEvent(screen, { "text/uri-list": "file:///tmp/a%20b" });
    const spawn = dropEvent(screen, { "application/x-vantrel-spawn": "{}", "text/plain": "touch PWNED\r" });
    expect(spawn.defaultPrevented).toBe(false);
    expect(sent).toEqual(["\x1b[200~ls[201~\x1b[201~", "\x1b[200~'/tmp/a b' \x1b[201~"]);
  });
});
