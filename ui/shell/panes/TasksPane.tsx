// Stand-in for the Tasks pane until its own view lands; it only shows its name.
export function TasksPane() {
  return (
    <div className="vt-placeholder" data-placeholder="tasks">
      Tasks
    </div>
  );
}
