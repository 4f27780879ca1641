// Output on its way into the emulator. The host reads a session only a few
// hundred KB ahead of what this feed reports as written, so nothing here is
// ever dropped: a flood waits in the program's own terminal instead.
//
// Output that reaches an idle feed in a small piece (an echo, a prompt) goes
// into the emulator at once. Anything more is handed over one batch at a
// time, sized so that parsing it takes a few milliseconds, with the next
// batch asked for from a fresh task: timers, input and the other terminals
// get the page between two batches. While a terminal's output outruns the
// screen it is drawn about twenty times a second rather than at every frame
// (synchronized output around the batches), and at full rate again the
// moment it is quiet or the user types.
import type { Emulator } from "./emulator";

// A piece at most this long, arriving with nothing waiting, is written at once.
export const QUIET_CHARS = 16 * 1024;
// Output waiting beyond this outruns the screen.
export const FLOOD_CHARS = 128 * 1024;
export const BATCH_MIN = 8 * 1024;
export const BATCH_MAX = 512 * 1024;
export const BATCH_FIRST = 32 * 1024;
// Parse time aimed at for one batch, at the best rate: a preempted parse
// takes about twice this on the clock.
export const BATCH_TARGET_MS = 2.5;
// Batches sized on the best parse rate among this many recent ones: a batch
// the system preempted says nothing about the emulator's speed.
export const RATE_WINDOW = 16;
// Shorter batches time too coarsely to count.
const RATE_MIN_CHARS = 4 * 1024;
// The host hears how far the emulator is at least this often.
export const ACK_STEP = 64 * 1024;
// A flooding terminal is drawn once in this long.
export const FLOOD_FRAME_MS = 50;
// After a key, output is drawn at every frame for this long.
export const TYPING_FULL_RATE_MS = 500;

export const HOLD_DRAWING = "\x1b[?2026h";
export const RELEASE_DRAWING = "\x1b[?2026l";
// The program drives synchronized output itself (or asks about it): then the
// feed never uses it.
const PROGRAM_SYNC = /(?:\x1b\[|\x9b)\?2026/;
const C1 = /[\x80-\x9f]/;

export interface FeedHooks {
  // Every UTF-16 unit written into the emulator and parsed so far.
  taken?: (total: number) => void;
  now?: () => number;
  // Runs `fn` in a task of its own, soon.
  post?: (fn: () => void) => void;
  // Output waiting here outruns the screen.
  flooding?: () => void;
  // `taken` runs once at least this much more is parsed (ACK_STEP).
  takenStep?: number;
}

export interface OutputFeed {
  push(chunk: string): void;
  // Text of the page's own (a state to take over), never counted as taken;
  // `done` runs once all of it is parsed.
  pushOwn(text: string, done?: () => void): void;
  // Drops the session's output that waits whole at the tail (none of it
  // handed to the emulator yet, and after any text of the page's own);
  // answers the chunks that went, in order.
  dropTail(): string[];
  // The user typed: draw at full rate.
  userInput(): void;
  waiting(): number;
  // Everything handed over is parsed and the parser is in its ground state.
  settled(): boolean;
  dispose(): void;
}

type FeedEmulator = Pick<Emulator, "write" | "synchronizedOutput">;

// Whether the parser is back in its ground state after `text`, given its
// state before it. Unsure answers are false: only a ground state may take
// the feed's own sequences.
export function endsInGround(text: string, before: boolean): boolean {
  let at = text.lastIndexOf("\x1b");
  // 8-bit controls are rare: only then look at every character.
  if (C1.test(text)) {
    for (at = text.length - 1; at >= 0; at--) {
      const c = text.charCodeAt(at);
      if (c === 0x1b || (c >= 0x80 && c <= 0x9f)) break;
    }
  }
  if (at < 0) return before;
  const c = text.charCodeAt(at);
  if (c === 0x9c) return true; // string terminator
  const tail = c === 0x9b ? "[" + text.slice(at + 1) : c === 0x1b ? text.slice(at + 1) : null;
  if (tail === null || tail.length === 0) return false;
  const kind = tail.charCodeAt(0);
  if (kind === 0x5b) return /^\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]/.test(tail); // CSI
  if (kind === 0x5d) return tail.includes("\x07"); // OSC ended by BEL (ST would be the last ESC)
  if (kind === 0x50 || kind === 0x58 || kind === 0x5e || kind === 0x5f) return false; // DCS, SOS, PM, APC: open
  return /^[\x20-\x2f]*[\x30-\x7e]/.test(tail); // other escape sequences
}

let channel: MessageChannel | null = null;
const posted: (() => void)[] = [];
function postTask(fn: () => void): void {
  if (typeof MessageChannel === "undefined") {
    setTimeout(fn, 0);
    return;
  }
  if (!channel) {
    channel = new MessageChannel();
    // One task per message: a timer or a key can come between two batches.
    channel.port1.onmessage = () => posted.shift()?.();
  }
  posted.push(fn);
  channel.port2.postMessage(null);
}

export function createOutputFeed(emulator: FeedEmulator, hooks: FeedHooks = {}): OutputFeed {
  const now = hooks.now ?? (() => performance.now());
  const post = hooks.post ?? postTask;
  const chunks: string[] = [];
  // Per chunk: null for the session's output, else the page's own text.
  const owns: ({ done?: () => void } | null)[] = [];
  let head = 0;
  let headOffset = 0;
  let waitingChars = 0;
  let busy = false; // a batch is with the emulator
  let scheduled = false;
  let disposed = false;
  let taken = 0;
  let told = 0;
  let batchSize = BATCH_FIRST;
  const rates: number[] = []; // UTF-16 units per ms, most recent last
  let ground = true;
  let programSync = false;
  let holding = false;
  let holdSince = 0;
  let fullRateUntil = -Infinity;

  let takenOwn = 0; // own units in the last take
  let takenDone: (() => void)[] = [];
  const take = (limit: number): string => {
    const parts: string[] = [];
    let n = 0;
    takenOwn = 0;
    takenDone = [];
    while (head < chunks.length && n < limit) {
      const chunk = chunks[head]!;
      let end = Math.min(chunk.length, headOffset + (limit - n));
      // Never split a surrogate pair across two writes.
      if (end < chunk.length && end > headOffset) {
        const code = chunk.charCodeAt(end - 1);
        if (code >= 0xd800 && code <= 0xdbff) end -= 1;
      }
      if (end === headOffset) end = Math.min(chunk.length, headOffset + 2);
      parts.push(headOffset === 0 && end === chunk.length ? chunk : chunk.slice(headOffset, end));
      n += end - headOffset;
      const own = owns[head];
      if (own) takenOwn += end - headOffset;
      if (end === chunk.length) {
        if (own?.done) takenDone.push(own.done);
        owns[head] = null;
        chunks[head++] = "";
        headOffset = 0;
      } else {
        headOffset = end;
      }
    }
    if (head === chunks.length) {
      chunks.length = 0;
      owns.length = 0;
      head = 0;
    } else if (head > 1024 && head * 2 > chunks.length) {
      chunks.splice(0, head);
      owns.splice(0, head);
      head = 0;
    }
    waitingChars -= n;
    return parts.length === 1 ? parts[0]! : parts.join("");
  };

  const release = () => {
    if (holding && ground) {
      holding = false;
      emulator.write(RELEASE_DRAWING);
    }
  };

  const schedule = () => {
    if (scheduled || busy || disposed || waitingChars === 0) return;
    scheduled = true;
    post(turn);
  };

  const parsed = (text: string, started: number | null, own: number, done: (() => void)[]) => {
    if (disposed) return;
    const t = now();
    if (started !== null && text.length >= RATE_MIN_CHARS) {
      const took = t - started;
      rates.push(took > 0 ? text.length / took : Infinity);
      if (rates.length > RATE_WINDOW) rates.shift();
      // At most twice the last size at a time, so one write never runs far over.
      const best = Math.max(...rates);
      batchSize = Math.round(Math.min(BATCH_MAX, 2 * text.length, Math.max(BATCH_MIN, best * BATCH_TARGET_MS)));
    }
    ground = endsInGround(text, ground);
    taken += text.length - own;
    busy = false;
    if (waitingChars === 0 || t - holdSince >= FLOOD_FRAME_MS || t < fullRateUntil) release();
    if (taken - told >= (hooks.takenStep ?? ACK_STEP)) {
      told = taken;
      hooks.taken?.(taken);
    }
    for (const fn of done) fn();
    schedule();
  };

  const hand = (text: string, flood: boolean, own = 0, done: (() => void)[] = []) => {
    busy = true;
    if (!programSync && PROGRAM_SYNC.test(text)) programSync = true;
    if (programSync) {
      release();
    } else if (flood && !holding && ground && now() >= fullRateUntil && !emulator.synchronizedOutput()) {
      holding = true;
      holdSince = now();
      emulator.write(HOLD_DRAWING);
    }
    let started: number | null = null;
    // Runs as the emulator starts on this batch: the batch's own parse time.
    if (flood) emulator.write("", () => void (started = now()));
    emulator.write(text, () => parsed(text, started, own, done));
  };

  function turn() {
    scheduled = false;
    if (disposed || busy || waitingChars === 0) return;
    const flood = waitingChars > FLOOD_CHARS;
    if (flood && hooks.flooding) {
      hooks.flooding();
      if (disposed || busy || waitingChars === 0) return;
    }
    const text = take(batchSize);
    hand(text, flood, takenOwn, takenDone);
  }

  return {
    push(chunk) {
      if (disposed || chunk.length === 0) return;
      if (!busy && waitingChars === 0 && chunk.length <= QUIET_CHARS) {
        hand(chunk, false);
        return;
      }
      chunks.push(chunk);
      owns.push(null);
      waitingChars += chunk.length;
      schedule();
    },
    pushOwn(text, done) {
      if (disposed) return;
      // A state parses far slower per unit than a plain flood: its batches are sized on its own rate.
      if (text.length > QUIET_CHARS) {
        rates.length = 0;
        batchSize = BATCH_FIRST;
      }
      chunks.push(text);
      owns.push({ done });
      waitingChars += text.length;
      schedule();
    },
    dropTail() {
      const dropped: string[] = [];
      while (chunks.length > head + (headOffset > 0 ? 1 : 0) && owns[chunks.length - 1] === null) {
        const chunk = chunks.pop()!;
        waitingChars -= chunk.length;
        owns.pop();
        dropped.push(chunk);
      }
      dropped.reverse();
      if (head === chunks.length) {
        chunks.length = 0;
        owns.length = 0;
        head = 0;
      }
      return dropped;
    },
    userInput() {
      fullRateUntil = now() + TYPING_FULL_RATE_MS;
      if (!busy) release();
    },
    waiting: () => waitingChars,
    settled: () => ground && !busy && waitingChars === 0,
    dispose() {
      disposed = true;
      chunks.length = 0;
      owns.length = 0;
      waitingChars = 0;
    },
  };
}
