import { describe, expect, it } from "vitest";
import {
  ACK_STEP,
  BATCH_MAX,
  BATCH_TARGET_MS,
  createOutputFeed,
  endsInGround,
  FLOOD_CHARS,
  FLOOD_FRAME_MS,
  HOLD_DRAWING,
  QUIET_CHARS,
  RELEASE_DRAWING,
} from "./outputFeed";

// An emulator that parses only when the test says so, and a task queue and
// clock the test turns by hand.
function rig() {
  const writes: { data: string; parsed?: () => void }[] = [];
  const tasks: (() => void)[] = [];
  const taken: number[] = [];
  let clock = 0;
  let programHold = false;
  const emulator = {
    write(data: string, parsed?: () => void) {
      writes.push({ data, parsed });
    },
    synchronizedOutput: () => programHold,
  };
  const feed = createOutputFeed(emulator, {
    taken: (n) => taken.push(n),
    now: () => clock,
    post: (fn) => tasks.push(fn),
  });
  const r = {
    feed,
    writes,
    tasks,
    taken,
    tick(ms: number) {
      clock += ms;
    },
    setProgramHold(on: boolean) {
      programHold = on;
    },
    // The emulator parses what it holds, each batch taking `ms` (or what
    // `ms` says for its text).
    parse(ms: number | ((data: string) => number) = 1) {
      for (const w of writes) {
        if (!w.parsed) continue;
        const p = w.parsed;
        w.parsed = undefined;
        if (w.data !== "") clock += typeof ms === "number" ? ms : ms(w.data);
        p();
      }
    },
    runTasks() {
      while (tasks.length) tasks.shift()!();
    },
    // Everything through, as a busy page would: tasks and parsing in turn.
    drain(ms: number | ((data: string) => number) = 1) {
      for (let guard = 0; guard < 100000 && (tasks.length || writes.some((w) => w.parsed)); guard++) {
        r.runTasks();
        r.parse(ms);
      }
    },
    // What the program wrote, without the feed's own drawing holds.
    text: () =>
      writes
        .map((w) => w.data)
        .filter((d) => d !== HOLD_DRAWING && d !== RELEASE_DRAWING)
        .join(""),
    holds: () => writes.filter((w) => w.data === HOLD_DRAWING || w.data === RELEASE_DRAWING).map((w) => w.data),
  };
  return r;
}

describe("output feed", () => {
  it("writes a small piece to an idle feed at once and queues what comes behind it", () => {
    const r = rig();
    r.feed.push("a");
    expect(r.writes.map((w) => w.data)).toEqual(["a"]);
    r.feed.push("b");
    r.feed.push("c");
    expect(r.text()).toBe("a");
    r.parse();
    expect(r.text()).toBe("a");
    r.runTasks();
    expect(r.text()).toBe("abc");
    expect(r.feed.waiting()).toBe(0);
  });

  it("hands one batch at a time, each from a task of its own", () => {
    const r = rig();
    r.feed.push("x".repeat(QUIET_CHARS + 1));
    r.feed.push("y".repeat(3 * BATCH_MAX));
    expect(r.writes).toEqual([]);
    r.runTasks();
    const withEmulator = () => r.writes.filter((w) => w.parsed && w.data !== "").length;
    expect(withEmulator()).toBe(1);
    r.runTasks();
    expect(withEmulator()).toBe(1);
    r.parse();
    expect(r.tasks).toHaveLength(1);
  });

  // Floods of every shape: nothing lost, nothing reordered, no pair split.
  it.each([
    ["one huge chunk", ["ab😀".repeat(400_000)]],
    ["many small chunks", Array.from({ length: 20_000 }, (_, i) => `${i}\n`)],
    ["a pair at every cut", ["x" + "😀".repeat(300_000)]],
  ])("keeps every unit in order: %s", (_name, chunks) => {
    const r = rig();
    for (const c of chunks) r.feed.push(c);
    r.drain();
    const all = chunks.join("");
    expect(r.text()).toBe(all);
    for (const w of r.writes) {
      if (w.data === "") continue;
      const first = w.data.charCodeAt(0);
      expect(first >= 0xdc00 && first <= 0xdfff).toBe(false);
    }
    // The host hears the totals, growing, each step at least ACK_STEP.
    expect(r.taken.length).toBeGreaterThan(0);
    for (let i = 1; i < r.taken.length; i++) expect(r.taken[i]! - r.taken[i - 1]!).toBeGreaterThanOrEqual(ACK_STEP);
    expect(all.length - r.taken.at(-1)!).toBeLessThan(ACK_STEP);
  });

  it("sizes batches to a few milliseconds of parsing", () => {
    const fast = rig();
    fast.feed.push("f".repeat(20 * BATCH_MAX));
    fast.drain(0.1);
    const slow = rig();
    slow.feed.push("s".repeat(20 * BATCH_MAX));
    slow.drain(40);
    // Past the first few batches, which find the size.
    const settled = (r: ReturnType<typeof rig>) => Math.max(...r.writes.slice(20, -4).map((w) => w.data.length));
    expect(settled(fast)).toBe(BATCH_MAX);
    expect(settled(slow)).toBeLessThan(16 * 1024);
  });

  it("keeps its batch size when the system preempts some of the parses", () => {
    // 16K units a millisecond, but two batches in three are held up tenfold,
    // as on a loaded machine.
    const rate = 16 * 1024;
    const r = rig();
    r.feed.push("p".repeat(8 * BATCH_MAX));
    let n = 0;
    r.drain((data) => (data.length / rate) * (n++ % 3 === 0 ? 1 : 10));
    const sizes = r.writes.filter((w) => w.data.length > 64).slice(10, -2).map((w) => w.data.length);
    expect(Math.min(...sizes)).toBeGreaterThanOrEqual(rate * BATCH_TARGET_MS * 0.9);
    expect(Math.max(...sizes)).toBeLessThanOrEqual(rate * BATCH_TARGET_MS * 1.1);
  });

  it("draws a flood a few times a second and at once when it ends", () => {
    const r = rig();
    r.feed.push("z".repeat(FLOOD_CHARS * 40));
    r.runTasks();
    expect(r.writes[0]!.data).toBe(HOLD_DRAWING);
    let releases = 0;
    let batches = 0;
    while (r.tasks.length || r.writes.some((w) => w.parsed)) {
      r.runTasks();
      r.parse(2);
      batches++;
    }
    releases = r.holds().filter((h) => h === RELEASE_DRAWING).length;
    // Every hold is released, the last one right after the last batch.
    expect(r.holds().at(-1)).toBe(RELEASE_DRAWING);
    expect(r.holds().filter((h) => h === HOLD_DRAWING).length).toBe(releases);
    expect(releases).toBeLessThan(batches / 2);
    expect(releases).toBeGreaterThanOrEqual(Math.floor((batches * 2) / FLOOD_FRAME_MS) - 1);
  });

  it("draws at full rate while the user types", () => {
    const r = rig();
    r.feed.push("z".repeat(FLOOD_CHARS * 4));
    r.runTasks();
    expect(r.holds()).toEqual([HOLD_DRAWING]);
    r.feed.userInput();
    r.parse();
    expect(r.holds()).toEqual([HOLD_DRAWING, RELEASE_DRAWING]);
    r.drain();
    expect(r.holds()).toEqual([HOLD_DRAWING, RELEASE_DRAWING]);
  });

  it.each([
    ["the program holds drawing itself", "\x1b[?2026h" + "p".repeat(FLOOD_CHARS * 4) + "\x1b[?2026l"],
    ["the program asks about it", "\x1b[?2026$p" + "p".repeat(FLOOD_CHARS * 4)],
  ])("leaves synchronized output alone when %s", (_name, text) => {
    const r = rig();
    r.feed.push(text.repeat(3));
    r.drain();
    expect(r.holds()).toEqual([]);
    expect(r.text()).toBe(text.repeat(3));
  });

  it("holds nothing over a hold the program has open", () => {
    const r = rig();
    r.setProgramHold(true);
    r.feed.push("q".repeat(FLOOD_CHARS * 4));
    r.drain();
    expect(r.holds()).toEqual([]);
  });

  it("puts its own sequences only where the program's sequence is complete", () => {
    const r = rig();
    // Every batch boundary after the first falls inside an unfinished OSC
    // string; the emulator's own timeout ends that hold.
    r.feed.push("\x1b]0;" + "t".repeat(FLOOD_CHARS * 4));
    r.drain();
    expect(r.holds()).toEqual([HOLD_DRAWING]);
    expect(r.writes[0]!.data).toBe(HOLD_DRAWING);
  });

  it("stops after disposal", () => {
    const r = rig();
    r.feed.push("d".repeat(FLOOD_CHARS * 2));
    r.feed.dispose();
    r.drain();
    r.feed.push("more");
    expect(r.text()).toBe("");
  });
});

describe("ground state after a piece of output", () => {
  it.each([
    ["plain text", "hello\r\n", true, true],
    ["plain text after an open sequence", "hello", false, false],
    ["a colour", "x\x1b[1;31m", true, true],
    ["a cut colour", "x\x1b[1;3", true, false],
    ["a lone escape", "x\x1b", true, false],
    ["a title ended by BEL", "\x1b]0;t\x07more", false, true],
    ["a title ended by ST", "\x1b]0;t\x1b\\", false, true],
    ["an open title", "\x1b]0;title", true, false],
    ["an open DCS", "\x1bPq#0;2;0;0;0", true, false],
    ["a charset choice", "\x1b(B", true, true],
    ["an 8-bit CSI", "\x9b2J", true, true],
    ["an 8-bit ST", "\x9c", false, true],
  ])("%s", (_name, text, before, want) => {
    expect(endsInGround(text, before)).toBe(want);
  });
});
