// A list in a column of its own (a heading, the scrolling rows, a hint
// footer) that stays readable however short its pane is dragged: the hint
// yields first, then the heading, and the list shows whole rows only, at
// least one (a pane shorter than one row scrolls).
import { useLayoutEffect, type RefObject } from "react";

export interface RowsPlan {
  // The list's height, or null to let it take the column's rest.
  listHeight: number | null;
  footShown: boolean;
  // The column's heading and other fixed parts; they go only when the
  // column could not show one whole row beside them.
  headShown: boolean;
  // The column's least height: one whole row, with the fixed parts if shown.
  columnMin: number;
}

// `room`: the column's height less its fixed parts; `bottoms`: each row's
// bottom edge in the list's content, in order; `content`: the list's whole
// content height; `foot`: the hint's height; `fixed`: the fixed parts'.
export function planRows(room: number, bottoms: readonly number[], content: number, foot: number, fixed: number): RowsPlan {
  if (bottoms.length === 0) return { listHeight: null, footShown: true, headShown: true, columnMin: 0 };
  const first = bottoms[0];
  if (content + foot <= room) return { listHeight: null, footShown: true, headShown: true, columnMin: Math.ceil(fixed + first) };
  if (content <= room) return { listHeight: null, footShown: false, headShown: true, columnMin: Math.ceil(fixed + first) };
  const headShown = room >= first;
  const space = headShown ? room : room + fixed;
  let shown = 1;
  while (shown < bottoms.length && bottoms[shown] <= space) shown++;
  return { listHeight: Math.ceil(bottoms[shown - 1]), footShown: false, headShown, columnMin: Math.ceil((headShown ? fixed : 0) + first) };
}

// `rows` picks the list's rows among its children (a loading or empty text
// is none); `shown` changes when the column itself comes or goes.
export function useWholeRows(
  column: RefObject<HTMLElement | null>,
  list: RefObject<HTMLElement | null>,
  foot: RefObject<HTMLElement | null>,
  rows: string,
  shown = true,
): void {
  useLayoutEffect(() => {
    const col = column.current;
    const lst = list.current;
    if (!col || !lst || typeof ResizeObserver === "undefined") return;
    const fit = () => {
      const ft = foot.current;
      const heads = Array.from(col.children).filter((c): c is HTMLElement => c !== lst && c !== ft && c instanceof HTMLElement);
      if (ft) ft.hidden = false;
      for (const h of heads) h.hidden = false;
      lst.style.height = "";
      lst.style.flex = "";
      col.style.minHeight = "";
      const footHeight = ft ? ft.offsetHeight : 0;
      const fixed = heads.reduce((sum, h) => sum + h.offsetHeight, 0);
      const top = lst.getBoundingClientRect().top - lst.scrollTop;
      const bottoms = Array.from(lst.querySelectorAll<HTMLElement>(`:scope > ${rows}`)).map(
        (row) => row.getBoundingClientRect().bottom - top + parseFloat(getComputedStyle(row).marginBottom || "0"),
      );
      const room = col.clientHeight - fixed;
      const plan = planRows(room, bottoms, lst.scrollHeight, footHeight, fixed);
      if (ft) ft.hidden = !plan.footShown;
      for (const h of heads) h.hidden = !plan.headShown;
      col.style.minHeight = plan.columnMin > 0 ? `${plan.columnMin}px` : "";
      if (plan.listHeight !== null) {
        lst.style.flex = "none";
        lst.style.height = `${plan.listHeight}px`;
      }
    };
    fit();
    const sized = new ResizeObserver(fit);
    sized.observe(col);
    const changed = new MutationObserver(fit);
    changed.observe(lst, { childList: true, subtree: true, characterData: true });
    return () => {
      sized.disconnect();
      changed.disconnect();
    };
  }, [column, list, foot, rows, shown]);
}
