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

export function createConversation(deps: ConversationDeps) {
  let state: ConversationState = {
    status: deps.brain.status,
    base: "idle",
    snag: false,
    caption: FIRST_CAPTION,
    words: "",
    sent: false,
    level: 0,
    download: null,
  };
  const listeners = new Set<() => void>();
  let restartAvailable = true;
  let recovery = false;
  const exchanges: Exchange[] = [];
  let pending: string | null = null;
  let queue: { tag: string; message: string }[] = [];
  let speechTimer: ReturnType<typeof setTimeout> | null = null;
  let talk: AbortController | null = null;
  let startedOnce = false;
  let starting: Promise<void> | null = null;
  let disposed = false;

  const set = (patch: Partial<ConversationState>) => {
    if (disposed) return;
    const next = { ...state, ...patch };
    const becameIdle = next.base === "idle" && state.base !== "idle";
    state = next;
    for (const l of [...listeners]) {
      try {
        l();
      } catch {
        // a view's fault does not stop the logic
      }
    }
    if (becameIdle) flush();
  };
  const orb = (event: OrbEvent) => set({ base: nextOrbState(state.base, event) });
  const syncStatus = () => set({ status: deps.brain.status });

  const clearSpeechTimer = () => {
    if (speechTimer !== null) clearTimeout(speechTimer);
    speechTimer = null;
  };

  async function snapshotText(): Promise<string> {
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
    if (recovery) {
      recovery = false;
      snapshot = recentConversationBlock(exchanges) + snapshot;
    }
    return snapshot;
  }

  async function sendUtterance(text: string): Promise<void> {
    if (disposed) return;
    if (deps.confirmationShowing()) deps.answerConfirmation(text);
    set({ sent: true });
    orb("transcript-ready");
    pending = text;
    try {
      const snapshot = await snapshotText();
      await deps.brain.send(text, snapshot);
    } catch {
      set({ caption: SEND_FAILED_CAPTION, base: "idle" });
    }
  }

  function flush(): void {
    if (disposed) return;
    if (queue.length === 0 || state.base !== "idle" || deps.confirmationShowing() || state.status !== "running") return;
    const { message } = queue.shift()!;
    set({ sent: true });
    orb("transcript-ready");
    pending = TASK_EVENT_UTTERANCE;
    void (async () => {
      try {
        await deps.brain.send(message, await snapshotText());
      } catch {
        set({ base: "idle" });
      }
    })();
  }

  function onReply(text: string): void {
    set({ caption: text });
    orb("brain-reply");
    if (pending !== null) {
      exchanges.push({ utterance: pending, reply: firstSentence(text) });
      if (exchanges.length > RECENT_EXCHANGES_LIMIT) exchanges.splice(0, exchanges.length - RECENT_EXCHANGES_LIMIT);
      pending = null;
    }
    const spoken = firstSentences(text, 2);
    const { muted, voiceURI } = deps.settings();
    try {
      deps.speak(spoken, { muted, voiceURI });
    } catch {
      // the caption still carries the reply
    }
    // One timer: a later reply's speaking time replaces an earlier one's.
    clearSpeechTimer();
    speechTimer = setTimeout(() => {
      speechTimer = null;
      orb("speech-end");
    }, estimateSpeakingMs(spoken));
  }

  function onTurnEnd(isError: boolean): void {
    if (isError) set({ caption: TURN_ERROR_CAPTION });
    else restartAvailable = true;
    if (state.base === "thinking") orb("turn-end");
  }

  function onBrainEvent(event: BrainEvent): void {
    if (event.kind === "reply") onReply(event.text);
    else if (event.kind === "turn-end") onTurnEnd(event.isError);
  }

  async function onCrash(): Promise<void> {
    if (disposed) return;
    clearSpeechTimer();
    orb("brain-crash");
    syncStatus();
    deps.dropConfirmation();
    if (!restartAvailable) {
      set({ snag: true });
      return;
    }
    restartAvailable = false;
    try {
      await deps.brain.start(deps.startArgs);
      recovery = true;
      set({ status: deps.brain.status, base: "idle", caption: RESTART_APOLOGY });
    } catch {
      set({ status: deps.brain.status, snag: true });
    }
  }

  function onTaskTransition(reported: CorvinTask[]): void {
    if (disposed) return;
    if (!deps.settings().muted) {
      try {
        deps.chime();
      } catch {
        // a silent chime is fine
      }
    }
    for (const t of reported) {
      if (t.status !== "ready" || t.narration === "") continue;
      const message = buildTaskEventMessage(t.title, t.tag, t.narration);
      queue = queue.filter((q) => q.tag !== t.tag);
      queue.push({ tag: t.tag, message });
    }
    flush();
  }

  async function startBrain(): Promise<void> {
    try {
      await deps.brain.start(deps.startArgs);
      set({ status: deps.brain.status, snag: false, base: state.base === "offline" ? "idle" : state.base });
    } catch (e) {
      console.error("[corvin] the brain did not start:", e);
      const status = deps.brain.status;
      set({ status, snag: status !== "failed-not-installed" });
    }
  }

  // Each display of the screen: the first one starts everything; a later one
  // retries the brain when the install or snag screen stood.
  function show(): Promise<void> {
    if (disposed) return Promise.resolve();
    if (starting) return starting;
    const first = !startedOnce;
    startedOnce = true;
    const needsStart = first || (deps.brain.status !== "running" && (state.status === "failed-not-installed" || state.snag));
    if (!needsStart) return Promise.resolve();
    if (!first) restartAvailable = true;
    starting = (async () => {
      if (first) {
        try {
          await deps.startServices();
        } catch (e) {
          console.error("[corvin] the assistant's services did not start:", e);
        }
      }
      await startBrain();
    })().finally(() => {
      starting = null;
    });
    return starting;
  }

  function hide(): void {
    talk?.abort();
    deps.cancelSpeech();
  }

  async function startTalking(): Promise<void> {
    if (disposed) return;
    if (state.status !== "running" || state.base !== "idle") return;
    if (!deps.voice.isSupported()) {
      set({ caption: NO_VOICE_CAPTION });
      return;
    }
    const controller = new AbortController();
    talk = controller;
    set({ words: "" });
    orb("mic-start");
    try {
      const samples = await deps.voice.capture({ onLevel: (level) => set({ level }), signal: controller.signal });
      if (talk === controller) talk = null;
      set({ level: 0, base: "transcribing" });
      const text = await deps.voice.recognize(samples, (event) => set({ download: progressFraction(event) }));
      set({ download: null });
      if (text === "") {
        set({ base: "idle" });
        return;
      }
      set({ words: text });
      await sendUtterance(text);
    } catch (e) {
      if (talk === controller) talk = null;
      if (isAbortError(e)) set({ level: 0, download: null, base: "idle" });
      else set({ level: 0, download: null, base: "idle", caption: MIC_UNAVAILABLE_CAPTION });
    }
  }

  function abortTalking(): boolean {
    if (state.base !== "listening" || !talk) return false;
    talk.abort();
    return true;
  }

  // Typed text, a chip or a confirmation answer, with the words line
  // (which shows what the user pressed when that differs from what is sent).
  function submit(text: string, words: string = text): void {
    set({ words });
    void sendUtterance(text);
  }

  // Sign-out: this conversation is over. Its timers stop, queued task events
  // go, and nothing it still hears moves the screen or reaches a brain.
  function dispose(): void {
    if (disposed) return;
    clearSpeechTimer();
    talk?.abort();
    talk = null;
    deps.cancelSpeech();
    queue = [];
    exchanges.length = 0;
    pending = null;
    disposed = true;
    listeners.clear();
  }

  function setCaption(caption: string): void {
    set({ caption });
  }

  return {
    getState: () => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    show,
    hide,
    sendUtterance,
    submit,
    onBrainEvent,
    onCrash,
    onTaskTransition,
    startTalking,
    abortTalking,
    setCaption,
    syncStatus,
    dispose,
    // Tried after anything that may let a queued task event go.
    flush,
    queuedTags: () => queue.map((q) => q.tag),
    exchanges: () => [...exchanges],
  };
}

export type Conversation = ReturnType<typeof createConversation>;

export function useConversationState(conversation: Conversation): ConversationState {
  return useSyncExternalStore(conversation.subscribe, conversation.getState);
}

// Errors the talk sequence keeps quiet about.
export { isAbortError };
