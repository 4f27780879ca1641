// Output on its way into the emulator. The host stops reading a session only
// while the page has not taken its events, and the page takes them at once,
// so the emulator's own buffer could grow until it throws its input away.
// Here the emulator gets a bounded amount at a time, in slices short enough
// to parse without stalling the page; what waits beside it is bounded too.
import type { Emulator } from "./emulator";

export const WRITE_SLICE = 32 * 1024;
export const EMULATOR_HIGH_WATER = 2 * 1024 * 1024;
export const WAITING_LIMIT = 32 * 1024 * 1024;

export interface OutputFeed {
  push(chunk: string): void;
  waiting(): number;
}

export function createOutputFeed(emulator: Pick<Emulator, "write">, onDrop: () => void): OutputFeed {
  const slices: string[] = [];
  let head = 0;
  let waitingChars = 0;
  let inEmulator = 0;
  let pumping = false;
  let warned = false;

  const pump = () => {
    if (pumping) return;
    pumping = true;
    while (head < slices.length && inEmulator < EMULATOR_HIGH_WATER) {
      const slice = slices[head]!;
      slices[head++] = "";
      waitingChars -= slice.length;
      inEmulator += slice.length;
      emulator.write(slice, () => {
        inEmulator -= slice.length;
        pump();
      });
    }
    if (head === slices.length) {
      slices.length = 0;
      head = 0;
    } else if (head > 1024 && head * 2 > slices.length) {
      slices.splice(0, head);
      head = 0;
    }
    pumping = false;
  };

  return {
    push(chunk) {
      for (let at = 0; at < chunk.length; ) {
        let end = Math.min(chunk.length, at + WRITE_SLICE);
        // Never split a surrogate pair across two writes.
        const code = chunk.charCodeAt(end - 1);
        if (end < chunk.length && code >= 0xd800 && code <= 0xdbff) end -= 1;
        slices.push(chunk.slice(at, end));
        waitingChars += end - at;
        at = end;
      }
      // Far behind: the oldest waiting output is past any scrollback anyway.
      while (waitingChars > WAITING_LIMIT && head < slices.length) {
        waitingChars -= slices[head]!.length;
        slices[head++] = "";
        if (!warned) {
          warned = true;
          onDrop();
        }
      }
      pump();
    },
    waiting: () => waitingChars,
  };
}
