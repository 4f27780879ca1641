// The worker's engine alone: what it does once it is gone, and what its
// state carries to a fresh emulator.
import { afterEach, describe, expect, it, vi } from "vitest";
import { ALIVE_MS, createFloodEngine, type FromEngine, type ToEngine } from "./floodEngine";

const init: ToEngine = { t: "init", cols: 80, rows: 24, options: { scrollback: 1000 } };
const flood = "y\r\n".repeat(200_000);

// Turns of the event loop the emulator's queued writes and timers get.
const drain = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 5));
};

describe("flood engine disposed", () => {
  // Each message leaves a write callback, a frame timer or both queued behind a
  // long write; the engine is disposed before they run.
  it.each<[string, ToEngine[]]>([
    ["options", [{ t: "options", options: { scrollback: 500 } }]],
    ["resize", [{ t: "resize", cols: 60, rows: 20 }]],
    ["handBack", [{ t: "handBack", id: 1, upTo: 1 }]],
    ["own and data", [{ t: "own", from: 0 }, { t: "data", seq: 1, text: "x\r\n" }]],
  ])("with %s queued, nothing runs against the emulator or reaches the page", async (_, after) => {
    const posted: FromEngine[] = [];
    const engine = createFloodEngine((m) => posted.push(m));
    engine.receive(init);
    engine.receive({ t: "own", from: 0 });
    engine.receive({ t: "data", seq: 0, text: flood });
    for (const m of after) engine.receive(m);
    engine.dispose();
    const before = posted.length;
    // A throw from a queued callback fails the run as an unhandled error.
    await drain();
    expect(posted.slice(before)).toEqual([]);
    expect(posted.filter((m) => m.t === "failed")).toEqual([]);
    // Messages after the end are ignored, not thrown on.
    engine.receive({ t: "data", seq: 2, text: "late" });
    engine.receive({ t: "handBack", id: 2, upTo: 3 });
    await drain();
    expect(posted.slice(before)).toEqual([]);
  });
});

describe("flood engine hidden", () => {
  afterEach(() => void vi.useRealTimers());

  it("draws nothing while the cell or window is hidden, and the current screen once shown", async () => {
    vi.useFakeTimers();
    const posted: FromEngine[] = [];
    const engine = createFloodEngine((m) => posted.push(m));
    const frames = () => posted.filter((m): m is Extract<FromEngine, { t: "frame" }> => m.t === "frame");
    engine.receive({ ...init, probe: true } as ToEngine);
    engine.receive({ t: "own", from: 0 });
    engine.receive({ t: "visible", on: false });
    engine.receive({ t: "data", seq: 0, text: "first\r\n" });
    engine.receive({ t: "data", seq: 1, text: "second\r\n" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(posted.filter((m) => m.t === "parsed")).toHaveLength(2);
    expect(frames()).toEqual([]);
    engine.receive({ t: "visible", on: true });
    await vi.advanceTimersByTimeAsync(2000);
    expect(frames()).toHaveLength(1);
    expect(frames()[0]!.lines!.slice(0, 2)).toEqual(["first", "second"]);
    engine.dispose();
  });
});

describe("flood engine busy", () => {
  afterEach(() => void vi.useRealTimers());

  it("says it is alive while output waits to be parsed, and stops once it is all parsed", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const posted: FromEngine[] = [];
    const engine = createFloodEngine((m) => posted.push(m));
    const alive = () => posted.filter((m) => m.t === "alive").length;
    engine.receive(init);
    engine.receive({ t: "own", from: 0 });
    engine.receive({ t: "data", seq: 0, text: flood });
    engine.receive({ t: "data", seq: 1, text: flood });
    // The emulator parses in tasks of its own: none has run yet.
    vi.advanceTimersByTime(ALIVE_MS);
    expect(alive()).toBe(1);
    await expect.poll(() => posted.some((m) => m.t === "parsed" && m.seq === 1), { timeout: 30_000 }).toBe(true);
    vi.advanceTimersByTime(ALIVE_MS);
    const after = alive();
    vi.advanceTimersByTime(10 * ALIVE_MS);
    expect(alive()).toBe(after);
    engine.dispose();
  });
});
