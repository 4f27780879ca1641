// Hostile output, as a file the user cats: each sequence alone and inside a
// flood, in the page's emulator and in the flood worker's; the output after
// it still shows.
import { describe, expect, it } from "vitest";
import { createXtermEmulator } from "./emulator";
import { createFloodEngine, type FromEngine } from "./floodEngine";
import { DARK_TERMINAL_THEME } from "./options";
import { HOSTILE } from "./testing/hostile";
import { Terminal as PageTerminal } from "@xterm/xterm";
import { Terminal as HeadlessTerminal } from "@xterm/headless/lib-headless/xterm-headless.mjs";
import { boundCounts, CELL_UNITS_MAX, LINKS_MAX } from "./bounds";

const flood = (n: number) => Array.from({ length: n }, (_, i) => `\x1b[3${i % 8}mline ${i}\x1b[0m\r\n`).join("");
const AFTER = "\x1b[r\x1b[0m\r\necho after-hostile\r\n";

// Written alone, then between two floods.
const forms = (seq: string): [string, string][] => [
  ["alone", seq + AFTER],
  ["inside a flood", flood(3000) + seq + flood(3000) + AFTER],
];

describe.each(HOSTILE)("%s", (_, seq) => {
  it.each(forms(seq))("in the page's emulator, %s: the next output shows", async (_form, text) => {
    const term = createXtermEmulator(
      { fontFamily: "monospace", fontSize: 13, lineHeight: 1.2, cursorBlink: false, cursorStyle: "block", allowTransparency: true, scrollback: 1000, theme: { ...DARK_TERMINAL_THEME } },
      undefined,
    );
    await new Promise<void>((r) => term.write(text, r));
    expect(term.screenLines().join("\n")).toContain("echo after-hostile");
    term.dispose();
  });

  it.each(forms(seq))("in the flood worker, %s: the next output shows and the state comes back", async (_form, text) => {
    const posted: FromEngine[] = [];
    const engine = createFloodEngine((m) => posted.push(m));
    engine.receive({ t: "init", cols: 80, rows: 24, options: { scrollback: 1000 }, probe: true });
    engine.receive({ t: "own", from: 0 });
    engine.receive({ t: "data", seq: 0, text });
    engine.receive({ t: "handBack", id: 1, upTo: 1 });
    await expect.poll(() => posted.find((m) => m.t === "state" || m.t === "failed")?.t, { timeout: 30_000 }).toBe("state");
    const state = posted.find((m) => m.t === "state") as Extract<FromEngine, { t: "state" }>;
    expect(state.text).toContain("echo after-hostile");
    // Bounded replies: a query is answered, never with the payload it came with.
    for (const m of posted) if (m.t === "reply") expect(m.data.length).toBeLessThan(1024);
    engine.dispose();
  });
});

// What one cell or one link may cost, in both builds of the emulator: the
// page's and the flood worker's headless one.
describe.each([
  ["the page's emulator", () => new PageTerminal({ cols: 80, rows: 24, scrollback: 1000, allowProposedApi: true })],
  ["the flood worker's emulator", () => new HeadlessTerminal({ cols: 80, rows: 24, scrollback: 1000, allowProposedApi: true })],
] as [string, () => PageTerminal | HeadlessTerminal][])("%s", (_, make) => {
  const written = (t: PageTerminal | HeadlessTerminal, text: string) => new Promise<void>((r) => t.write(text, r));

  it.each([
    ["combining acutes", "a" + "\u0301".repeat(30_000), "a\u0301"],
    ["zero-width joiners", "x" + "\u200d".repeat(30_000), "x\u200d"],
    ["marks on a wide character", "界" + "\u0308".repeat(30_000), "界\u0308"],
  ])("a cell of 30,000 %s keeps its first %#", async (_name, text, start) => {
    const t = make();
    boundCounts(t);
    await written(t, text + "\r\nnext");
    const cell = t.buffer.active.getLine(0)!.getCell(0)!.getChars();
    expect(cell.length).toBe(CELL_UNITS_MAX);
    expect(cell.startsWith(start)).toBe(true);
    // The cursor and the next line are where they would be without the marks.
    expect(t.buffer.active.getLine(1)!.translateToString(true)).toBe("next");
    // Two marks, as real text has, stay whole.
    await written(t, "\r\ne\u0301\u0323 done");
    expect(t.buffer.active.getLine(2)!.translateToString(true)).toBe("e\u0301\u0323 done");
    t.dispose();
  });

  it("keeps the newest links, without a marker each; an older link's text stays, plain", async () => {
    const t = make();
    boundCounts(t);
    const n = LINKS_MAX + 50;
    let text = "";
    for (let i = 0; i < n; i++) text += `\x1b]8;;https://example.com/${i}\x07x\x1b]8;;\x07`;
    // A link with an id across two lines is one link.
    await written(t, text + "\r\n\x1b]8;id=a;https://example.com/a\x07one\r\ntwo\x1b]8;;\x07\r\n");
    const core = (t as unknown as { _core: { _oscLinkService: { getLinkData(id: number): { uri: string } | undefined }; buffer: { markers: unknown[] } } })._core;
    const linkAt = (y: number, x: number) => {
      const cell = t.buffer.active.getLine(y)!.getCell(x) as unknown as { extended: { urlId: number } };
      return core._oscLinkService.getLinkData(cell.extended.urlId)?.uri;
    };
    const last = n - 1;
    expect(linkAt(Math.floor(last / 80), last % 80)).toBe(`https://example.com/${last}`);
    expect(linkAt(0, 0)).toBeUndefined();
    expect(t.buffer.active.getLine(0)!.translateToString(true)).toBe("x".repeat(80));
    const row = Math.ceil(n / 80);
    expect(linkAt(row, 0)).toBe("https://example.com/a");
    expect(linkAt(row + 1, 0)).toBe("https://example.com/a");
    expect(core.buffer.markers).toHaveLength(0);
    t.dispose();
  });
});
