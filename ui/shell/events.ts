// Page events and the command bus: how the parts of the interface talk to
// one another without calling each other. Every event travels on the window
// with its record in the event's detail; sending is a synchronous dispatch,
// so a listener added after a send never sees it.

export type Unsubscribe = () => void;

// ---- records ----

export type SpawnSource = "manual" | "agent" | "mission" | "skill" | "corvin";

export interface SpawnSpec {
  label?: string;
  command: string;
  args?: string[];
  cwd?: string;
  trace?: boolean;
  source?: SpawnSource;
  sourceId?: string;
  spawnTag?: string;
  // What the tab is for, when it is not a task (e.g. "GitHub sign-in").
  context?: string;
  // The user asked for this tab and answers it at once: it takes the keyboard.
  focus?: boolean;
  // Only in drag data: what a dropped skill types into a running terminal.
  injectText?: string;
}

export interface SpawnCreated {
  spawnTag: string;
  tabId: string;
  sessionId: string | null;
  workspacePath: string | null;
}

export type TaskControlAction = "stop" | "write";

export interface TaskControlRequest {
  id: string;
  tabId: string;
  action: TaskControlAction;
  text?: string;
}

export interface TaskControlResult {
  id: string;
  ok: boolean;
  error?: string;
}

export interface WorkspaceChanged {
  path: string | null;
  name: string | null;
}

export interface WorkspaceLayout {
  terminals: number;
  spawn: SpawnSpec | null;
}

export type CommandId =
  | "terminal.new"
  | "terminal.toggleGrid"
  | "terminal.search"
  | "tab.closeActive"
  | "workspace.new"
  | "workspace.worktrees"
  | "tasks.new"
  | "agents.new"
  | "github.openHome"
  | "github.openPrDetail"
  | "github.openPrCreate"
  | "editor.openFolder"
  | "editor.closeWorkspace"
  | "editor.newFile"
  | "editor.quickOpen"
  | "editor.findInFiles"
  | "editor.replaceInFiles"
  | "editor.save"
  | "editor.saveAll"
  | "preview.rescan";

export interface CommandMessage {
  id: CommandId;
  detail?: unknown;
}

export interface PrDetailDetail {
  prNumber: number;
  prTitle?: string;
}

export interface PrCreateDetail {
  head?: string;
}

// ---- names ----

export const EVENT_SPAWN_TERMINAL = "vantrel:spawn-terminal";
export const EVENT_SPAWN_CREATED = "vantrel:spawn-created";
export const EVENT_TASK_CONTROL = "vantrel:task-control";
export const EVENT_TASK_CONTROL_RESULT = "vantrel:task-control-result";
export const EVENT_WORKSPACE_OPEN = "vantrel:workspace-open";
export const EVENT_WORKSPACE_CHANGED = "vantrel:workspace-changed";
export const EVENT_WORKSPACE_LAYOUT = "vantrel:workspace-layout";
export const EVENT_WORKSPACE_CLOSED = "vantrel:workspace-closed";
export const EVENT_COMMAND = "vantrel:command";
// Sent by the host when the window is asked to close; a listener that
// prevents its default keeps the window (and closes it itself later).
export const EVENT_WINDOW_CLOSE_REQUEST = "vantrel:window-close-request";

// Page drag data types; the window's own file drop is off.
export const SPAWN_DRAG_TYPE = "application/x-vantrel-spawn";
// Set beside SPAWN_DRAG_TYPE by a drag that a running session may take as
// typed text (a skill with text to inject): a drag's data cannot be read
// until the drop, its types can.
export const SKILL_INJECT_DRAG_TYPE = "application/x-vantrel-skill-inject";
export const PANE_DRAG_TYPE = "application/x-vantrel-pane";
export const TAB_REORDER_DRAG_TYPE = "application/x-vantrel-tab-reorder";
export const EDITOR_TAB_DRAG_TYPE = "application/x-vantrel-editor-tab";

export const TASK_CONTROL_TIMEOUT_MS = 4000;
export const TASK_CONTROL_TIMEOUT_ERROR = "no terminal is bound to this task";

// ---- plumbing ----

function send(name: string, detail: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function listenDetail<T>(name: string, handler: (detail: T) => void, requireDetail: boolean): Unsubscribe {
  const fn = (e: Event) => {
    const detail = (e as CustomEvent).detail;
    if (requireDetail && (detail === null || detail === undefined)) return;
    handler(detail as T);
  };
  window.addEventListener(name, fn);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    window.removeEventListener(name, fn);
  };
}

// ---- terminals ----

export function spawnTerminal(spec: SpawnSpec): void {
  send(EVENT_SPAWN_TERMINAL, spec);
}

export function onSpawnTerminal(handler: (spec: SpawnSpec) => void): Unsubscribe {
  return listenDetail(EVENT_SPAWN_TERMINAL, handler, true);
}

export function emitSpawnCreated(created: SpawnCreated): void {
  send(EVENT_SPAWN_CREATED, created);
}

export function onSpawnCreated(handler: (created: SpawnCreated) => void): Unsubscribe {
  return listenDetail(EVENT_SPAWN_CREATED, handler, true);
}

export function onTaskControl(handler: (request: TaskControlRequest) => void): Unsubscribe {
  return listenDetail(EVENT_TASK_CONTROL, handler, true);
}

export function emitTaskControlResult(result: TaskControlResult): void {
  send(EVENT_TASK_CONTROL_RESULT, result);
}

function randomId(): string {
  return crypto.randomUUID();
}

// Asks the terminal cell that owns `tabId` to act. Never rejects: without an
// answer in time it resolves as a failure.
export function requestTaskControl(request: {
  tabId: string;
  action: TaskControlAction;
  text?: string;
}): Promise<{ ok: boolean; error?: string }> {
  const id = randomId();
  return new Promise((resolve) => {
    let settled = false;
    const finish = (answer: { ok: boolean; error?: string }) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      stop();
      resolve(answer);
    };
    // Listen and arm the timer before sending: the handler may answer inside the send.
    const stop = listenDetail<TaskControlResult>(
      EVENT_TASK_CONTROL_RESULT,
      (result) => {
        if (typeof result !== "object" || result.id !== id) return;
        finish(result.error !== undefined ? { ok: result.ok, error: result.error } : { ok: result.ok });
      },
      true,
    );
    const timer = setTimeout(() => finish({ ok: false, error: TASK_CONTROL_TIMEOUT_ERROR }), TASK_CONTROL_TIMEOUT_MS);
    const message: TaskControlRequest = { id, tabId: request.tabId, action: request.action };
    if (request.text !== undefined) message.text = request.text;
    send(EVENT_TASK_CONTROL, message);
  });
}

// A dragged spawn request, or null when the data is not a JSON object.
export function readSpawnDragData(text: string): SpawnSpec | null {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as SpawnSpec) : null;
  } catch {
    return null;
  }
}

// ---- workspaces ----

export function openWorkspace(path: string): void {
  send(EVENT_WORKSPACE_OPEN, path);
}

export function onOpenWorkspace(handler: (path: string) => void): Unsubscribe {
  return listenDetail(EVENT_WORKSPACE_OPEN, handler, false);
}

export function emitWorkspaceChanged(change: WorkspaceChanged): void {
  send(EVENT_WORKSPACE_CHANGED, change);
}

export function onWorkspaceChanged(handler: (change: WorkspaceChanged) => void): Unsubscribe {
  return listenDetail(EVENT_WORKSPACE_CHANGED, handler, false);
}

export function emitWorkspaceLayout(path: string, layout: WorkspaceLayout): void {
  send(EVENT_WORKSPACE_LAYOUT, { path, layout });
}

export function onWorkspaceLayout(handler: (path: string, layout: WorkspaceLayout) => void): Unsubscribe {
  return listenDetail<{ path: string; layout: WorkspaceLayout }>(
    EVENT_WORKSPACE_LAYOUT,
    (d) => handler(d.path, d.layout),
    true,
  );
}

export function emitWorkspaceClosed(path: string): void {
  send(EVENT_WORKSPACE_CLOSED, path);
}

export function onWorkspaceClosed(handler: (path: string) => void): Unsubscribe {
  return listenDetail(EVENT_WORKSPACE_CLOSED, handler, false);
}

// ---- command bus ----

export function dispatchCommand(id: CommandId, detail?: unknown): void {
  const message: CommandMessage = detail === undefined ? { id } : { id, detail };
  send(EVENT_COMMAND, message);
}

// One listener serves one id.
export function onCommand(id: CommandId, handler: (detail: unknown) => void): Unsubscribe {
  return listenDetail<CommandMessage | null>(
    EVENT_COMMAND,
    (message) => {
      if (message === null || typeof message !== "object" || message.id !== id) return;
      handler(message.detail);
    },
    false,
  );
}

// The detail of "github.openPrDetail", or null when it has no numeric prNumber.
export function readPrDetail(detail: unknown): PrDetailDetail | null {
  if (detail === null || typeof detail !== "object") return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.prNumber !== "number" || !Number.isFinite(d.prNumber)) return null;
  return typeof d.prTitle === "string" ? { prNumber: d.prNumber, prTitle: d.prTitle } : { prNumber: d.prNumber };
}
