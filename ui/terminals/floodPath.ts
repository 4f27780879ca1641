// Who parses and draws one session's output: the page's emulator, or, while
// the output outruns the screen, a worker holding a headless emulator with
// the same options, which draws the visible rows into a canvas laid over the
// page's emulator. The worker takes every chunk from the first one on, so it
// always holds the whole state; the page's emulator takes that state back
// as text, through the output feed's short batches, once output is quiet or
// the user selects, searches or scrolls back.
//
// The host hears only what the emulator owning the bytes has parsed. A
// worker that fails hands the session back with nothing lost: the page keeps
// the worker's output since its last snapshot of the state.
import type { DrawSetup, EngineModes, FromEngine, ToEngine } from "./floodEngine";
import type { Disposable, Emulator, FindOptions } from "./emulator";
import { ACK_STEP, createOutputFeed, FLOOD_CHARS, type FeedHooks, type OutputFeed } from "./outputFeed";
import type { EmulatorOptions, LiveEmulatorOptions } from "./options";

// Output quiet this long hands the session back to the page.
export const QUIET_MS = 250;
// A quiet timer later than this did not see the output quiet.
export const LATE_MS = QUIET_MS / 2;
// After the user points, scrolls or searches, the page keeps the session this long.
export const PINNED_MS = 3000;
// A worker that says nothing this long while output waits for it is taken for
// dead; a busy one says it is parsing every ALIVE_MS.
export const STALL_MS = 10_000;
const STALL_CHECK_MS = 1000;
// A session whose worker failed gets a new one for its next flood, this many times.
export const RESPAWNS_MAX = 3;

// What the path needs of a worker (a Web Worker, or a test's stand-in).
export interface FloodWorker {
  postMessage(message: ToEngine, transfer?: Transferable[]): void;
  onmessage: ((e: { data: FromEngine }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  terminate(): void;
}

export type FloodOwner = "page" | "worker" | "handing-back";

export interface FloodPathDeps {
  createWorker: () => FloodWorker | null;
  // The canvas the worker draws into, laid over the page's emulator; null when the page can't give one.
  createCanvas?: (emulator: Emulator) => FloodCanvas | null;
  // How far the session's output is parsed, in UTF-16 units.
  taken: (total: number) => void;
  // The emulator's own answers to the program.
  reply: (data: string) => void;
  // The worker drew a frame.
  drawn?: () => void;
  // Lines of every drawn frame, for probes.
  probe?: boolean;
  // The options the page's emulator started with (every one the worker's must
  // share); later ones come through its setOptions.
  live: LiveEmulatorOptions & Partial<EmulatorOptions>;
  now?: () => number;
  feedHooks?: Pick<FeedHooks, "now" | "post">;
}

export interface FloodCanvas {
  offscreen: OffscreenCanvas;
  show(on: boolean): void;
  // The user points or scrolls in the terminal.
  onUser(fn: () => void): void;
  dispose(): void;
}

export interface FloodPath {
  // The emulator the cell uses: the page's, telling the worker of sizes and options.
  emulator: Emulator;
  push(chunk: string): void;
  userInput(): void;
  waiting(): number;
  owner(): FloodOwner;
  // The rows the worker drew last, while its canvas shows.
  lines(): string[] | null;
  // The user points, scrolls back or searches: the page takes the session.
  wantPage(then?: () => void): void;
  // Whether the cell is shown (a hidden tab's cell is not): nothing is drawn while it or the window is hidden.
  setShown(on: boolean): void;
  dispose(): void;
}

interface Entry {
  seq: number;
  len: number;
  owner: "page" | "worker" | "none";
  pageEnd: number; // the page's units assigned up to this chunk's end
}

// Sequences that put the input modes the worker reports on the page's emulator.
export function inputModes(m: EngineModes): string {
  const set = (on: boolean, n: string) => `\x1b[${n}${on ? "h" : "l"}`;
  let out = set(m.applicationCursorKeysMode, "?1") + (m.applicationKeypadMode ? "\x1b=" : "\x1b>");
  out += set(m.bracketedPasteMode, "?2004") + set(m.sendFocusMode, "?1004");
  out += "\x1b[?9l\x1b[?1000l\x1b[?1002l\x1b[?1003l";
  const tracking: Record<string, string> = { x10: "?9", vt200: "?1000", drag: "?1002", any: "?1003" };
  if (tracking[m.mouseTrackingMode]) out += set(true, tracking[m.mouseTrackingMode]!);
  out += "\x1b[?1006l\x1b[?1016l";
  if (m.mouseEncoding === "SGR") out += "\x1b[?1006h";
  else if (m.mouseEncoding === "SGR_PIXELS") out += "\x1b[?1016h";
  return out;
}

export function createFloodPath(page: Emulator, deps: FloodPathDeps): FloodPath {
  const now = deps.now ?? (() => performance.now());
  let owner: FloodOwner = "page";
  let disposed = false;
  let worker: FloodWorker | null = null;
  let canvas: FloodCanvas | null = null;
  let seq = 0;
  const entries: Entry[] = []; // not yet acknowledged, in order
  let acked = 0;
  let told = 0;
  let pageAssigned = 0;
  let pageTaken = 0;
  let workerSeq = -1; // the last chunk the worker parsed
  // The worker's own output since its last snapshot, for a worker that dies.
  let kept: { seq: number; text: string }[] = [];
  let snapshot: { seq: number; text: string } | null = null;
  // Output of the page's own while the worker's state is on its way.
  let afterState: { seq: number; text: string }[] | null = null;
  let afterChars = 0;
  let handId = 0;
  let handThen: (() => void)[] = [];
  // The page is parsing a state of the worker's: no new switch until it is in.
  let taking = 0;
  let lines: string[] | null = null;
  let quietTimer: ReturnType<typeof setTimeout> | null = null;
  let stallTimer: ReturnType<typeof setTimeout> | null = null;
  let pinnedUntil = -Infinity;
  let lastSize = { cols: page.cols, rows: page.rows };
  let live: LiveEmulatorOptions & Partial<EmulatorOptions> = { ...deps.live };
  const engineOptions = () => ({ ...live, theme: { ...live.theme } });
  // When the worker last said anything.
  let heard = now();
  let respawns = 0;
  let respawnTimer: ReturnType<typeof setTimeout> | null = null;
  // How the worker draws: the page's cell size, font and colours.
  const drawSetup = (): DrawSetup | undefined => {
    const cell = page.cellSize?.();
    if (!cell) return undefined;
    return {
      cellWidth: cell.width,
      cellHeight: cell.height,
      dpr: (typeof window !== "undefined" && window.devicePixelRatio) || 1,
      fontFamily: live.fontFamily,
      fontSize: live.fontSize,
      theme: live.theme,
      cursorStyle: live.cursorStyle,
    };
  };

  const report = (force: boolean) => {
    while (entries.length > 0) {
      const e = entries[0]!;
      const done = e.owner === "page" ? pageTaken >= e.pageEnd : e.owner === "worker" ? workerSeq >= e.seq : false;
      if (!done) break;
      entries.shift();
      acked += e.len;
    }
    // The page's progress inside its first chunk counts too: one chunk may be all the host reads ahead.
    const front = entries[0];
    const partial = front && front.owner === "page" ? Math.max(0, pageTaken - (front.pageEnd - front.len)) : 0;
    const progress = acked + partial;
    if (progress - told >= ACK_STEP || (force && progress > told)) {
      told = progress;
      deps.taken(progress);
    }
  };

  const feed: OutputFeed = createOutputFeed(page, {
    ...deps.feedHooks,
    taken: (total) => {
      pageTaken = total;
      report(false);
    },
    flooding: () => toWorker(),
    // The path tells the host itself; it needs every step of the page's.
    takenStep: 1,
  });

  const toPage = (e: Entry, text: string) => {
    e.owner = "page";
    pageAssigned += e.len;
    e.pageEnd = pageAssigned;
    feed.push(text);
  };

  const clearTimers = () => {
    if (quietTimer !== null) clearTimeout(quietTimer);
    if (stallTimer !== null) clearTimeout(stallTimer);
    quietTimer = stallTimer = null;
  };

  const shown = () => {
    canvas?.show(false);
    lines = null;
    const then = handThen;
    handThen = [];
    for (const fn of then) fn();
  };

  // The worker is gone: the page parses what only the worker had.
  const workerFailed = (why: unknown) => {
    if (!worker || disposed) return;
    // A worker's uncaught error comes as an event: its message says what.
    const said = typeof why === "object" && why !== null && "message" in why ? (why as { message: unknown }).message : why;
    console.warn("[terminal-cell] flood worker failed:", said);
    const w = worker;
    worker = null;
    try {
      w.terminate();
    } catch {
      // already gone
    }
    clearTimers();
    if (owner === "page") {
      respawnLater();
      return;
    }
    const wasOwner = owner;
    owner = "page";
    const first = entries[0]?.seq ?? seq;
    const replay = kept;
    kept = [];
    const last = snapshot;
    snapshot = null;
    const done = () => {
      if (owner === "page") shown();
    };
    if (last) feed.pushOwn(last.text);
    for (const k of replay) {
      const e = k.seq >= first ? entries.find((x) => x.seq === k.seq) : undefined;
      if (e && e.owner === "worker") toPage(e, k.text);
      else feed.pushOwn(k.text);
    }
    if (wasOwner === "handing-back" && afterState) {
      const pending = afterState;
      afterState = null;
      for (const a of pending) {
        const e = entries.find((x) => x.seq === a.seq);
        if (e) toPage(e, a.text);
        else feed.pushOwn(a.text);
      }
    }
    feed.pushOwn("", done);
    report(true);
    respawnLater();
  };

  const send = (message: ToEngine, transfer?: Transferable[]) => {
    if (!worker) return;
    try {
      if (transfer) worker.postMessage(message, transfer);
      else worker.postMessage(message);
    } catch (e) {
      workerFailed(e);
    }
  };

  // Only silence counts: a worker on a heavy stretch of output still says it
  // is parsing. A check that ran late ran after the page was held up, with
  // the worker's messages likely still queued: it judges nothing.
  const watchStall = () => {
    if (stallTimer !== null || !worker) return;
    const armed = now();
    stallTimer = setTimeout(() => {
      stallTimer = null;
      if (!worker || disposed || workerSeq >= seq - 1) return;
      if (now() - armed <= 2 * STALL_CHECK_MS && now() - heard >= STALL_MS) workerFailed("no answer");
      else watchStall();
    }, STALL_CHECK_MS);
  };

  const armQuiet = () => {
    if (quietTimer !== null) clearTimeout(quietTimer);
    const armed = now();
    quietTimer = setTimeout(() => {
      quietTimer = null;
      if (owner !== "worker" || disposed) return;
      // A worker still parsing holds the host back: the output has not stopped, the worker is behind.
      if (workerSeq < seq - 1) return;
      // A timer this late ran after the page was held up, with output
      // likely queued behind it: that was no quiet. Handing back mid-flood
      // costs the page the whole state, and the flood then comes back.
      if (now() - armed > QUIET_MS + LATE_MS) {
        armQuiet();
        return;
      }
      handBack();
    }, QUIET_MS);
  };

  function toWorker() {
    if (owner !== "page" || !worker || disposed || taking > 0 || now() < pinnedUntil) return;
    send({ t: "options", options: engineOptions(), draw: drawSetup() });
    heard = now();
    const dropped = feed.dropTail();
    const pageEntries = entries.filter((e) => e.owner === "page");
    const moved = dropped.length > 0 ? pageEntries.slice(-dropped.length) : [];
    for (const e of moved) {
      e.owner = "worker";
      pageAssigned -= e.len;
    }
    const from = moved[0]?.seq ?? seq;
    owner = "worker";
    snapshot = null;
    kept = moved.map((e, i) => ({ seq: e.seq, text: dropped[i]! }));
    send({ t: "own", from });
    if (worker) canvas?.show(true);
    armQuiet();
    watchStall();
    report(true);
  }

  // Output came back in bulk while the state was on its way: the worker,
  // which parsed every chunk, keeps the session and the state is let go,
  // unless the user asked for the page.
  function resumeWorker() {
    if (owner !== "handing-back" || !worker || !afterState || handThen.length > 0 || now() < pinnedUntil) return;
    const pending = afterState;
    afterState = null;
    handId++;
    owner = "worker";
    heard = now();
    for (const a of pending) {
      const e = entries.find((x) => x.seq === a.seq);
      if (e) e.owner = "worker";
      kept.push(a);
    }
    send({ t: "own", from: pending[0]?.seq ?? seq });
    armQuiet();
    watchStall();
    report(true);
  }

  function handBack() {
    if (owner !== "worker" || !worker) return;
    owner = "handing-back";
    afterState = [];
    afterChars = 0;
    const id = ++handId;
    send({ t: "handBack", id, upTo: seq });
  }

  const onState = (id: number, text: string) => {
    if (id !== handId || owner !== "handing-back") return;
    owner = "page";
    kept = [];
    snapshot = null;
    taking++;
    page.holdScrollBar?.(true);
    feed.pushOwn(text, () => {
      taking--;
      if (taking === 0) page.holdScrollBar?.(false);
      if (owner === "page") shown();
    });
    const pending = afterState ?? [];
    afterState = null;
    for (const a of pending) {
      const e = entries.find((x) => x.seq === a.seq);
      if (e) toPage(e, a.text);
    }
    report(true);
  };

  const onMessage = (from: FloodWorker, m: FromEngine) => {
    if (disposed || from !== worker) return;
    heard = now();
    switch (m.t) {
      case "alive":
        break;
      case "parsed":
        workerSeq = m.seq;
        report(false);
        if (owner !== "page" && workerSeq >= seq - 1) {
          report(true);
          // Caught up: the quiet is measured from here, once the host has heard.
          if (owner === "worker") armQuiet();
        }
        break;
      case "reply":
        deps.reply(m.data);
        break;
      case "modes":
        // Keys go out as the program now asks; never written inside a sequence the page stopped in.
        if (owner === "worker" && feed.settled()) page.write(inputModes(m.modes));
        break;
      case "frame":
        if (owner === "page") break;
        if (m.lines) lines = m.lines;
        deps.drawn?.();
        break;
      case "state":
        onState(m.id, m.text);
        break;
      case "snapshot":
        if (owner === "page") break;
        snapshot = { seq: m.seq, text: m.text };
        kept = kept.filter((k) => k.seq > m.seq);
        break;
      case "failed":
        workerFailed(m.error);
        break;
    }
  };

  // Starts a worker; any failure leaves the page's emulator alone on the
  // session. A worker that takes over a running session starts from the
  // page's state.
  const startWorker = (state?: string): boolean => {
    let w: FloodWorker | null;
    try {
      w = deps.createWorker();
    } catch (e) {
      console.warn("[terminal-cell] flood worker unavailable:", e);
      w = null;
    }
    if (!w) return false;
    worker = w;
    workerSeq = seq - 1;
    heard = now();
    canvas?.dispose();
    try {
      canvas = deps.createCanvas?.(page) ?? null;
    } catch {
      canvas = null;
    }
    canvas?.onUser(() => {
      if (owner !== "page") path.wantPage();
    });
    w.onmessage = (e) => onMessage(w!, e.data);
    w.onerror = (e) => {
      if (w === worker) workerFailed(e);
    };
    const init: ToEngine = {
      t: "init",
      cols: page.cols,
      rows: page.rows,
      options: engineOptions(),
      canvas: canvas?.offscreen ?? null,
      probe: deps.probe === true,
      ...(state !== undefined ? { state } : {}),
    };
    send(init, canvas ? [canvas.offscreen] : undefined);
    return worker !== null;
  };

  // After a failure, once the page has parsed everything it was handed (so
  // its state is the session's up to the next chunk), a new worker starts
  // from that state.
  function respawnLater() {
    if (respawnTimer !== null || disposed || respawns >= RESPAWNS_MAX || typeof page.state !== "function") return;
    respawnTimer = setTimeout(() => {
      respawnTimer = null;
      if (disposed || worker) return;
      if (owner !== "page" || taking > 0 || !feed.settled()) {
        respawnLater();
        return;
      }
      let state: string;
      try {
        state = page.state!();
      } catch (e) {
        console.warn("[terminal-cell] flood worker not replaced:", e);
        return;
      }
      respawns++;
      if (startWorker(state)) {
        lastSize = { cols: page.cols, rows: page.rows };
        if (!drawing) send({ t: "visible", on: false });
      }
    }, QUIET_MS);
  }

  startWorker();

  let cellShown = true;
  let drawing = true;
  const syncVisible = () => {
    const on = cellShown && !(typeof document !== "undefined" && document.visibilityState === "hidden");
    if (on === drawing) return;
    drawing = on;
    send({ t: "visible", on });
  };
  const onVisibility = () => syncVisible();
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
  syncVisible();

  const syncSize = () => {
    if (page.cols === lastSize.cols && page.rows === lastSize.rows) return;
    lastSize = { cols: page.cols, rows: page.rows };
    send({ t: "resize", cols: page.cols, rows: page.rows });
    send({ t: "options", options: engineOptions(), draw: drawSetup() });
    if (owner !== "page") canvas?.show(true);
  };

  const emulator: Emulator = {
    get cols() {
      return page.cols;
    },
    get rows() {
      return page.rows;
    },
    open: (element) => page.open(element),
    fit() {
      page.fit();
      syncSize();
    },
    proposeDimensions: () => page.proposeDimensions(),
    setOptions(next: LiveEmulatorOptions) {
      page.setOptions(next);
      live = { ...live, ...next };
      send({ t: "options", options: engineOptions(), draw: drawSetup() });
    },
    write: (data, parsed) => page.write(data, parsed),
    onData: (handler): Disposable => page.onData(handler),
    bracketedPasteMode: () => page.bracketedPasteMode(),
    synchronizedOutput: () => page.synchronizedOutput(),
    focus: () => page.focus(),
    findNext(query: string, options: FindOptions) {
      if (owner === "page") return page.findNext(query, options);
      path.wantPage(() => page.findNext(query, options));
      return false;
    },
    findPrevious(query: string, options: FindOptions) {
      if (owner === "page") return page.findPrevious(query, options);
      path.wantPage(() => page.findPrevious(query, options));
      return false;
    },
    clearDecorations: () => page.clearDecorations(),
    onSearchResults: (handler) => page.onSearchResults(handler),
    screenLines: () => lines ?? page.screenLines(),
    onRender: (handler) => page.onRender(handler),
    renderer: () => page.renderer(),
    dispose: () => page.dispose(),
  };

  const path: FloodPath = {
    emulator,
    push(chunk) {
      if (disposed || chunk.length === 0) return;
      const e: Entry = { seq: seq++, len: chunk.length, owner: "none", pageEnd: 0 };
      entries.push(e);
      send({ t: "data", seq: e.seq, text: chunk });
      if (owner === "worker") {
        e.owner = "worker";
        if (worker) kept.push({ seq: e.seq, text: chunk });
        armQuiet();
        watchStall();
        if (!worker) toPage(e, chunk);
        return;
      }
      if (owner === "handing-back" && afterState) {
        afterState.push({ seq: e.seq, text: chunk });
        afterChars += chunk.length;
        if (afterChars > FLOOD_CHARS) resumeWorker();
        return;
      }
      toPage(e, chunk);
    },
    userInput: () => feed.userInput(),
    waiting() {
      const behind = owner === "page" ? 0 : entries.filter((e) => e.owner !== "page").reduce((n, e) => n + e.len, 0);
      return feed.waiting() + behind;
    },
    // Handing back lasts until the page has parsed the worker's state.
    owner: () => (owner === "page" && taking > 0 ? "handing-back" : owner),
    lines: () => lines,
    wantPage(then) {
      pinnedUntil = now() + PINNED_MS;
      if (owner === "page") {
        then?.();
        return;
      }
      if (then) handThen.push(then);
      handBack();
    },
    setShown(on) {
      cellShown = on;
      syncVisible();
    },
    dispose() {
      disposed = true;
      clearTimers();
      if (respawnTimer !== null) clearTimeout(respawnTimer);
      respawnTimer = null;
      if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
      feed.dispose();
      try {
        worker?.terminate();
      } catch {
        // gone
      }
      worker = null;
      canvas?.dispose();
    },
  };
  return path;
}

// The canvas laid over the page's rows, drawn by the worker; none where the
// web view can't hand a canvas to a worker.
export function createFloodCanvas(page: Emulator): FloodCanvas | null {
  const screen = page.screenElement?.();
  if (!screen || typeof HTMLCanvasElement === "undefined" || !("transferControlToOffscreen" in HTMLCanvasElement.prototype)) return null;
  const element = document.createElement("canvas");
  element.className = "vt-term-flood";
  element.setAttribute("aria-hidden", "true");
  // Beside the rows' element, not in it: the emulator's renderers own what is inside.
  screen.parentElement?.appendChild(element);
  if (!element.parentElement) return null;
  let offscreen: OffscreenCanvas;
  try {
    offscreen = element.transferControlToOffscreen();
  } catch {
    element.remove();
    return null;
  }
  const root = screen.closest(".xterm") ?? screen;
  const stops: (() => void)[] = [];
  return {
    offscreen,
    show(on) {
      element.classList.toggle("vt-term-flood-shown", on);
      if (!on) return;
      // Over the rows, wherever the emulator laid them out.
      element.style.left = "0px";
      element.style.top = "0px";
      const at = element.getBoundingClientRect();
      const rows = screen.getBoundingClientRect();
      element.style.left = `${rows.left - at.left}px`;
      element.style.top = `${rows.top - at.top}px`;
      element.style.width = `${rows.width}px`;
      element.style.height = `${rows.height}px`;
    },
    onUser(fn) {
      for (const type of ["pointerdown", "wheel"]) {
        root.addEventListener(type, fn, { capture: true, passive: true });
        stops.push(() => root.removeEventListener(type, fn, { capture: true }));
      }
    },
    dispose() {
      for (const stop of stops) stop();
      element.remove();
    },
  };
}
