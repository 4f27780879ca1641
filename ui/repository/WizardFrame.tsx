// Markup the wizard's steps share: the body and footer of a page, a labelled
// field, the recent-workspace grid, and the agent/mission list sections.
import type { CSSProperties, ReactNode } from "react";
import type { RecentWorkspace } from "../shell/workspace";

const RECENTS_SHOWN = 6;

export function WizardBody({
  className,
  role,
  label,
  children,
}: {
  className?: string;
  role?: string;
  label?: string;
  children: ReactNode;
}) {
  return (
    <div className={`vt-dialog-body vt-wizard-body${className ? ` ${className}` : ""}`} role={role} aria-label={label}>
      {children}
    </div>
  );
}

// A footer keeps its end to the right: with nothing at the start, a spacer holds it.
export function WizardFooter({ start, children }: { start?: ReactNode; children: ReactNode }) {
  return (
    <div className="vt-dialog-footer">
      {start ?? <span />}
      {children}
    </div>
  );
}

export function WizardActions({ children }: { children: ReactNode }) {
  return <div className="vt-wizard-actions">{children}</div>;
}

// Why the button beside it is disabled, said in a line and not only by its grey.
export function WizardWhy({ reason }: { reason: string | null }) {
  if (!reason) return null;
  return (
    <span className="vt-wizard-why" role="note">
      {reason}
    </span>
  );
}

export function WizardBackButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="vt-button" onClick={onClick}>
      ‹ Back
    </button>
  );
}

export function WizardError({ error }: { error: string | null }) {
  return error ? <p className="vt-wizard-error">{error}</p> : null;
}

export function WizardField({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="vt-wizard-field">
      <div className="vt-wizard-field-head">
        <span className="vt-wizard-field-label">{label}</span>
        {hint !== undefined && <span className="vt-wizard-field-hint">{hint}</span>}
      </div>
      {children}
    </div>
  );
}

export function RecentGrid({
  recents,
  highlight,
  onPick,
}: {
  recents: RecentWorkspace[];
  highlight?: string | null;
  onPick: (r: RecentWorkspace) => void;
}) {
  return (
    <div className="vt-wizard-recents">
      {recents.slice(0, RECENTS_SHOWN).map((r) => (
        <button
          key={r.path}
          type="button"
          className={`vt-wizard-recent${highlight === r.path ? " vt-wizard-recent-on" : ""}`}
          title={r.path}
          onClick={() => onPick(r)}
        >
          <span className="vt-wizard-recent-name">{r.name}</span>
          <span className="vt-wizard-recent-path">{r.path}</span>
        </button>
      ))}
    </div>
  );
}

// A titled, counted list with its empty text and its "+ New …" button.
export function WizardListSection({
  label,
  count,
  emptyText,
  newLabel,
  onNew,
  children,
}: {
  label: string;
  count: number;
  emptyText: string;
  newLabel: string;
  onNew: () => void;
  children: ReactNode;
}) {
  return (
    <section className="vt-wizard-section" aria-label={label}>
      <h3 className="vt-wizard-subheading">
        {`${label} `}
        <span className="vt-muted">{count}</span>
      </h3>
      {count === 0 ? <p className="vt-muted vt-wizard-small">{emptyText}</p> : children}
      <button type="button" className="vt-wizard-new" onClick={onNew}>
        {newLabel}
      </button>
    </section>
  );
}

export function WizardRow({
  name,
  title,
  pill,
  pillStyle,
  onClick,
}: {
  name: string;
  title: string;
  pill: ReactNode;
  pillStyle: CSSProperties;
  onClick: () => void;
}) {
  return (
    <button type="button" className="vt-wizard-row" title={title} onClick={onClick}>
      <span className="vt-wizard-row-name">{name}</span>
      <span className="vt-wizard-pill" style={pillStyle}>
        {pill}
      </span>
    </button>
  );
}
