import { useEffect, useLayoutEffect, useRef } from "react";
import { monospaceFontStack } from "../shell/settings";
import { useSettings } from "../shell/SettingsProvider";
import { basename } from "../shell/workspace";
import { changeKindLabel, type GitChange } from "./git";
import { languageIdForPath } from "./languages";
import { editorThemeFor, type DiffEditor, type Monaco } from "./monaco";
import { diffInlineBreakpoint } from "./readableWidth";

export interface DiffSelection {
  change: GitChange;
  original: string;
  modified: string;
}

let diffSerial = 0;

// Each side's margin (line numbers, decorations and scrollbar) grows with
// the font; the hunk gutter and the overview ruler do not.
function fontBreakpoint(fontSize: number): number {
  const charWidth = 0.6 * fontSize;
  const margin = Math.ceil(5 * charWidth + 26);
  return diffInlineBreakpoint({ fixed: 65, original: margin, modified: margin }, charWidth);
}

export function DiffView({ monaco, selection, onClose }: { monaco: Monaco | null; selection: DiffSelection; onClose: () => void }) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<DiffEditor | null>(null);
  const { settings } = useSettings();

  useEffect(() => {
    if (!monaco || !host.current) return;
    const ed = monaco.editor.createDiffEditor(host.current, {
      readOnly: true,
      renderSideBySide: true,
      // Side by side while each side shows a readable line, else the
      // component's own inline view; the breakpoint follows the font below.
      useInlineViewWhenSpaceIsLimited: true,
      renderSideBySideInlineBreakpoint: fontBreakpoint(settings.editorFontSize),
      fontFamily: monospaceFontStack(settings.fontFamily),
      fontSize: settings.editorFontSize,
      minimap: { enabled: false },
      scrollBeyondLastLine: false,
      automaticLayout: true,
      theme: editorThemeFor(settings.theme),
    });
    editor.current = ed;
    return () => {
      editor.current = null;
      const model = ed.getModel();
      ed.setModel(null);
      ed.dispose();
      model?.original.dispose();
      model?.modified.dispose();
    };
    // The editor is made once per mount; options follow below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [monaco]);

  // The breakpoint follows the font alone: one worked out from the editors'
  // layouts changes with the mode it chooses (inline, the margins differ),
  // and the component then flips between the two without end.
  useEffect(() => {
    editor.current?.updateOptions({ renderSideBySideInlineBreakpoint: fontBreakpoint(settings.editorFontSize) });
  }, [settings.editorFontSize]);

  useEffect(() => {
    const ed = editor.current;
    if (!monaco || !ed) return;
    const language = languageIdForPath(basename(selection.change.rel));
    // Diff models live under their own scheme, never on an open tab's file URI.
    const n = ++diffSerial;
    const original = monaco.editor.createModel(
      selection.original,
      language,
      monaco.Uri.from({ scheme: "vantrel-diff", path: `/${n}/original/${selection.change.rel}` }),
    );
    const modified = monaco.editor.createModel(
      selection.modified,
      language,
      monaco.Uri.from({ scheme: "vantrel-diff", path: `/${n}/modified/${selection.change.rel}` }),
    );
    const previous = ed.getModel();
    ed.setModel({ original, modified });
    previous?.original.dispose();
    previous?.modified.dispose();
  }, [monaco, selection]);

  useEffect(() => {
    editor.current?.updateOptions({
      fontFamily: monospaceFontStack(settings.fontFamily),
      fontSize: settings.editorFontSize,
    });
  }, [settings.fontFamily, settings.editorFontSize]);
  // In the frame the page's colours turn.
  useLayoutEffect(() => {
    monaco?.editor.setTheme(editorThemeFor(settings.theme));
  }, [monaco, settings.theme]);

  const c = selection.change;
  return (
    <div className="vt-ed-diff" data-testid="diff-view">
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
