// The assistant's thirteen tools as the brain sees them, the reading of one
// incoming tool call, and the confirmation gate in front of the three
// consequential ones.

export interface ToolProperty {
  type: "string" | "boolean" | "number" | "array";
  description: string;
  enum?: string[];
  items?: { type: "string" };
}

export interface ToolDefinition {
  name: string;
  description: string;
  inputSchema: { type: "object"; properties: Record<string, ToolProperty>; required?: string[] };
}

export type ToolArguments = Record<string, unknown> | unknown[];

export interface ToolCall {
  id: string;
  name: string;
  arguments: ToolArguments;
}

export const CONSEQUENTIAL_NOTE =
  "This is CONSEQUENTIAL. First call WITHOUT confirm — you'll get needs_confirmation back; ask the user out loud and wait for an explicit yes; only then call again with confirm: true.";

const WORKSPACE_PATH_DESCRIPTION = "Absolute path of the workspace; defaults to the active workspace";
const CONFIRM_DESCRIPTION = "Must be exactly true to proceed after the user has explicitly confirmed";

const str = (description: string): ToolProperty => ({ type: "string", description });
const bool = (description: string): ToolProperty => ({ type: "boolean", description });
const num = (description: string): ToolProperty => ({ type: "number", description });

export const CORVIN_TOOLS: ToolDefinition[] = [
  {
    name: "create_project",
    description:
      "Create a new project: makes a folder under the user's projects directory, optionally creates a GitHub repo (github: true), optionally dispatches a first coding agent (firstTask). " +
      CONSEQUENTIAL_NOTE +
      " (only applies when github: true — a local-only project needs no confirmation.)",
    inputSchema: {
      type: "object",
      properties: {
        name: str("Project / folder name"),
        github: bool("Also create a GitHub repo for this project"),
        visibility: { type: "string", enum: ["private", "public"], description: "GitHub repo visibility, if github: true" },
        firstTask: str("Optional first coding-agent task to dispatch after creation"),
        confirm: bool("Must be exactly true to proceed once a GitHub repo has been confirmed with the user"),
      },
      required: ["name"],
    },
  },
  {
    name: "open_workspace",
    description: "Open an existing folder as the active workspace.",
    inputSchema: {
      type: "object",
      properties: { path: str("Absolute path of the folder to open") },
      required: ["path"],
    },
  },
  {
    name: "dispatch_agent",
    description:
      "Start a coding agent (a real, traced Claude Code session) in a workspace. Use for ANY request to write, fix, or change code.",
    inputSchema: {
      type: "object",
      properties: {
        workspacePath: str("Absolute path of the target workspace"),
        prompt: str("The task, phrased as instructions to a coding agent"),
        title: str("Short human title for the task card"),
      },
      required: ["workspacePath", "prompt", "title"],
    },
  },
  {
    name: "agent_control",
    description:
      "Send a message into an existing agent task's still-open session (action: interject) or stop it (action: stop). " +
      "Interject is THE way to continue work an agent already did — follow-ups, adjustments, next steps — whether the agent is still working or has finished (status ready in get_activity); " +
      "the agent resumes with full context of what it did. Take the taskTag from get_activity or from the dispatch_agent result.",
    inputSchema: {
      type: "object",
      properties: {
        taskTag: str("Identifier of the task to control (from get_activity or dispatch_agent)"),
        action: {
          type: "string",
          enum: ["stop", "interject"],
          description: "interject = send the agent a follow-up message; stop = kill the task",
        },
        text: str("The message to interject; required when action is interject"),
      },
      required: ["taskTag", "action"],
    },
  },
  {
    name: "get_activity",
    description:
      "ALWAYS call this before answering questions about what is running, recent work, or cost — never answer from memory alone. " +
      "Returns a one-line summary plus per-task briefs: taskTag (what agent_control takes), title, status, minutesElapsed, lastUpdate, and waitingOn for awaiting tasks. " +
      'Status "ready" means the agent FINISHED its last instruction and its session is still open awaiting a follow-up: send related follow-up work to it with agent_control interject instead of starting a new agent.',
    inputSchema: { type: "object", properties: {} },
  },
  {
    name: "get_status",
    description: "Get the current git and pull-request status of a workspace (or the active workspace if omitted).",
    inputSchema: { type: "object", properties: { workspacePath: str(WORKSPACE_PATH_DESCRIPTION) } },
  },
  {
    name: "github_connect",
    description: "Check or establish the GitHub CLI connection used for PR operations.",
    inputSchema: { type: "object", properties: {} },
  },
  {
    name: "list_prs",
    description: "List open pull requests for a workspace (or the active workspace if omitted).",
    inputSchema: { type: "object", properties: { workspacePath: str(WORKSPACE_PATH_DESCRIPTION) } },
  },
  {
    name: "open_pr",
    description: "Open a specific pull request's detail view by number.",
    inputSchema: { type: "object", properties: { number: num("Pull request number") }, required: ["number"] },
  },
  {
    name: "create_pr",
    description: "Open a pull request from a branch. " + CONSEQUENTIAL_NOTE,
    inputSchema: {
      type: "object",
      properties: {
        head: str("Source branch for the pull request"),
        title: str("Pull request title"),
        body: str("Pull request description"),
        confirm: bool(CONFIRM_DESCRIPTION),
      },
      required: ["head", "title"],
    },
  },
  {
    name: "merge_pr",
    description: "Merge a pull request. " + CONSEQUENTIAL_NOTE,
    inputSchema: {
      type: "object",
      properties: { number: num("Pull request number to merge"), confirm: bool(CONFIRM_DESCRIPTION) },
      required: ["number"],
    },
  },
  {
    name: "flag_owner_actions",
    description:
      "Attach a short checklist of actions only the USER can do themselves to a task's card — typically taken from a task event's agent message " +
      '(for example "Merge PR #2" or "Run gh auth refresh -s workflow"). ' +
      "This REPLACES the task's existing checklist: after the user completes an item, call it again with only the remaining items, or with an empty list to clear it.",
    inputSchema: {
      type: "object",
      properties: {
        taskTag: str("The task the actions belong to (from get_activity or dispatch_agent)"),
        actions: {
          type: "array",
          items: { type: "string" },
          description: "0-5 short imperative items; each becomes one checklist line",
        },
      },
      required: ["taskTag", "actions"],
    },
  },
  {
    name: "speak",
    description: "Say something out loud with no other action — the fallback when no tool call is needed.",
    inputSchema: { type: "object", properties: { text: str("What to say") }, required: ["text"] },
  },
];

export const CORVIN_TOOLS_JSON = JSON.stringify(CORVIN_TOOLS);

export const CORVIN_ALLOWED_TOOLS = CORVIN_TOOLS.map((t) => "mcp__vantrel__" + t.name).join(",");

// ---- parsing ----

export function parseToolCall(payload: unknown): ToolCall | null {
  if (typeof payload !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(payload);
  } catch {
    return null;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || typeof v.name !== "string") return null;
  const args = v.arguments !== null && typeof v.arguments === "object" ? (v.arguments as ToolArguments) : {};
  return { id: v.id, name: v.name, arguments: args };
}

// An argument of a call, whatever the shape of its arguments.
export function arg(args: ToolArguments, key: string): unknown {
  return Array.isArray(args) ? undefined : args[key];
}

// ---- the gate ----

export interface GateResult {
  gated: boolean;
  response?: string;
  summary?: string;
}

export function needsConfirmation(call: ToolCall): boolean {
  if (call.name === "merge_pr" || call.name === "create_pr") return true;
  if (call.name === "create_project") return arg(call.arguments, "github") === true;
  return false;
}

function written(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value);
}

function summaryOf(call: ToolCall): string {
  switch (call.name) {
    case "merge_pr": {
      const n = arg(call.arguments, "number");
      return "Merge PR #" + (n === undefined || n === null ? "?" : written(n));
    }
    case "create_pr":
      return "Open a pull request";
    default: {
      const name = arg(call.arguments, "name");
      const visibility = arg(call.arguments, "visibility");
      const shownName = name === undefined ? "" : written(name);
      const shownVisibility = visibility === undefined || visibility === null ? "private" : written(visibility);
      return 'Create GitHub repo "' + shownName + '" (' + shownVisibility + ")";
    }
  }
}

export function confirmationGate(call: ToolCall): GateResult {
  if (!needsConfirmation(call)) return { gated: false };
  if (arg(call.arguments, "confirm") === true) return { gated: false };
  const summary = summaryOf(call);
  return { gated: true, summary, response: JSON.stringify({ needs_confirmation: true, summary }) };
}

interface PendingConfirmation {
  name: string;
  fingerprint: string;
}

let pending: PendingConfirmation | null = null;
let granted = false;

export function argumentFingerprint(args: ToolArguments): string {
  if (Array.isArray(args)) return JSON.stringify(args);
  const copy: Record<string, unknown> = {};
  for (const key of Object.keys(args).sort()) {
    if (key !== "confirm") copy[key] = args[key];
  }
  return JSON.stringify(copy);
}

export function gateToolCall(call: ToolCall): GateResult {
  const result = confirmationGate(call);
  if (result.gated) {
    pending = { name: call.name, fingerprint: argumentFingerprint(call.arguments) };
    granted = false;
  }
  return result;
}

export function grantPendingConfirmation(): void {
  if (pending) granted = true;
}

export function clearPendingConfirmation(): void {
  pending = null;
  granted = false;
}

export function hasPendingConfirmation(): boolean {
  return pending !== null;
}

export function isConfirmationGranted(call: ToolCall): boolean {
  return (
    granted && pending !== null && pending.name === call.name && pending.fingerprint === argumentFingerprint(call.arguments)
  );
}

export const CONFIRMATION_REFUSED = "confirmation was not granted by the user — ask them and wait for an explicit yes";

// The check before any handler runs: a refusal text, or null to go on (the
// confirmation is then used up).
export function checkConfirmation(call: ToolCall): string | null {
  if (!needsConfirmation(call) || arg(call.arguments, "confirm") !== true) return null;
  if (!isConfirmationGranted(call)) return JSON.stringify({ error: CONFIRMATION_REFUSED });
  clearPendingConfirmation();
  return null;
}

// ---- the user's answer ----

export const YES_WORDS: ReadonlySet<string> = new Set(["yes", "yeah", "yep", "confirm", "do it", "go ahead"]);

export function normalizeUtterance(text: string): string {
  return text.trim().toLowerCase().replace(/[.,!?;:]+$/, "");
}

// Run for every utterance before it goes to the brain. While the bar shows
// a summary, a yes word grants and anything else cancels; the bar hides
// either way. Answers whether the bar is to be hidden.
export function applyUserAnswer(utterance: string, barShowing: boolean): boolean {
  if (!barShowing) return false;
  if (YES_WORDS.has(normalizeUtterance(utterance))) grantPendingConfirmation();
  else clearPendingConfirmation();
  return true;
}
