// The page side of every assistant tool call: read the call, ask the gate,
// run the tool through its handler and hand the result text back to the
// waiting bridge request. Handlers act only through `ToolContext`.
import { invoke, listen, type UnlistenFn } from "../host";
import { documentDir, fs, path as pathService } from "../host/services";
import {
  dispatchCommand as sendCommand,
  onWorkspaceChanged,
  openWorkspace as sendWorkspaceOpen,
  spawnTerminal,
  type CommandId,
  type SpawnSpec,
} from "../shell/events";
import { basename } from "../shell/paths";
import { loadActiveWorkspacePath } from "../shell/workspace";
import { createPr, createRepo, currentRepo, ghAuthStatus, listPrs, mergePr, prDetail } from "../repository/gh";
import { fetchGitHubStatus } from "../repository/repoStatus";
import { arg, checkConfirmation, gateToolCall, parseToolCall, type ToolArguments, type ToolCall } from "./tools";

// ---- records the GitHub services answer ----

export type ChecksState = "none" | "passing" | "pending" | "failing";

export type Result<T extends object = object> = ({ ok: true } & T) | { ok: false; error: string; needsAuth?: boolean };

export interface PrSummary {
  number: number;
  title: string;
  headRefName: string;
  checks: ChecksState;
  mergeStateStatus: string;
}

export interface PrDetail extends PrSummary {
  additions: number;
  deletions: number;
}

export interface GhAuthStatus {
  installed: boolean;
  loggedIn: boolean;
  account: string | null;
}

export interface RepoInfo {
  nameWithOwner: string;
  defaultBranch: string;
}

export interface RepoStatusLike {
  connected: boolean;
  repo: string | null;
  branch: string | null;
  pr: { number: number; title: string; checks: ChecksState } | null;
  // The repository's open pull requests, when known.
  openPrs?: readonly unknown[];
}

export interface NewPullRequest {
  head: string;
  base: string;
  title: string;
  body: string;
  draft: boolean;
}

export interface WorkspaceView {
  path: string;
  name: string;
}

export interface ToolContext {
  listPrs(folder: string): Promise<Result<{ prs: PrSummary[] }>>;
  prDetail(folder: string, number: number): Promise<Result<{ detail: PrDetail }>>;
  createPr(folder: string, pr: NewPullRequest): Promise<Result<{ url: string }>>;
  mergePr(folder: string, number: number, method: "squash" | "merge" | "rebase", deleteBranch: boolean): Promise<Result>;
  ghAuthStatus(folder: string): Promise<GhAuthStatus>;
  currentRepo(folder: string): Promise<Result<{ repo: RepoInfo }>>;
  fetchGitHubStatus(folder: string): Promise<RepoStatusLike>;
  createRepo(request: { name: string; visibility: "private" | "public"; cwd: string }): Promise<Result<{ url: string }>>;
  spawn(spec: SpawnSpec): void;
  openWorkspace(path: string): void;
  dispatchCommand(id: CommandId, detail?: unknown): void;
  getActiveWorkspace(): WorkspaceView | null;
  getTasksSummary(): string;
  getTasksDetail(): unknown[];
  createFolder(slug: string): Promise<string>;
  // Whether a folder is there (a refused check rejects with the service's text).
  folderExists(path: string): Promise<boolean>;
  // Whether an existing folder holds nothing.
  folderIsEmpty(path: string): Promise<boolean>;
}

// ---- the registry's slots ----

export interface RegistrySlots {
  registerTask: ((tag: string, title: string, workspacePath: string) => void) | null;
  summary: (() => string) | null;
  detail: (() => unknown[]) | null;
  controlTask:
    | ((tag: string, action: "stop" | "interject", text?: string) => Promise<{ ok: boolean; error?: string }>)
    | null;
  setOwnerActions: ((tag: string, actions: unknown[]) => boolean) | null;
}

export const registrySlots: RegistrySlots = {
  registerTask: null,
  summary: null,
  detail: null,
  controlTask: null,
  setOwnerActions: null,
};

export function fillRegistrySlots(slots: RegistrySlots): void {
  Object.assign(registrySlots, slots);
}

export function emptyRegistrySlots(): void {
  Object.assign(registrySlots, { registerTask: null, summary: null, detail: null, controlTask: null, setOwnerActions: null });
}

// ---- the assistant's view of the active workspace ----

let activeWorkspace: WorkspaceView | null = null;
let workspaceTracked = false;
let workspaceChanges = 0;
const workspaceListeners = new Set<() => void>();

function setActiveWorkspaceView(view: WorkspaceView | null): void {
  activeWorkspace = view;
  for (const l of [...workspaceListeners]) {
    try {
      l();
    } catch {
      // a view's listener must not stop the others
    }
  }
}

export function getActiveWorkspaceView(): WorkspaceView | null {
  return activeWorkspace;
}

export function onActiveWorkspaceView(listener: () => void): () => void {
  workspaceListeners.add(listener);
  return () => workspaceListeners.delete(listener);
}

export function trackActiveWorkspace(): void {
  if (workspaceTracked) return;
  workspaceTracked = true;
  onWorkspaceChanged((change) => {
    workspaceChanges++;
    const p = change !== null && typeof change === "object" && typeof change.path === "string" ? change.path : "";
    if (p === "") {
      setActiveWorkspaceView(null);
      return;
    }
    const name = typeof change.name === "string" && change.name !== "" ? change.name : basename(p);
    setActiveWorkspaceView({ path: p, name });
  });
}

// ---- the confirm-request slot ----

let confirmRequestHandler: ((summary: string) => void) | null = null;

export function setOnConfirmRequest(handler: ((summary: string) => void) | null): void {
  confirmRequestHandler = handler;
}

// ---- the default context ----

export function projectSlug(name: string): string {
  const slug = name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return slug === "" ? "project" : slug;
}

export const PROJECTS_FOLDER = "Vantrel Projects";

export async function createProjectFolder(slug: string): Promise<string> {
  const folder = await pathService.join(await documentDir(), PROJECTS_FOLDER, slug);
  await fs.mkdir(folder, { recursive: true });
  return folder;
}

export const defaultToolContext: ToolContext = {
  listPrs: (folder) => listPrs(folder),
  prDetail: (folder, number) => prDetail(folder, number),
  createPr: (folder, pr) => createPr(folder, pr),
  mergePr: (folder, number, method, deleteBranch) => mergePr(folder, number, method, deleteBranch),
  ghAuthStatus: (folder) => ghAuthStatus(folder),
  currentRepo: (folder) => currentRepo(folder),
  fetchGitHubStatus: (folder) => fetchGitHubStatus(folder),
  createRepo: (request) => createRepo(request),
  spawn: spawnTerminal,
  openWorkspace: sendWorkspaceOpen,
  dispatchCommand: sendCommand,
  getActiveWorkspace: getActiveWorkspaceView,
  getTasksSummary: () => (registrySlots.summary ? registrySlots.summary() : "No tasks yet."),
  getTasksDetail: () => (registrySlots.detail ? registrySlots.detail() : []),
  createFolder: createProjectFolder,
  folderExists: async (p) => {
    if (!(await fs.exists(p))) return false;
    await fs.readDir(p);
    return true;
  },
  folderIsEmpty: async (p) => (await fs.readDir(p)).length === 0,
};

// ---- argument reading ----

type Obj = Record<string, unknown>;
type Handler = (args: ToolArguments, ctx: ToolContext) => Promise<Obj> | Obj;

const text = (args: ToolArguments, key: string): string => {
  const v = arg(args, key);
  return typeof v === "string" ? v : "";
};

const fail = (error: string): Obj => ({ error });

// A pull-request number: a positive whole number, or a text of decimal digits.
// Anything else (true, [5], "", "0x1A", 2.5) is refused, so a confirmed call
// never acts on a number the user did not say.
export function readPrNumber(value: unknown): number | null {
  if (typeof value === "number") return Number.isSafeInteger(value) && value > 0 ? value : null;
  if (typeof value !== "string") return null;
  const t = value.trim();
  if (!/^[0-9]+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

function prFolder(tool: string, args: ToolArguments, ctx: ToolContext): string | Obj {
  const given = text(args, "workspacePath").trim();
  if (given !== "") return given;
  const active = ctx.getActiveWorkspace();
  if (active && active.path !== "") return active.path;
  return fail(`${tool}: no active workspace is open`);
}

// ---- the handlers ----

async function dispatchAgent(args: ToolArguments, ctx: ToolContext): Promise<Obj> {
  const workspacePath = text(args, "workspacePath");
  const prompt = text(args, "prompt");
  const title = text(args, "title") || "Untitled task";
  if (workspacePath === "") return fail("dispatch_agent requires a workspacePath");
  if (prompt === "") return fail("dispatch_agent requires a prompt");
  const taskTag = crypto.randomUUID();
  // Registered before the spawn: the panel may announce the tab inside it.
  registrySlots.registerTask?.(taskTag, title, workspacePath);
  ctx.spawn({
    command: "claude",
    args: [prompt],
    cwd: workspacePath,
    trace: true,
    source: "corvin",
    sourceId: taskTag,
    spawnTag: taskTag,
    label: title,
  });
  return { ok: true, taskTag };
}

export const TOOL_HANDLERS: Record<string, Handler> = {
  async create_project(args, ctx) {
    const name = text(args, "name").trim();
    if (name === "") return fail("create_project requires a name");
    const slug = projectSlug(name);
    const folder = await ctx.createFolder(slug);
    if (arg(args, "github") === true) {
      // Publishing an existing folder would put whatever it holds on GitHub
      // behind a confirmation that named only the project.
      if (!(await ctx.folderIsEmpty(folder))) {
        return fail(`create_project: ${folder} already exists and is not empty — choose another name`);
      }
      const visibility = arg(args, "visibility") === "public" ? "public" : "private";
      const repo = await ctx.createRepo({ name: slug, visibility, cwd: folder });
      if (!repo.ok) return fail(repo.error);
    }
    ctx.openWorkspace(folder);
    const result: Obj = { ok: true, path: folder };
    const firstTask = text(args, "firstTask").trim();
    if (firstTask !== "") {
      result.firstTask = await dispatchAgent({ workspacePath: folder, prompt: firstTask, title: name }, ctx);
    }
    return result;
  },

  async open_workspace(args, ctx) {
    const p = text(args, "path").trim();
    if (p === "") return fail("open_workspace requires a path");
    // Otherwise the brain would tell the user a missing folder was opened.
    if (!(await ctx.folderExists(p))) return fail(`open_workspace: no folder at ${p}`);
    ctx.openWorkspace(p);
    return { ok: true, path: p };
  },

  dispatch_agent: dispatchAgent,

  async agent_control(args) {
    const taskTag = text(args, "taskTag");
    const action = arg(args, "action");
    const body = text(args, "text");
    if (taskTag === "") return fail("agent_control requires a taskTag");
    if (action !== "stop" && action !== "interject") return fail("agent_control requires action to be 'stop' or 'interject'");
    if (action === "interject" && body === "") return fail("agent_control interject requires text");
    const control = registrySlots.controlTask;
    if (!control) return fail("agent_control is not wired up yet");
    const answer = await control(taskTag, action, action === "interject" ? body : undefined);
    return answer.ok ? { ok: true } : fail(answer.error || "agent_control failed");
  },

  get_activity(_args, ctx) {
    return { activity: ctx.getTasksSummary(), tasks: ctx.getTasksDetail() };
  },

  async get_status(args, ctx) {
    const folder = prFolder("get_status", args, ctx);
    if (typeof folder !== "string") return folder;
    const s = await ctx.fetchGitHubStatus(folder);
    return {
      branch: s.branch ?? null,
      repo: s.connected ? (s.repo ?? null) : null,
      pr: s.pr ? { number: s.pr.number, title: s.pr.title, checks: s.pr.checks } : null,
    };
  },

  async github_connect(_args, ctx) {
    const folder = ctx.getActiveWorkspace()?.path ?? "";
    const auth = await ctx.ghAuthStatus(folder);
    if (!auth.installed) return fail("gh is not installed — install the GitHub CLI to connect.");
    if (auth.loggedIn) return { ok: true, connected: true, account: auth.account };
    ctx.spawn({
      command: "gh",
      args: ["auth", "login"],
      cwd: folder,
      trace: false,
      source: "corvin",
      sourceId: crypto.randomUUID(),
      context: "GitHub sign-in",
      label: "GitHub sign-in",
    });
    return {
      ok: true,
      connected: false,
      instructions: "Opened `gh auth login` in a terminal tab — follow the prompts there, then ask me again.",
    };
  },

  async list_prs(args, ctx) {
    const folder = prFolder("list_prs", args, ctx);
    if (typeof folder !== "string") return folder;
    const r = await ctx.listPrs(folder);
    if (!r.ok) return fail(r.error);
    return {
      ok: true,
      prs: r.prs.map((p) => ({ number: p.number, title: p.title, headRefName: p.headRefName, checks: p.checks })),
    };
  },

  async open_pr(args, ctx) {
    const number = readPrNumber(arg(args, "number"));
    if (number === null) return fail("open_pr requires a number");
    const folder = prFolder("open_pr", args, ctx);
    if (typeof folder !== "string") return folder;
    const r = await ctx.prDetail(folder, number);
    if (!r.ok) return fail(r.error);
    ctx.dispatchCommand("github.openPrDetail", { prNumber: number });
    const d = r.detail;
    return {
      ok: true,
      number,
      title: d.title,
      mergeState: d.mergeStateStatus,
      checks: d.checks,
      additions: d.additions,
      deletions: d.deletions,
    };
  },

  async create_pr(args, ctx) {
    const head = text(args, "head").trim();
    const title = text(args, "title").trim();
    if (head === "" || title === "") return fail("create_pr requires head and title");
    const folder = prFolder("create_pr", args, ctx);
    if (typeof folder !== "string") return folder;
    const repo = await ctx.currentRepo(folder);
    const base = repo.ok ? repo.repo.defaultBranch : "main";
    const r = await ctx.createPr(folder, { head, base, title, body: text(args, "body"), draft: false });
    return r.ok ? { ok: true, url: r.url } : fail(r.error);
  },

  async merge_pr(args, ctx) {
    const number = readPrNumber(arg(args, "number"));
    if (number === null) return fail("merge_pr requires a number");
    const folder = prFolder("merge_pr", args, ctx);
    if (typeof folder !== "string") return folder;
    const r = await ctx.mergePr(folder, number, "squash", false);
    return r.ok ? { ok: true } : fail(r.error);
  },

  flag_owner_actions(args) {
    const taskTag = text(args, "taskTag");
    const actions = arg(args, "actions");
    if (taskTag === "") return fail("flag_owner_actions requires a taskTag");
    if (!Array.isArray(actions)) return fail("flag_owner_actions requires an actions array");
    const set = registrySlots.setOwnerActions;
    if (!set) return fail("the task registry isn't ready yet");
    return set(taskTag, actions) ? { ok: true } : fail(`no task with tag ${taskTag}`);
  },

  speak(args) {
    return { ok: true, text: text(args, "text") };
  },
};

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export async function runTool(call: ToolCall, ctx: ToolContext = defaultToolContext): Promise<string> {
  const refusal = checkConfirmation(call);
  if (refusal !== null) return refusal;
  const handler = Object.prototype.hasOwnProperty.call(TOOL_HANDLERS, call.name) ? TOOL_HANDLERS[call.name] : undefined;
  if (!handler) return JSON.stringify({ error: `unknown tool: ${call.name}` });
  try {
    return JSON.stringify(await handler(call.arguments, ctx));
  } catch (e) {
    return JSON.stringify({ error: messageOf(e) });
  }
}

// One call from the bridge, answered once; a payload that cannot be read gets
// no answer (the bridge's wait then runs out).
export async function handleToolCallPayload(payload: unknown, ctx: ToolContext = defaultToolContext): Promise<void> {
  const call = parseToolCall(payload);
  if (!call) return;
  let resultJson: string;
  try {
    const gate = gateToolCall(call);
    if (gate.gated) {
      resultJson = gate.response!;
      if (gate.summary) {
        try {
          confirmRequestHandler?.(gate.summary);
        } catch (e) {
          console.error("[corvin actuator] confirm request handler failed:", e);
        }
      }
    } else {
      resultJson = await runTool(call, ctx);
    }
  } catch (e) {
    resultJson = JSON.stringify({ error: messageOf(e) });
  }
  try {
    await invoke("corvin_tool_result", { id: call.id, resultJson });
  } catch (e) {
    console.error("[corvin actuator] failed to send tool result:", e);
  }
}

export async function startToolActuator(ctx: ToolContext = defaultToolContext): Promise<() => void> {
  trackActiveWorkspace();
  const changesBefore = workspaceChanges;
  try {
    const stored = await loadActiveWorkspacePath();
    // A change announced meanwhile is newer than the stored one.
    if (workspaceChanges === changesBefore) {
      setActiveWorkspaceView(stored ? { path: stored, name: basename(stored) } : null);
    }
  } catch {
    // the view stays as it is
  }
  const unlisten: UnlistenFn = await listen<unknown>("corvin:tool-call", (e) => {
    void handleToolCallPayload(e.payload, ctx);
  });
  return unlisten;
}
