import { useRef, useState, type DragEvent } from "react";
import { EDITOR_TAB_DRAG_TYPE } from "../shell/events";
import { StripArrows } from "../shell/StripArrows";
import { TabListMenu } from "../shell/TabListMenu";
import { useStripScroll } from "../shell/useStripScroll";
import { displayName } from "../shell/paths";
import type { EditorTab } from "./tabs";

export interface EditorTabStripProps {
  tabs: EditorTab[];
  active: string | null;
  onActivate: (path: string) => void;
  onClose: (path: string) => void;
  onReorder: (from: string, onto: string) => void;
  showPreviewButton: boolean;
  previewOn: boolean;
  onTogglePreview: () => void;
}

export function EditorTabStrip(props: EditorTabStripProps) {
  const [dragging, setDragging] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  // Only drags started in this strip count.
  const dragFrom = useRef<string | null>(null);
  // The active tab stays in sight; no scrollbar lies over the tabs.
  const strip = useStripScroll(
    props.active ? `[data-path="${CSS.escape(props.active)}"]` : null,
    props.tabs.map((t) => t.path).join("\n"),
  );

  const end = () => {
    dragFrom.current = null;
    setDragging(null);
    setOver(null);
  };

  const onDrop = (e: DragEvent, onto: string) => {
    const from = dragFrom.current;
    if (!from || !Array.from(e.dataTransfer.types).includes(EDITOR_TAB_DRAG_TYPE)) return;
    e.preventDefault();
    end();
    if (from !== onto) props.onReorder(from, onto);
  };

  return (
    <div className="vt-ed-strip">
      <div className="vt-ed-tabs-wrap" data-more-before={strip.more.before} data-more-after={strip.more.after}>
        <div className="vt-ed-tabs" role="tablist" ref={strip.listRef} onScroll={strip.onScroll} onWheel={strip.onWheel}>
          {props.tabs.map((t) => (
            <div
              key={t.path}
              role="tab"
              aria-selected={t.path === props.active}
              className="vt-ed-tab"
              data-path={t.path}
              data-active={t.path === props.active}
              data-over={over === t.path && dragging !== t.path}
              style={dragging === t.path ? { opacity: 0.4 } : undefined}
              draggable
              onDragStart={(e) => {
                dragFrom.current = t.path;
                setDragging(t.path);
                e.dataTransfer.setData(EDITOR_TAB_DRAG_TYPE, t.path);
                e.dataTransfer.effectAllowed = "move";
              }}
              onDragOver={(e) => {
                if (!dragFrom.current) return;
                e.preventDefault();
                e.dataTransfer.dropEffect = "move";
                if (over !== t.path) setOver(t.path);
              }}
              onDragLeave={() => setOver((o) => (o === t.path ? null : o))}
              onDrop={(e) => onDrop(e, t.path)}
              onDragEnd={end}
              onClick={() => props.onActivate(t.path)}
            >
              <span
                className={t.dirty ? "vt-ed-dot vt-ed-dot-dirty" : "vt-ed-dot"}
                title={t.dirty ? "Unsaved changes" : undefined}
              />
              <span className="vt-ed-tab-name" title={displayName(t.path)}>
                {displayName(t.name)}
              </span>
              <button
                type="button"
                className="vt-ed-tab-close"
                aria-label={`Close ${displayName(t.name)}`}
                draggable={false}
                onClick={(e) => {
                  e.stopPropagation();
                  props.onClose(t.path);
                }}
              >
                ×
              </button>
            </div>
          ))}
        </div>
        <StripArrows strip={strip} className="vt-ed-strip-arrow" />
      </div>
      {(strip.more.before || strip.more.after) && (
        <TabListMenu
          entries={props.tabs.map((t) => ({ id: t.path, label: displayName(t.name), title: displayName(t.path) }))}
          activeId={props.active}
          onChoose={props.onActivate}
          hiddenNow={() => strip.hiddenNow("data-path")}
        />
      )}
      {props.showPreviewButton && (
        <button
          type="button"
          className="vt-ed-preview-toggle"
          data-on={props.previewOn}
          title="Toggle markdown preview"
          onClick={props.onTogglePreview}
        >
          Preview
        </button>
      )}
    </div>
  );
}
