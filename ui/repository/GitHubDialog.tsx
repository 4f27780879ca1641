// The GitHub dialog: the open pull requests, the four-step connection
// checklist, and the pull request view and new pull request form.
import { useEffect, useMemo, useRef, useState } from "react";
import { openUrl } from "../host/services";
import { dispatchCommand, spawnTerminal } from "../shell/events";
import { Modal } from "../shell/Modal";
import { basename } from "../shell/paths";
import type { WorkspaceRef } from "../shell/workspace";
import { createRepo, ghAuthStatus, reviewDecisionLabel, setupGitCredentials } from "./gh";
import { NewPrView } from "./NewPrForm";
import { PullRequestView } from "./PullRequestView";
import { ChecksDot, refreshedRepoStatus, requestRepoStatusRefresh, useRepoStatus, useRepoStatusChecking, type RepoStatus } from "./repoStatus";
import { Waiting } from "./Waiting";
import "./github.css";

export type GitHubView = { kind: "home" } | { kind: "pr-detail"; prNumber: number; prTitle?: string } | { kind: "pr-create"; head?: string };

export const CONNECT_STEPS = [
  { marker: "①", label: "Install GitHub CLI" },
  { marker: "②", label: "Sign in" },
  { marker: "③", label: "Link a repository" },
  { marker: "④", label: "Open your first PR" },
] as const;

export const GH_DOWNLOAD_URL = "https://cli.github.com/";

const openExternal = (url: string) => {
  if (url) void openUrl(url).catch(() => {});
};

// gh's own sign-in waits for the user in a terminal tab, which takes the
// keyboard; the dialog steps aside so that tab is what the user sees. The
// tab's terminal takes a while to build, so the dialog is gone from the
// screen first and the tab is made in the frame after.
function signInTerminal(path: string, stepAside: () => void) {
  stepAside();
  afterPaint(() => spawnTerminal({ command: "gh", args: ["auth", "login"], cwd: path, label: "gh auth login", focus: true }));
}

// Runs `fn` once the next frame has been drawn. A hidden window draws none,
// so it runs at once there, and a frame that never comes still lets it run.
function afterPaint(fn: () => void) {
  if (document.visibilityState === "hidden") {
    fn();
    return;
  }
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    fn();
  };
  requestAnimationFrame(() => setTimeout(go, 0));
  setTimeout(go, 2000);
}

export function GitHubDialog({ view, workspace, onClose }: { view: GitHubView; workspace: WorkspaceRef | null; onClose: () => void }) {
  return (
    <Modal
      onClose={onClose}
      label="GitHub"
      width={1100}
      panelStyle={{ width: "min(1100px, 94vw)", height: "min(720px, 85vh)", maxHeight: "min(720px, 85vh)" }}
      backdropStyle={{ paddingTop: "8vh" }}
    >
      <div className="vt-dialog-header">
        <div className="vt-gh-title">
          <h2>GitHub</h2>
          {workspace ? (
            <span className="vt-muted" title={workspace.path}>
              {workspace.name}
            </span>
          ) : (
            <span className="vt-muted">No workspace open</span>
          )}
        </div>
        <button type="button" className="vt-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      <div className="vt-gh-body">
        {!workspace ? (
          <p className="vt-muted vt-gh-center">Open a workspace folder first, then connect GitHub to open and track pull requests.</p>
        ) : view.kind === "pr-detail" ? (
          <PullRequestView workspacePath={workspace.path} prNumber={view.prNumber} />
        ) : view.kind === "pr-create" ? (
          <NewPrView
            workspacePath={workspace.path}
            requestedHead={view.head ?? null}
            onCreated={(n) => (n !== null ? dispatchCommand("github.openPrDetail", { prNumber: n }) : dispatchCommand("github.openHome"))}
          />
        ) : (
          <GitHubHome workspacePath={workspace.path} onSignIn={() => signInTerminal(workspace.path, onClose)} />
        )}
      </div>
    </Modal>
  );
}

// The connection as the dialog reads it when it opens: the shared status read
// afresh and gh's own sign-in state, side by side. Until both have answered a
// status from before (a sign-in in the terminal since, say) is not shown as
// the truth.
function useConnectionCheck(workspacePath: string) {
  const [local, setLocal] = useState<{ installed: boolean; loggedIn: boolean } | null>(null);
  const [opening, setOpening] = useState(true);
  const [rechecking, setRechecking] = useState(false);
  const recheckRunning = useRef(false);
  const generation = useRef(0);
  // A refresh begun since the dialog was drawn (by its own listener, say) is fresh enough.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const openedAt = useMemo(() => performance.now(), [workspacePath]);
  const read = async (mine: number) => {
    const r = await ghAuthStatus(workspacePath);
    // Only the newest answer, and none after the view went away.
    if (mine === generation.current) setLocal({ installed: r.installed, loggedIn: r.loggedIn });
    return r;
  };
  useEffect(() => {
    const mine = ++generation.current;
    setLocal(null);
    setOpening(true);
    setRechecking(false);
    recheckRunning.current = false;
    void Promise.all([read(mine), refreshedRepoStatus(workspacePath, openedAt)]).then(() => {
      if (mine === generation.current) setOpening(false);
    });
    return () => {
      generation.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspacePath]);
  const recheck = async () => {
    if (recheckRunning.current) return;
    recheckRunning.current = true;
    const mine = generation.current;
    setRechecking(true);
    // git's credentials do not change what the status reads, so the status
    // is read while gh is asked and set up.
    await Promise.all([
      (async () => {
        const r = await read(mine);
        if (r.loggedIn) await setupGitCredentials();
      })(),
      refreshedRepoStatus(workspacePath),
    ]);
    if (mine !== generation.current) return;
    recheckRunning.current = false;
    setRechecking(false);
  };
  return { local, opening, rechecking, recheck };
}

export function GitHubHome({ workspacePath, onSignIn }: { workspacePath: string; onSignIn: () => void }) {
  const status = useRepoStatus(workspacePath);
  const checking = useRepoStatusChecking(workspacePath);
  const connection = useConnectionCheck(workspacePath);
  if (!status || (connection.opening && !status.connected)) return <p className="vt-muted vt-gh-center" role="status">Checking GitHub…</p>;
  const prs = status.connected ? status.openPrs : [];
  const newPr = () => {
    if (status.branch && !status.detached && status.branch !== status.defaultBranch) dispatchCommand("github.openPrCreate", { head: status.branch });
    else dispatchCommand("github.openPrCreate");
  };
  return (
    <div className="vt-gh-home">
      <section className="vt-gh-card vt-gh-prs">
        <header className="vt-gh-card-head">
          <h3>Open pull requests{status.connected && !status.prsError ? ` (${status.openPrs.length})` : ""}</h3>
          <div className="vt-gh-row">
            <Waiting active={checking && !connection.rechecking} label="Checking GitHub…" />
            <button type="button" className="vt-button" onClick={() => requestRepoStatusRefresh(workspacePath)}>
              Refresh
            </button>
            <button type="button" className="vt-button" disabled={!status.connected} onClick={newPr}>
              + New PR
            </button>
          </div>
        </header>
        {!status.connected ? (
          <p className="vt-muted">Connect GitHub (checklist on the right) to see and open pull requests here.</p>
        ) : status.prsError ? (
          <p className="vt-rose vt-gh-small vt-gh-error" role="alert">
            {status.prsError}
          </p>
        ) : prs.length === 0 ? (
          <p className="vt-muted">No open pull requests — start an agent lane or push a branch and it’ll appear here.</p>
        ) : (
          <ul className="vt-gh-list">
            {prs.map((pr) => (
              <li key={pr.number} className="vt-gh-pr-row" data-pr={pr.number}>
                <div className="vt-gh-row">
                  <ChecksDot checks={pr.checks} />
                  <button
                    type="button"
                    className="vt-gh-link vt-gh-pr-title"
                    title={pr.title}
                    onClick={() => dispatchCommand("github.openPrDetail", { prNumber: pr.number, prTitle: pr.title })}
                  >
                    <span className="vt-mono vt-faint">#{pr.number}</span> {pr.title}
                    {pr.isDraft && <span className="vt-faint"> · draft</span>}
                  </button>
                  {pr.reviewDecision && <span className="vt-muted vt-gh-small">{reviewDecisionLabel(pr.reviewDecision)}</span>}
                  <button
                    type="button"
                    className="vt-gh-link"
                    title="Open in browser"
                    aria-label="Open in browser"
                    onClick={() => openExternal(pr.url)}
                  >
                    ↗
                  </button>
                </div>
                <div className="vt-mono vt-faint vt-gh-small">
                  {pr.headRefName} → {pr.baseRefName}
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
      <aside className="vt-gh-side">
        <RepoCard status={status} />
        <ConnectChecklist status={status} workspacePath={workspacePath} onSignIn={onSignIn} connection={connection} />
      </aside>
    </div>
  );
}

export function RepoCard({ status }: { status: RepoStatus }) {
  return (
    <section className="vt-gh-card vt-gh-repo">
      {status.repo ? (
        <div className="vt-gh-strong" title={status.repo}>
          {status.repo}
        </div>
      ) : (
        <div className="vt-muted">Not linked to GitHub</div>
      )}
      {status.branch && (
        <div className="vt-mono vt-gh-small">
          ⎇ {status.branch}
          {(status.ahead > 0 || status.behind > 0) && (
            <span className="vt-muted">
              {" "}
              {status.ahead > 0 && `↑${status.ahead}`}
              {status.behind > 0 && ` ↓${status.behind}`}
            </span>
          )}
        </div>
      )}
      {status.account && <div className="vt-muted vt-gh-small">@{status.account}</div>}
    </section>
  );
}

export function ConnectChecklist({
  status,
  workspacePath,
  onSignIn,
  connection,
}: {
  status: RepoStatus;
  workspacePath: string;
  onSignIn: () => void;
  connection: { local: { installed: boolean; loggedIn: boolean } | null; rechecking: boolean; recheck: () => Promise<void> };
}) {
  const { local, rechecking } = connection;
  const recheck = () => void connection.recheck();
  const known = status.account !== null;
  const met = [
    status.connected || (local ? local.installed : known),
    status.connected || (local ? local.loggedIn : known),
    status.connected && status.repo !== null,
    status.openPrs.length > 0,
  ];
  if (met.every(Boolean)) {
    return (
      <section className="vt-gh-card vt-gh-connected">
        ✓ Connected{status.repo ? ` · ${status.repo}` : ""}
      </section>
    );
  }
  const active = met.findIndex((m) => !m);
  const recheckButton = (
    <button type="button" className="vt-button" disabled={rechecking} onClick={recheck}>
      Recheck
    </button>
  );
  return (
    <section className="vt-gh-card vt-gh-checklist" aria-label="Connect GitHub">
      <h3>Connect GitHub</h3>
      <ol className="vt-gh-steps">
        {CONNECT_STEPS.map((step, i) => (
          <li key={step.marker} className={met[i] ? "vt-gh-step-met" : i === active ? "vt-gh-step-active" : "vt-gh-step-later"} data-step={i + 1}>
            <div>
              {step.marker} {step.label}
            </div>
            {i === active && i === 0 && (
              <div className="vt-gh-row">
                <button type="button" className="vt-button" onClick={() => openExternal(GH_DOWNLOAD_URL)}>
                  Install it
                </button>
                {recheckButton}
                <Waiting active={rechecking} label="Checking GitHub…" />
              </div>
            )}
            {i === active && i === 1 && (
              <div className="vt-gh-row">
                <button type="button" className="vt-button vt-button-primary" onClick={onSignIn}>
                  Sign in with GitHub
                </button>
                {recheckButton}
                <Waiting active={rechecking} label="Checking GitHub…" />
              </div>
            )}
            {i === active && i === 2 && (
              <CreateRepoForm
                folder={workspacePath}
                defaultName={basename(workspacePath)}
                onCreated={() => requestRepoStatusRefresh(workspacePath)}
                onSignIn={onSignIn}
              />
            )}
            {i === active && i === 3 && (
              <button type="button" className="vt-button" onClick={() => dispatchCommand("github.openPrCreate")}>
                Open a pull request
              </button>
            )}
          </li>
        ))}
      </ol>
    </section>
  );
}

export function CreateRepoForm({
  folder,
  defaultName,
  onCreated,
  onSignIn,
}: {
  folder: string;
  defaultName: string;
  onCreated: (url: string) => void;
  onSignIn: (() => void) | null;
}) {
  const [name, setName] = useState(defaultName);
  const [visibility, setVisibility] = useState<"private" | "public">("private");
  const [error, setError] = useState<string | null>(null);
  const [needsAuth, setNeedsAuth] = useState(false);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  // The form shows once gh has answered, after the dialog opened: its field
  // takes the keyboard only from the dialog itself, never from where the
  // user has gone meanwhile.
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const field = nameField.current;
    const dialog = field?.closest("[role=dialog]") ?? null;
    const now = document.activeElement;
    if (field && (now === null || now === document.body || now === dialog)) field.focus({ preventScroll: true });
  }, []);
  const create = async () => {
    const n = name.trim();
    if (n === "" || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    setNeedsAuth(false);
    const r = await createRepo({ name: n, visibility, cwd: folder });
    busyRef.current = false;
    setBusy(false);
    if (!r.ok) {
      setError(r.error);
      setNeedsAuth(r.needsAuth === true);
    } else onCreated(r.url);
  };
  return (
    <form
      className="vt-gh-form"
      onSubmit={(e) => {
        e.preventDefault();
        void create();
      }}
    >
      <p className="vt-muted vt-gh-small">This workspace isn’t a GitHub repository yet. Create one to push your code and open pull requests.</p>
      <label className="vt-gh-field">
        <span>Repository name</span>
        <input ref={nameField} className="vt-input" value={name} placeholder="my-project" onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="vt-gh-row" role="radiogroup" aria-label="Visibility">
        <label>
          <input type="radio" name="vt-gh-visibility" checked={visibility === "private"} onChange={() => setVisibility("private")} /> Private
        </label>
        <label>
          <input type="radio" name="vt-gh-visibility" checked={visibility === "public"} onChange={() => setVisibility("public")} /> Public
        </label>
      </div>
      {error && <div className="vt-rose vt-gh-small vt-gh-error">{error}</div>}
      {error && needsAuth && onSignIn && (
        <button type="button" className="vt-button" onClick={onSignIn}>
          Sign in with GitHub
        </button>
      )}
      <button type="submit" className="vt-button vt-button-primary" disabled={busy || name.trim() === ""}>
        {busy ? "Creating…" : "Create repository"}
      </button>
    </form>
  );
}
