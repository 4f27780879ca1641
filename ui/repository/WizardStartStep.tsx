// The wizard's first step: open an existing folder, or create a new one and
// optionally publish it as a new GitHub repository.
import { useRef, useState } from "react";
import { joinPath, type RecentWorkspace, type WorkspaceRef } from "../shell/workspace";
import type { GhAuthStatus } from "./gh";
import { folderNameProblem, repoPathPreview, type WizardDeps, type WizardStep } from "./wizardModel";
import { RecentGrid, WizardActions, WizardBackButton, WizardBody, WizardError, WizardField, WizardFooter, WizardWhy } from "./WizardFrame";

type Visibility = "private" | "public";

interface StartProps {
  deps: WizardDeps;
  recents: RecentWorkspace[];
  folder: WorkspaceRef | null;
  onFolder: (ref: WorkspaceRef) => void;
  onRepoCreated: (url: string) => void;
  onStep: (step: WizardStep) => void;
  onCancel: () => void;
}

// The new folder's form and its creation; the error is shared with the
// choose view, which shows what the last try left.
function useFolderCreation({ deps, onFolder, onRepoCreated, onStep }: Pick<StartProps, "deps" | "onFolder" | "onRepoCreated" | "onStep">) {
  const [parent, setParent] = useState<WorkspaceRef | null>(null);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [withRepo, setWithRepo] = useState(false);
  const [visibility, setVisibility] = useState<Visibility>("private");
  const [auth, setAuth] = useState<GhAuthStatus | null>(null);
  const authAsked = useRef(false);
  const busyRef = useRef(false);

  const toggleRepo = (on: boolean) => {
    setWithRepo(on);
    if (on && !authAsked.current) {
      authAsked.current = true;
      void deps.ghAuthStatus(parent?.path ?? "").then(setAuth, () => setAuth({ installed: false, loggedIn: false, account: null }));
    }
  };

  const create = async () => {
    const trimmed = name.trim();
    if (!parent || trimmed === "" || busyRef.current) return;
    const problem = folderNameProblem(trimmed);
    if (problem) {
      setError(problem);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError(null);
    const path = joinPath(parent.path, trimmed);
    try {
      let exists: boolean;
      try {
        exists = await deps.pathExists(path);
      } catch {
        setError(`Couldn't create ${path} — check the location is writable.`);
        return;
      }
      // Taking an existing folder would publish whatever it holds.
      if (exists) {
        setError(`${path} already exists — choose another name, or open it with “Open existing folder…”.`);
        return;
      }
      try {
        await deps.createDirectory(path);
      } catch {
        setError(`Couldn't create ${path} — check the location is writable.`);
        return;
      }
      const ref = { path, name: trimmed };
      onFolder(ref);
      if (!withRepo) {
        onStep("layout");
        return;
      }
      const r = await deps.createRepo({ name: trimmed, visibility, cwd: path });
      if (r.ok) onRepoCreated(r.url);
      else setError(r.error);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return { parent, setParent, name, setName, busy, error, setError, withRepo, toggleRepo, visibility, setVisibility, auth, create };
}

type FolderCreation = ReturnType<typeof useFolderCreation>;

export function WizardStartStep({ deps, recents, folder, onFolder, onRepoCreated, onStep, onCancel }: StartProps) {
  const [view, setView] = useState<"choose" | "create">("choose");
  const c = useFolderCreation({ deps, onFolder, onRepoCreated, onStep });

  const openExisting = async () => {
    c.setError(null);
    const picked = await deps.pickFolder();
    if (!picked) return;
    onFolder(picked);
    onStep("layout");
  };

  if (view === "choose") {
    return (
      <>
        <WizardBody>
          <ChooseFolder
            recents={recents}
            error={c.error}
            onOpenExisting={() => void openExisting()}
            onCreateNew={() => {
              c.setError(null);
              setView("create");
            }}
            onRecent={(r) => {
              onFolder({ path: r.path, name: r.name });
              onStep("layout");
            }}
          />
        </WizardBody>
        <WizardFooter>
          <button type="button" className="vt-button" onClick={onCancel}>
            Cancel
          </button>
        </WizardFooter>
      </>
    );
  }

  const createBlocked = !c.parent ? "Choose a location first." : c.name.trim() === "" ? "Type a folder name first." : null;
  return (
    <>
      <WizardBody>
        <CreateFolderForm deps={deps} c={c} />
      </WizardBody>
      <WizardFooter start={<WizardBackButton onClick={() => setView("choose")} />}>
        <WizardActions>
          {c.error && folder && (
            <button
              type="button"
              className="vt-button"
              onClick={() => {
                c.setError(null);
                onStep("layout");
              }}
            >
              Continue to layout →
            </button>
          )}
          <WizardWhy reason={createBlocked} />
          <button
            type="button"
            className="vt-button vt-button-primary"
            disabled={createBlocked !== null || c.busy}
            title={createBlocked ?? undefined}
            onClick={() => void c.create()}
          >
            {c.busy ? "Creating…" : c.withRepo ? "Create repo & continue" : "Create & continue"}
          </button>
        </WizardActions>
      </WizardFooter>
    </>
  );
}

function ChooseFolder({
  recents,
  error,
  onOpenExisting,
  onCreateNew,
  onRecent,
}: {
  recents: RecentWorkspace[];
  error: string | null;
  onOpenExisting: () => void;
  onCreateNew: () => void;
  onRecent: (r: RecentWorkspace) => void;
}) {
  return (
    <>
      <p className="vt-muted">Open an existing folder, or create a new one, as your workspace.</p>
      <WizardActions>
        <button type="button" className="vt-button vt-button-primary" onClick={onOpenExisting}>
          Open existing folder…
        </button>
        <button type="button" className="vt-button" onClick={onCreateNew}>
          Create new folder…
        </button>
      </WizardActions>
      <WizardError error={error} />
      {recents.length > 0 && (
        <>
          <h3 className="vt-wizard-subheading">Recent</h3>
          <RecentGrid recents={recents} onPick={onRecent} />
        </>
      )}
    </>
  );
}

function CreateFolderForm({ deps, c }: { deps: WizardDeps; c: FolderCreation }) {
  return (
    <>
      <WizardField label="Location" hint="The new folder is created inside this directory.">
        <button
          type="button"
          className="vt-button vt-wizard-path"
          title={c.parent?.path}
          onClick={() =>
            void deps.pickFolder().then((p) => {
              if (p) c.setParent(p);
            })
          }
        >
          {c.parent ? c.parent.path : "Choose parent location…"}
        </button>
      </WizardField>
      <WizardField label="Folder name">
        <input
          type="text"
          className="vt-wizard-input"
          aria-label="Folder name"
          autoFocus
          placeholder="my-project"
          spellCheck={false}
          value={c.name}
          onChange={(e) => c.setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void c.create();
            }
          }}
        />
      </WizardField>
      <RepoOption on={c.withRepo} onToggle={c.toggleRepo} name={c.name} visibility={c.visibility} onVisibility={c.setVisibility} auth={c.auth} />
      <WizardError error={c.error} />
    </>
  );
}

export function RepoOption({
  on,
  onToggle,
  name,
  visibility,
  onVisibility,
  auth,
}: {
  on: boolean;
  onToggle: (on: boolean) => void;
  name: string;
  visibility: Visibility;
  onVisibility: (v: Visibility) => void;
  auth: GhAuthStatus | null;
}) {
  const preview = repoPathPreview(auth?.account ?? null, name);
  return (
    <div className="vt-wizard-repo">
      <label className="vt-wizard-check">
        <input type="checkbox" checked={on} onChange={(e) => onToggle(e.target.checked)} />
        Create a GitHub repository
      </label>
      {on && (
        <div className="vt-wizard-repo-detail">
          <div className="vt-wizard-mono" title={preview}>
            {preview}
          </div>
          <div className="vt-segmented" role="group" aria-label="Visibility">
            {(["private", "public"] as const).map((v) => (
              <button
                key={v}
                type="button"
                className={`vt-seg${visibility === v ? " vt-seg-on" : ""}`}
                aria-pressed={visibility === v}
                onClick={() => onVisibility(v)}
              >
                {v === "private" ? "Private" : "Public"}
              </button>
            ))}
          </div>
          {auth === null ? (
            <p className="vt-muted">Checking GitHub sign-in…</p>
          ) : auth.loggedIn && auth.account ? (
            <p className="vt-wizard-ok">✓ Signed in as {auth.account}</p>
          ) : (
            <p className="vt-muted">Not signed in to GitHub — the folder is still created; sign in later from the GitHub panel to publish it.</p>
          )}
        </div>
      )}
    </div>
  );
}
