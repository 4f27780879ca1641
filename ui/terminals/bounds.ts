// Sequences whose cost grows with a count the program gives: the emulator
// repeats, scrolls or tabs that many times (or allocates for all of them at
// once), so one short sequence could hold a thread for hours or end it. Both
// emulators (the page's and the flood worker's) take the count capped to what
// the screen can show; a count within the cap goes to the emulator's own
// handler unchanged.

interface Counted {
  params: number[];
  length: number;
}

type CountHandler = (p: Counted) => boolean;

// What both emulators' types offer of their parser.
export interface BoundedTerminal {
  readonly cols: number;
  readonly rows: number;
  parser: {
    registerCsiHandler(
      id: { final: string; prefix?: string; intermediates?: string },
      callback: (params: (number | number[])[]) => boolean | Promise<boolean>,
    ): { dispose(): void };
  };
}

type Handlers = Record<"repeatPrecedingCharacter" | "scrollUp" | "scrollDown" | "cursorForwardTab" | "cursorBackwardTab", CountHandler | undefined>;

function inputHandler(term: BoundedTerminal): Partial<Handlers> | null {
  return (term as unknown as { _core?: { _inputHandler?: Partial<Handlers> } })._core?._inputHandler ?? null;
}

// The caps, per final byte: repeats fill the screen at most once, scrolls and
// tabs cross it at most once (beyond that they change nothing more).
const CAPS: [string, keyof Handlers, (t: BoundedTerminal) => number][] = [
  ["b", "repeatPrecedingCharacter", (t) => t.cols * t.rows],
  ["S", "scrollUp", (t) => t.rows],
  ["T", "scrollDown", (t) => t.rows],
  ["I", "cursorForwardTab", (t) => t.cols],
  ["Z", "cursorBackwardTab", (t) => t.cols],
];

export function boundCounts(term: BoundedTerminal): { dispose(): void } {
  const subs = CAPS.map(([final, name, cap]) =>
    term.parser.registerCsiHandler({ final }, (params) => {
      const first = params[0];
      const count = typeof first === "number" ? first : 0;
      const most = Math.max(1, cap(term));
      if (count <= most) return false;
      const own = inputHandler(term)?.[name];
      // Without the emulator's own handler, the sequence is dropped rather than run uncapped.
      if (typeof own === "function") own.call(inputHandler(term), { params: [most], length: 1 });
      return true;
    }),
  );
  return { dispose: () => subs.forEach((s) => s.dispose()) };
}
