import { useEffect, useLayoutEffect, useRef } from "react";
import { monospaceFontStack } from "../shell/settings";
import { useSettings } from "../shell/SettingsProvider";
import { basename } from "../shell/workspace";
import { changeKindLabel, type GitChange } from "./git";
import { languageIdForPath } from "./languages";
import { editorThemeFor, type DiffEditor, type Monaco } from "./monaco";
import { diffChrome, diffInlineBreakpoint } from "./readableWidth";

export interface DiffSelection {
  change: GitChange;
  original: string;
  modified: string;
}

let diffSerial = 0;

// Until the component has laid out its editors: a guess at their margins and
// at a monospace character's width for the font size.
function guessedBreakpoint(fontSize: number): number {
  return diffInlineBreakpoint({ fixed: 65, original: 64, modified: 64 }, 0.6 * fontSize);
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
      renderSideBySideInlineBreakpoint: guessedBreakpoint(settings.editorFontSize),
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

  // The breakpoint is worked out from the editors' own margins and the
  // font's character width, again whenever their layout changes (a font,
  // a line count with more digits, a width); the component itself follows
  // the width against it.
  useEffect(() => {
    const ed = editor.current;
    if (!monaco || !ed) return;
    const original = ed.getOriginalEditor();
    const modified = ed.getModifiedEditor();
    let applied = -1;
    const fit = () => {
      const width = host.current?.clientWidth ?? 0;
      if (width <= 0) return;
      const chrome = diffChrome(width, original.getLayoutInfo(), modified.getLayoutInfo());
      const charWidth = modified.getOption(monaco.editor.EditorOption.fontInfo).typicalHalfwidthCharacterWidth;
      const breakpoint = diffInlineBreakpoint(chrome, charWidth);
      if (breakpoint === applied) return;
      applied = breakpoint;
      ed.updateOptions({ renderSideBySideInlineBreakpoint: breakpoint });
    };
    const subscriptions = [original.onDidLayoutChange(fit), modified.onDidLayoutChange(fit)];
    fit();
    return () => subscriptions.forEach((s) => s.dispose());
  }, [monaco]);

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
