// The card that asks the user to confirm a gated call. Both buttons work
// whatever the assistant is doing.
import { clearPendingConfirmation, grantPendingConfirmation } from "./tools";
import { hideConfirmation } from "./confirmation";

export type ConfirmAnswer = "yes" | "no";

export function ConfirmBar({ summary, onAnswer }: { summary: string; onAnswer?: (answer: ConfirmAnswer) => void }) {
  return (
    <div className="vt-confirm-bar" role="group" aria-label="Confirm" data-confirm-bar="">
      <span className="vt-confirm-summary">{summary}</span>
      <div className="vt-confirm-actions">
        <button
          type="button"
          className="vt-button"
          onClick={() => {
            clearPendingConfirmation();
            hideConfirmation();
            onAnswer?.("no");
          }}
        >
          Cancel
        </button>
        <button
          type="button"
          className="vt-button vt-button-primary"
          onClick={() => {
            grantPendingConfirmation();
            hideConfirmation();
            onAnswer?.("yes");
          }}
        >
          Yes, do it
        </button>
      </div>
    </div>
  );
}
