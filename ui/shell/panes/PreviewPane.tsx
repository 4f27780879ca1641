// Stand-in for the preview pane until its own view lands; it only shows its name.
export function PreviewPane({ workspacePath, onClose }: { workspacePath: string | null; onClose: () => void }) {
  return (
    <div className="vt-placeholder vt-preview-placeholder" data-placeholder="preview">
      <div className="vt-preview-head">
        <span>Preview</span>
        <button type="button" className="vt-icon-button" aria-label="Close Preview" title="Close Preview" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="vt-faint">{workspacePath ?? "No workspace"}</div>
    </div>
  );
}
