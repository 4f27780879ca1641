// The flood path against xterm.js alone: the same bytes end in the same
// buffer and modes, whoever parsed them, across every hand-over.
import { describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { SerializeAddon } from "@xterm/addon-serialize";
import { createFloodEngine, type FromEngine, type ToEngine } from "./floodEngine";
import { createFloodPath, QUIET_MS, STALL_MS, type FloodOwner, type FloodWorker } from "./floodPath";
import { createXtermEmulator } from "./emulator";
import { serializeState } from "./floodState";
import type { Emulator } from "./emulator";
import { ACK_STEP } from "./outputFeed";
import { DARK_TERMINAL_THEME, LIGHT_TERMINAL_THEME, type EmulatorOptions, type LiveEmulatorOptions } from "./options";
import { boundCounts } from "./bounds";
import { HOSTILE } from "./testing/hostile";

const SCROLLBACK = 5000;
const LIVE: LiveEmulatorOptions = {
  fontFamily: "monospace",
  fontSize: 13,
  cursorBlink: false,
  cursorStyle: "block",
  scrollback: SCROLLBACK,
  theme: { ...DARK_TERMINAL_THEME },
};

// The worker's engine in this thread, each message a task of its own; it
// dies at the first message `dies` picks.
class SimWorker implements FloodWorker {
  onmessage: ((e: { data: FromEngine }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  owned = false;
  dataSeen = 0;
  dead = false;
  // Messages to the page that `holdOut` picks wait here until released.
  held: FromEngine[] = [];
  holdOut: ((m: FromEngine) => boolean) | null = null;
  private engine = createFloodEngine((m) =>
    setTimeout(() => {
      if (this.dead) return;
      if (this.holdOut?.(m)) this.held.push(m);
      else this.onmessage?.({ data: m });
    }, 0),
  );
  constructor(private readonly dies: (m: ToEngine, w: SimWorker) => boolean = () => false) {}
  release(): void {
    this.holdOut = null;
    for (const m of this.held.splice(0)) this.onmessage?.({ data: m });
  }
  postMessage(m: ToEngine): void {
    setTimeout(() => {
      if (this.dead) return;
      if (m.t === "own") this.owned = true;
      if (m.t === "data" && this.owned) this.dataSeen++;
      if (this.dies(m, this)) {
        this.dead = true;
        this.engine.dispose();
        this.onerror?.(new Error("worker died"));
        return;
      }
      this.engine.receive(m);
    }, 0);
  }
  terminate(): void {
    this.dead = true;
  }
}

// xterm.js as the program starts it: with sequence counts bounded.
function bounded(cols: number, rows: number) {
  const term = new Terminal({ cols, rows, scrollback: SCROLLBACK, allowProposedApi: true });
  boundCounts(term);
  return term;
}

function xtermPage(cols: number, rows: number) {
  const term = bounded(cols, rows);
  let proposal = { cols, rows };
  const page: Emulator & { propose(c: number, r: number): void } = {
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
    open: () => {},
    fit: () => term.resize(proposal.cols, proposal.rows),
    proposeDimensions: () => proposal,
    propose: (c, r) => void (proposal = { cols: c, rows: r }),
    setOptions: () => {},
    write: (data, parsed) => term.write(data, parsed),
    onData: (h) => term.onData(h),
    bracketedPasteMode: () => term.modes.bracketedPasteMode,
    synchronizedOutput: () => term.modes.synchronizedOutputMode,
    focus: () => {},
    findNext: () => false,
    findPrevious: () => false,
    clearDecorations: () => {},
    onSearchResults: () => ({ dispose() {} }),
    screenLines: () => [],
    onRender: () => ({ dispose() {} }),
    renderer: () => "dom",
    state: () => serializeState(term, serializer),
    dispose: () => term.dispose(),
  };
  const serializer = new SerializeAddon();
  term.loadAddon(serializer as never);
  return { term, page };
}

type Buffer = Terminal["buffer"]["normal"];

// Every row of a buffer, cell by cell: characters, width, colours, attributes, wrap.
function rowsOf(buffer: Buffer, cols: number) {
  const cell = buffer.getNullCell();
  const colour = (mode: "Fg" | "Bg") => {
    const rgb = mode === "Fg" ? cell.isFgRGB() : cell.isBgRGB();
    const pal = mode === "Fg" ? cell.isFgPalette() : cell.isBgPalette();
    const value = mode === "Fg" ? cell.getFgColor() : cell.getBgColor();
    // The palette's first sixteen are the same colours however the program named them.
    return rgb ? `#${value}` : pal ? `p${value}` : "d";
  };
  const rows: string[] = [];
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y)!;
    let row = line.isWrapped ? "↩" : "";
    for (let x = 0; x < cols; x++) {
      line.getCell(x, cell);
      const flags = [cell.isBold(), cell.isItalic(), cell.isDim(), cell.isUnderline(), cell.isInverse(), cell.isInvisible(), cell.isStrikethrough(), cell.isBlink(), cell.isOverline()]
        .map((f) => (f ? 1 : 0))
        .join("");
      row += `${cell.getChars() || " "}/${cell.getWidth()}/${colour("Fg")}/${colour("Bg")}/${flags}|`;
    }
    rows.push(row);
  }
  return rows;
}

// What must match: both buffers, the cursor, the serialized text and every mode.
function stateOf(term: Terminal) {
  const s = new SerializeAddon();
  term.loadAddon(s as never);
  const core = (term as unknown as { _core: { coreMouseService: { activeEncoding: string }; coreService: { isCursorHidden: boolean; decPrivateModes: { cursorStyle?: string; cursorBlink?: boolean } } } })._core;
  return {
    normal: rowsOf(term.buffer.normal, term.cols),
    alternate: rowsOf(term.buffer.alternate, term.cols),
    // The serializer spells a 256-colour index below 16 as the 16-colour one, so its text is compared once replayed.
    serialized: replayed(s.serialize(), term),
    modes: { ...term.modes, synchronizedOutputMode: undefined },
    active: term.buffer.active.type,
    cursor: [term.buffer.active.cursorX, term.buffer.active.cursorY, term.buffer.active.baseY],
    encoding: core.coreMouseService.activeEncoding,
    hidden: core.coreService.isCursorHidden,
    shape: `${core.coreService.decPrivateModes.cursorStyle}/${core.coreService.decPrivateModes.cursorBlink}`,
    size: [term.cols, term.rows],
  };
}

function replayed(text: string, like: Terminal): Promise<string> {
  const t = new Terminal({ cols: like.cols, rows: like.rows, scrollback: SCROLLBACK, allowProposedApi: true });
  const s = new SerializeAddon();
  t.loadAddon(s as never);
  return new Promise((r) => t.write(text, () => r(s.serialize())));
}

const parsedAll = (term: Terminal) => new Promise<void>((r) => term.write("", r));

const line = (i: number) => `line ${i} ${"x".repeat(i % 70)}\r\n`;
const lines = (from: number, n: number) => Array.from({ length: n }, (_, k) => line(from + k)).join("");
const colours = (n: number) =>
  Array.from({ length: n }, (_, i) =>
    `\x1b[3${i % 8}m16\x1b[1;9${i % 8}mbold\x1b[0;38;5;${i % 256}m256\x1b[48;2;${i % 256};${(i * 7) % 256};9mtrue` +
    `\x1b[0;2mdim\x1b[3mital\x1b[4munder\x1b[7minv\x1b[0m ${i}\r\n`,
  ).join("");
const wide = (n: number) => Array.from({ length: n }, (_, i) => `${i} 漢字かな交じり文 😀👍🏽 ｆｕｌｌ ${"界".repeat(i % 50)}\r\n`).join("");

// A full-screen program redrawing in place: no row scrolls.
const redraws = (n: number) => Array.from({ length: n }, (_, i) => `\x1b[H${Array.from({ length: 20 }, (_, y) => `frame ${i} row ${y}`).join("\r\n")}`).join("");

// Steps: text goes to the session as host events; "resize" changes the page's
// size (while the worker owns the session); "quiet" waits for the hand-back.
type Step = string | { resize: [number, number] } | "quiet";
const cases: { name: string; steps: Step[] }[] = [
  { name: "colour flood", steps: [lines(0, 50), colours(4000), "quiet"] },
  { name: "wide characters", steps: [wide(3000), "quiet", "echo 界\r\n"] },
  {
    name: "alternate screen entered and left mid-flood",
    steps: [lines(0, 3000), "\x1b[?1049h\x1b[H\x1b[2J", lines(0, 3000), "\x1b[5;10r\x1b[3;1Hregion", "\x1b[r\x1b[?1049l", lines(3000, 3000), "quiet"],
  },
  { name: "ends in the alternate screen with a scroll region", steps: [lines(0, 3000), "\x1b[?1049h\x1b[2;20r", lines(0, 4000), "\x1b[?25l", "quiet"] },
  {
    name: "bracketed paste and mouse modes switched mid-flood",
    steps: [lines(0, 6000), "\x1b[?2004h\x1b[?1h\x1b=", lines(0, 6000), "\x1b[?1002h\x1b[?1006h", lines(0, 6000), "\x1b[?2004l", lines(0, 6000), "quiet"],
  },
  { name: "a resize mid-flood", steps: [lines(0, 4000), { resize: [60, 20] }, wide(2000), { resize: [100, 30] }, lines(0, 2000), "quiet"] },
  { name: "floods after the hand-back", steps: [colours(3000), "quiet", lines(0, 10), colours(3000), "quiet"] },
  { name: "line-drawing set selected before a flood", steps: ["\x1b(0lqqk\r\n", lines(0, 4000), "quiet", "lqwqk\r\nx x x\r\n"] },
  { name: "line-drawing set in G1, shifted in during a flood", steps: [lines(0, 4000), "\x1b)0\x0e", lines(0, 4000), "quiet", "mqqj\x0f plain\r\n"] },
  { name: "DECSC before a flood, DECRC after", steps: ["\x1b[5;7H\x1b[1;31m\x1b(0\x1b7\x1b[0m\x1b(B", lines(0, 4000), "quiet", "\x1b8qq saved\r\n"] },
  { name: "DECSC before a redrawing flood, DECRC after", steps: ["\x1b[?1049h\x1b[9;12H\x1b[4;38;5;200m\x1b7\x1b[m", redraws(1500), "quiet", "\x1b8saved\x1b[?1049l\x1b8back"] },
  { name: "custom tab stops", steps: ["\x1b[3g\x1b[5G\x1bH\x1b[13G\x1bH\x1b[40G\x1bH\r", lines(0, 4000), "quiet", "a\tb\tc\td\te\r\n"] },
  { name: "the cursor's shape set during a flood", steps: [lines(0, 4000), "\x1b[6 q", lines(0, 4000), "quiet", "after\r\n"] },
  { name: "the pen set before a flood", steps: ["\x1b[1;32;48;2;1;2;3m", lines(0, 4000), "quiet", "still green\r\n"] },
  // Plain lines last fill the scroll-back: a state can't begin inside a wrapped line.
  { name: "hostile sequences mid-flood", steps: [lines(0, 3000), ...HOSTILE.map(([, seq]) => seq + lines(0, 200)), "\x1b[r\x1b[0m", lines(0, 6000), "quiet", "echo after\r\n"] },
];

// Splits text into host-sized chunks at arbitrary places, escape sequences included.
function chunks(text: string, size: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

async function run(steps: Step[], worker: () => FloodWorker | null) {
  const { term: pageTerm, page } = xtermPage(80, 24);
  const ref = bounded(80, 24);
  const acks: number[] = [];
  const owners = new Set<FloodOwner>();
  let total = 0;
  const replies: string[] = [];
  const refReplies: string[] = [];
  ref.onData((d) => refReplies.push(d));
  pageTerm.onData((d) => replies.push(d));
  const path = createFloodPath(page, { createWorker: worker, taken: (n) => acks.push(n), reply: (d) => replies.push(d), live: LIVE });
  const settle = () =>
    vi.waitFor(
      async () => {
        owners.add(path.owner());
        expect(path.owner()).toBe("page");
        expect(path.waiting()).toBe(0);
        await parsedAll(pageTerm);
      },
      { timeout: 20_000, interval: 20 },
    );
  for (const step of steps) {
    if (step === "quiet") {
      await settle();
      continue;
    }
    if (typeof step === "object") {
      await parsedAll(ref);
      ref.resize(...step.resize);
      page.propose(...step.resize);
      path.emulator.fit();
      continue;
    }
    // Host events come in bursts faster than the page parses them.
    let n = 0;
    for (const c of chunks(step, 7919)) {
      path.push(c);
      ref.write(c);
      total += c.length;
      if (++n % 24 === 0) await new Promise((r) => setTimeout(r, 0));
      owners.add(path.owner());
    }
    for (let i = 0; i < 3; i++) {
      await new Promise((r) => setTimeout(r, 0));
      owners.add(path.owner());
    }
  }
  await settle();
  await parsedAll(ref);
  path.dispose();
  const mine = stateOf(pageTerm);
  const reference = stateOf(ref);
  // Neither emulator here is opened, so neither has a theme to answer colour queries from.
  const noColours = (list: string[]) => list.filter((d) => !d.startsWith("\x1b]"));
  return {
    page: { ...mine, serialized: await mine.serialized, replies: noColours(replies) },
    ref: { ...reference, serialized: await reference.serialized, replies: noColours(refReplies) },
    acks,
    total,
    owners,
  };
}

// A sequence cut in two with a pause between the halves: after a flood, the
// worker has parsed the first half when the page takes the session back.
const SPLIT: [string, string, string][] = [
  ["an OSC title", "\x1b]0;", "TAILOSC\x07 after\r\n"],
  ["a CSI", "\x1b[3", "1mSPLITCSI\x1b[0m\r\n"],
  ["an ESC c", "\x1b", "c after the reset\r\n"],
  ["a CSI before text", "\x1b[", "text after\r\n"],
  ["a DCS with a body", "\x1bPq#0;2;0;0;0", "DCSBODY\x1b\\ after\r\n"],
  ["a DECRQSS query", "\x1bP$", "qm\x1b\\ after\r\n"],
  ["a DECRQSS cut inside the ST", "\x1bP$q\"q\x1b", "\\ after\r\n"],
  ["an 8-bit CSI", "\x9b3", "2mEIGHTBIT\x1b[0m\r\n"],
];

describe("flood path", () => {
  it.each(SPLIT.flatMap(([name, head, tail]) => [
    { name, form: "alone", steps: [lines(0, 5), head, "quiet", tail] as Step[] },
    { name, form: "after a flood", steps: [colours(4000) + head, "quiet", tail] as Step[] },
  ]))("$name cut at a hand-back, $form: the same screen and replies as xterm.js alone", async ({ form, steps }) => {
    const r = await run(steps, () => new SimWorker());
    if (form === "after a flood") expect(r.owners.has("worker")).toBe(true);
    expect(r.page).toEqual(r.ref);
  });

  it.each(cases)("$name: the page ends as xterm.js alone", async ({ steps }) => {
    const r = await run(steps, () => new SimWorker());
    expect(r.owners.has("worker")).toBe(true);
    expect(r.page).toEqual(r.ref);
    // The host heard of the units in order and never of more than there
    // was; the page tells it in steps, so its last few may stay untold.
    expect(r.acks.every((n, i) => i === 0 || n >= r.acks[i - 1]!)).toBe(true);
    expect(r.acks.at(-1)).toBeLessThanOrEqual(r.total);
    expect(r.acks.at(-1)).toBeGreaterThan(r.total - ACK_STEP);
  });

  it.each([
    ["fails to start", () => { throw new Error("no worker here"); }],
    ["is not offered", () => null],
    ["dies mid-flood", () => new SimWorker((_, w) => w.dataSeen > 20)],
    ["dies while handing back", () => new SimWorker((m) => m.t === "handBack")],
    ["stops answering mid-flood", () => new SimWorker((m, w) => m.t === "data" && w.dataSeen > 20 && (w.onerror = null, true))],
  ] as [string, () => FloodWorker | null][])("a worker that %s leaves nothing lost", async (_, worker) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const steps = [lines(0, 50), colours(4000), "\x1b[?2004h", wide(500), "quiet"] as Step[];
    const r = await run(steps, worker);
    expect(r.page).toEqual(r.ref);
    // The page tells the host in steps: all but the last step at least, never more than there was.
    expect(r.acks.at(-1)).toBeLessThanOrEqual(r.total);
    expect(r.acks.at(-1)).toBeGreaterThan(r.total - ACK_STEP);
    warn.mockRestore();
  });

  it("output that comes back in bulk while the state is on its way stays with the worker", async () => {
    const { term: pageTerm, page } = xtermPage(80, 24);
    const ref = bounded(80, 24);
    const worker = new SimWorker();
    worker.holdOut = (m) => m.t === "state";
    const path = createFloodPath(page, { createWorker: () => worker, taken: () => {}, reply: () => {}, live: LIVE });
    const feed = async (text: string) => {
      let n = 0;
      for (const c of chunks(text, 7919)) {
        path.push(c);
        ref.write(c);
        if (++n % 24 === 0) await new Promise((r) => setTimeout(r, 0));
      }
    };
    await feed(lines(0, 4000));
    // Quiet: the worker is asked for its state, which waits.
    await vi.waitFor(() => expect(worker.held.some((m) => m.t === "state")).toBe(true), { timeout: 20_000, interval: 20 });
    expect(path.owner()).toBe("handing-back");
    await feed(colours(3000));
    // The flood is the worker's again: the page parses none of it.
    expect(path.owner()).toBe("worker");
    worker.release();
    await vi.waitFor(
      async () => {
        expect(path.owner()).toBe("page");
        expect(path.waiting()).toBe(0);
        await parsedAll(pageTerm);
      },
      { timeout: 30_000, interval: 20 },
    );
    await parsedAll(ref);
    path.dispose();
    const mine = stateOf(pageTerm);
    const reference = stateOf(ref);
    expect({ ...mine, serialized: await mine.serialized }).toEqual({ ...reference, serialized: await reference.serialized });
  });
  it("a quiet timer that ran late, after the page was held up, hands nothing back", async () => {
    const { page } = xtermPage(80, 24);
    const worker = new SimWorker();
    // While `held`, every reading of the clock is a second past the last:
    // each quiet timer finds itself late, as after a long task of the page's.
    let held = true;
    let skew = 0;
    const now = () => {
      if (held) skew += 1000;
      return performance.now() + skew;
    };
    const path = createFloodPath(page, { createWorker: () => worker, taken: () => {}, reply: () => {}, live: LIVE, now });
    let n = 0;
    for (const c of chunks(lines(0, 4000), 7919)) {
      path.push(c);
      if (++n % 24 === 0) await new Promise((r) => setTimeout(r, 0));
    }
    await vi.waitFor(() => expect(path.owner()).toBe("worker"), { timeout: 20_000, interval: 20 });
    await vi.waitFor(() => expect(path.waiting()).toBe(0), { timeout: 20_000, interval: 20 });
    // Six quiet periods, each timer late: the worker's throughout.
    const from = performance.now();
    const seen = new Set<FloodOwner>();
    await vi.waitFor(
      () => {
        seen.add(path.owner());
        expect(performance.now() - from).toBeGreaterThanOrEqual(6 * QUIET_MS);
      },
      { timeout: 40 * QUIET_MS, interval: 20 },
    );
    expect([...seen]).toEqual(["worker"]);
    held = false;
    await vi.waitFor(() => expect(path.owner()).toBe("page"), { timeout: 20_000, interval: 20 });
    path.dispose();
  });
});

// Queries a program makes, each answered by the emulator that owns the output:
// the same bytes whoever that is. Colours set during a flood come back too.
const QUERIES =
  "\x1b[2J\x1b[H" +
  "\x1bP$qm\x1b\\\x1bP$qr\x1b\\\x1bP$q q\x1b\\\x1bP$q\"q\x1b\\" +
  "\x1b[c\x1b[>c\x1b[=c\x1b[5n\x1b[6n\x1b[?6n\x1b[?2004$p\x1b[4$p\x1b[>0q" +
  "\x1b]10;?\x07\x1b]11;?\x1b\\\x1b]12;?\x07\x1b]4;1;?;200;?;255;?\x07" +
  "\x1b]4;3;rgb:12/34/56\x07\x1b]4;3;?\x07\x1b]104;3\x07\x1b]4;3;?\x07";
const SET_COLOURS = "\x1b]11;#123456\x07\x1b]4;5;rgb:ab/cd/ef\x07\x1b]10;rgb:01/02/03\x07";
const ASK_COLOURS = "\x1b]11;?\x07\x1b]4;5;?\x07\x1b]10;?\x07\x1b]12;?\x07";

const PAGE_OPTIONS: EmulatorOptions = { ...LIVE, cursorBlink: true, cursorStyle: "bar", lineHeight: 1.2, allowTransparency: true };
const CHANGED: LiveEmulatorOptions = { ...LIVE, cursorBlink: false, cursorStyle: "underline", theme: { ...LIGHT_TERMINAL_THEME } };

// The page's own emulator, opened (its theme answers colour queries), behind a flood path.
function openedPage() {
  const page = createXtermEmulator(PAGE_OPTIONS, undefined);
  const el = document.createElement("div");
  document.body.append(el);
  page.open(el);
  const replies: string[] = [];
  const owners = new Set<FloodOwner>();
  page.onData((d) => replies.push(d));
  const path = createFloodPath(page, { createWorker: () => new SimWorker(), taken: () => {}, reply: (d) => replies.push(d), live: PAGE_OPTIONS });
  const send = async (text: string) => {
    let n = 0;
    for (const c of chunks(text, 7919)) {
      path.push(c);
      owners.add(path.owner());
      if (++n % 24 === 0) await new Promise((r) => setTimeout(r, 0));
    }
    owners.add(path.owner());
  };
  const settle = () =>
    vi.waitFor(
      async () => {
        expect(path.owner()).toBe("page");
        expect(path.waiting()).toBe(0);
        await new Promise<void>((r) => page.write("", r));
      },
      { timeout: 20_000, interval: 20 },
    );
  const done = () => {
    path.dispose();
    page.dispose();
    el.remove();
  };
  return { path, replies, owners, send, settle, done };
}

describe("the worker answers like the page", () => {
  it.each([
    { name: "the queries", before: [] as string[], ask: QUERIES, change: false },
    { name: "the queries after a theme and cursor change", before: [] as string[], ask: QUERIES, change: true },
    { name: "colours set during the output, asked after it", before: [SET_COLOURS], ask: ASK_COLOURS, change: false },
  ])("$name: the same replies alone and in a flood", async ({ before, ask, change }) => {
    const answers: string[][] = [];
    for (const flood of [false, true]) {
      const p = openedPage();
      if (change) p.path.emulator.setOptions(CHANGED);
      const head = flood ? colours(4000) : "";
      if (before.length > 0) {
        // Set in the worker during the flood, asked of the page after it: the page has them from the state.
        await p.send(head + before.join(""));
        if (flood) expect(p.path.owner()).not.toBe("page");
        await p.settle();
        await p.send(ask);
      } else {
        // Asked at the flood's end, of the worker.
        await p.send(head + ask);
        if (flood) expect(p.path.owner()).not.toBe("page");
      }
      await p.settle();
      if (flood) expect(p.owners.has("worker")).toBe(true);
      answers.push(p.replies);
      p.done();
    }
    expect(answers[0]!.length).toBeGreaterThanOrEqual(ask.split("?").length - 1);
    expect(answers[1]).toEqual(answers[0]);
  });
});

describe("a worker's health", () => {
  // A clock the test moves: the worker's silence is measured on it.
  const clock = () => {
    let skew = 0;
    return { now: () => performance.now() + skew, jump: (ms: number) => void (skew += ms) };
  };

  it("a worker that keeps saying it is parsing keeps the session however long it takes", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { term: pageTerm, page } = xtermPage(80, 24);
    const ref = bounded(80, 24);
    const worker = new SimWorker();
    const c = clock();
    const path = createFloodPath(page, { createWorker: () => worker, taken: () => {}, reply: () => {}, live: LIVE, now: c.now });
    const text = lines(0, 6000);
    let n = 0;
    for (const ch of chunks(text, 7919)) {
      path.push(ch);
      ref.write(ch);
      if (++n % 24 === 0) await new Promise((r) => setTimeout(r, 0));
    }
    await vi.waitFor(() => expect(path.owner()).toBe("worker"), { timeout: 20_000, interval: 20 });
    // Its progress is held back, as on a heavy stretch; it says it is alive.
    worker.holdOut = (m) => m.t === "parsed" || m.t === "state";
    path.push("one more line\r\n");
    ref.write("one more line\r\n");
    // Longer than STALL_MS on the wall clock too, and many times it on the session's.
    const from = performance.now();
    while (performance.now() - from < STALL_MS + 1500) {
      c.jump(STALL_MS / 2);
      worker.onmessage?.({ data: { t: "alive" } });
      await new Promise((r) => setTimeout(r, 1300));
    }
    expect(warn).not.toHaveBeenCalled();
    expect(path.owner()).not.toBe("page");
    worker.release();
    await vi.waitFor(
      async () => {
        expect(path.owner()).toBe("page");
        expect(path.waiting()).toBe(0);
        await parsedAll(pageTerm);
      },
      { timeout: 20_000, interval: 20 },
    );
    await parsedAll(ref);
    const mine = stateOf(pageTerm);
    const reference = stateOf(ref);
    expect({ ...mine, serialized: await mine.serialized }).toEqual({ ...reference, serialized: await reference.serialized });
    path.dispose();
    warn.mockRestore();
  });

  it("a silent worker is replaced: the next flood goes to a new worker, and nothing is lost", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { term: pageTerm, page } = xtermPage(80, 24);
    const ref = bounded(80, 24);
    const workers: SimWorker[] = [];
    const c = clock();
    const path = createFloodPath(page, {
      createWorker: () => {
        const w = new SimWorker();
        workers.push(w);
        return w;
      },
      taken: () => {},
      reply: () => {},
      live: LIVE,
      now: c.now,
    });
    const feed = async (text: string) => {
      let n = 0;
      for (const ch of chunks(text, 7919)) {
        path.push(ch);
        ref.write(ch);
        if (++n % 24 === 0) await new Promise((r) => setTimeout(r, 0));
      }
    };
    await feed(lines(0, 6000));
    await vi.waitFor(() => expect(path.owner()).toBe("worker"), { timeout: 20_000, interval: 20 });
    // It stops saying anything at all, neither error nor progress.
    workers[0]!.holdOut = () => true;
    await feed(colours(500));
    c.jump(STALL_MS);
    await vi.waitFor(() => expect(path.owner()).toBe("page"), { timeout: 20_000, interval: 20 });
    expect(warn.mock.calls.some((call) => String(call[0]).includes("flood worker failed"))).toBe(true);
    await vi.waitFor(() => expect(workers).toHaveLength(2), { timeout: 20_000, interval: 20 });
    // The next flood is the new worker's, and it ends as xterm.js alone (its
    // last lines fill the scroll-back: a state can't begin inside a wrapped line).
    await feed(wide(3000) + colours(6000));
    await vi.waitFor(() => expect(workers[1]!.owned).toBe(true), { timeout: 20_000, interval: 20 });
    await vi.waitFor(
      async () => {
        expect(path.owner()).toBe("page");
        expect(path.waiting()).toBe(0);
        await parsedAll(pageTerm);
      },
      { timeout: 20_000, interval: 20 },
    );
    await parsedAll(ref);
    const mine = stateOf(pageTerm);
    const reference = stateOf(ref);
    expect({ ...mine, serialized: await mine.serialized }).toEqual({ ...reference, serialized: await reference.serialized });
    path.dispose();
    warn.mockRestore();
  });
});

