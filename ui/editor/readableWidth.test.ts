import { describe, expect, it } from "vitest";
import { diffChrome, diffInlineBreakpoint, sourceMinWidth } from "./readableWidth";

// The component's side-by-side split: the original gets floor(width / 2)
// less the hunk gutter, the modified the rest less the overview ruler.
function sideColumns(width: number, gutter: number, ruler: number, margin: { original: number; modified: number }, charWidth: number) {
  const half = Math.floor(width / 2);
  return {
    original: (half - gutter - margin.original) / charWidth,
    modified: (width - half - ruler - margin.modified) / charWidth,
  };
}

describe("diffInlineBreakpoint", () => {
  // Hunk gutter, overview ruler, each editor's margin and scrollbar, character width.
  it.each([
    [35, 30, { original: 62, modified: 62 }, 7.8],
    [0, 30, { original: 62, modified: 62 }, 7.8],
    [35, 30, { original: 70, modified: 54 }, 8.4],
    [35, 30, { original: 48.5, modified: 62.25 }, 6.61],
    [0, 0, { original: 40, modified: 40 }, 9],
  ])("gutter %d, ruler %d, margins %j, %d px characters: 60 columns a side from the breakpoint on", (gutter, ruler, margin, cw) => {
    const breakpoint = diffInlineBreakpoint({ fixed: gutter + ruler, ...margin }, cw);
    // The component goes inline at widths up to the breakpoint.
    const above = sideColumns(breakpoint + 1, gutter, ruler, margin, cw);
    expect(Math.min(above.original, above.modified)).toBeGreaterThanOrEqual(60);
    const at = sideColumns(breakpoint, gutter, ruler, margin, cw);
    expect(Math.min(at.original, at.modified)).toBeLessThan(60);
  });

  it("the old fixed breakpoint kept a default-size diff side by side with a dozen columns a side", () => {
    const breakpoint = diffInlineBreakpoint({ fixed: 65, original: 62, modified: 62 }, 7.8);
    expect(breakpoint).toBeGreaterThan(2 * 160);
    expect(breakpoint).toBeGreaterThan(1000);
  });

  it("reads the same chrome from the editors' layouts side by side and inline", () => {
    const margin = (width: number) => ({ width, contentLeft: 48, verticalScrollbarWidth: 14 });
    // 1200 wide side by side: 600 - 35 for the original, 600 - 30 for the modified.
    const sideBySide = diffChrome(1200, margin(565), margin(570));
    // Inline: the original is its margin strip, the modified the rest.
    const inline = diffChrome(1200, margin(48), margin(1200 - 35 - 48 - 30));
    expect(sideBySide).toEqual({ fixed: 65, original: 62, modified: 62 });
    expect(inline).toEqual(sideBySide);
  });
});

describe("sourceMinWidth", () => {
  it.each([
    [{ contentLeft: 64, verticalScrollbarWidth: 14 }, 7.8, 390],
    [{ contentLeft: 80, verticalScrollbarWidth: 14 }, 12.6, 598],
  ])("%j with %d px characters holds 40 columns in %d px", (layout, cw, want) => {
    expect(sourceMinWidth(layout, cw)).toBe(want);
    expect((sourceMinWidth(layout, cw) - layout.contentLeft - layout.verticalScrollbarWidth) / cw).toBeGreaterThanOrEqual(40);
  });
});
