// A strip of tabs that scrolls sideways without a scrollbar over the tabs:
// the wheel turns it, the active tab is kept in sight, and `more` says
// whether tabs lie beyond either edge (drawn as fades).
import { useEffect, useLayoutEffect, useRef, useState, type UIEvent, type WheelEvent } from "react";

// The width of the fades the editor's strip draws at its edges.
export const STRIP_FADE_PX = 24;

export interface StripScroll {
  listRef: React.RefObject<HTMLDivElement | null>;
  more: { before: boolean; after: boolean };
  onScroll: (e: UIEvent<HTMLDivElement>) => void;
  onWheel: (e: WheelEvent<HTMLDivElement>) => void;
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
  useLayoutEffect(() => {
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
  }, [activeSelector, key, fade]);

  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure());
    observer.observe(list);
    return () => observer.disconnect();
  }, []);

  return {
    listRef,
    more,
    onScroll: measure,
    onWheel: (e) => {
      // A plain wheel turn scrolls the strip sideways.
      const list = listRef.current;
      if (list && e.deltaX === 0 && e.deltaY !== 0) list.scrollLeft += e.deltaY;
    },
  };
}
