// The shell's footer: the repository chip, one toggle per pane and the preview toggle.
import type { ReactNode } from "react";
import { dispatchCommand } from "./events";
import { PANE_DEFS, TONE_DOT_CLASS, togglePane, togglePreview, type PaneId } from "./layout";

// What the repository status store hands the bar (its own issue fills it in).
export interface RepoChip {
  label: string;
  suffix?: string;
  checks?: "pass" | "fail" | "pending";
  title: string;
  action: string;
  pr?: { number: number; title: string } | null;
  branch?: string | null;
}

// The bus command a press on the chip sends.
export function pressRepoChip(chip: Pick<RepoChip, "action" | "pr" | "branch">): void {
  if (chip.action === "pr-detail" && chip.pr) {
    dispatchCommand("github.openPrDetail", { prNumber: chip.pr.number, prTitle: chip.pr.title });
  } else if (chip.action === "pr-create") {
    dispatchCommand("github.openPrCreate", typeof chip.branch === "string" ? { head: chip.branch } : undefined);
  } else {
    dispatchCommand("github.openHome");
  }
}

export function RepoStatusChip({ chip }: { chip: RepoChip }) {
  const checksTone = chip.checks === "pass" ? "vt-dot-emerald" : chip.checks === "fail" ? "vt-dot-rose" : "vt-dot-amber";
  return (
    <button type="button" className="vt-status-chip" title={chip.title} onClick={() => pressRepoChip(chip)}>
      <span className="vt-mono">{chip.label}</span>
      {chip.suffix && <span className={chip.suffix === "set up GitHub" ? "vt-amber" : "vt-faint"}>· {chip.suffix}</span>}
      {chip.checks && <span className={`vt-dot ${checksTone}`} />}
    </button>
  );
}

export function StatusBar({
  visible,
  previewVisible,
  chip,
  repo,
}: {
  visible: ReadonlySet<PaneId>;
  previewVisible: boolean;
  chip: RepoChip | null;
  // The live repository chip, when the shell has one.
  repo?: ReactNode;
}) {
  return (
    <footer className="vt-status-bar vt-caps">
      <div className="vt-status-left">{repo ?? (chip && <RepoStatusChip chip={chip} />)}</div>
      <div className="vt-status-right">
        {PANE_DEFS.map((def) => {
          const live = visible.has(def.id);
          return (
            <span key={def.id} className="vt-status-item">
              <button
                type="button"
                className={live ? "vt-status-toggle" : "vt-status-toggle vt-status-hidden"}
                title={`${live ? "Hide" : "Show"} ${def.title}`}
                data-pane-toggle={def.id}
                onClick={() => togglePane(def.id)}
              >
                <span className={`vt-dot ${TONE_DOT_CLASS[def.tone]}`} />
                {def.title} <span className="vt-faint">{live ? "live" : "hidden"}</span>
              </button>
              <span className="vt-faint">›</span>
            </span>
          );
        })}
        <button
          type="button"
          className={previewVisible ? "vt-status-toggle" : "vt-status-toggle vt-status-hidden"}
          title={previewVisible ? "Hide Preview" : "Show Preview"}
          data-pane-toggle="preview"
          onClick={togglePreview}
        >
          <span className="vt-dot vt-dot-sky" />
          Preview <span className="vt-faint">{previewVisible ? "live" : "hidden"}</span>
        </button>
      </div>
    </footer>
  );
}
