// Text the brain gets inside a data block (an agent's message, a task title,
// the world snapshot) must not be able to close that block and pose as
// instructions. Every block marker inside such text is broken with an
// invisible character, whatever its case.

// Zero-width space: unseen by the user, but the marker no longer matches.
export const MARKER_BREAK = "\u200B";

// "<<<AGENT_MESSAGE", "AGENT_MESSAGE>>>" and the opening and closing tags of
// the task-event and world-snapshot elements. Lookaheads keep overlapping
// forms ("<<<AGENT_MESSAGE>>>") broken at both ends.
const MARKER = /<<<(?=AGENT_MESSAGE)|AGENT_MESSAGE(?=>>>)|<(?=\/?(?:task-event|world-snapshot)\b)/gi;

export function breakMarkers(text: string): string {
  return text.replace(MARKER, (m) => m + MARKER_BREAK);
}
