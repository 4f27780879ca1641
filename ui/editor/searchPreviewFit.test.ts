import { describe, expect, it } from "vitest";
import { fitPreview, PREVIEW_ELLIPSIS } from "./searchPreviewFit";

// A monospace row: every unit 7 px, a pair (one wide glyph) 14.
const mono = (text: string) => [...text].length * 7 + [...text].filter((c) => c.length === 2).length * 7;

function shown(preview: string, matchStart: number, matchLength: number, truncatedLeft: boolean, width: number) {
  const fit = fitPreview(preview, matchStart, matchLength, truncatedLeft, width, mono);
  return (fit.ellipsis ? PREVIEW_ELLIPSIS : "") + preview.slice(fit.start);
}

describe("fitPreview", () => {
  const long = "x".repeat(24) + "needle" + " tail".repeat(30);
  const rocket = "\u{1F680}";
  it.each([
    // preview, matchStart, matchLength, truncatedLeft, width (px), what the row starts with
    ["const x = 1", 6, 1, false, 700, "const x = 1"],
    ["short needle", 6, 6, true, 700, "…short needle"],
    // Room is kept for the ellipsis that cuts the tail.
    [long, 24, 6, true, 140, "…" + "x".repeat(12) + "needle"],
    [long, 24, 6, false, 70, "…xxneedle"],
    // A match wider than the row follows the ellipsis at once.
    [long, 24, 6, true, 21, "…needle"],
    // A match at the very start is never cut before.
    ["needle" + " tail".repeat(40), 0, 6, false, 70, "needle"],
    // A hidden row (no width yet) keeps the preview as the search made it.
    [long, 24, 6, true, 0, "…" + long],
  ])("%j, match at %i+%i, left cut %s, in %d px", (preview, start, length, left, width, want) => {
    const got = shown(preview, start, length, left, width);
    expect(got.startsWith(want)).toBe(true);
  });

  it("keeps the match's end inside the row, with as much lead as fits", () => {
    for (const width of [40, 77, 140, 300, 1000]) {
      const fit = fitPreview(long, 24, 6, true, width, mono);
      const upToMatchEnd = (fit.ellipsis ? PREVIEW_ELLIPSIS : "") + long.slice(fit.start, 30) + PREVIEW_ELLIPSIS;
      if (fit.start < 24) expect(mono(upToMatchEnd)).toBeLessThanOrEqual(width);
      // One more unit of lead would not fit.
      if (fit.start > 0 && fit.start < 24) expect(mono(PREVIEW_ELLIPSIS + long.slice(fit.start - 1, 30) + PREVIEW_ELLIPSIS)).toBeGreaterThan(width);
    }
  });

  it("a line of 10,000 characters with its match at the end shows the match", () => {
    const line = "a".repeat(9990) + "HIT";
    // The search's preview: 24 units of lead, then up to 200.
    const preview = line.slice(9990 - 24);
    const got = shown(preview, 24, 3, true, 150);
    expect(got.startsWith(PREVIEW_ELLIPSIS)).toBe(true);
    expect(mono(got)).toBeLessThanOrEqual(150);
    expect(got.endsWith("HIT")).toBe(true);
  });

  it("never starts the row on the second half of a pair", () => {
    const preview = (rocket + "b").repeat(20) + "needle";
    for (const width of [70, 77, 84, 91, 98]) {
      const fit = fitPreview(preview, 60, 6, false, width, mono);
      const code = preview.charCodeAt(fit.start);
      expect(code >= 0xdc00 && code <= 0xdfff).toBe(false);
    }
  });
});
