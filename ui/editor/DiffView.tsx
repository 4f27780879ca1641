import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { monospaceFontStack } from "../shell/settings";
import { useSettings } from "../shell/SettingsProvider";
import { basename } from "../shell/workspace";
import { changeKindLabel, type GitChange } from "./git";
import { languageIdForPath } from "./languages";
import { editorThemeFor, type CodeEditorKit } from "./codeEditor";
import { diffInlineBreakpoint } from "./readableWidth";

export interface DiffSelection {
  change: GitChange;
  original: string;
  modified: string;
}

// What a side draws besides text: the line numbers (as wide as the longest
// number, at least 20 px, with 8 px of padding) and the 4 px change marks.
function sideMargin(lines: number, charWidth: number): number {
  return Math.ceil(Math.max(20, String(Math.max(1, lines)).length * charWidth + 8) + 4);
}

function lineCount(text: string): number {
  let n = 1;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) n++;
  return n;
}

// The font's character width and the page's scrollbar, measured once per font.
function measure(fontFamily: string, fontSize: number): { charWidth: number; scrollbar: number } {
  const probe = document.createElement("div");
  probe.style.cssText = `position:absolute;visibility:hidden;overflow:scroll;width:100px;height:100px;white-space:pre;font-family:${fontFamily};font-size:${fontSize}px`;
  const text = document.createElement("span");
  text.textContent = "x".repeat(100);
  probe.append(text);
  document.body.append(probe);
  const charWidth = text.getBoundingClientRect().width / 100 || 0.6 * fontSize;
  const scrollbar = Math.max(0, probe.offsetWidth - probe.clientWidth);
  probe.remove();
  return { charWidth, scrollbar };
}

export function DiffView({ kit, selection, onClose }: { kit: CodeEditorKit | null; selection: DiffSelection; onClose: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const { settings } = useSettings();
  const [width, setWidth] = useState(0);

  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    setWidth(Math.round(el.getBoundingClientRect().width));
    if (typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(() => setWidth(Math.round(el.getBoundingClientRect().width)));
    o.observe(el);
    return () => o.disconnect();
  }, []);

  // Side by side while each side shows a readable line, else inline; the
  // breakpoint follows the font and the texts alone, so the choice never
  // feeds back into it.
  const font = monospaceFontStack(settings.fontFamily);
  const metrics = useMemo(() => measure(font, settings.editorFontSize), [font, settings.editorFontSize]);
  const lines = useMemo(() => Math.max(lineCount(selection.original), lineCount(selection.modified)), [selection]);
  const margin = sideMargin(lines, metrics.charWidth);
  const sideBySide = width > diffInlineBreakpoint({ fixed: metrics.scrollbar, original: margin, modified: margin }, metrics.charWidth);

  // Made again for every change of what it shows: read-only, nothing to keep.
  useLayoutEffect(() => {
    const el = host.current;
    if (!kit || !el || width === 0) return;
    const ed = kit.createDiffEditor(el, {
      original: selection.original,
      modified: selection.modified,
      name: basename(selection.change.rel),
      language: languageIdForPath(basename(selection.change.rel)),
      sideBySide,
      fontFamily: font,
      fontSize: settings.editorFontSize,
      theme: editorThemeFor(settings.theme),
    });
    return () => ed.dispose();
  }, [kit, selection, sideBySide, font, settings.editorFontSize, settings.theme, width === 0]);

  const c = selection.change;
  return (
    <div className="vt-ed-diff" data-testid="diff-view" data-side-by-side={sideBySide}>
      <div className="vt-ed-diff-head">
        <span className="vt-ed-diff-title">Diff</span>
        <span className="vt-ed-diff-name" title={c.rel}>
          {c.display}
        </span>
        <span className="vt-faint">{changeKindLabel[c.kind]}</span>
        <button type="button" className="vt-chg-small" onClick={onClose}>
          Close diff
        </button>
      </div>
      <div className="vt-ed-diff-body" ref={host} />
    </div>
  );
}
