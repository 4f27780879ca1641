import { describe, expect, it } from "vitest";
import { planRows } from "./wholeRows";

// Rows 40 px apart (a card and its gap), the list's content 4 px past the last.
const rows = (n: number) => Array.from({ length: n }, (_, i) => 40 * (i + 1));
const content = (n: number) => 40 * n + 4;

describe("planRows", () => {
  it.each([
    // room, rows, foot, fixed → list height, hint shown, heading shown, column's least height
    ["all rows and the hint fit", 300, 3, 50, 30, null, true, true, 70],
    ["the hint yields first", 150, 3, 50, 30, null, false, true, 70],
    ["then whole rows only", 100, 3, 50, 30, 80, false, true, 70],
    ["a row cut by a pixel is not shown", 119, 3, 0, 30, 80, false, true, 70],
    ["the heading yields before the last row", 20, 3, 50, 30, 40, false, false, 40],
    ["without its heading the column shows what fits", 35, 3, 50, 50, 80, false, false, 40],
    ["many rows and a hint that fits", 400, 12, 50, 30, 400, false, true, 70],
  ])("%s", (_what, room, n, foot, fixed, listHeight, footShown, headShown, columnMin) => {
    expect(planRows(room, rows(n), content(n), foot, fixed)).toEqual({ listHeight, footShown, headShown, columnMin });
  });

  it("a list without rows (loading, empty, failed) keeps its text and the hint", () => {
    expect(planRows(10, [], 60, 50, 30)).toEqual({ listHeight: null, footShown: true, headShown: true, columnMin: 0 });
  });

  it("the list's height always ends at a row's bottom edge", () => {
    for (let room = 40; room < 500; room += 7) {
      const plan = planRows(room, rows(12), content(12), 50, 30);
      if (plan.listHeight !== null) {
        expect(rows(12)).toContain(plan.listHeight);
        expect(plan.listHeight).toBeLessThanOrEqual(Math.max(room + (plan.headShown ? 0 : 30), 40));
      }
    }
  });
});
