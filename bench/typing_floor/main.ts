// The code editor component alone in a minimal page, set up as the Editor
// pane sets it up (its options, theme, font and a TypeScript file's model),
// for bench/typing.mjs. The source is handed in by the benchmark.
import { codeEditorKit } from "../../ui/editor/codemirror";
import { editorThemeFor } from "../../ui/editor/codeEditor";
import { DEFAULT_SETTINGS, monospaceFontStack } from "../../ui/shell/settings";

const s = DEFAULT_SETTINGS;
const theme = editorThemeFor(s.theme);
const host = document.getElementById("code")!;
const editor = codeEditorKit.createEditor(host, { fontFamily: monospaceFontStack(s.fontFamily), fontSize: s.editorFontSize, theme });

(window as unknown as { __FLOOR_EDITOR__: unknown }).__FLOOR_EDITOR__ = {
  open(source: string) {
    const model = codeEditorKit.createModel(source, "typescript", "typing.ts", { tabSize: s.editorTabSize, theme });
    editor.setModel(model);
    return true;
  },
};
