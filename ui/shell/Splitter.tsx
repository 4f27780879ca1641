// Splitter handles: a 12-pixel strip centred on the 6-pixel gutter. The
// layout is published on every move and written once, on release.
import { useRef, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { commitLayout } from "./layout";

type Axis = "columns" | "rows";

// Follows the pointer on the whole window until release or cancel.
export function GridSplitter({
  axis,
  gridRef,
  onFraction,
}: {
  axis: Axis;
  gridRef: RefObject<HTMLElement | null>;
  onFraction: (f: number) => void;
}) {
  const start = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const move = (ev: PointerEvent) => {
      const grid = gridRef.current;
      if (!grid) return;
      const r = grid.getBoundingClientRect();
      onFraction(axis === "columns" ? (ev.clientX - r.left) / r.width : (ev.clientY - r.top) / r.height);
    };
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      void commitLayout();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
  };
  return (
    <div
      className={axis === "columns" ? "vt-splitter vt-splitter-col" : "vt-splitter vt-splitter-row"}
      role="separator"
      aria-orientation={axis === "columns" ? "vertical" : "horizontal"}
      aria-label={axis === "columns" ? "Resize columns" : "Resize rows"}
      onPointerDown={start}
    />
  );
}

// The preview splitter captures the pointer and measures the whole pane area.
export function PreviewSplitter({
  areaRef,
  onFraction,
}: {
  areaRef: RefObject<HTMLElement | null>;
  onFraction: (f: number) => void;
}) {
  const dragging = useRef<number | null>(null);
  const end = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (dragging.current === null) return;
    dragging.current = null;
    try {
      e.currentTarget.releasePointerCapture(e.pointerId);
    } catch {
      // Already released; nothing to undo.
    }
    void commitLayout();
  };
  return (
    <div
      className="vt-splitter vt-splitter-col"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize preview"
      onPointerDown={(e) => {
        e.preventDefault();
        dragging.current = e.pointerId;
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          // Without capture the moves still arrive while over the handle.
        }
      }}
      onPointerMove={(e) => {
        if (dragging.current === null) return;
        const area = areaRef.current;
        if (!area) return;
        const r = area.getBoundingClientRect();
        onFraction((r.right - e.clientX) / r.width);
      }}
      onPointerUp={end}
      onPointerCancel={end}
    />
  );
}
