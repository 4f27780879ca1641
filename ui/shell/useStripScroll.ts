// A strip of tabs that scrolls sideways without a scrollbar over the tabs:
// the wheel turns it, the active tab is kept in sight, and `more` says
// whether tabs lie beyond either edge (drawn as fades).
import { useEffect, useLayoutEffect, useRef, useState, type UIEvent, type WheelEvent } from "react";

export interface StripScroll {
  listRef: React.RefObject<HTMLDivElement | null>;
  more: { before: boolean; after: boolean };
  onScroll: (e: UIEvent<HTMLDivElement>) => void;
  onWheel: (e: WheelEvent<HTMLDivElement>) => void;
}

// `activeSelector` finds the active tab inside the list; `key` changes
// whenever the tabs or the active one change.
export function useStripScroll(activeSelector: string | null, key: string): StripScroll {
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
      const left = el.offsetLeft;
      const right = left + el.offsetWidth;
      if (left < list.scrollLeft) list.scrollLeft = left;
      else if (right > list.scrollLeft + list.clientWidth) list.scrollLeft = right - list.clientWidth;
    }
    measure();
  }, [activeSelector, key]);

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
