// A pull request's comments: inline threads with their replies, the form for
// a new line comment and the conversation timeline. Bodies are drawn as text.
import { useState } from "react";
import type { CommentThread, ReviewComment, TimelineEvent } from "./reviewData";

const REVIEW_PHRASES: Record<string, string> = {
  approved: "approved these changes",
  changes_requested: "requested changes",
  commented: "reviewed",
  dismissed: "dismissed a review",
};

export function timelineText(e: TimelineEvent): { icon: string; phrase: string } {
  switch (e.kind) {
    case "opened":
      return { icon: "○", phrase: "opened this pull request" };
    case "commented":
      return { icon: "▬", phrase: "commented" };
    case "reviewed":
      return { icon: "✓", phrase: REVIEW_PHRASES[e.reviewState ?? ""] ?? "reviewed" };
    case "committed":
      return { icon: "◆", phrase: "pushed a commit" };
    case "force-pushed":
      return { icon: "⇅", phrase: "force-pushed the branch" };
    case "merged":
      return { icon: "●", phrase: "merged this pull request" };
    case "closed":
      return { icon: "✕", phrase: "closed this pull request" };
    case "reopened":
      return { icon: "↺", phrase: "reopened this pull request" };
  }
}

function CommentLine({ c }: { c: ReviewComment }) {
  return (
    <div className="vt-gh-comment">
      <span className="vt-gh-strong">{c.author || "someone"}</span>
      {c.createdAt && <span className="vt-faint"> {c.createdAt.slice(0, 10)}</span>}
      {": "}
      <span className="vt-gh-body-text">{c.body}</span>
    </div>
  );
}

// A send empties the box at once; a failed one puts the text back while the
// box is still empty, so nothing typed is lost.
function useSendBox(send: (text: string) => Promise<boolean>) {
  const [text, setText] = useState("");
  const submit = () => {
    const t = text;
    if (t.trim() === "") return;
    setText("");
    void send(t).then((ok) => {
      if (!ok) setText((now) => (now === "" ? t : now));
    });
  };
  return { text, setText, submit };
}

export function CommentThreadView({
  thread,
  busy,
  onReply,
}: {
  thread: CommentThread;
  busy: boolean;
  onReply: (rootId: number, text: string) => Promise<boolean>;
}) {
  const box = useSendBox((t) => onReply(thread.root.id, t));
  return (
    <div className="vt-gh-thread" data-thread={thread.root.id}>
      <CommentLine c={thread.root} />
      {thread.replies.map((r) => (
        <div key={r.id} className="vt-gh-reply">
          <CommentLine c={r} />
        </div>
      ))}
      <div className="vt-gh-row">
        <input
          placeholder="Reply…"
          aria-label={`Reply to ${thread.root.author || "thread"}`}
          value={box.text}
          onChange={(e) => box.setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !busy) {
              e.preventDefault();
              box.submit();
            }
          }}
        />
        <button type="button" className="vt-button" disabled={busy || box.text.trim() === ""} onClick={box.submit}>
          Reply
        </button>
      </div>
    </div>
  );
}

export function LineCommentForm({
  busy,
  onSubmit,
  onCancel,
}: {
  busy: boolean;
  onSubmit: (text: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const [text, setText] = useState("");
  return (
    <div className="vt-gh-lineform">
      <textarea
        rows={2}
        autoFocus
        placeholder="Comment on this line…"
        aria-label="New line comment"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="vt-gh-row">
        <button type="button" className="vt-button" disabled={busy || text.trim() === ""} onClick={() => void onSubmit(text)}>
          Comment
        </button>
        <button type="button" className="vt-button" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

export function ConversationView({
  entries,
  busy,
  truncated,
  onComment,
}: {
  entries: TimelineEvent[];
  busy: boolean;
  truncated: boolean;
  onComment: (text: string) => Promise<boolean>;
}) {
  const box = useSendBox(onComment);
  return (
    <div className="vt-gh-conversation">
      {truncated && <p className="vt-muted vt-gh-small">Showing the first 100 events — open on GitHub for the full history.</p>}
      {entries.length === 0 ? (
        <p className="vt-muted">No conversation yet.</p>
      ) : (
        <ul className="vt-gh-list">
          {entries.map((e, i) => {
            const { icon, phrase } = timelineText(e);
            return (
              <li key={i} className="vt-gh-event" data-kind={e.kind}>
                <div>
                  <span className="vt-gh-icon">{icon}</span> <span className="vt-gh-strong">{e.actor || "someone"}</span> {phrase}
                  {e.kind === "committed" && e.commitSha && <span className="vt-mono vt-faint"> {e.commitSha}</span>}
                  {e.createdAt && <span className="vt-faint"> {e.createdAt.slice(0, 10)}</span>}
                </div>
                {e.kind === "committed" && e.commitMessage && (
                  <div className="vt-gh-small vt-muted vt-gh-oneline" title={e.commitMessage}>
                    {e.commitMessage}
                  </div>
                )}
                {(e.kind === "commented" || e.kind === "reviewed") && e.body && <div className="vt-gh-event-body">{e.body}</div>}
              </li>
            );
          })}
        </ul>
      )}
      <div className="vt-gh-review">
        <textarea rows={2} aria-label="Comment" placeholder="Write a comment…" value={box.text} onChange={(e) => box.setText(e.target.value)} />
        <button type="button" className="vt-button" disabled={busy || box.text.trim() === ""} onClick={box.submit}>
          Comment
        </button>
      </div>
    </div>
  );
}
