// The pieces of the Simple mode screen: the orb, the level meter, the cards
// that need the user, the chips, the task list and the task drawer.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent, type SyntheticEvent } from "react";
import { CORVIN_NAME } from "../shell/brand";
import { deferredModule } from "../shell/deferred";
import { brandMarkUrl } from "../shell/session";
import { externalLinkTarget } from "../editor/links";
import { openUrl } from "../host/services";
import type { CorvinTask, TaskStatus } from "./tasks";
import type { OrbState } from "./voice";

export const MIN_CLI_MAJOR = 2;
export const CLI_INSTALL_COMMAND = "npm install -g @anthropic-ai/claude-code";
export const FIRST_RUN_CHIPS = ["Start a new project", "Set up GitHub", "Open my pull requests"];
export const ORB_SIZE = 176;
export const RING_STROKE = 3;
export const RING_RADIUS = (ORB_SIZE - 2 * RING_STROKE) / 2;
export const WORKING_FRACTION = 0.72;

// A missing image file leaves the disc plain rather than a broken-image glyph.
const hideBroken = (e: SyntheticEvent<HTMLImageElement>) => {
  e.currentTarget.style.visibility = "hidden";
};

const clamp01 = (n: number) => (Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0);

export function ringOffset(fraction: number | null, state: OrbState): number | null {
  const circumference = 2 * Math.PI * RING_RADIUS;
  if (fraction !== null) return circumference * (1 - clamp01(fraction));
  if (state === "working") return circumference * (1 - WORKING_FRACTION);
  return null;
}

export function CorvinOrb({
  state,
  level,
  download,
  onTap,
}: {
  state: OrbState;
  level: number;
  download: number | null;
  onTap: () => void;
}) {
  const offset = ringOffset(download, state);
  const circumference = 2 * Math.PI * RING_RADIUS;
  const spinning = download === null && state === "working";
  return (
    <button
      type="button"
      className="corvin-orb"
      aria-label={`${CORVIN_NAME} — tap to talk`}
      data-state={state}
      style={{ "--corvin-level": String(clamp01(level)) } as CSSProperties}
      onClick={onTap}
    >
      <span className="corvin-orb-disc">
        <img className="corvin-orb-mark corvin-mark" src={brandMarkUrl} alt="" width={96} height={96} draggable={false} onError={hideBroken} />
      </span>
      {offset !== null && (
        <svg
          className={"corvin-orb-ring" + (spinning ? " corvin-orb-ring-spin" : "")}
          width={ORB_SIZE}
          height={ORB_SIZE}
          viewBox={`0 0 ${ORB_SIZE} ${ORB_SIZE}`}
          aria-hidden="true"
          data-fraction={download !== null ? String(clamp01(download)) : undefined}
        >
          <circle className="corvin-orb-ring-track" cx={ORB_SIZE / 2} cy={ORB_SIZE / 2} r={RING_RADIUS} />
          <circle
            className="corvin-orb-ring-fill"
            cx={ORB_SIZE / 2}
            cy={ORB_SIZE / 2}
            r={RING_RADIUS}
            strokeDasharray={circumference}
            strokeDashoffset={offset}
          />
        </svg>
      )}
    </button>
  );
}

export function meterHeights(level: number, listening: boolean): number[] {
  return Array.from({ length: 7 }, (_, i) => {
    if (!listening) return 3;
    const h = clamp01(level) * 60 * (1 - (Math.abs(i - 3) / 3) * 0.6);
    return Math.min(24, Math.max(3, h));
  });
}

export function LevelMeter({ level, listening }: { level: number; listening: boolean }) {
  return (
    <div className="corvin-meter" aria-hidden="true">
      {meterHeights(level, listening).map((h, i) => (
        <span key={i} className="corvin-meter-bar" style={{ height: `${h}px` }} />
      ))}
    </div>
  );
}

export function Caption({ state, words, caption }: { state: OrbState; words: string; caption: string }) {
  const showWords = words !== "" && (state === "listening" || state === "transcribing" || state === "thinking");
  return (
    <div className="corvin-caption-area">
      {showWords && <div className="corvin-words">“{words}”</div>}
      {state === "thinking" ? (
        <div className="corvin-caption corvin-thinking">Thinking…</div>
      ) : (
        <div className="corvin-caption" data-corvin-caption="">
          {caption}
        </div>
      )}
    </div>
  );
}

export function questionTask(tasks: CorvinTask[]): { task: CorvinTask | null; others: number } {
  const waiting = tasks.filter((t) => t.status === "awaiting" && t.question !== null);
  return { task: waiting[0] ?? null, others: Math.max(0, waiting.length - 1) };
}

export function TaskQuestionCard({
  tasks,
  answering,
  onAnswer,
}: {
  tasks: CorvinTask[];
  answering: boolean;
  onAnswer: (task: CorvinTask, index: number, label: string) => void;
}) {
  const { task, others } = questionTask(tasks);
  if (!task || !task.question) return null;
  const permission = task.question.kind === "permission";
  return (
    <div className="corvin-question" data-corvin-question={task.tag}>
      <div className="corvin-question-title">{task.title}</div>
      <div className="corvin-question-text">{task.question.text}</div>
      <div className="corvin-question-options">
        {task.question.options.map((option, i) => (
          <button
            key={i}
            type="button"
            className={"vt-button" + (permission && option.toLowerCase() === "deny" ? " corvin-deny" : "")}
            disabled={answering}
            onClick={() => onAnswer(task, i, option)}
          >
            {option}
          </button>
        ))}
      </div>
      {others > 0 && <div className="corvin-question-more">+{others} more waiting</div>}
    </div>
  );
}

export function suggestionChips(sent: boolean, tasks: CorvinTask[]): string[] {
  if (!sent && tasks.length === 0) return FIRST_RUN_CHIPS;
  return tasks
    .filter((t) => t.status === "starting" || t.status === "working" || t.status === "ready")
    .map((t) => `Continue ${t.title}`);
}

export function SuggestionChips({ chips, onChip }: { chips: string[]; onChip: (chip: string) => void }) {
  if (chips.length === 0) return null;
  return (
    <div className="corvin-chips">
      {chips.map((chip, i) => (
        <button key={i} type="button" className="corvin-chip" onClick={() => onChip(chip)}>
          {chip}
        </button>
      ))}
    </div>
  );
}

const STOPPABLE: TaskStatus[] = ["starting", "working", "ready", "awaiting"];

export function StatusDot({ status }: { status: TaskStatus }) {
  return <span className="corvin-dot" data-status={status} aria-hidden="true" />;
}

export function TaskList({
  tasks,
  onOpen,
  onStop,
  onDismiss,
}: {
  tasks: CorvinTask[];
  onOpen: (tag: string) => void;
  onStop: (tag: string) => void;
  onDismiss: (tag: string, index: number) => void;
}) {
  if (tasks.length === 0) return null;
  return (
    <ul className="corvin-tasks">
      {tasks.map((t) => (
        <li key={t.tag} className="corvin-task" data-task-tag={t.tag} data-task-status={t.status}>
          <div className="corvin-task-row">
            <button type="button" className="corvin-task-open" onClick={() => onOpen(t.tag)}>
              <StatusDot status={t.status} />
              <span className="corvin-task-text">
                <span className="corvin-task-title">{t.title}</span>
                {t.question ? (
                  <span className="corvin-task-sub corvin-task-question">{t.question.text}</span>
                ) : t.narration !== "" ? (
                  <span className="corvin-task-sub">{t.narration}</span>
                ) : null}
              </span>
            </button>
            <span className="corvin-task-status">{t.status}</span>
            {STOPPABLE.includes(t.status) && (
              <button type="button" className="corvin-task-stop" aria-label={`Stop ${t.title}`} title="Stop" onClick={() => onStop(t.tag)}>
                ■
              </button>
            )}
          </div>
          {t.ownerActions.length > 0 && (
            <div className="corvin-owner-actions">
              <div className="corvin-owner-head">Waiting on you</div>
              {t.ownerActions.map((action, i) => (
                <div key={i} className="corvin-owner-action">
                  <span>{action}</span>
                  <button
                    type="button"
                    aria-label={`Mark done: ${action}`}
                    title="Done — remove from the list"
                    onClick={() => onDismiss(t.tag, i)}
                  >
                    ✓
                  </button>
                </div>
              ))}
            </div>
          )}
        </li>
      ))}
    </ul>
  );
}

export const STATUS_LABELS: Record<TaskStatus, string> = {
  starting: "Starting",
  working: "Working",
  ready: "Finished — awaiting follow-up",
  awaiting: "Needs your input",
  done: "Done",
  failed: "Stopped",
};

export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  if (total < 60) return `${total}s`;
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

const two = (n: number) => String(n).padStart(2, "0");
export function clockTime(at: number): string {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

function emptyText(status: TaskStatus): string {
  if (status === "starting") return "Starting the agent…";
  if (status === "working") return "The agent is working — its updates appear here at the end of each turn.";
  return "No updates yet.";
}

// A link in agent text leaves the page only for web and mail addresses.
// The Markdown renderer is code of its own, fetched when an agent's update
// is first shown (or in the background after the first screen); until it
// is there the update reads as plain text.
type AgentMarkdown = typeof import("./agentMarkdown");
let agentMarkdown: AgentMarkdown | null = null;
const loadAgentMarkdown = deferredModule(() => import("./agentMarkdown").then((m) => (agentMarkdown = m)));

function AgentUpdateText({ text }: { text: string }) {
  const [renderer, setRenderer] = useState(agentMarkdown);
  useEffect(() => {
    if (renderer) return;
    let alive = true;
    loadAgentMarkdown().then(
      (m) => alive && setRenderer(m),
      (e) => console.error("[simple] loading the Markdown renderer failed:", e),
    );
    return () => {
      alive = false;
    };
  }, [renderer]);
  if (!renderer) return <div className="corvin-update-text corvin-update-plain">{text}</div>;
  return (
    <div
      className="corvin-update-text md-preview"
      onClick={onMarkdownClick}
      dangerouslySetInnerHTML={{ __html: renderer.renderAgentMarkdown(text) }}
    />
  );
}

function onMarkdownClick(event: MouseEvent<HTMLElement>): void {
  const anchor = (event.target as HTMLElement | null)?.closest?.("a");
  if (!anchor) return;
  event.preventDefault();
  const target = externalLinkTarget(anchor.getAttribute("href"));
  if (target) void openUrl(target).catch(() => {});
}

export function TaskDrawer({ task, onClose, now = Date.now }: { task: CorvinTask; onClose: () => void; now?: () => number }) {
  const [open, setOpen] = useState(false);
  const [clock, setClock] = useState(() => now());
  const panel = useRef<HTMLElement | null>(null);
  const body = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setOpen(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  useEffect(() => {
    const timer = setInterval(() => setClock(now()), 1000);
    return () => clearInterval(timer);
  }, [now]);
  useEffect(() => {
    const onDown = (e: globalThis.MouseEvent) => {
      if (panel.current && e.target instanceof Node && !panel.current.contains(e.target)) onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [onClose]);
  // The update list stops growing at its limit: follow the newest update's time.
  const newest = task.updates.length > 0 ? task.updates[task.updates.length - 1].at : 0;
  useLayoutEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [newest, task.updates.length]);
  return (
    <aside ref={panel} className={"corvin-drawer" + (open ? " corvin-drawer-open" : "")} data-corvin-drawer={task.tag}>
      <header className="corvin-drawer-head">
        <StatusDot status={task.status} />
        <span className="corvin-drawer-title">{task.title}</span>
        <span className="corvin-drawer-clock">{formatElapsed(clock - task.startedAt)}</span>
        <button type="button" className="vt-button" aria-label="Minimize" title="Minimize — the task keeps running" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="corvin-drawer-sub">
        <span>{STATUS_LABELS[task.status]}</span>
        <span className="corvin-drawer-path" title={task.workspacePath}>
          {task.workspacePath}
        </span>
      </div>
      <div ref={body} className="corvin-drawer-body">
        {task.updates.length === 0 && !task.question && <div className="corvin-drawer-empty">{emptyText(task.status)}</div>}
        {task.updates.map((u, i) => (
          <div key={i} className={"corvin-update corvin-update-" + u.from}>
            <div className="corvin-update-head">
              <span className="corvin-update-who">{u.from === "user" ? "You" : "Agent"}</span>
              <span className="corvin-update-time">{clockTime(u.at)}</span>
            </div>
            {u.from === "agent" ? (
              <AgentUpdateText text={u.text} />
            ) : (
              <div className="corvin-update-text corvin-update-plain">{u.text}</div>
            )}
          </div>
        ))}
        {task.question && (
          <div className="corvin-waiting">
            <div className="corvin-owner-head">Waiting on you</div>
            <div>{task.question.text}</div>
            <div className="corvin-waiting-note">Answer on the main screen</div>
          </div>
        )}
        {task.ownerActions.length > 0 && (
          <div className="corvin-waiting">
            <div className="corvin-owner-head">Waiting on you</div>
            <ul>
              {task.ownerActions.map((a, i) => (
                <li key={i}>{a}</li>
              ))}
            </ul>
            <div className="corvin-waiting-note">Check items off on the main screen</div>
          </div>
        )}
      </div>
      {task.status === "ready" && (
        <footer className="corvin-drawer-foot">
          This agent finished and is standing by — tell {CORVIN_NAME} a follow-up and it continues with everything it already
          knows.
        </footer>
      )}
    </aside>
  );
}

export function CorvinErrorScreen({ missing, onAdvanced }: { missing: boolean; onAdvanced: () => void }) {
  return (
    <div className="corvin-error" data-corvin-error={missing ? "missing" : "snag"}>
      <img className="corvin-mark corvin-error-mark" src={brandMarkUrl} alt="" width={48} height={48} draggable={false} onError={hideBroken} />
      {missing ? (
        <>
          <h2>{CORVIN_NAME} needs the Claude Code CLI</h2>
          <p>
            Install the claude CLI (v{MIN_CLI_MAJOR}+) and reopen Simple mode to talk to {CORVIN_NAME}.
          </p>
          <pre className="corvin-code">
            <code>{CLI_INSTALL_COMMAND}</code>
          </pre>
        </>
      ) : (
        <>
          <h2>{CORVIN_NAME} hit a snag</h2>
          <p>
            {CORVIN_NAME}'s brain process crashed twice in a row and stopped auto-restarting. Check that claude still runs from a
            terminal, then reopen Simple mode.
          </p>
        </>
      )}
      <button type="button" className="vt-button" onClick={onAdvanced}>
        ⌥ Use Advanced mode
      </button>
    </div>
  );
}
