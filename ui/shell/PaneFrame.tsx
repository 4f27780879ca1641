// The frame around one pane: tone dot, title, footnote and close button in a
// header that can be dragged onto another pane to swap the two.
import type { DragEvent, ReactNode } from "react";
import { TONE_DOT_CLASS, type PaneDef } from "./layout";

export function PaneFrame({
  def,
  active,
  onClose,
  onHeaderDragStart,
  onHeaderDragEnd,
  children,
}: {
  def: PaneDef;
  active: boolean;
  onClose: () => void;
  onHeaderDragStart: (e: DragEvent<HTMLElement>) => void;
  onHeaderDragEnd: (e: DragEvent<HTMLElement>) => void;
  children: ReactNode;
}) {
  const label = `Close ${def.title}`;
  return (
    <div className={active ? "vt-pane-frame vt-pane-active" : "vt-pane-frame"}>
      <header className="vt-pane-header" draggable onDragStart={onHeaderDragStart} onDragEnd={onHeaderDragEnd}>
        <span className={`vt-dot ${TONE_DOT_CLASS[def.tone]}`} />
        <span className="vt-pane-title vt-caps">{def.title}</span>
        <span className="vt-pane-footnote">{def.footnote}</span>
        <button
          type="button"
          className="vt-icon-button vt-pane-close"
          aria-label={label}
          title={label}
          draggable={false}
          // Neither a drag nor the header's own handlers start from the close button.
          onPointerDown={(e) => e.stopPropagation()}
          onMouseDown={(e) => e.stopPropagation()}
          onDragStart={(e) => {
            e.preventDefault();
            e.stopPropagation();
          }}
          onClick={(e) => {
            e.stopPropagation();
            onClose();
          }}
        >
          ×
        </button>
      </header>
      <div className="vt-pane-content">{children}</div>
    </div>
  );
}
