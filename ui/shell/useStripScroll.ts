// A strip of tabs that scrolls sideways without a scrollbar over the tabs:
// the wheel turns it, the active tab is kept in sight, `more` says whether
// tabs lie beyond either edge (drawn as fades with an arrow over each), and
// `step` brings the next tab hidden at one edge wholly into sight.
import { useEffect, useLayoutEffect, useRef, useState, type UIEvent, type WheelEvent } from "react";

// The width of the fades the editor's strip draws at its edges.
export const STRIP_FADE_PX = 24;

export interface StripScroll {
  listRef: React.RefObject<HTMLDivElement | null>;
  more: { before: boolean; after: boolean };
  onScroll: (e: UIEvent<HTMLDivElement>) => void;
  onWheel: (e: WheelEvent<HTMLDivElement>) => void;
  step: (direction: -1 | 1) => void;
  // The values of `attr` of the tabs not wholly in sight.
  hiddenNow: (attr: string) => Set<string>;
}

// Where the list scrolls to for `step`: the first tab past the edge in that
// direction ends up wholly in sight, clear of the fade where more tabs lie.
export function stepTarget(
  tabs: readonly { left: number; width: number }[],
  view: { scrollLeft: number; clientWidth: number; scrollWidth: number },
  direction: -1 | 1,
  fade: number,
): number {
  const max = Math.max(0, view.scrollWidth - view.clientWidth);
  const start = view.scrollLeft;
  const end = start + view.clientWidth;
  if (direction > 0) {
    const next = tabs.find((t) => t.left + t.width > end - (end < view.scrollWidth - 1 ? fade : 0) + 0.5);
    if (!next) return max;
    const right = next.left + next.width;
    return Math.min(max, Math.max(start + 1, right + (right < view.scrollWidth - 1 ? fade : 0) - view.clientWidth));
  }
  const prev = [...tabs].reverse().find((t) => t.left < start + (start > 0 ? fade : 0) - 0.5);
  if (!prev) return 0;
  return Math.max(0, Math.min(start - 1, prev.left - (prev.left > 0 ? fade : 0)));
}

// `activeSelector` finds the active tab inside the list; `key` changes
// whenever the tabs or the active one change; `fade` is the width of the
// strip's edge fades.
export function useStripScroll(activeSelector: string | null, key: string, fade = STRIP_FADE_PX): StripScroll {
  const listRef = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState({ before: false, after: false });

  const measure = () => {
    const list = listRef.current;
    if (!list) return;
    const before = list.scrollLeft > 0;
    const after = list.scrollLeft + list.clientWidth < list.scrollWidth - 1;
    setMore((m) => (m.before === before && m.after === after ? m : { before, after }));
  };

  // Only the strip scrolls, never the window.
  const reveal = () => {
    const list = listRef.current;
    const el = list && activeSelector ? list.querySelector<HTMLElement>(activeSelector) : null;
    if (list && el) {
      // Clear of the fade on a side where more tabs lie, so its label shows whole.
      const left = el.offsetLeft - (el.offsetLeft > 0 ? fade : 0);
      const end = el.offsetLeft + el.offsetWidth;
      const right = end + (end < list.scrollWidth - 1 ? fade : 0);
      if (left < list.scrollLeft || right - left > list.clientWidth) list.scrollLeft = left;
      else if (right > list.scrollLeft + list.clientWidth) list.scrollLeft = right - list.clientWidth;
    }
    measure();
  };
  const revealRef = useRef(reveal);
  revealRef.current = reveal;
  useLayoutEffect(() => revealRef.current(), [activeSelector, key, fade]);

  // A strip made narrower (the window, a splitter, the tab list's button
  // appearing) keeps its active tab whole.
  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => revealRef.current());
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  return {
    listRef,
    more,
    onScroll: measure,
    hiddenNow: (attr) => {
      const out = new Set<string>();
      const list = listRef.current;
      if (!list) return out;
      const from = list.scrollLeft + (list.scrollLeft > 0 ? fade : 0);
      const end = list.scrollLeft + list.clientWidth;
      const to = end - (end < list.scrollWidth - 1 ? fade : 0);
      for (const c of list.children) {
        if (!(c instanceof HTMLElement)) continue;
        const v = c.getAttribute(attr);
        if (v !== null && (c.offsetLeft < from - 0.5 || c.offsetLeft + c.offsetWidth > to + 0.5)) out.add(v);
      }
      return out;
    },
    step: (direction) => {
      const list = listRef.current;
      if (!list) return;
      const tabs = [...list.children].filter((c): c is HTMLElement => c instanceof HTMLElement).map((c) => ({ left: c.offsetLeft, width: c.offsetWidth }));
      list.scrollLeft = stepTarget(tabs, list, direction, fade);
      measure();
    },
    onWheel: (e) => {
      // A plain wheel turn scrolls the strip sideways.
      const list = listRef.current;
      if (list && e.deltaX === 0 && e.deltaY !== 0) list.scrollLeft += e.deltaY;
    },
  };
}
