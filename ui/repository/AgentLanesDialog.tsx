// The "Agent lanes" dialog: create a worktree on a new branch, start an agent
// or a plain Claude session in it, list the lanes with their PRs, remove them.
import { useEffect, useRef, useState } from "react";
import { dispatchCommand, spawnTerminal, type SpawnSpec } from "../shell/events";
import { Modal } from "../shell/Modal";
import { basename } from "../shell/paths";
import type { WorkspaceRef } from "../shell/workspace";
import { laneSpawnSpec } from "../team/spawnSpecs";
import { agentRoleLabel, agents as teamAgents, type TeamAgent } from "../team/teamData";
import type { PullRequestSummary } from "./gh";
import { addLane, listLocalBranches, nextLaneBranch, removeLane, worktreesFolderName, type LaneAdd, type LaneRemove } from "./lanes";
import { ChecksDot, findBranchPr, useRepoStatus, type RepoStatus } from "./repoStatus";
import { listWorktrees, type Worktree, type WorktreeListing } from "./worktrees";
import "./lanes.css";

export interface LaneDeps {
  listWorktrees: (folder: string) => Promise<WorktreeListing>;
  listBranches: (top: string) => Promise<string[]>;
  listAgents: () => Promise<TeamAgent[]>;
  addLane: (folder: string, branch: string) => Promise<LaneAdd>;
  removeLane: (top: string, lanePath: string, force: boolean) => Promise<LaneRemove>;
  spawn: (spec: SpawnSpec) => void;
}

const hostDeps: LaneDeps = {
  listWorktrees: (folder) => listWorktrees(folder),
  listBranches: (top) => listLocalBranches(top),
  listAgents: () => teamAgents.list(),
  addLane: (folder, branch) => addLane(folder, branch),
  removeLane: (top, lanePath, force) => removeLane(top, lanePath, force),
  spawn: spawnTerminal,
};

export function LanePrBadge({
  branch,
  prs,
  account = null,
  onClose,
}: {
  branch: string | null;
  prs: PullRequestSummary[] | null;
  account?: string | null;
  onClose: () => void;
}) {
  const pr = prs ? findBranchPr(prs, branch, account) : null;
  if (!pr) return null;
  return (
    <button
      type="button"
      className="vt-lane-pr"
      title={`#${pr.number} ${pr.title} — checks ${pr.checks}`}
      onClick={() => {
        dispatchCommand("github.openPrDetail", { prNumber: pr.number, prTitle: pr.title });
        onClose();
      }}
    >
      #{pr.number}
      <ChecksDot checks={pr.checks} />
    </button>
  );
}

type Listing =
  | { state: "loading" }
  | { state: "not-repo" }
  | { state: "ready"; top: string; lanes: Worktree[]; all: Worktree[]; branches: string[] };

interface Mark {
  path: string;
  error: string;
  retrying: boolean;
}

export function AgentLanesDialog({
  workspace,
  onClose,
  deps = hostDeps,
}: {
  workspace: WorkspaceRef | null;
  onClose: () => void;
  deps?: LaneDeps;
}) {
  return (
    <Modal
      label="Agent lanes"
      onClose={onClose}
      width={560}
      panelStyle={{ width: "min(560px, 92vw)", maxHeight: "80vh" }}
      backdropStyle={{ paddingTop: "8vh" }}
    >
      <div className="vt-dialog-header">
        <div className="vt-lanes-title">
          <h2>Agent lanes</h2>
          {workspace ? (
            <span className="vt-muted" title={workspace.path}>
              {workspace.name}
            </span>
          ) : (
            <span className="vt-muted">No workspace open</span>
          )}
        </div>
        <button type="button" className="vt-icon-button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {workspace ? (
        <LanesBody workspace={workspace} onClose={onClose} deps={deps} />
      ) : (
        <div className="vt-dialog-body">
          <p className="vt-muted">Open a workspace folder first, then create isolated lanes for parallel agents.</p>
        </div>
      )}
    </Modal>
  );
}

function LanesBody({ workspace, onClose, deps }: { workspace: WorkspaceRef; onClose: () => void; deps: LaneDeps }) {
  const [listing, setListing] = useState<Listing>({ state: "loading" });
  const [agentList, setAgentList] = useState<TeamAgent[]>([]);
  const [branch, setBranch] = useState("");
  const [runWith, setRunWith] = useState("");
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const [mark, setMark] = useState<Mark | null>(null);
  // Synchronous, so a second Enter before React renders finds it set.
  const createBusy = useRef(false);
  const alive = useRef(true);
  const status = useRepoStatus(workspace.path);

  // The branches too: a removed lane's branch stays, and the suggestion must not name it.
  const readListing = async (): Promise<Listing> => {
    const r = await deps.listWorktrees(workspace.path);
    if (!r.ok) return { state: "not-repo" };
    const branches = await deps.listBranches(r.repoRoot).catch(() => []);
    return { state: "ready", top: r.repoRoot, lanes: r.worktrees.filter((w) => !w.isMain), all: r.worktrees, branches };
  };

  useEffect(() => {
    alive.current = true;
    void Promise.all([readListing(), deps.listAgents().catch(() => [])]).then(([l, list]) => {
      if (!alive.current) return;
      setAgentList(list);
      setListing(l);
    });
    return () => {
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspace.path]);

  const relist = async () => {
    const l = await readListing();
    if (alive.current) setListing(l);
  };

  if (listing.state === "loading") {
    return (
      <div className="vt-dialog-body">
        <p className="vt-muted">Loading worktrees…</p>
      </div>
    );
  }
  if (listing.state === "not-repo") {
    return (
      <div className="vt-dialog-body">
        <p className="vt-muted">
          This workspace isn’t a git repository. Agent lanes need git — run <code>git init</code> (or open a repo) and reopen this panel.
        </p>
      </div>
    );
  }

  const suggestion = nextLaneBranch(listing.all, listing.branches);
  const target = branch.trim() || suggestion;

  const create = async () => {
    if (createBusy.current) return;
    createBusy.current = true;
    setCreating(true);
    setCreateError(null);
    const chosen = branch.trim() || suggestion;
    try {
      const r = await deps.addLane(workspace.path, chosen);
      if (!alive.current) return;
      if (!r.ok) {
        setCreateError(r.error);
        return;
      }
      const agent = agentList.find((a) => a.id === runWith) ?? null;
      deps.spawn(laneSpawnSpec(agent, r.branch, r.path));
      setBranch("");
      await relist();
    } finally {
      createBusy.current = false;
      if (alive.current) setCreating(false);
    }
  };

  const remove = async (lane: Worktree, force: boolean) => {
    setRemoving(lane.path);
    if (force) setMark((m) => (m && m.path === lane.path ? { ...m, retrying: true } : m));
    else setMark(null);
    const r = await deps.removeLane(listing.top, lane.path, force);
    if (!alive.current) return;
    setRemoving(null);
    if (!r.ok) {
      setMark({ path: lane.path, error: r.error, retrying: false });
      return;
    }
    setMark(null);
    await relist();
  };

  return (
    <>
      <div className="vt-dialog-body vt-lanes-body">
        <LaneCreateSection
          branch={branch}
          setBranch={setBranch}
          suggestion={suggestion}
          target={target}
          runWith={runWith}
          setRunWith={setRunWith}
          agentList={agentList}
          createError={createError}
          creating={creating}
          onCreate={() => void create()}
        />
        <section className="vt-lanes-list">
          <h3>
            Lanes <span className="vt-muted">{listing.lanes.length}</span>
          </h3>
          {listing.lanes.length === 0 ? (
            <p className="vt-muted">No lanes yet. Create one above to start a parallel agent.</p>
          ) : (
            <ul>
              {listing.lanes.map((lane) => (
                <LaneRow
                  key={lane.path}
                  lane={lane}
                  busy={removing === lane.path}
                  marked={mark && mark.path === lane.path ? mark : null}
                  status={status}
                  onClose={onClose}
                  onRemove={(force) => void remove(lane, force)}
                />
              ))}
            </ul>
          )}
        </section>
      </div>
      <div className="vt-dialog-footer vt-lanes-footer">
        <p>
          Lanes live in <code>{worktreesFolderName(listing.top || basename(workspace.path))}</code> next to your project. Removing a lane
          deletes its folder but keeps the branch, so its commits survive for merging.
        </p>
      </div>
    </>
  );
}

function LaneCreateSection({
  branch,
  setBranch,
  suggestion,
  target,
  runWith,
  setRunWith,
  agentList,
  createError,
  creating,
  onCreate,
}: {
  branch: string;
  setBranch: (branch: string) => void;
  suggestion: string;
  target: string;
  runWith: string;
  setRunWith: (id: string) => void;
  agentList: TeamAgent[];
  createError: string | null;
  creating: boolean;
  onCreate: () => void;
}) {
  return (
    <section className="vt-lanes-create">
      <p className="vt-lanes-note">
        A lane is a separate working directory on its own branch (a git worktree). The agent you spawn into it edits its own files — no
        clobbering the other lanes.
      </p>
      <label className="vt-lanes-field">
        <span>Branch</span>
        <input
          type="text"
          value={branch}
          placeholder={suggestion}
          spellCheck={false}
          onChange={(e) => setBranch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              onCreate();
            }
          }}
        />
      </label>
      <label className="vt-lanes-field">
        <span>Run</span>
        <select value={runWith} onChange={(e) => setRunWith(e.target.value)}>
          <option value="">Plain Claude session</option>
          {agentList.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name} · {agentRoleLabel(a.role)}
            </option>
          ))}
        </select>
      </label>
      {createError && <p className="vt-lanes-error">{createError}</p>}
      <button type="button" className="vt-button vt-button-primary" disabled={creating} onClick={onCreate}>
        {creating ? "Creating lane…" : `Create lane → ${target}`}
      </button>
    </section>
  );
}

function LaneRow({
  lane,
  busy,
  marked,
  status,
  onClose,
  onRemove,
}: {
  lane: Worktree;
  busy: boolean;
  marked: Mark | null;
  status: RepoStatus | null;
  onClose: () => void;
  onRemove: (force: boolean) => void;
}) {
  return (
    <li className="vt-lane-row" data-lane={lane.path}>
      <div className="vt-lane-line">
        <span className="vt-lane-dot" aria-hidden="true" />
        <span className="vt-lane-branch" title={lane.path}>
          {lane.branch ?? "(detached)"}
        </span>
        <LanePrBadge branch={lane.branch} prs={status?.openPrs ?? null} account={status?.account ?? null} onClose={onClose} />
        <span className="vt-lane-head">{lane.head}</span>
        <button
          type="button"
          className="vt-icon-button"
          title="Remove this lane (keeps the branch)"
          aria-label={`Remove lane ${lane.branch ?? lane.path}`}
          disabled={busy}
          onClick={() => onRemove(false)}
        >
          ×
        </button>
      </div>
      <div className="vt-lane-path">{lane.path}</div>
      {marked && (
        <div className="vt-lane-refused">
          <span title={marked.error}>{marked.retrying ? "Worktree has changes." : marked.error}</span>
          <button type="button" className="vt-button" disabled={busy} onClick={() => onRemove(true)}>
            Force remove
          </button>
        </div>
      )}
    </li>
  );
}
