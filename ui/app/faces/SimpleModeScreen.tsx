// Simple mode: the whole window is a dark stage with Corvin's orb, its
// caption, the cards that need the user, the dispatched tasks and a text
// field. It stays mounted while hidden; the brain and the tasks go on.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { corvinBrain } from "../../assistant/brain";
import { getActiveWorkspaceView, onActiveWorkspaceView, setOnConfirmRequest } from "../../assistant/actuator";
import { showConfirmation, useConfirmationSummary } from "../../assistant/confirmation";
import { ConfirmBar } from "../../assistant/ConfirmBar";
import { useConversationState, type Conversation } from "../../assistant/conversation";
import { pageConversation, setSnapshotRepoStatus, setVoiceSettings } from "../../assistant/page";
import {
  CorvinErrorScreen,
  CorvinOrb,
  Caption,
  LevelMeter,
  SuggestionChips,
  TaskDrawer,
  TaskList,
  TaskQuestionCard,
  suggestionChips,
} from "../../assistant/SimpleParts";
import { answerTaskQuestion, dismissOwnerAction, setOnTaskTransition, stopTask, useCorvinTasks } from "../../assistant/tasks";
import { nextOrbState, prepareTaskChime } from "../../assistant/voice";
import { useRepoStatus } from "../../repository/repoStatus";
import { onWorkspaceChanged } from "../../shell/events";
import { CORVIN_NAME } from "../../shell/brand";
import { SettingsDialog } from "../../shell/SettingsDialog";
import { useSettings } from "../../shell/SettingsProvider";
import { setUiMode } from "../../shell/uiMode";
import "../../assistant/simple.css";

function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target.isContentEditable) return true;
  if (target instanceof HTMLInputElement) {
    return !["button", "checkbox", "radio", "range", "submit", "reset", "file", "color"].includes(target.type);
  }
  return target instanceof HTMLSelectElement;
}

export function SimpleModeScreen({
  hidden,
  onSignOut,
  conversation = pageConversation(),
}: {
  hidden: boolean;
  onSignOut?: () => void;
  conversation?: Conversation;
}) {
  const { settings, update } = useSettings();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [drawerTag, setDrawerTag] = useState<string | null>(null);
  const [answering, setAnswering] = useState(false);
  const [draft, setDraft] = useState("");
  const input = useRef<HTMLInputElement | null>(null);
  const summary = useConfirmationSummary();
  const tasks = useCorvinTasks();
  const view = useConversationState(conversation);
  const tasksWorking = tasks.some((t) => t.status === "starting" || t.status === "working");
  const shown = nextOrbState(view.base, tasksWorking ? "tasks-working" : "tasks-idle");
  const running = view.status === "running";

  // The active workspace (the assistant's view, then every change) and its
  // repository status, which every message's snapshot carries.
  const [workspacePath, setWorkspacePath] = useState<string | null>(() => getActiveWorkspaceView()?.path ?? null);
  useEffect(() => {
    const read = () => setWorkspacePath(getActiveWorkspaceView()?.path ?? null);
    read();
    const stopView = onActiveWorkspaceView(read);
    const stopChanges = onWorkspaceChanged((change) => {
      const p = change !== null && typeof change === "object" && typeof change.path === "string" ? change.path : "";
      setWorkspacePath(p === "" ? null : p);
    });
    return () => {
      stopView();
      stopChanges();
    };
  }, []);
  const repoStatus = useRepoStatus(workspacePath);
  useEffect(() => {
    setSnapshotRepoStatus(repoStatus);
  }, [repoStatus]);

  // The chime's audio is made ready before the first chime is due: at mount,
  // and again at the first gesture where the page only lets it resume then.
  useEffect(() => {
    prepareTaskChime();
    const onGesture = () => {
      if (prepareTaskChime()) {
        window.removeEventListener("pointerdown", onGesture, true);
        window.removeEventListener("keydown", onGesture, true);
      }
    };
    window.addEventListener("pointerdown", onGesture, true);
    window.addEventListener("keydown", onGesture, true);
    return () => {
      window.removeEventListener("pointerdown", onGesture, true);
      window.removeEventListener("keydown", onGesture, true);
    };
  }, []);

  useEffect(() => {
    setVoiceSettings({ muted: settings.corvinMuted, voiceURI: settings.corvinVoice });
  }, [settings.corvinMuted, settings.corvinVoice]);

  useEffect(() => {
    setOnConfirmRequest(showConfirmation);
    const stopEvents = corvinBrain.onEvent((e) => conversation.onBrainEvent(e));
    const stopExit = corvinBrain.onExit(() => void conversation.onCrash());
    const stopStatus = corvinBrain.onStatus(() => conversation.syncStatus());
    setOnTaskTransition((reported) => conversation.onTaskTransition(reported));
    return () => {
      setOnConfirmRequest(null);
      setOnTaskTransition(null);
      stopEvents();
      stopExit();
      stopStatus();
    };
  }, [conversation]);

  // A bar that closes may let a queued task event go.
  useEffect(() => {
    if (summary === null) conversation.flush();
  }, [summary, conversation]);

  useEffect(() => {
    if (hidden) conversation.hide();
    else void conversation.show();
  }, [hidden, conversation]);

  const startTalking = useCallback(() => void conversation.startTalking(), [conversation]);

  useEffect(() => {
    if (hidden) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (drawerTag !== null) setDrawerTag(null);
        else conversation.abortTalking();
        return;
      }
      if ((e.ctrlKey || e.metaKey) && e.key === ",") {
        e.preventDefault();
        setSettingsOpen(true);
        return;
      }
      if (settingsOpen || isTextTarget(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.code === "Space") {
        e.preventDefault();
        startTalking();
      } else if (e.key === "/") {
        e.preventDefault();
        input.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hidden, drawerTag, settingsOpen, conversation, startTalking]);

  const canSend = running && view.base === "idle";
  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    const text = draft.trim();
    if (text === "" || !canSend) return;
    setDraft("");
    conversation.submit(text);
  };

  const drawerTask = drawerTag !== null ? (tasks.find((t) => t.tag === drawerTag) ?? null) : null;
  // A start that failed before the process launched leaves the status "idle": that is a snag too.
  const errorScreen =
    view.status === "failed-not-installed"
      ? "missing"
      : view.snag && (view.status === "crashed" || view.status === "idle")
        ? "snag"
        : null;
  const muted = settings.corvinMuted;

  return (
    <div className="vt-face corvin-screen" data-face="simple" data-corvin-stage="" style={{ display: hidden ? "none" : undefined }}>
      <header className="corvin-header" data-vantrel-drag-region="">
        <div className="corvin-header-right">
          <button
            type="button"
            className="corvin-header-button"
            aria-label={muted ? `Unmute ${CORVIN_NAME}` : `Mute ${CORVIN_NAME}`}
            title={muted ? `Unmute ${CORVIN_NAME}` : `Mute ${CORVIN_NAME}`}
            onClick={() => update({ corvinMuted: !muted })}
          >
            {muted ? "🔇" : "🔊"}
          </button>
          <button
            type="button"
            className="corvin-header-button"
            aria-label="Settings"
            title="Settings (Ctrl/Cmd+,)"
            onClick={() => setSettingsOpen(true)}
          >
            ⚙
          </button>
          <button type="button" className="corvin-header-button" onClick={() => setUiMode("advanced")}>
            ⌥ Advanced
          </button>
          {onSignOut && (
            <button type="button" className="corvin-header-button" aria-label="Sign out" title="Sign out" onClick={onSignOut}>
              Sign out
            </button>
          )}
        </div>
      </header>
      {errorScreen !== null ? (
        <CorvinErrorScreen missing={errorScreen === "missing"} onAdvanced={() => setUiMode("advanced")} />
      ) : (
        <div className={"corvin-stage" + (drawerTask ? " corvin-stage-dimmed" : "")} data-brain-status={view.status}>
          <CorvinOrb state={shown} level={view.level} download={view.download} onTap={startTalking} />
          <LevelMeter level={view.level} listening={shown === "listening"} />
          <Caption state={shown} words={view.words} caption={view.caption} />
          <TaskQuestionCard
            tasks={tasks}
            answering={answering}
            onAnswer={(task, index, label) => {
              setAnswering(true);
              void answerTaskQuestion(task.tag, index, label)
                .then((ok) => {
                  if (ok) conversation.setCaption(`You → ${task.title}: ${label}`);
                })
                .catch(() => {})
                .finally(() => setAnswering(false));
            }}
          />
          {summary !== null && <ConfirmBar
              summary={summary}
              onAnswer={(answer) => conversation.submit(answer, answer === "yes" ? "Yes, do it" : "Cancel")}
            />}
          <SuggestionChips
            chips={suggestionChips(view.sent, tasks)}
            onChip={(chip) => {
              if (canSend) conversation.submit(chip);
            }}
          />
          <TaskList
            tasks={tasks}
            onOpen={setDrawerTag}
            onStop={(tag) => void stopTask(tag).catch(() => {})}
            onDismiss={dismissOwnerAction}
          />
          <form className="corvin-form" onSubmit={onSubmit}>
            <input
              ref={input}
              className="corvin-input"
              type="text"
              value={draft}
              spellCheck={false}
              placeholder={`Ask ${CORVIN_NAME} anything — or press Space to talk`}
              disabled={!running}
              onChange={(e) => setDraft(e.currentTarget.value)}
            />
            <button type="submit" className="vt-button vt-button-primary" disabled={draft.trim() === "" || !canSend}>
              Send
            </button>
          </form>
        </div>
      )}
      {drawerTask && <TaskDrawer key={drawerTask.tag} task={drawerTask} onClose={() => setDrawerTag(null)} />}
      {settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}
    </div>
  );
}
