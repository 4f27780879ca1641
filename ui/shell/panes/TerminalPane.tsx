// Stand-in for the Terminal pane until its own view lands; it only shows its name.
export function TerminalPane() {
  return (
    <div className="vt-placeholder" data-placeholder="terminal">
      Terminal
    </div>
  );
}
