// The new pull request form: a head from the repository's worktrees, pushed
// from its own folder, then opened with gh there.
import { useEffect, useRef, useState } from "react";
import { dispatchCommand } from "../shell/events";
import { createPr, currentRepo, lastCommitSubject, pushBranch } from "./gh";
import { initialHead, prBaseOptions, prHeadOptions, prNumberFromUrl, type HeadOption } from "./prForm";
import { requestRepoStatusRefresh } from "./repoStatus";
import { listWorktrees } from "./worktrees";

export function NewPrView({
  workspacePath,
  requestedHead,
  onCreated,
}: {
  workspacePath: string;
  requestedHead: string | null;
  onCreated: (number: number | null, title: string | null) => void;
}) {
  const [state, setState] = useState<
    { kind: "loading" } | { kind: "error"; error: string } | { kind: "ready"; defaultBranch: string; heads: HeadOption[] }
  >({ kind: "loading" });
  useEffect(() => {
    let live = true;
    setState({ kind: "loading" });
    void (async () => {
      // Neither read needs the other's answer.
      const [repo, wt] = await Promise.all([currentRepo(workspacePath), listWorktrees(workspacePath)]);
      if (!live) return;
      if (!repo.ok) {
        setState({ kind: "error", error: repo.error });
        return;
      }
      setState({ kind: "ready", defaultBranch: repo.repo.defaultBranch, heads: wt.ok ? prHeadOptions(wt.worktrees, wt.repoRoot) : [] });
    })();
    return () => {
      live = false;
    };
  }, [workspacePath]);
  if (state.kind === "loading") return <p className="vt-muted vt-gh-center">Loading branches…</p>;
  if (state.kind === "error") return <p className="vt-rose vt-gh-center">{state.error}</p>;
  const first = initialHead(state.heads, requestedHead, state.defaultBranch);
  return (
    <NewPrForm
      defaultBranch={state.defaultBranch}
      headOptions={state.heads}
      initialHead={first?.branch ?? null}
      onCancel={() => dispatchCommand("github.openHome")}
      onLanes={() => dispatchCommand("workspace.worktrees")}
      onCreated={(url) => {
        requestRepoStatusRefresh(workspacePath);
        onCreated(prNumberFromUrl(url), null);
      }}
    />
  );
}

export function NewPrForm({
  defaultBranch,
  headOptions,
  initialHead: startHead,
  onCancel,
  onLanes,
  onCreated,
}: {
  defaultBranch: string;
  headOptions: HeadOption[];
  initialHead: string | null;
  onCancel: () => void;
  onLanes: () => void;
  onCreated: (url: string) => void;
}) {
  const { baseOptions, canOpenPr } = prBaseOptions(defaultBranch, headOptions);
  const [head, setHead] = useState<string | null>(startHead ?? headOptions[0]?.branch ?? null);
  const [base, setBase] = useState(baseOptions.includes(defaultBranch) ? defaultBranch : (baseOptions[0] ?? ""));
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [draft, setDraft] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);
  const option = headOptions.find((h) => h.branch === head) ?? null;
  const folder = option?.path ?? null;

  // Propose the head's last commit subject, never over a typed title, and
  // never from a head that is no longer chosen.
  useEffect(() => {
    if (!folder) return;
    let live = true;
    void lastCommitSubject(folder).then((subject) => {
      if (live && subject !== "") setTitle((t) => (t === "" ? subject : t));
    });
    return () => {
      live = false;
    };
  }, [folder]);

  const same = head !== null && head === base;
  const create = async () => {
    if (!option || busyRef.current || same) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    const pushed = await pushBranch(option.path, option.branch);
    if (!pushed.ok) {
      busyRef.current = false;
      setBusy(false);
      setError(pushed.error);
      return;
    }
    const r = await createPr(option.path, {
      head: option.branch,
      base: base.trim() || defaultBranch,
      title: title.trim() || option.branch,
      body,
      draft,
    });
    busyRef.current = false;
    setBusy(false);
    if (!r.ok) {
      setError(r.error);
      return;
    }
    onCreated(r.url);
  };

  return (
    <div className="vt-gh-newpr">
      <header className="vt-gh-card-head">
        <h3>New pull request</h3>
        <button type="button" className="vt-button" aria-label="Back" onClick={onCancel}>
          ← Back
        </button>
      </header>
      {!canOpenPr ? (
        <div className="vt-gh-form">
          <p className="vt-muted">
            A pull request compares two branches, and this repo only has one so far. Create an Agent Lane, commit a change there, then open a pull
            request.
          </p>
          <button type="button" className="vt-button" onClick={onLanes}>
            Open Agent Lanes
          </button>
        </div>
      ) : (
        <form
          className="vt-gh-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <label className="vt-gh-field">
            <span>Branch (head)</span>
            <select value={head ?? ""} onChange={(e) => setHead(e.target.value || null)}>
              {headOptions.map((h) => (
                <option key={h.branch} value={h.branch}>
                  {h.branch}
                </option>
              ))}
            </select>
          </label>
          <label className="vt-gh-field">
            <span>Base</span>
            <select value={base} onChange={(e) => setBase(e.target.value)}>
              {baseOptions.map((b) => (
                <option key={b} value={b}>
                  {b}
                </option>
              ))}
            </select>
          </label>
          <label className="vt-gh-field">
            <span>Title</span>
            <input value={title} placeholder={head ?? ""} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <label className="vt-gh-field">
            <span>Description</span>
            <textarea rows={4} value={body} onChange={(e) => setBody(e.target.value)} />
          </label>
          <label className="vt-gh-check">
            <input type="checkbox" checked={draft} onChange={(e) => setDraft(e.target.checked)} /> Create as draft
          </label>
          {same && (
            <div className="vt-rose vt-gh-small">
              Head and base are the same branch — pick a different head (create an Agent Lane to get a feature branch).
            </div>
          )}
          {error && <div className="vt-rose vt-gh-small vt-gh-error">{error}</div>}
          <button type="submit" className="vt-button vt-button-primary" disabled={busy || !option || same}>
            {busy ? "Creating PR…" : "Create pull request"}
          </button>
        </form>
      )}
    </div>
  );
}
