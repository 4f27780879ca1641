// The repository chip and the GitHub dialog for the current workspace,
// mounted on the command bus: each command replaces the open dialog's view.
import { useEffect, useState } from "react";
import { onCommand } from "../shell/events";
import { basename } from "../shell/paths";
import { GitHubDialog, type GitHubView } from "./GitHubDialog";
import { RepoChip } from "./RepoChip";

export function viewFromCommand(id: "github.openHome" | "github.openPrDetail" | "github.openPrCreate", detail: unknown): GitHubView | null {
  const d = detail !== null && typeof detail === "object" ? (detail as Record<string, unknown>) : {};
  if (id === "github.openHome") return { kind: "home" };
  if (id === "github.openPrDetail") {
    if (typeof d.prNumber !== "number" || !Number.isSafeInteger(d.prNumber)) return null;
    return typeof d.prTitle === "string" ? { kind: "pr-detail", prNumber: d.prNumber, prTitle: d.prTitle } : { kind: "pr-detail", prNumber: d.prNumber };
  }
  return typeof d.head === "string" && d.head !== "" ? { kind: "pr-create", head: d.head } : { kind: "pr-create" };
}

export function GitHubDialogHost({ workspacePath }: { workspacePath: string | null }) {
  const [view, setView] = useState<GitHubView | null>(null);
  useEffect(() => {
    const offs = (["github.openHome", "github.openPrDetail", "github.openPrCreate"] as const).map((id) =>
      onCommand(id, (detail) => {
        const v = viewFromCommand(id, detail);
        if (v) setView(v);
      }),
    );
    return () => offs.forEach((o) => o());
  }, []);
  const workspace = workspacePath ? { path: workspacePath, name: basename(workspacePath) } : null;
  return (
    <>
      <RepoChip workspacePath={workspacePath} />
      {view && <GitHubDialog view={view} workspace={workspace} onClose={() => setView(null)} />}
    </>
  );
}
