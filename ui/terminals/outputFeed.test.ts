import { describe, expect, it, vi } from "vitest";
import { createOutputFeed, EMULATOR_HIGH_WATER, WAITING_LIMIT, WRITE_SLICE } from "./outputFeed";

// An emulator that parses only when the test says so.
function slowEmulator() {
  const writes: { data: string; parsed?: () => void }[] = [];
  return {
    writes,
    write(data: string, parsed?: () => void) {
      writes.push({ data, parsed });
    },
    parseAll() {
      const pending = writes.filter((w) => w.parsed);
      for (const w of pending) {
        const p = w.parsed!;
        w.parsed = undefined;
        p();
      }
    },
    text: () => writes.map((w) => w.data).join(""),
  };
}

describe("output feed", () => {
  it("writes small chunks as they come", () => {
    const e = slowEmulator();
    const feed = createOutputFeed(e, () => {});
    feed.push("a");
    feed.push("b");
    expect(e.writes.map((w) => w.data)).toEqual(["a", "b"]);
  });

  it("slices a large chunk and never splits a surrogate pair", () => {
    const e = slowEmulator();
    const feed = createOutputFeed(e, () => {});
    const chunk = "x".repeat(WRITE_SLICE - 1) + "😀" + "y".repeat(10);
    feed.push(chunk);
    expect(e.writes.map((w) => w.data.length)).toEqual([WRITE_SLICE - 1, 12]);
    expect(e.text()).toBe(chunk);
  });

  it("holds output beside an emulator that has not parsed, and goes on when it has", () => {
    const e = slowEmulator();
    const feed = createOutputFeed(e, () => {});
    const total = EMULATOR_HIGH_WATER * 3;
    feed.push("z".repeat(total));
    const handed = () => e.writes.reduce((n, w) => n + w.data.length, 0);
    expect(handed()).toBe(EMULATOR_HIGH_WATER);
    expect(feed.waiting()).toBe(total - EMULATOR_HIGH_WATER);
    while (feed.waiting() > 0) e.parseAll();
    expect(handed()).toBe(total);
  });

  it("drops the oldest waiting output when far behind, warns once, and keeps the newest", () => {
    const e = slowEmulator();
    const onDrop = vi.fn();
    const feed = createOutputFeed(e, onDrop);
    const block = "b".repeat(1024 * 1024);
    for (let i = 0; i < 40 + WAITING_LIMIT / block.length; i++) feed.push(block);
    feed.push("THE-END");
    expect(feed.waiting()).toBeLessThanOrEqual(WAITING_LIMIT);
    expect(onDrop).toHaveBeenCalledTimes(1);
    while (feed.waiting() > 0) e.parseAll();
    expect(e.text().endsWith("THE-END")).toBe(true);
  });
});
