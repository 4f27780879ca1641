// The page's one conversation, wired to the real brain, registry, settings,
// speech and microphone. The screen reads it; tests build their own.
import { corvinBrain } from "./brain";
import { getActiveWorkspaceView, trackActiveWorkspace, type RepoStatusLike } from "./actuator";
import { answerConfirmation, dropConfirmation, getConfirmationSummary } from "./confirmation";
import { createConversation, type Conversation } from "./conversation";
import { BRAIN_START_ARGS, startAssistantServices, stopAssistantServices } from "./start";
import { getTasks } from "./tasks";
import { cancelSpeech, captureUtterance, isVoiceSupported, playTaskChime, speakReply } from "./voice";
import { recognizeSpeech } from "./speech";
import { listRecents } from "../shell/workspace";

let voiceSettings = { muted: false, voiceURI: "" };
let repoStatus: RepoStatusLike | null = null;
let conversation: Conversation | null = null;

// The screen keeps these current from the settings and the repository status.
export function setVoiceSettings(next: { muted: boolean; voiceURI: string }): void {
  voiceSettings = next;
}

export function setSnapshotRepoStatus(next: RepoStatusLike | null): void {
  repoStatus = next;
}

export function pageConversation(): Conversation {
  conversation ??= createConversation({
    brain: corvinBrain,
    startArgs: BRAIN_START_ARGS,
    startServices: async () => {
      trackActiveWorkspace();
      await startAssistantServices();
    },
    listRecents,
    activeWorkspacePath: () => getActiveWorkspaceView()?.path ?? null,
    tasks: getTasks,
    repoStatus: () => repoStatus,
    settings: () => voiceSettings,
    speak: (text, options) => void speakReply(text, options),
    cancelSpeech,
    chime: () => playTaskChime(),
    answerConfirmation,
    confirmationShowing: () => getConfirmationSummary() !== null,
    dropConfirmation,
    voice: {
      isSupported: () => isVoiceSupported(),
      capture: (options) => captureUtterance(options),
      recognize: (samples, onProgress) => recognizeSpeech(samples, onProgress),
    },
  });
  return conversation;
}

// The assistant belongs to one signed-in life. At sign-out the brain stops,
// the actuator and the registry stop, the pending confirmation goes, and the
// conversation with its caption, exchanges and queued task events is
// dropped: the next sign-in starts a fresh brain and shows the greeting.
export function endAssistantSession(): void {
  conversation?.dispose();
  conversation = null;
  repoStatus = null;
  corvinBrain.stop();
  dropConfirmation();
  stopAssistantServices();
}
