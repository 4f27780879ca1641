// The pane registry and the one layout record of the program: which panes
// show, where the splitters stand, which pane sits in which slot, and the
// preview column. Stored whole under `visible` in the layout store file.
import { useSyncExternalStore } from "react";
import type { CommandId } from "./events";
import { LAYOUT_FILE, openStoreFile } from "./storeFiles";

export type PaneId = "terminal" | "editor" | "tasks" | "agents";
export type Tone = "emerald" | "sky" | "violet" | "rose";

export interface PaneDef {
  id: PaneId;
  title: string;
  tone: Tone;
  footnote: string;
  newCommand: CommandId;
}

export const PANE_DEFS: readonly PaneDef[] = [
  { id: "terminal", title: "Terminal", tone: "emerald", footnote: "v0.46.0 · live", newCommand: "terminal.new" },
  { id: "editor", title: "Editor", tone: "sky", footnote: "v0.47.0 · live", newCommand: "editor.newFile" },
  { id: "tasks", title: "Tasks", tone: "violet", footnote: "v0.48.0 · live", newCommand: "tasks.new" },
  { id: "agents", title: "Agents", tone: "emerald", footnote: "v0.49.0 · live", newCommand: "agents.new" },
];

export const PANE_IDS: readonly PaneId[] = PANE_DEFS.map((d) => d.id);

export const TONE_DOT_CLASS: Record<Tone, string> = {
  emerald: "vt-dot-emerald",
  sky: "vt-dot-sky",
  violet: "vt-dot-violet",
  rose: "vt-dot-rose",
};

export const GUTTER = "6px";
export const LAYOUT_KEY = "visible";

export const DEFAULT_COL_FRAC = 0.5;
export const DEFAULT_ROW_FRAC = 0.6;
export const DEFAULT_PREVIEW_FRAC = 0.33;

export interface PaneLayout {
  visible: PaneId[];
  colFrac: number;
  rowFrac: number;
  order: PaneId[];
  previewVisible: boolean;
  previewFrac: number;
}

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
export const clampSplitFrac = (f: number) => clamp(f, 0.15, 0.85);
export const clampPreviewFrac = (f: number) => clamp(f, 0.2, 0.6);
export const roundHundredths = (x: number) => Math.round(x * 100) / 100;

export function isPaneId(value: unknown): value is PaneId {
  return typeof value === "string" && (PANE_IDS as readonly string[]).includes(value);
}

// Known ids only, each once, in registry order.
function visibleFromList(list: unknown[]): Set<PaneId> {
  const wanted = new Set(list.filter(isPaneId));
  return new Set(PANE_IDS.filter((id) => wanted.has(id)));
}

function validOrder(list: unknown[]): PaneId[] | null {
  if (list.length !== 4 || !list.every(isPaneId) || new Set(list).size !== 4) return null;
  return list as PaneId[];
}

export function swapInOrder(order: readonly PaneId[], a: PaneId, b: PaneId): PaneId[] | null {
  const i = order.indexOf(a);
  const j = order.indexOf(b);
  if (a === b || i < 0 || j < 0) return null;
  const next = [...order];
  next[i] = b;
  next[j] = a;
  return next;
}

export function paneMenuState(id: PaneId, visible: ReadonlySet<PaneId>): { hideDisabled: boolean; showDisabled: boolean } {
  const shown = visible.has(id);
  return { hideDisabled: !shown, showDisabled: shown };
}

// ---- grid computation ----

export interface GridArea {
  row: string;
  column: string;
}

export interface PaneGridLayout {
  columns: string;
  rows: string;
  cells: Record<PaneId, GridArea & { hidden: boolean }>;
  colGutter: GridArea | null;
  rowGutter: GridArea | null;
}

export function computePaneGrid(
  visible: ReadonlySet<PaneId>,
  colFrac: number,
  rowFrac: number,
  order: readonly PaneId[],
): PaneGridLayout {
  const [a0, a1, a2, a3] = [0, 1, 2, 3].map((slot) => visible.has(order[slot]));
  const topAny = a0 || a1;
  const bottomAny = a2 || a3;
  const topBoth = a0 && a1;
  const bottomBoth = a2 && a3;
  const splitCols = topBoth || bottomBoth;
  const splitRows = topAny && bottomAny;

  const columns = splitCols ? `${colFrac}fr ${GUTTER} ${1 - colFrac}fr` : "1fr 0px 0px";
  const rows = splitRows ? `${rowFrac}fr ${GUTTER} ${1 - rowFrac}fr` : topAny ? "1fr 0px 0px" : "0px 0px 1fr";

  const topRow = splitRows ? "1 / 2" : topAny ? "1 / 4" : "1 / 2";
  const bottomRow = splitRows ? "3 / 4" : bottomAny ? "1 / 4" : "3 / 4";
  const placement: GridArea[] = [
    { row: topRow, column: a1 ? "1 / 2" : "1 / 4" },
    { row: topRow, column: a0 ? "3 / 4" : "1 / 4" },
    { row: bottomRow, column: a3 ? "1 / 2" : "1 / 4" },
    { row: bottomRow, column: a2 ? "3 / 4" : "1 / 4" },
  ];
  const cells = {} as PaneGridLayout["cells"];
  order.forEach((id, slot) => {
    cells[id] = { ...placement[slot], hidden: !visible.has(id) };
  });

  const colGutter = splitCols
    ? { column: "2 / 3", row: topBoth && bottomBoth ? "1 / 4" : topBoth ? "1 / 2" : "3 / 4" }
    : null;
  const rowGutter = splitRows ? { column: "1 / 4", row: "2 / 3" } : null;
  return { columns, rows, cells, colGutter, rowGutter };
}

export function computePreviewColumns(previewVisible: boolean, previewFrac: number): { columns: string; gutter: boolean } {
  if (!previewVisible) return { columns: "1fr 0px 0px", gutter: false };
  const f = roundHundredths(clampPreviewFrac(previewFrac));
  return { columns: `${roundHundredths(1 - f)}fr ${GUTTER} ${f}fr`, gutter: true };
}

// ---- the store ----

export interface SplitFracs {
  colFrac: number;
  rowFrac: number;
}
export interface PreviewLayout {
  visible: boolean;
  frac: number;
}

let visibleSnap: ReadonlySet<PaneId> = new Set(PANE_IDS);
let fracsSnap: SplitFracs = { colFrac: DEFAULT_COL_FRAC, rowFrac: DEFAULT_ROW_FRAC };
let orderSnap: readonly PaneId[] = [...PANE_IDS];
let previewSnap: PreviewLayout = { visible: false, frac: DEFAULT_PREVIEW_FRAC };
const listeners = new Set<() => void>();
let writes: Promise<void> = Promise.resolve();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

function sameSet(a: ReadonlySet<PaneId>, b: ReadonlySet<PaneId>): boolean {
  return a.size === b.size && [...a].every((id) => b.has(id));
}

// Replaces only the snapshots that changed, so views of the others keep theirs.
function apply(next: {
  visible?: ReadonlySet<PaneId>;
  colFrac?: number;
  rowFrac?: number;
  order?: readonly PaneId[];
  previewVisible?: boolean;
  previewFrac?: number;
}): boolean {
  let changed = false;
  if (next.visible && !sameSet(next.visible, visibleSnap)) {
    visibleSnap = new Set(PANE_IDS.filter((id) => next.visible!.has(id)));
    changed = true;
  }
  const colFrac = next.colFrac ?? fracsSnap.colFrac;
  const rowFrac = next.rowFrac ?? fracsSnap.rowFrac;
  if (colFrac !== fracsSnap.colFrac || rowFrac !== fracsSnap.rowFrac) {
    fracsSnap = { colFrac, rowFrac };
    changed = true;
  }
  if (next.order && next.order.some((id, i) => id !== orderSnap[i])) {
    orderSnap = [...next.order];
    changed = true;
  }
  const pv = next.previewVisible ?? previewSnap.visible;
  const pf = next.previewFrac ?? previewSnap.frac;
  if (pv !== previewSnap.visible || pf !== previewSnap.frac) {
    previewSnap = { visible: pv, frac: pf };
    changed = true;
  }
  if (changed) notify();
  return changed;
}

export function currentLayout(): PaneLayout {
  return {
    visible: PANE_IDS.filter((id) => visibleSnap.has(id)),
    colFrac: fracsSnap.colFrac,
    rowFrac: fracsSnap.rowFrac,
    order: [...orderSnap],
    previewVisible: previewSnap.visible,
    previewFrac: previewSnap.frac,
  };
}

// What a stored value changes; absent or mistyped fields change nothing.
export function readStoredLayout(stored: unknown): Parameters<typeof apply>[0] {
  // The older form held only the list of visible panes.
  const record: Record<string, unknown> | null = Array.isArray(stored)
    ? { visible: stored }
    : stored !== null && typeof stored === "object"
      ? (stored as Record<string, unknown>)
      : null;
  if (!record) return {};
  const out: Parameters<typeof apply>[0] = {};
  if ("visible" in record) out.visible = Array.isArray(record.visible) ? visibleFromList(record.visible) : new Set(PANE_IDS);
  const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
  if (finite(record.colFrac)) out.colFrac = clampSplitFrac(record.colFrac);
  if (finite(record.rowFrac)) out.rowFrac = clampSplitFrac(record.rowFrac);
  if (Array.isArray(record.order)) out.order = validOrder(record.order) ?? [...PANE_IDS];
  if (typeof record.previewVisible === "boolean") out.previewVisible = record.previewVisible;
  if (finite(record.previewFrac)) out.previewFrac = clampPreviewFrac(record.previewFrac);
  return out;
}

export async function loadLayout(): Promise<void> {
  let stored: unknown;
  try {
    const store = await openStoreFile(LAYOUT_FILE);
    stored = await store.get(LAYOUT_KEY);
  } catch {
    return;
  }
  apply(readStoredLayout(stored));
}

export function persistLayout(): Promise<void> {
  const record = currentLayout();
  writes = writes.then(async () => {
    try {
      const store = await openStoreFile(LAYOUT_FILE);
      await store.set(LAYOUT_KEY, record);
      await store.save();
    } catch (e) {
      console.error("[pane-layout] persist failed:", e);
    }
  });
  return writes;
}

export function setVisiblePanes(panes: Iterable<PaneId>): void {
  apply({ visible: new Set(panes) });
  void persistLayout();
}

export function showPane(id: PaneId): void {
  if (visibleSnap.has(id)) return;
  apply({ visible: new Set([...visibleSnap, id]) });
  void persistLayout();
}

export function hidePane(id: PaneId): void {
  if (!visibleSnap.has(id)) return;
  apply({ visible: new Set([...visibleSnap].filter((p) => p !== id)) });
  void persistLayout();
}

export function togglePane(id: PaneId): void {
  if (visibleSnap.has(id)) hidePane(id);
  else showPane(id);
}

export function showAllPanes(): void {
  apply({ visible: new Set(PANE_IDS), colFrac: DEFAULT_COL_FRAC, rowFrac: DEFAULT_ROW_FRAC });
  void persistLayout();
}

// During a drag: published, not written.
export function setColFrac(f: number): void {
  if (Number.isFinite(f)) apply({ colFrac: clampSplitFrac(f) });
}
export function setRowFrac(f: number): void {
  if (Number.isFinite(f)) apply({ rowFrac: clampSplitFrac(f) });
}
export function setPreviewFrac(f: number): void {
  if (Number.isFinite(f)) apply({ previewFrac: clampPreviewFrac(f) });
}

// At the end of a drag.
export function commitLayout(): Promise<void> {
  return persistLayout();
}

export function swapPanes(a: PaneId, b: PaneId): void {
  const next = swapInOrder(orderSnap, a, b);
  if (!next) return;
  apply({ order: next });
  void persistLayout();
}

export function togglePreview(): void {
  apply({ previewVisible: !previewSnap.visible });
  void persistLayout();
}

export function hidePreview(): void {
  if (!previewSnap.visible) return;
  apply({ previewVisible: false });
  void persistLayout();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export const getVisiblePanes = () => visibleSnap;
export const getSplitFracs = () => fracsSnap;
export const getPaneOrder = () => orderSnap;
export const getPreviewLayout = () => previewSnap;

export const useVisiblePanes = () => useSyncExternalStore(subscribe, getVisiblePanes, getVisiblePanes);
export const useSplitFracs = () => useSyncExternalStore(subscribe, getSplitFracs, getSplitFracs);
export const usePaneOrder = () => useSyncExternalStore(subscribe, getPaneOrder, getPaneOrder);
export const usePreviewLayout = () => useSyncExternalStore(subscribe, getPreviewLayout, getPreviewLayout);

// Tests begin each case with the defaults of a fresh page.
export function resetLayoutForTests(): void {
  visibleSnap = new Set(PANE_IDS);
  fracsSnap = { colFrac: DEFAULT_COL_FRAC, rowFrac: DEFAULT_ROW_FRAC };
  orderSnap = [...PANE_IDS];
  previewSnap = { visible: false, frac: DEFAULT_PREVIEW_FRAC };
  listeners.clear();
  writes = Promise.resolve();
}
