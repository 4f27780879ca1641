// Output whose cost grows with a number the program chooses, bounded in both
// emulators (the page's and the flood worker's):
// - sequences with a count: the emulator repeats, scrolls or tabs that many
//   times (or allocates for all of them at once), so one short sequence could
//   hold a thread for hours or end it. The count is capped to what the screen
//   can show; a count within the cap goes to the emulator's own handler.
// - combining marks: each one joins the cell before it, and a cell of
//   thousands is measured and drawn whole at every frame. A cell keeps the
//   first CELL_UNITS_MAX units; later marks on it are dropped.
// - hyperlinks (OSC 8): the emulator holds each with a marker that every
//   scrolled line walks past. Here only the newest LINKS_MAX are kept, with
//   no marker; an older one's text stays, no longer a link.

// A base character and its marks, in UTF-16 units: room for any real grapheme.
export const CELL_UNITS_MAX = 32;
export const LINKS_MAX = 2000;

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

// The emulator's line type, of the build `term` is from.
interface Line {
  _data: Uint32Array;
  _combined: Record<number, string>;
  addCodepointToCell(index: number, codePoint: number, width: number): void;
}
const CELL_SIZE = 3;
const IS_COMBINED = 0x200000;
const WIDTH_MASK = 0xc00000;
const WIDTH_SHIFT = 22;
const capped = new WeakSet<object>();

function capMarks(term: BoundedTerminal): void {
  const core = (term as unknown as { _core?: { buffer?: { lines?: { get(i: number): unknown } } } })._core;
  const line = core?.buffer?.lines?.get(0);
  const proto = line ? (Object.getPrototypeOf(line) as Line) : null;
  if (!proto || capped.has(proto) || typeof proto.addCodepointToCell !== "function") return;
  capped.add(proto);
  const add = proto.addCodepointToCell;
  // Per mark, not per character: plain text never comes here.
  proto.addCodepointToCell = function (this: Line, index: number, codePoint: number, width: number) {
    const at = index * CELL_SIZE;
    const content = this._data[at]!;
    if (content & IS_COMBINED && (this._combined[index]?.length ?? 0) >= CELL_UNITS_MAX) {
      // The mark goes; the width the cluster now has stays, as the emulator would set it.
      if (width) this._data[at] = (content & ~WIDTH_MASK) | (width << WIDTH_SHIFT);
      return;
    }
    add.call(this, index, codePoint, width);
  };
}

interface LinkData {
  id?: string;
  uri: string;
}

interface LinkService {
  registerLink(data: LinkData): number;
  addLineToLink(linkId: number, y: number): void;
  getLinkData(linkId: number): LinkData | undefined;
}

// The emulator keeps each link alive with a marker on its line, and every
// line that scrolls walks all the markers: with thousands of links each line
// cost a thousand steps. Here a link is an entry among the newest LINKS_MAX,
// found by its number; an older one is forgotten (its text stays, plain).
function capLinks(term: BoundedTerminal): void {
  const service = (term as unknown as { _core?: { _oscLinkService?: LinkService } })._core?._oscLinkService;
  if (!service || typeof service.registerLink !== "function" || typeof service.getLinkData !== "function") return;
  const entries = new Map<number, { data: LinkData; key: string | null }>();
  const byKey = new Map<string, number>();
  let next = 1;
  service.registerLink = (data) => {
    // A link with an id goes on across lines and writes as one link.
    const key = data.id === undefined ? null : `${data.id};;${data.uri}`;
    const known = key === null ? undefined : byKey.get(key);
    if (known !== undefined) return known;
    const id = next++;
    entries.set(id, { data, key });
    if (key !== null) byKey.set(key, id);
    if (entries.size > LINKS_MAX) {
      const [oldest, entry] = entries.entries().next().value!;
      entries.delete(oldest);
      if (entry.key !== null) byKey.delete(entry.key);
    }
    return id;
  };
  service.addLineToLink = () => {};
  service.getLinkData = (linkId) => entries.get(linkId)?.data;
}

export function boundCounts(term: BoundedTerminal): { dispose(): void } {
  capMarks(term);
  capLinks(term);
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
