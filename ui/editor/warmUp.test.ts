// The editor warms its typing path out of sight once a page: never while the
// user is typing, nothing of it stays, and a file the user has open never
// sees its keys.
import { afterEach, describe, expect, it, vi } from "vitest";
import { codeEditorKit, warmTypingPath } from "./codemirror";

const editors = () => document.querySelectorAll(".cm-editor").length;

afterEach(() => {
  vi.useRealTimers();
});

describe("the typing warm-up", () => {
  it("waits for a pause in the keys, types into its own hidden editor only, leaves nothing behind, and runs once", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const editor = codeEditorKit.createEditor(host, { fontFamily: "monospace", fontSize: 13, theme: "vantrel-dark" });
    const model = codeEditorKit.createModel("const a = 1;\n", "typescript", "a.ts", { tabSize: 2, theme: "vantrel-dark" });
    const version = model.getVersionId();
    // The clock is the test's: a key "every 100 ms" is exactly that on a busy machine too.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const running = warmTypingPath("vantrel-light");
    editor.setModel(model);
    // The user types: a key every 100 ms for a second, and nothing of the warm-up starts.
    for (let i = 0; i < 10; i++) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
      vi.advanceTimersByTime(100);
      expect(editors()).toBe(1);
    }
    vi.advanceTimersByTime(1000);
    expect(editors()).toBe(2);
    // Out of reach meanwhile: no Tab lands in it.
    const warm = [...document.body.children].find((el) => el !== host);
    expect(warm?.hasAttribute("inert")).toBe(true);
    let finished: boolean | null = null;
    void running.then((r) => (finished = r));
    for (let i = 0; i < 100 && finished === null; i++) await vi.advanceTimersByTimeAsync(100);
    expect(finished).toBe(true);
    expect(editors()).toBe(1);
    expect([...document.body.children]).toEqual([host]);
    expect(model.getValue()).toBe("const a = 1;\n");
    expect(model.getVersionId()).toBe(version);
    expect(await warmTypingPath("vantrel-dark")).toBe(false);
    editor.dispose();
    host.remove();
  });
});
