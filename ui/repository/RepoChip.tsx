// The status bar's repository chip: branch, PR or next step, and the checks dot.
import { dispatchCommand } from "../shell/events";
import { ChecksDot, repoStatusChip, useRepoStatus } from "./repoStatus";

export function RepoChip({ workspacePath }: { workspacePath: string | null }) {
  const status = useRepoStatus(workspacePath);
  const chip = repoStatusChip(status);
  if (!chip || !status) return null;
  const click = () => {
    if (chip.action === "pr-detail" && status.pr) dispatchCommand("github.openPrDetail", { prNumber: status.pr.number, prTitle: status.pr.title });
    else if (chip.action === "pr-create" && status.branch) dispatchCommand("github.openPrCreate", { head: status.branch });
    else dispatchCommand("github.openHome");
  };
  return (
    <button type="button" className="vt-button vt-repo-chip" title={chip.title} onClick={click}>
      <span className="vt-mono">{chip.label}</span>
      {chip.suffix && <span className={chip.suffix === "set up GitHub" ? "vt-gh-chip-suffix-setup" : "vt-muted"}> · {chip.suffix}</span>}
      {chip.dot && chip.dot !== "none" && (
        <>
          {" "}
          <ChecksDot checks={chip.dot} />
        </>
      )}
    </button>
  );
}
