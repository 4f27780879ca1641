// The real emulator and its search add-on, in the test DOM.
import { afterEach, expect, it } from "vitest";
import { DEFAULT_SETTINGS } from "../shell/settings";
import { createXtermEmulator, type Emulator, type SearchResult } from "./emulator";
import { emulatorOptions, SEARCH_DECORATIONS } from "./options";

let emulator: Emulator | null = null;
afterEach(() => emulator?.dispose());

async function withLines(text: string) {
  emulator = createXtermEmulator(emulatorOptions(DEFAULT_SETTINGS), { ...SEARCH_DECORATIONS });
  const el = document.createElement("div");
  document.body.append(el);
  emulator.open(el);
  const results: SearchResult[] = [];
  emulator.onSearchResults((r) => results.push(r));
  emulator.write(text);
  await new Promise((r) => setTimeout(r, 30));
  return { e: emulator, results };
}

const plain = { caseSensitive: false, wholeWord: false, regex: false, incremental: true };

it("counts afresh when a switch flips on the same query", async () => {
  const { e, results } = await withLines("foo1\r\nfoo2\r\nFOO3\r\nbar\r\n");
  e.findNext("foo\\d", plain);
  e.findNext("foo\\d", { ...plain, regex: true });
  e.findNext("foo\\d", { ...plain, regex: true, caseSensitive: true });
  expect(results.map((r) => r.count)).toEqual([0, 3, 2]);
});

it("throws nothing for an invalid regular expression", async () => {
  const { e } = await withLines("(a)\r\n");
  expect(e.findNext("(", { ...plain, regex: true })).toBe(false);
  expect(e.findPrevious("[", { ...plain, regex: true })).toBe(false);
});

it("reports the program's bracketed paste mode", async () => {
  const { e } = await withLines("\x1b[?2004h");
  expect(e.bracketedPasteMode()).toBe(true);
  e.write("\x1b[?2004l");
  await new Promise((r) => setTimeout(r, 30));
  expect(e.bracketedPasteMode()).toBe(false);
});
