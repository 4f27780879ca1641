// Stand-in for the Agents pane until its own view lands; it only shows its name.
export function AgentsPane() {
  return (
    <div className="vt-placeholder" data-placeholder="agents">
      Agents
    </div>
  );
}
