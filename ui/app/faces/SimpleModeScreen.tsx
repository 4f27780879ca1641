// Simple mode: the whole window is a dark stage with Corvin's orb, its
// caption, the cards that need the user, the dispatched tasks and a text
// field. It stays mounted while hidden; the brain and the tasks go on.
import { useCallback, useRef, useState, type FormEvent } from "react";
import { useConfirmationSummary } from "../../assistant/confirmation";
import { ConfirmBar } from "../../assistant/ConfirmBar";
import { useConversationState, type Conversation } from "../../assistant/conversation";
import { pageConversation } from "../../assistant/page";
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
import { answerTaskQuestion, dismissOwnerAction, stopTask, useCorvinTasks } from "../../assistant/tasks";
import { nextOrbState } from "../../assistant/voice";
import { CORVIN_NAME } from "../../shell/brand";
import { SettingsDialog } from "../dialogs";
import { OverlayHost } from "../../shell/Overlay";
import { useSettings } from "../../shell/SettingsProvider";
import { setUiMode } from "../../shell/uiMode";
import { SimpleHeader } from "./SimpleHeader";
import { useConversationWiring, useSimpleShortcuts, useSnapshotRepoStatus, useTaskChimeReady } from "./simpleModeHooks";
import "../../assistant/simple.css";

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

  useSnapshotRepoStatus();
  useTaskChimeReady();
  useConversationWiring(conversation, { muted: settings.corvinMuted, voiceURI: settings.corvinVoice }, summary, hidden);

  const startTalking = useCallback(() => void conversation.startTalking(), [conversation]);
  useSimpleShortcuts({ hidden, drawerTag, settingsOpen, conversation, input, setDrawerTag, setSettingsOpen, startTalking });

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
      <SimpleHeader
        muted={muted}
        onToggleMute={() => update({ corvinMuted: !muted })}
        onOpenSettings={() => setSettingsOpen(true)}
        onSignOut={onSignOut}
      />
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
      {/* Its dialogs hide with the face. */}
      <OverlayHost>{settingsOpen && <SettingsDialog onClose={() => setSettingsOpen(false)} />}</OverlayHost>
    </div>
  );
}
