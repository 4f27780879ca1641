// The agent tasks the assistant dispatched, kept in the page's memory: bound
// to their terminal tab and session when the tab announces itself, followed
// through the receiver's events, steered through task-control requests.
import { useSyncExternalStore } from "react";
import { listen, type UnlistenFn } from "../host";
import { onSpawnCreated, requestTaskControl, type SpawnCreated } from "../shell/events";
import { ellipsize } from "../shell/text";
import { emptyRegistrySlots, fillRegistrySlots } from "./actuator";

export type TaskStatus = "starting" | "working" | "ready" | "awaiting" | "done" | "failed";

export interface TaskUpdate {
  text: string;
  at: number;
  from: "agent" | "user";
}

export interface TaskQuestion {
  text: string;
  options: string[];
  kind?: "permission";
}

export interface CorvinTask {
  tag: string;
  title: string;
  workspacePath: string;
  tabId: string | null;
  sessionId: string | null;
  status: TaskStatus;
  narration: string;
  updates: TaskUpdate[];
  question: TaskQuestion | null;
  ownerActions: string[];
  startedAt: number;
}

export const TASK_UPDATES_LIMIT = 30;
export const OWNER_ACTIONS_LIMIT = 5;
export const OWNER_ACTION_MAX_CHARS = 140;
export const TASK_BRIEF_UPDATE_MAX_CHARS = 200;
export const INTERJECT_ENTER_DELAY_MS = 150;
export const PERMISSION_OPTIONS = ["Allow", "Always allow", "Deny"];

// ---- changes ----

// Every change to the list, as a record, so the rules are one pure function.
export type TaskChange =
  | { kind: "register"; tag: string; title: string; workspacePath: string; at: number }
  | { kind: "spawn-created"; payload: unknown }
  | { kind: "otel"; event: string; payload: unknown; at: number }
  | { kind: "interjected"; tag: string; text: string; at: number }
  | { kind: "answered"; tag: string; label: string; at: number }
  | { kind: "stopped"; tag: string }
  | { kind: "owner-actions"; tag: string; actions: string[] }
  | { kind: "dismiss-owner-action"; tag: string; index: number };

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

function withUpdate(task: CorvinTask, text: string, at: number, from: "agent" | "user"): TaskUpdate[] {
  const updates = [...task.updates, { text, at, from }];
  return updates.length > TASK_UPDATES_LIMIT ? updates.slice(updates.length - TASK_UPDATES_LIMIT) : updates;
}

// Changes every task that `match` picks; the very same list when none matched.
function mapMatching(
  tasks: CorvinTask[],
  match: (t: CorvinTask) => boolean,
  change: (t: CorvinTask) => CorvinTask,
): CorvinTask[] {
  let changed = false;
  const next = tasks.map((t) => {
    if (!match(t)) return t;
    changed = true;
    return change(t);
  });
  return changed ? next : tasks;
}

// A user prompt of the agent's own session, not a slash command or a side query.
function countsAsUserPrompt(p: Record<string, unknown>): boolean {
  if (p.isUserPrompt !== true) return false;
  if (typeof p.commandName === "string" ? p.commandName !== "" : p.commandName !== null && p.commandName !== undefined) {
    return false;
  }
  const source = p.querySource;
  return source === null || source === undefined || source === "" || source === "repl_main_thread";
}

function applyOtel(tasks: CorvinTask[], event: string, payload: unknown, at: number): CorvinTask[] {
  if (!isRecord(payload)) return tasks;
  const sessionId = textOrNull(payload.sessionId);
  if (sessionId === null) return tasks;
  const bySession = (t: CorvinTask) => t.sessionId === sessionId;
  switch (event) {
    case "otel:assistant": {
      const text = typeof payload.text === "string" ? payload.text : "";
      return mapMatching(tasks, bySession, (t) => ({
        ...t,
        updates: withUpdate(t, text, at, "agent"),
        narration: text,
        status: "ready",
        question: null,
      }));
    }
    case "otel:turn":
      if (!countsAsUserPrompt(payload)) return tasks;
      return mapMatching(
        tasks,
        (t) => bySession(t) && t.status !== "done" && t.status !== "failed",
        (t) => ({ ...t, status: "working", question: null }),
      );
    case "otel:question": {
      const text = typeof payload.question === "string" ? payload.question : "";
      const options = Array.isArray(payload.options) ? payload.options.filter((o): o is string => typeof o === "string") : [];
      return mapMatching(tasks, bySession, (t) => ({ ...t, status: "awaiting", question: { text, options } }));
    }
    case "otel:notification": {
      const message = typeof payload.message === "string" ? payload.message : "";
      if (!/permission/i.test(message)) return tasks;
      return mapMatching(tasks, bySession, (t) => ({
        ...t,
        status: "awaiting",
        question: { text: message, options: [...PERMISSION_OPTIONS], kind: "permission" },
      }));
    }
    case "otel:session_end":
      return mapMatching(tasks, bySession, (t) => ({ ...t, status: "done", question: null }));
    default:
      return tasks;
  }
}

// The change rules: the new list, or the very same list when nothing matched.
export function applyTaskChange(tasks: CorvinTask[], change: TaskChange): CorvinTask[] {
  switch (change.kind) {
    case "register":
      return [
        ...tasks,
        {
          tag: change.tag,
          title: change.title,
          workspacePath: change.workspacePath,
          tabId: null,
          sessionId: null,
          status: "starting",
          narration: "",
          updates: [],
          question: null,
          ownerActions: [],
          startedAt: change.at,
        },
      ];
    case "spawn-created": {
      const p = change.payload;
      if (!isRecord(p) || typeof p.spawnTag !== "string" || typeof p.tabId !== "string") return tasks;
      const created = p as unknown as SpawnCreated;
      const sessionId = textOrNull(p.sessionId);
      const workspacePath = textOrNull(p.workspacePath);
      return mapMatching(
        tasks,
        (t) => t.tag === created.spawnTag,
        (t) => {
          const next = {
            ...t,
            tabId: created.tabId,
            sessionId: sessionId ?? t.sessionId,
            workspacePath: workspacePath ?? t.workspacePath,
          };
          if (next.status === "starting" && next.sessionId !== null) next.status = "working";
          return next;
        },
      );
    }
    case "otel":
      return applyOtel(tasks, change.event, change.payload, change.at);
    case "interjected":
      return mapMatching(
        tasks,
        (t) => t.tag === change.tag,
        (t) => ({
          ...t,
          updates: withUpdate(t, change.text, change.at, "user"),
          status: "working",
          question: null,
          narration: "You: " + change.text,
        }),
      );
    case "answered":
      return mapMatching(
        tasks,
        (t) => t.tag === change.tag,
        (t) => ({
          ...t,
          updates: withUpdate(t, "Chose: " + change.label, change.at, "user"),
          status: "working",
          question: null,
          narration: "You chose: " + change.label,
        }),
      );
    case "stopped":
      return mapMatching(
        tasks,
        (t) => t.tag === change.tag,
        (t) => ({ ...t, status: "failed", question: null }),
      );
    case "owner-actions":
      return mapMatching(
        tasks,
        (t) => t.tag === change.tag,
        (t) => ({ ...t, ownerActions: change.actions }),
      );
    case "dismiss-owner-action":
      return mapMatching(
        tasks,
        (t) => t.tag === change.tag && Number.isInteger(change.index) && change.index >= 0 && change.index < t.ownerActions.length,
        (t) => ({ ...t, ownerActions: t.ownerActions.filter((_, i) => i !== change.index) }),
      );
  }
}

// The tasks of `next` that have just become "ready" or "awaiting".
export function newlyWaiting(previous: CorvinTask[], next: CorvinTask[]): CorvinTask[] {
  const before = new Map(previous.map((t) => [t.tag, t.status]));
  return next.filter((t) => (t.status === "ready" || t.status === "awaiting") && before.get(t.tag) !== t.status);
}

// ---- the registry ----

let tasks: CorvinTask[] = [];
const changeListeners = new Set<() => void>();
let transitionHandler: ((tasks: CorvinTask[]) => void) | null = null;

export function getTasks(): CorvinTask[] {
  return tasks;
}

export function onTasksChange(listener: () => void): () => void {
  changeListeners.add(listener);
  return () => changeListeners.delete(listener);
}

export function useCorvinTasks(): CorvinTask[] {
  return useSyncExternalStore(onTasksChange, getTasks);
}

export function setOnTaskTransition(handler: ((tasks: CorvinTask[]) => void) | null): void {
  transitionHandler = handler;
}

export function updateTasks(change: TaskChange): void {
  const previous = tasks;
  const next = applyTaskChange(previous, change);
  if (next === previous) return;
  tasks = next;
  if (transitionHandler) {
    const reported = newlyWaiting(previous, next);
    if (reported.length > 0) {
      try {
        transitionHandler(reported);
      } catch (e) {
        console.error("[corvin tasks] transition handler failed:", e);
      }
    }
  }
  for (const l of [...changeListeners]) {
    try {
      l();
    } catch (e) {
      console.error("[corvin tasks] change listener failed:", e);
    }
  }
}

function clearTasks(): void {
  if (tasks.length === 0) return;
  tasks = [];
  for (const l of [...changeListeners]) {
    try {
      l();
    } catch (e) {
      console.error("[corvin tasks] change listener failed:", e);
    }
  }
}

// Only for tests: a page's registry starts empty.
export function resetTaskRegistry(): void {
  tasks = [];
  transitionHandler = null;
  for (const l of [...changeListeners]) l();
}

export function registerTask(tag: string, title: string, workspacePath: string): void {
  updateTasks({ kind: "register", tag, title, workspacePath, at: Date.now() });
}

// Typed text reaches the agent's prompt as keys: an escape sequence, a
// carriage return or Ctrl-C in it could pick a menu option, submit extra
// prompts or end the agent. Line breaks and tabs become blanks; other C0
// and C1 controls and DEL are dropped.
export function sanitizeTypedText(text: string): string {
  return text.replace(/\r\n|[\r\n\t]/g, " ").replace(/[\u0000-\u001f\u007f-\u009f]/g, "");
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function controlTask(
  tag: string,
  action: "stop" | "interject",
  text?: string,
): Promise<{ ok: boolean; error?: string }> {
  const task = tasks.find((t) => t.tag === tag);
  if (!task) return { ok: false, error: `no task with tag ${tag}` };
  if (task.tabId === null) return { ok: false, error: "this task hasn't opened a terminal yet" };
  const tabId = task.tabId;
  if (action === "stop") {
    const answer = await requestTaskControl({ tabId, action: "stop" });
    if (answer.ok) updateTasks({ kind: "stopped", tag });
    return answer;
  }
  if (task.status === "awaiting" || task.question !== null) {
    return {
      ok: false,
      error: "this task is waiting on the user to answer a prompt on screen — it can't take a message until they do",
    };
  }
  if (task.status === "done" || task.status === "failed") {
    return { ok: false, error: "this task's session has ended — dispatch a new agent instead" };
  }
  const typed = sanitizeTypedText(text ?? "");
  const first = await requestTaskControl({ tabId, action: "write", text: typed });
  if (!first.ok) return first;
  await sleep(INTERJECT_ENTER_DELAY_MS);
  const second = await requestTaskControl({ tabId, action: "write", text: "\r" });
  if (second.ok) updateTasks({ kind: "interjected", tag, text: typed, at: Date.now() });
  return second;
}

export async function stopTask(tag: string): Promise<boolean> {
  return (await controlTask(tag, "stop")).ok;
}

export async function answerTaskQuestion(tag: string, index: number, label: string): Promise<boolean> {
  const task = tasks.find((t) => t.tag === tag);
  if (!task || task.tabId === null) return false;
  const downs = Math.max(0, Math.floor(Number.isFinite(index) ? index : 0));
  const answer = await requestTaskControl({ tabId: task.tabId, action: "write", text: "\x1b[B".repeat(downs) + "\r" });
  if (answer.ok) updateTasks({ kind: "answered", tag, label, at: Date.now() });
  return answer.ok;
}

export function cleanOwnerActions(actions: unknown[]): string[] {
  return actions
    .filter((a): a is string => typeof a === "string")
    .map((a) => a.trim().replace(/\s+/g, " "))
    .filter((a) => a !== "")
    .slice(0, OWNER_ACTIONS_LIMIT)
    .map((a) => ellipsize(a, OWNER_ACTION_MAX_CHARS));
}

export function setOwnerActions(tag: string, actions: unknown[]): boolean {
  if (!tasks.some((t) => t.tag === tag)) return false;
  updateTasks({ kind: "owner-actions", tag, actions: cleanOwnerActions(actions) });
  return true;
}

export function dismissOwnerAction(tag: string, index: number): void {
  updateTasks({ kind: "dismiss-owner-action", tag, index });
}

// ---- what get_activity reads ----

export function summarizeTasks(list: CorvinTask[]): string {
  if (list.length === 0) return "no active tasks";
  const titles = (statuses: TaskStatus[]) => list.filter((t) => statuses.includes(t.status)).map((t) => t.title);
  const parts: string[] = [];
  const working = titles(["starting", "working"]);
  if (working.length) parts.push(`${working.length} working (${working.join(", ")})`);
  const ready = titles(["ready"]);
  if (ready.length) parts.push(`${ready.length} finished and awaiting follow-up (${ready.join(", ")})`);
  const awaiting = titles(["awaiting"]);
  if (awaiting.length) parts.push(`${awaiting.length} awaiting input (${awaiting.join(", ")})`);
  const done = titles(["done"]);
  if (done.length) parts.push(`${done.length} done today`);
  const failed = titles(["failed"]);
  if (failed.length) parts.push(`${failed.length} failed (${failed.join(", ")})`);
  return parts.join(", ");
}

export interface TaskBrief {
  taskTag: string;
  title: string;
  status: TaskStatus;
  minutesElapsed: number;
  lastUpdate?: string;
  waitingOn?: string;
  ownerActions?: string[];
}

export function taskBriefs(list: CorvinTask[], now: number): TaskBrief[] {
  return list.map((t) => {
    const brief: TaskBrief = {
      taskTag: t.tag,
      title: t.title,
      status: t.status,
      minutesElapsed: Math.max(0, Math.floor((now - t.startedAt) / 60000)),
    };
    if (t.narration !== "") brief.lastUpdate = ellipsize(t.narration, TASK_BRIEF_UPDATE_MAX_CHARS);
    if (t.question) brief.waitingOn = t.question.text;
    if (t.ownerActions.length > 0) brief.ownerActions = [...t.ownerActions];
    return brief;
  });
}

// ---- start ----

const OTEL_EVENTS = ["otel:assistant", "otel:turn", "otel:question", "otel:notification", "otel:session_end"];

export async function startTaskRegistry(): Promise<() => void> {
  fillRegistrySlots({
    registerTask,
    summary: () => summarizeTasks(tasks),
    detail: () => taskBriefs(tasks, Date.now()),
    controlTask,
    setOwnerActions,
  });
  const stops: UnlistenFn[] = [];
  stops.push(onSpawnCreated((payload) => updateTasks({ kind: "spawn-created", payload })));
  for (const event of OTEL_EVENTS) {
    try {
      stops.push(
        await listen<unknown>(event, (e) => updateTasks({ kind: "otel", event, payload: e.payload, at: Date.now() })),
      );
    } catch (e) {
      console.error(`[corvin tasks] could not listen to ${event}:`, e);
    }
  }
  // Stopped at sign-out: the next user's registry starts empty.
  return () => {
    emptyRegistrySlots();
    for (const stop of stops.splice(0)) stop();
    clearTasks();
  };
}
