// What Simple mode keeps running beside its stage: the snapshot's repository
// status, the chime's audio, the brain's wiring and the window's keys.
import { useEffect, useState, type RefObject } from "react";
import { corvinBrain } from "../../assistant/brain";
import { getActiveWorkspaceView, onActiveWorkspaceView, setOnConfirmRequest } from "../../assistant/actuator";
import { showConfirmation } from "../../assistant/confirmation";
import type { Conversation } from "../../assistant/conversation";
import { setSnapshotRepoStatus, setVoiceSettings } from "../../assistant/page";
import { setOnTaskTransition } from "../../assistant/tasks";
import { prepareTaskChime } from "../../assistant/voice";
import { useRepoStatus } from "../../repository/repoStatus";
import { afterFirstPaint } from "../../shell/deferred";
import { onWorkspaceChanged } from "../../shell/events";

function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLTextAreaElement || target.isContentEditable) return true;
  if (target instanceof HTMLInputElement) {
    return !["button", "checkbox", "radio", "range", "submit", "reset", "file", "color"].includes(target.type);
  }
  return target instanceof HTMLSelectElement;
}

// The active workspace (the assistant's view, then every change) and its
// repository status, which every message's snapshot carries.
export function useSnapshotRepoStatus() {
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
}

// The chime's audio is made ready before the first chime is due: once the
// first screen is painted (making it holds the page for a few hundred
// milliseconds), and again at the first gesture where the page only lets it
// resume then.
export function useTaskChimeReady() {
  useEffect(() => {
    const cancel = afterFirstPaint(() => void prepareTaskChime());
    const onGesture = () => {
      if (prepareTaskChime()) {
        window.removeEventListener("pointerdown", onGesture, true);
        window.removeEventListener("keydown", onGesture, true);
      }
    };
    window.addEventListener("pointerdown", onGesture, true);
    window.addEventListener("keydown", onGesture, true);
    return () => {
      cancel();
      window.removeEventListener("pointerdown", onGesture, true);
      window.removeEventListener("keydown", onGesture, true);
    };
  }, []);
}

// The conversation hears the brain, the tasks and the confirmation bar, and
// follows the voice settings and whether the screen shows.
export function useConversationWiring(
  conversation: Conversation,
  voice: { muted: boolean; voiceURI: string },
  summary: unknown,
  hidden: boolean,
) {
  const { muted, voiceURI } = voice;
  useEffect(() => {
    setVoiceSettings({ muted, voiceURI });
  }, [muted, voiceURI]);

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
}

export interface SimpleShortcuts {
  hidden: boolean;
  drawerTag: string | null;
  settingsOpen: boolean;
  conversation: Conversation;
  input: RefObject<HTMLInputElement | null>;
  setDrawerTag: (tag: string | null) => void;
  setSettingsOpen: (open: boolean) => void;
  startTalking: () => void;
}

// Escape closes the drawer or stops talking, Ctrl/Cmd+, opens the settings;
// outside text fields Space talks and "/" goes to the text field.
export function useSimpleShortcuts(keys: SimpleShortcuts) {
  const { hidden, drawerTag, settingsOpen, conversation, input, setDrawerTag, setSettingsOpen, startTalking } = keys;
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
  }, [hidden, drawerTag, settingsOpen, conversation, startTalking, setDrawerTag, setSettingsOpen, input]);
}
