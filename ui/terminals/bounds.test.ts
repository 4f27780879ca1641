// Hostile output, as a file the user cats: each sequence alone and inside a
// flood, in the page's emulator and in the flood worker's; the output after
// it still shows.
import { describe, expect, it } from "vitest";
import { createXtermEmulator } from "./emulator";
import { createFloodEngine, type FromEngine } from "./floodEngine";
import { DARK_TERMINAL_THEME } from "./options";
import { HOSTILE } from "./testing/hostile";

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
    engine.receive({ t: "init", options: { cols: 80, rows: 24, scrollback: 1000 }, probe: true });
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
