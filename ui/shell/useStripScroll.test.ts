import { describe, expect, it } from "vitest";
import { stepTarget } from "./useStripScroll";

// Six tabs 100 px wide in a strip that shows 250 px, with 24 px arrows at the edges.
const tabs = Array.from({ length: 6 }, (_, i) => ({ left: i * 100, width: 100 }));
const view = (scrollLeft: number) => ({ scrollLeft, clientWidth: 250, scrollWidth: 600 });

describe("stepTarget: an arrow brings the next hidden tab wholly into sight, clear of the far arrow", () => {
  it.each([
    ["right from the start: the third tab, cut at the edge", 0, 1, 74],
    ["right again: the fourth", 74, 1, 174],
    ["right to the last tab: the end, where no arrow lies", 300, 1, 350],
    ["right at the end stays", 350, 1, 350],
    ["left from the end: the fourth tab, cut under the arrow", 350, -1, 276],
    ["left again: the third", 276, -1, 176],
    ["left: the second tab, clear of the arrow", 80, -1, 76],
    ["left to the first tab: the start, where no arrow lies", 76, -1, 0],
    ["left at the start stays", 0, -1, 0],
  ])("%s", (_name, at, direction, to) => {
    expect(stepTarget(tabs, view(at), direction as -1 | 1, 24)).toBe(to);
  });

  it("steps through a hundred tabs one press at a time, each reaching a tab not yet wholly seen", () => {
    const many = Array.from({ length: 100 }, (_, i) => ({ left: i * 90, width: 90 }));
    const v = { scrollLeft: 0, clientWidth: 400, scrollWidth: 9000 };
    const seen = new Set<number>();
    const look = () =>
      many.forEach((t, i) => {
        if (t.left >= v.scrollLeft && t.left + t.width <= v.scrollLeft + v.clientWidth) seen.add(i);
      });
    look();
    for (let presses = 0; presses < 200 && v.scrollLeft < v.scrollWidth - v.clientWidth; presses++) {
      const before = v.scrollLeft;
      v.scrollLeft = stepTarget(many, v, 1, 24);
      expect(v.scrollLeft).toBeGreaterThan(before);
      look();
    }
    expect(seen.size).toBe(100);
  });
});
