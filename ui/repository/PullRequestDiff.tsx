// A pull request's changed files: the list, and the selected file's diff
// with its inline threads and the control to comment on a line.
import { Fragment, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type MouseEvent, type ReactElement, type ReactNode } from "react";
import type { PullRequestDetail } from "./gh";
import { CommentThreadView, LineCommentForm } from "./PullRequestComments";
import { openExternal } from "./PullRequestParts";
import { groupCommentThreads, lineAnchor, type CommentThread, type DiffFile, type DiffLine, type ReviewComment } from "./reviewData";

const STATUS_LETTERS: Record<string, string> = { added: "A", modified: "M", deleted: "D", renamed: "R", binary: "B" };

export type Anchor = { line: number; side: "LEFT" | "RIGHT" };

const DIFF_KINDS = ["add", "del", "context", "meta"] as const;

// Lines in one run of plain lines; see renderHunkLines.
const RUN_LINES = 64;

const HTML_ESCAPES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;" };

// A line's text as drawn. Its spaces are no-break spaces: a line that keeps
// its spaces and never wraps is then one piece, measured and drawn once, not
// word by word (a long diff draws in about a fifth less time).
// They look the same, and a copy of the text carries plain spaces (see
// copyPlainSpaces); a meta line is git's note, not code, and keeps them. An
// empty line is one blank so it keeps its height.
export function diffLineText(l: DiffLine): string {
  if (l.text === "") return " ";
  return l.kind === "meta" ? l.text : l.text.replace(/ /g, "\u00a0");
}

const NBSP = "\u00a0";

// Where a code line's own text holds no-break spaces ("3 9"), so a copy can
// tell them from the spaces the view drew as no-break ones; absent when none.
function ownNbsp(l: DiffLine): string | undefined {
  if (l.kind === "meta" || !l.text.includes(NBSP)) return undefined;
  const at: number[] = [];
  for (let i = 0; i < l.text.length; i++) if (l.text[i] === NBSP) at.push(i);
  return at.join(" ");
}

// Per no-break space of the selection, in order: true when the view drew a
// plain space of the file as it, false when it is the text's own.
function drawnNbsp(root: HTMLElement, range: Range): boolean[] {
  const out: boolean[] = [];
  const base = range.commonAncestorContainer;
  const nodes: Text[] = [];
  if (base.nodeType === Node.TEXT_NODE) nodes.push(base as Text);
  else {
    const walker = document.createTreeWalker(base, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) if (range.intersectsNode(n)) nodes.push(n as Text);
  }
  for (const node of nodes) {
    const start = node === range.startContainer ? range.startOffset : 0;
    const end = node === range.endContainer ? range.endOffset : node.data.length;
    const line = node.parentElement?.closest<HTMLElement>(".vt-gh-dl");
    const code = !!line && root.contains(line) && !line.classList.contains("vt-gh-dl-meta");
    const own = new Set((code ? (line!.dataset.nbsp ?? "") : "").split(" ").filter(Boolean).map(Number));
    for (let i = start; i < end; i++) if (node.data[i] === NBSP) out.push(code && !own.has(i));
  }
  return out;
}

// What is copied from the diff is the diff's text: the spaces the view drew
// as no-break ones are plain again, the file's own no-break spaces stay.
function copyPlainSpaces(e: ClipboardEvent<HTMLDivElement>) {
  const selection = window.getSelection();
  if (!selection || selection.rangeCount === 0) return;
  const text = selection.toString();
  if (!text.includes(NBSP)) return;
  const drawn: boolean[] = [];
  for (let r = 0; r < selection.rangeCount; r++) drawn.push(...drawnNbsp(e.currentTarget, selection.getRangeAt(r)));
  const parts = text.split(NBSP);
  // Should the selection's text not match its nodes, the page's own copy is left alone.
  if (parts.length - 1 !== drawn.length || !drawn.includes(true)) return;
  let plain = parts[0]!;
  for (let i = 0; i < drawn.length; i++) plain += (drawn[i] ? " " : NBSP) + parts[i + 1];
  e.clipboardData.setData("text/plain", plain);
  e.preventDefault();
}

// A diff line as markup: the kind is one of ours, the numbers are numbers,
// and the text is escaped, so it is drawn as text.
export function diffLineHtml(l: DiffLine): string {
  const text = diffLineText(l).replace(/[&<>]/g, (c) => HTML_ESCAPES[c]);
  const own = ownNbsp(l);
  return `<div class="vt-gh-dl vt-gh-dl-${DIFF_KINDS.includes(l.kind) ? l.kind : "context"}" data-old="${l.oldLine ?? ""}" data-new="${l.newLine ?? ""}"${own ? ` data-nbsp="${own}"` : ""}>${text}</div>`;
}

// The drawn line an anchor points at.
function findDiffLine(root: HTMLElement, a: Anchor): HTMLElement | null {
  const lines = root.querySelectorAll<HTMLElement>(a.side === "LEFT" ? `.vt-gh-dl-del[data-old="${a.line}"]` : `.vt-gh-dl[data-new="${a.line}"]`);
  for (const el of lines) {
    const b = diffLineAnchor(el);
    if (b && b.side === a.side && b.line === a.line) return el;
  }
  return null;
}

// The anchor of a drawn diff line, read back from its class and line numbers.
function diffLineAnchor(el: HTMLElement): Anchor | null {
  const kind = DIFF_KINDS.find((k) => el.classList.contains(`vt-gh-dl-${k}`));
  if (!kind) return null;
  const num = (v: string | undefined) => (v ? Number(v) : null);
  return lineAnchor({ kind, text: "", oldLine: num(el.dataset.old), newLine: num(el.dataset.new) });
}

// The selected file's diff, drawn once per change of what it shows.
export function useDrawnDiff({
  comments,
  selected,
  selectedEntry,
  formAnchor,
  setFormAnchor,
  commentBusy,
  canComment,
  reply,
  lineComment,
}: {
  comments: ReviewComment[];
  selected: string | null;
  selectedEntry: DiffFile | undefined;
  formAnchor: Anchor | null;
  setFormAnchor: (anchor: Anchor | null) => void;
  commentBusy: boolean;
  canComment: boolean;
  reply: (rootId: number, text: string) => Promise<boolean>;
  lineComment: (text: string) => Promise<boolean>;
}) {
  const [hovered, setHovered] = useState<{ el: HTMLElement; anchor: Anchor; top: number; height: number } | null>(null);
  const threads = useMemo(() => groupCommentThreads(comments), [comments]);
  const fileThreads = useMemo(() => threads.filter((t) => t.root.path === selected), [threads, selected]);
  const outdated = fileThreads.filter((t) => t.root.line === null);
  // Threads by where they sit, so drawing a long diff looks each line up once.
  const threadsAt = useMemo(() => {
    const m = new Map<string, CommentThread[]>();
    for (const t of fileThreads) {
      if (t.root.line === null) continue;
      const key = `${t.root.side}:${t.root.line}`;
      const list = m.get(key);
      if (list) list.push(t);
      else m.set(key, [t]);
    }
    return m;
  }, [fileThreads]);

  const threadBox = (t: CommentThread) => <CommentThreadView key={t.root.id} thread={t} busy={commentBusy} onReply={reply} />;

  // One element per line, its marker drawn by its class. Lines that carry
  // no thread and no form go in runs written as escaped markup in one step:
  // a long diff then costs the page its lines, not a component per line.
  // A run is a block of at most RUN_LINES lines, so painting the visible part
  // of a long diff passes over a few hundred runs, not every line.
  const renderHunkLines = (lines: DiffLine[], hi: number) => {
    const out: ReactElement[] = [];
    let run = "";
    let runStart = 0;
    let runLines = 0;
    const flush = (next: number) => {
      if (run !== "") out.push(<div key={`${hi}:run:${runStart}`} className="vt-gh-dl-run" dangerouslySetInnerHTML={{ __html: run }} />);
      run = "";
      runStart = next;
      runLines = 0;
    };
    lines.forEach((l, li) => {
      const anchor = lineAnchor(l);
      const here = anchor ? (threadsAt.get(`${anchor.side}:${anchor.line}`) ?? []) : [];
      const formHere = !!anchor && !!formAnchor && formAnchor.line === anchor.line && formAnchor.side === anchor.side;
      if (here.length === 0 && !formHere) {
        if (runLines === RUN_LINES) flush(li);
        run += diffLineHtml(l);
        runLines++;
        return;
      }
      flush(li + 1);
      out.push(
        <div key={`${hi}:${li}`} className={`vt-gh-dl vt-gh-dl-${l.kind}`} data-old={l.oldLine ?? ""} data-new={l.newLine ?? ""} data-nbsp={ownNbsp(l)}>
          {diffLineText(l)}
        </div>,
      );
      for (const t of here) out.push(threadBox(t));
      if (formHere) out.push(<LineCommentForm key={`${hi}:${li}:form`} busy={commentBusy} onSubmit={lineComment} onCancel={() => setFormAnchor(null)} />);
    });
    flush(lines.length);
    return out;
  };

  // Typing in the review box or moving the pointer must not redraw a long diff.
  const drawnDiff = useMemo(
    () =>
      selectedEntry && !selectedEntry.binary && selectedEntry.hunks.length > 0
        ? selectedEntry.hunks.map((h, hi) => (
            <Fragment key={hi}>
              <div className="vt-gh-hunk">{h.header}</div>
              {renderHunkLines(h.lines, hi)}
            </Fragment>
          ))
        : null,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [selectedEntry, threadsAt, formAnchor, commentBusy],
  );
  // A redraw (a reload after a comment, the form opening) replaces line
  // elements under a pointer that has not moved: keep the control on the
  // same line when it is still drawn.
  const diffRef = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    setHovered((h) => {
      if (!h || h.el.isConnected) return h;
      const el = diffRef.current ? findDiffLine(diffRef.current, h.anchor) : null;
      return el ? { el, anchor: h.anchor, top: el.offsetTop, height: el.offsetHeight } : null;
    });
  }, [drawnDiff]);

  const hoverLine = (e: MouseEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.closest(".vt-gh-dl-comment")) return;
    const el = target.closest<HTMLElement>(".vt-gh-dl");
    const anchor = el ? diffLineAnchor(el) : null;
    if (!el || !anchor) {
      setHovered(null);
      return;
    }
    setHovered((h) => (h && h.el === el ? h : { el, anchor, top: el.offsetTop, height: el.offsetHeight }));
  };

  const diffView = () =>
    drawnDiff && (
      <div ref={diffRef} className="vt-gh-diff vt-mono" onMouseOver={hoverLine} onMouseLeave={() => setHovered(null)} onCopy={copyPlainSpaces}>
        {drawnDiff}
        {hovered && canComment && (
          <button
            type="button"
            className="vt-gh-dl-comment"
            title="Comment on this line"
            aria-label="Comment on this line"
            style={{ top: hovered.top, height: hovered.height }}
            data-line={hovered.anchor.line}
            data-side={hovered.anchor.side}
            onClick={() => setFormAnchor(hovered.anchor)}
          >
            💬
          </button>
        )}
      </div>
    );

  return { threads, outdated, threadBox, diffView };
}

export function PrFilesTab({
  files,
  diff,
  selected,
  selectedEntry,
  loaded,
  url,
  tooLarge,
  threads,
  outdated,
  threadBox,
  diffView,
  onSelect,
}: {
  files: PullRequestDetail["files"];
  diff: Map<string, DiffFile>;
  selected: string | null;
  selectedEntry: DiffFile | undefined;
  loaded: PullRequestDetail | null;
  url: string;
  tooLarge: boolean;
  threads: CommentThread[];
  outdated: CommentThread[];
  threadBox: (t: CommentThread) => ReactElement;
  diffView: () => ReactNode;
  onSelect: (path: string) => void;
}) {
  const diffArea = () => {
    if (tooLarge) {
      return (
        <div>
          <p className="vt-muted">
            Diff too large to render —{" "}
            <button type="button" className="vt-gh-link" onClick={() => openExternal(url)}>
              open in browser ↗
            </button>
            .
          </p>
          {threads.length > 0 && (
            <div className="vt-gh-inline-all">
              <h4>Inline comments</h4>
              {threads.map((t) => (
                <div key={t.root.id}>
                  <div className="vt-mono vt-gh-small">
                    {t.root.path}
                    {t.root.line !== null ? `:${t.root.line}` : " · outdated"}
                  </div>
                  {threadBox(t)}
                </div>
              ))}
            </div>
          )}
        </div>
      );
    }
    if (!selected || !selectedEntry) return <p className="vt-muted">{files.length > 0 ? "Select a file to view its diff." : "Nothing to show."}</p>;
    if (selectedEntry.binary) return <p className="vt-muted">Binary file not shown.</p>;
    if (selectedEntry.hunks.length === 0) return <p className="vt-muted">No textual changes.</p>;
    return diffView();
  };

  return (
    <div className="vt-gh-files">
      <div className="vt-gh-filelist">
        {files.length === 0 ? (
          <p className="vt-muted">No changed files.</p>
        ) : (
          files.map((f) => {
            const letter = STATUS_LETTERS[diff.get(f.path)?.status ?? ""] ?? "";
            return (
              <button
                key={f.path}
                type="button"
                className={`vt-gh-file${f.path === selected ? " vt-gh-file-on" : ""}`}
                data-path={f.path}
                onClick={() => onSelect(f.path)}
              >
                <span className="vt-gh-letter">{letter}</span>
                <span className="vt-mono vt-gh-file-path" title={f.path}>
                  {f.path}
                </span>
                {f.additions !== 0 && <span className="vt-gh-add">+{f.additions}</span>}
                {f.deletions !== 0 && <span className="vt-gh-del">−{f.deletions}</span>}
              </button>
            );
          })
        )}
        {loaded && (
          <div className="vt-gh-small vt-gh-totals">
            <span className="vt-gh-add">+{loaded.additions}</span> <span className="vt-gh-del">−{loaded.deletions}</span>
          </div>
        )}
      </div>
      <div className="vt-gh-diffpane">
        {outdated.length > 0 && !tooLarge && (
          <details className="vt-gh-outdated">
            <summary>Outdated comments ({outdated.length})</summary>
            {outdated.map((t) => (
              <div key={t.root.id} className="vt-gh-small">
                {t.root.author || "someone"}: {t.root.body}
              </div>
            ))}
          </details>
        )}
        {diffArea()}
      </div>
    </div>
  );
}
