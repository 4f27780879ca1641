// The work area: the pane grid, the preview splitter and the preview column.
import { useRef } from "react";
import type { ActivePane } from "../shell/activePane";
import { computePreviewColumns, hidePreview, setPreviewFrac, usePreviewLayout, type PaneId } from "../shell/layout";
import { PaneGrid } from "./PaneGrid";
import { PreviewPane } from "./panes";
import { PreviewSplitter } from "../shell/Splitter";
import { useUiMode } from "../shell/uiMode";

export function PaneArea({
  activePane,
  visible,
  workspacePath,
}: {
  activePane: ActivePane;
  visible: ReadonlySet<PaneId>;
  workspacePath: string | null;
}) {
  const preview = usePreviewLayout();
  const { columns, gutter } = computePreviewColumns(preview.visible, preview.frac);
  const areaRef = useRef<HTMLDivElement>(null);
  // Simple mode hides the whole face, so the column is not shown then either.
  const mode = useUiMode();
  const previewShown = preview.visible && mode === "advanced";
  return (
    <div className="vt-pane-area" ref={areaRef} style={{ gridTemplateColumns: columns }} data-testid="pane-area">
      <PaneGrid activePane={activePane} visible={visible} />
      <div className="vt-gutter vt-preview-gutter" style={{ display: gutter ? undefined : "none" }}>
        <PreviewSplitter areaRef={areaRef} onFraction={setPreviewFrac} />
      </div>
      <div className="vt-preview-column" style={{ display: preview.visible ? undefined : "none" }}>
        <PreviewPane visible={previewShown} workspacePath={workspacePath} onClose={hidePreview} />
      </div>
    </div>
  );
}
