// How wide the editing area's split views must be for their text to read:
// a diff side by side, or a Markdown source beside its preview.

// Fewer columns than this and a side of a diff shows too little of a line to
// compare it with the other; the diff then goes inline.
export const READABLE_DIFF_COLUMNS = 60;
// The Markdown source and its preview each keep this many columns, else
// they stack.
export const READABLE_SPLIT_COLUMNS = 40;

// What stands at the right of the modified side (a scrollbar), at most.
export const DIFF_OVERVIEW_RULER_PX = 30;

// What the diff draws besides text: `fixed` is everything of the diff's
// width that is neither side (a gutter between them and a scrollbar at the
// right); `original` and `modified` are each side's own margin (line
// numbers, change marks).
export interface DiffChrome {
  fixed: number;
  original: number;
  modified: number;
}

// The editors' layouts as the component reports them.
export interface EditorLayoutLike {
  width: number;
  contentLeft: number;
  verticalScrollbarWidth: number;
}

export function diffChrome(diffWidth: number, original: EditorLayoutLike, modified: EditorLayoutLike): DiffChrome {
  return {
    fixed: Math.max(0, diffWidth - original.width - modified.width),
    original: original.contentLeft + original.verticalScrollbarWidth,
    modified: modified.contentLeft + modified.verticalScrollbarWidth,
  };
}

// The widest diff that still goes inline: side by side the component gives
// the original floor(width / 2) less the hunk gutter, the modified the rest
// less the overview ruler, and each needs `columns` characters after its margin.
export function diffInlineBreakpoint(chrome: DiffChrome, charWidth: number, columns = READABLE_DIFF_COLUMNS): number {
  const text = columns * charWidth;
  const ruler = Math.min(chrome.fixed, DIFF_OVERVIEW_RULER_PX);
  const gutter = chrome.fixed - ruler;
  const left = Math.ceil(text + gutter + chrome.original);
  const right = Math.ceil(text + ruler + chrome.modified);
  const narrowest = Math.max(2 * left, 2 * right - 1);
  return narrowest - 1;
}

// The narrowest a Markdown source may be: its columns after the editor's margin.
export function sourceMinWidth(layout: Pick<EditorLayoutLike, "contentLeft" | "verticalScrollbarWidth">, charWidth: number, columns = READABLE_SPLIT_COLUMNS): number {
  return Math.ceil(columns * charWidth + layout.contentLeft + layout.verticalScrollbarWidth);
}
