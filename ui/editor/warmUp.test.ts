// The editor warms its typing path out of sight once a page: nothing of it
// stays, and a file the user has open never sees its keys.
import { describe, expect, it } from "vitest";
import { codeEditorKit, warmTypingPath } from "./codemirror";

describe("the typing warm-up", () => {
  it("types into its own hidden editor only, leaves nothing behind, and runs once", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const editor = codeEditorKit.createEditor(host, { fontFamily: "monospace", fontSize: 13, theme: "vantrel-dark" });
    const model = codeEditorKit.createModel("const a = 1;\n", "typescript", "a.ts", { tabSize: 2, theme: "vantrel-dark" });
    const version = model.getVersionId();
    const running = warmTypingPath("vantrel-light");
    expect(document.querySelectorAll(".cm-editor")).toHaveLength(2);
    editor.setModel(model);
    expect(await running).toBe(true);
    expect(document.querySelectorAll(".cm-editor")).toHaveLength(1);
    expect([...document.body.children]).toEqual([host]);
    expect(model.getValue()).toBe("const a = 1;\n");
    expect(model.getVersionId()).toBe(version);
    expect(await warmTypingPath("vantrel-dark")).toBe(false);
    editor.dispose();
    host.remove();
  });
});
