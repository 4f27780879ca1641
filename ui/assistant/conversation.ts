// The Simple mode screen's conversation logic: what goes with every message
// (the world snapshot), how an utterance, a reply and a turn end move the
// screen, how finished tasks are reported to the brain, and the one restart
// after a crash with a short memory of the conversation.
import { useSyncExternalStore } from "react";
import { buildTaskEventMessage, type BrainEvent, type BrainStartArgs, type BrainStatus } from "./brain";
import { breakMarkers } from "./markers";
import type { CorvinTask } from "./tasks";
import type { RepoStatusLike } from "./actuator";
import { ellipsize } from "../shell/text";
import {
  estimateSpeakingMs,
  firstSentence,
  firstSentences,
  isAbortError,
  nextOrbState,
  progressFraction,
  type OrbEvent,
  type OrbState,
} from "./voice";

export const RECENT_EXCHANGES_LIMIT = 6;
export const FIRST_CAPTION = "What are we building?";
export const RESTART_APOLOGY = "Sorry — I hit a snag and restarted. We can pick up where we left off.";
export const TASK_EVENT_UTTERANCE = "[a dispatched task finished]";
export const SEND_FAILED_CAPTION = "That didn't go through — is Corvin still running?";
export const TURN_ERROR_CAPTION = "That request hit an error — try again.";
export const NO_VOICE_CAPTION = "Voice isn't available on this device — type instead.";
export const MIC_UNAVAILABLE_CAPTION = "I couldn't hear you — mic unavailable. You can type instead.";
export const PR_UNKNOWN = "unknown — call get_status or list_prs if asked";
export const SNAPSHOT_WORKSPACES_LIMIT = 10;
export const SNAPSHOT_TASKS_LIMIT = 12;
export const SNAPSHOT_PR_MAX_CHARS = 160;

// ---- the snapshot ----

export interface SnapshotWorkspace {
  name: string;
  path: string;
}

// Every name, title and summary is data from outside: its markers are broken
// so none can close the world-snapshot element and pose as the user.
export function buildWorldSnapshot({
  workspaces,
  active,
  tasks,
  prSummary,
}: {
  workspaces: SnapshotWorkspace[];
  active: string | null;
  tasks: Pick<CorvinTask, "title" | "status">[];
  prSummary: string | null;
}): string {
  let ws = "Workspaces: none open yet.";
  if (workspaces.length > 0) {
    const shown = workspaces
      .slice(0, SNAPSHOT_WORKSPACES_LIMIT)
      .map((w) => `${w.name} (${w.path})${active !== null && w.path === active ? " [active]" : ""}`)
      .join("; ");
    const more = workspaces.length - SNAPSHOT_WORKSPACES_LIMIT;
    ws = "Workspaces: " + shown + (more > 0 ? `; +${more} more` : "");
  }
  let ts = "Tasks: none running.";
  if (tasks.length > 0) {
    const shown = tasks
      .slice(0, SNAPSHOT_TASKS_LIMIT)
      .map((t) => `${t.title} — ${t.status}`)
      .join("; ");
    const more = tasks.length - SNAPSHOT_TASKS_LIMIT;
    ts = "Tasks: " + shown + (more > 0 ? `; +${more} more` : "");
  }
  const pr = "PRs: " + (prSummary !== null ? ellipsize(prSummary, SNAPSHOT_PR_MAX_CHARS) : PR_UNKNOWN);
  return breakMarkers([ws, ts, pr].join("\n"));
}

export function summarizePrStatus(status: RepoStatusLike | null | undefined): string | null {
  if (!status) return null;
  if (!status.connected) return status.branch ? `on branch ${status.branch}; GitHub not connected` : null;
  const parts: string[] = [];
  if (status.branch) parts.push(`on branch ${status.branch}`);
  const n = Array.isArray(status.openPrs) ? status.openPrs.length : status.pr ? 1 : 0;
  parts.push(n === 0 ? "no open PRs" : `${n} open PR${n === 1 ? "" : "s"}`);
  if (status.pr) parts.push(`current branch → #${status.pr.number} ${status.pr.title} (checks ${status.pr.checks})`);
  return parts.join("; ");
}

export interface Exchange {
  utterance: string;
  reply: string;
}

export function recentConversationBlock(exchanges: readonly Exchange[]): string {
  if (exchanges.length === 0) return "";
  const lines = exchanges.map((e) => `- User: "${e.utterance}" — You replied: "${e.reply}"`);
  return breakMarkers(["# Recent conversation", ...lines, ""].join("\n")) + "\n";
}

// ---- the conversation ----

export interface ConversationBrain {
  readonly status: BrainStatus;
  start(args: BrainStartArgs): Promise<void>;
  send(text: string, snapshot: string): Promise<void>;
}

export interface ConversationDeps {
  brain: ConversationBrain;
  startArgs: BrainStartArgs;
  // Actuator and registry: once per page, however often this is asked.
  startServices: () => Promise<void>;
  listRecents: () => Promise<SnapshotWorkspace[]>;
  activeWorkspacePath: () => string | null;
  tasks: () => CorvinTask[];
  repoStatus: () => RepoStatusLike | null;
  settings: () => { muted: boolean; voiceURI: string };
  speak: (text: string, options: { muted: boolean; voiceURI: string }) => void;
  cancelSpeech: () => void;
  chime: () => void;
  answerConfirmation: (utterance: string) => void;
  confirmationShowing: () => boolean;
  dropConfirmation: () => void;
  voice: {
    isSupported: () => boolean;
    capture: (options: { onLevel: (level: number) => void; signal: AbortSignal }) => Promise<Float32Array>;
    recognize: (samples: Float32Array, onProgress: (event: unknown) => void) => Promise<string>;
  };
}

export interface ConversationState {
  status: BrainStatus;
  base: OrbState;
  snag: boolean;
  caption: string;
  words: string;
  sent: boolean;
  level: number;
  download: number | null;
}

// The conversation's one record: what the screen shows, and what the logic
// keeps between events.
interface Core {
  deps: ConversationDeps;
  state: ConversationState;
  listeners: Set<() => void>;
  restartAvailable: boolean;
  recovery: boolean;
  exchanges: Exchange[];
  pending: string | null;
  queue: { tag: string; message: string }[];
  speechTimer: ReturnType<typeof setTimeout> | null;
  talk: AbortController | null;
  startedOnce: boolean;
  starting: Promise<void> | null;
  disposed: boolean;
}

function set(c: Core, patch: Partial<ConversationState>): void {
  if (c.disposed) return;
  const next = { ...c.state, ...patch };
  const becameIdle = next.base === "idle" && c.state.base !== "idle";
  c.state = next;
  for (const l of [...c.listeners]) {
    try {
      l();
    } catch {
      // a view's fault does not stop the logic
    }
  }
  if (becameIdle) flush(c);
}

const orb = (c: Core, event: OrbEvent) => set(c, { base: nextOrbState(c.state.base, event) });
const syncStatus = (c: Core) => set(c, { status: c.deps.brain.status });

function clearSpeechTimer(c: Core): void {
  if (c.speechTimer !== null) clearTimeout(c.speechTimer);
  c.speechTimer = null;
}

async function snapshotText(c: Core): Promise<string> {
  const { deps } = c;
  let workspaces: SnapshotWorkspace[] = [];
  try {
    workspaces = (await deps.listRecents()).map((r) => ({ name: r.name, path: r.path }));
  } catch {
    workspaces = [];
  }
  let snapshot = buildWorldSnapshot({
    workspaces,
    active: deps.activeWorkspacePath(),
    tasks: deps.tasks(),
    prSummary: summarizePrStatus(deps.repoStatus()),
  });
  if (c.recovery) {
    c.recovery = false;
    snapshot = recentConversationBlock(c.exchanges) + snapshot;
  }
  return snapshot;
}

async function sendUtterance(c: Core, text: string): Promise<void> {
  if (c.disposed) return;
  if (c.deps.confirmationShowing()) c.deps.answerConfirmation(text);
  set(c, { sent: true });
  orb(c, "transcript-ready");
  c.pending = text;
  try {
    const snapshot = await snapshotText(c);
    await c.deps.brain.send(text, snapshot);
  } catch {
    set(c, { caption: SEND_FAILED_CAPTION, base: "idle" });
  }
}

// Sends the next queued task event once the screen is idle and free.
function flush(c: Core): void {
  if (c.disposed) return;
  if (c.queue.length === 0 || c.state.base !== "idle" || c.deps.confirmationShowing() || c.state.status !== "running") return;
  const { message } = c.queue.shift()!;
  set(c, { sent: true });
  orb(c, "transcript-ready");
  c.pending = TASK_EVENT_UTTERANCE;
  void (async () => {
    try {
      await c.deps.brain.send(message, await snapshotText(c));
    } catch {
      set(c, { base: "idle" });
    }
  })();
}

function onReply(c: Core, text: string): void {
  set(c, { caption: text });
  orb(c, "brain-reply");
  if (c.pending !== null) {
    c.exchanges.push({ utterance: c.pending, reply: firstSentence(text) });
    if (c.exchanges.length > RECENT_EXCHANGES_LIMIT) c.exchanges.splice(0, c.exchanges.length - RECENT_EXCHANGES_LIMIT);
    c.pending = null;
  }
  const spoken = firstSentences(text, 2);
  const { muted, voiceURI } = c.deps.settings();
  try {
    c.deps.speak(spoken, { muted, voiceURI });
  } catch {
    // the caption still carries the reply
  }
  // One timer: a later reply's speaking time replaces an earlier one's.
  clearSpeechTimer(c);
  c.speechTimer = setTimeout(() => {
    c.speechTimer = null;
    orb(c, "speech-end");
  }, estimateSpeakingMs(spoken));
}

function onTurnEnd(c: Core, isError: boolean): void {
  if (isError) set(c, { caption: TURN_ERROR_CAPTION });
  else c.restartAvailable = true;
  if (c.state.base === "thinking") orb(c, "turn-end");
}

async function onCrash(c: Core): Promise<void> {
  if (c.disposed) return;
  const { deps } = c;
  clearSpeechTimer(c);
  orb(c, "brain-crash");
  syncStatus(c);
  deps.dropConfirmation();
  if (!c.restartAvailable) {
    set(c, { snag: true });
    return;
  }
  c.restartAvailable = false;
  try {
    await deps.brain.start(deps.startArgs);
    c.recovery = true;
    set(c, { status: deps.brain.status, base: "idle", caption: RESTART_APOLOGY });
  } catch {
    set(c, { status: deps.brain.status, snag: true });
  }
}

function onTaskTransition(c: Core, reported: CorvinTask[]): void {
  if (c.disposed) return;
  if (!c.deps.settings().muted) {
    try {
      c.deps.chime();
    } catch {
      // a silent chime is fine
    }
  }
  for (const t of reported) {
    if (t.status !== "ready" || t.narration === "") continue;
    const message = buildTaskEventMessage(t.title, t.tag, t.narration);
    c.queue = c.queue.filter((q) => q.tag !== t.tag);
    c.queue.push({ tag: t.tag, message });
  }
  flush(c);
}

async function startBrain(c: Core): Promise<void> {
  const { deps } = c;
  try {
    await deps.brain.start(deps.startArgs);
    set(c, { status: deps.brain.status, snag: false, base: c.state.base === "offline" ? "idle" : c.state.base });
  } catch (e) {
    console.error("[corvin] the brain did not start:", e);
    const status = deps.brain.status;
    set(c, { status, snag: status !== "failed-not-installed" });
  }
}

// Each display of the screen: the first one starts everything; a later one
// retries the brain when the install or snag screen stood.
function show(c: Core): Promise<void> {
  if (c.disposed) return Promise.resolve();
  if (c.starting) return c.starting;
  const first = !c.startedOnce;
  c.startedOnce = true;
  const needsStart = first || (c.deps.brain.status !== "running" && (c.state.status === "failed-not-installed" || c.state.snag));
  if (!needsStart) return Promise.resolve();
  if (!first) c.restartAvailable = true;
  c.starting = (async () => {
    if (first) {
      try {
        await c.deps.startServices();
      } catch (e) {
        console.error("[corvin] the assistant's services did not start:", e);
      }
    }
    await startBrain(c);
  })().finally(() => {
    c.starting = null;
  });
  return c.starting;
}

async function startTalking(c: Core): Promise<void> {
  if (c.disposed) return;
  if (c.state.status !== "running" || c.state.base !== "idle") return;
  const { voice } = c.deps;
  if (!voice.isSupported()) {
    set(c, { caption: NO_VOICE_CAPTION });
    return;
  }
  const controller = new AbortController();
  c.talk = controller;
  set(c, { words: "" });
  orb(c, "mic-start");
  try {
    const samples = await voice.capture({ onLevel: (level) => set(c, { level }), signal: controller.signal });
    if (c.talk === controller) c.talk = null;
    set(c, { level: 0, base: "transcribing" });
    const text = await voice.recognize(samples, (event) => set(c, { download: progressFraction(event) }));
    set(c, { download: null });
    if (text === "") {
      set(c, { base: "idle" });
      return;
    }
    set(c, { words: text });
    await sendUtterance(c, text);
  } catch (e) {
    if (c.talk === controller) c.talk = null;
    if (isAbortError(e)) set(c, { level: 0, download: null, base: "idle" });
    else set(c, { level: 0, download: null, base: "idle", caption: MIC_UNAVAILABLE_CAPTION });
  }
}

// Sign-out: this conversation is over. Its timers stop, queued task events
// go, and nothing it still hears moves the screen or reaches a brain.
function dispose(c: Core): void {
  if (c.disposed) return;
  clearSpeechTimer(c);
  c.talk?.abort();
  c.talk = null;
  c.deps.cancelSpeech();
  c.queue = [];
  c.exchanges.length = 0;
  c.pending = null;
  c.disposed = true;
  c.listeners.clear();
}

export function createConversation(deps: ConversationDeps) {
  const c: Core = {
    deps,
    state: {
      status: deps.brain.status,
      base: "idle",
      snag: false,
      caption: FIRST_CAPTION,
      words: "",
      sent: false,
      level: 0,
      download: null,
    },
    listeners: new Set(),
    restartAvailable: true,
    recovery: false,
    exchanges: [],
    pending: null,
    queue: [],
    speechTimer: null,
    talk: null,
    startedOnce: false,
    starting: null,
    disposed: false,
  };

  return {
    getState: () => c.state,
    subscribe(listener: () => void): () => void {
      c.listeners.add(listener);
      return () => c.listeners.delete(listener);
    },
    show: (): Promise<void> => show(c),
    hide(): void {
      c.talk?.abort();
      deps.cancelSpeech();
    },
    sendUtterance: (text: string): Promise<void> => sendUtterance(c, text),
    // Typed text, a chip or a confirmation answer, with the words line
    // (which shows what the user pressed when that differs from what is sent).
    submit(text: string, words: string = text): void {
      set(c, { words });
      void sendUtterance(c, text);
    },
    onBrainEvent(event: BrainEvent): void {
      if (event.kind === "reply") onReply(c, event.text);
      else if (event.kind === "turn-end") onTurnEnd(c, event.isError);
    },
    onCrash: (): Promise<void> => onCrash(c),
    onTaskTransition: (reported: CorvinTask[]): void => onTaskTransition(c, reported),
    startTalking: (): Promise<void> => startTalking(c),
    abortTalking(): boolean {
      if (c.state.base !== "listening" || !c.talk) return false;
      c.talk.abort();
      return true;
    },
    setCaption: (caption: string): void => set(c, { caption }),
    syncStatus: () => syncStatus(c),
    dispose: (): void => dispose(c),
    // Tried after anything that may let a queued task event go.
    flush: (): void => flush(c),
    queuedTags: () => c.queue.map((q) => q.tag),
    exchanges: () => [...c.exchanges],
  };
}

export type Conversation = ReturnType<typeof createConversation>;

export function useConversationState(conversation: Conversation): ConversationState {
  return useSyncExternalStore(conversation.subscribe, conversation.getState);
}

// Errors the talk sequence keeps quiet about.
export { isAbortError };
