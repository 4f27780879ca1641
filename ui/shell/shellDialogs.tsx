// Stand-ins for the dialogs whose own views arrive later; each takes the
// props its real view will take and closes on Escape and the backdrop.
import { Modal } from "./Modal";
import type { WorkspaceRef } from "./workspace";

export type WizardMode = "new" | "session";

function Placeholder({ label, onClose, children }: { label: string; onClose: () => void; children: string }) {
  return (
    <Modal label={label} onClose={onClose}>
      <div className="vt-dialog-header">
        <h2>{label}</h2>
        <button type="button" className="vt-icon-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="vt-dialog-body">
        <p className="vt-muted">{children}</p>
      </div>
    </Modal>
  );
}

export function NewWorkspaceWizard({
  mode,
  workspace,
  onClose,
}: {
  mode: WizardMode;
  workspace: WorkspaceRef | null;
  onClose: () => void;
}) {
  return (
    <Placeholder label={mode === "session" ? "Start session" : "New workspace"} onClose={onClose}>
      {mode === "session" && workspace ? `A session in ${workspace.name} is not available yet.` : "The new-workspace wizard is not available yet."}
    </Placeholder>
  );
}
