// Stand-in for the Editor pane until its own view lands; it only shows its name.
export function EditorPane() {
  return (
    <div className="vt-placeholder" data-placeholder="editor">
      Editor
    </div>
  );
}
