// A result row shows its match: when the preview is wider than the row, it
// is cut before the match (behind an ellipsis) rather than after it.
import { pairSafeStart } from "../shell/text";

export const PREVIEW_ELLIPSIS = "…";
// Tabs in a preview are drawn this many spaces wide (the row's tab-size).
export const PREVIEW_TAB_SPACES = 4;

export type MeasureText = (text: string) => number;

export interface PreviewFit {
  // The first unit of the preview shown.
  start: number;
  // Whether an ellipsis stands before it.
  ellipsis: boolean;
}

// The most of the preview's lead that still lets the match end inside
// `width`; a match wider than the row comes straight after the ellipsis (its
// tail is cut by the row). `truncatedLeft`: the preview itself begins inside the line.
export function fitPreview(
  preview: string,
  matchStart: number,
  matchLength: number,
  truncatedLeft: boolean,
  width: number,
  measure: MeasureText,
): PreviewFit {
  const whole = { start: 0, ellipsis: truncatedLeft };
  if (!(width > 0) || matchStart <= 0) return whole;
  const end = Math.min(preview.length, matchStart + matchLength);
  // Text after the match is cut behind an ellipsis, which needs its room too.
  const after = end < preview.length ? PREVIEW_ELLIPSIS : "";
  const fits = (start: number, ellipsis: boolean) =>
    measure((ellipsis ? PREVIEW_ELLIPSIS : "") + preview.slice(start, end) + after) <= width;
  if (fits(0, truncatedLeft)) return whole;
  // Past the first unit an ellipsis always leads, so the fit only grows with the start.
  let lo = 1;
  let hi = matchStart;
  if (!fits(hi, true)) return { start: pairSafeStart(preview, matchStart), ellipsis: true };
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (fits(mid, true)) hi = mid;
    else lo = mid + 1;
  }
  return { start: pairSafeStart(preview, lo), ellipsis: true };
}

// Widths as the row draws its text: the font of `el`, tabs as spaces.
export function canvasMeasure(el: Element): MeasureText | null {
  const ctx = measureContext();
  if (!ctx) return null;
  const s = getComputedStyle(el);
  ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
  const tab = " ".repeat(PREVIEW_TAB_SPACES);
  return (text) => ctx.measureText(text.includes("\t") ? text.replaceAll("\t", tab) : text).width;
}

let context: CanvasRenderingContext2D | null | undefined;
function measureContext(): CanvasRenderingContext2D | null {
  if (context === undefined) {
    try {
      context = document.createElement("canvas").getContext("2d");
    } catch {
      context = null;
    }
  }
  return context;
}
