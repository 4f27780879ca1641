import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { SimpleModeScreen } from "../app/faces/SimpleModeScreen";
import { SettingsProvider } from "../shell/SettingsProvider";
import { createFakeHost } from "../shell/testing/fakeHost";
import { setHostTransport } from "../host";
import { createConversation, type ConversationDeps } from "./conversation";
import { getUiMode, resetUiModeForTests } from "../shell/uiMode";
import type { BrainStatus } from "./brain";
import { showConfirmation } from "./confirmation";
import { setAudioEnvForTests } from "./voice";

function fakeConversation(status: BrainStatus = "running", fail: string | null = null) {
  const brain = {
    status: "idle" as BrainStatus,
    sent: [] as string[],
    async start() {
      this.status = status;
      if (fail) throw fail;
    },
    async send(text: string) {
      this.sent.push(text);
    },
  };
  const capture = vi.fn(
    (o: { signal: AbortSignal }) =>
      new Promise<Float32Array>((_, reject) => o.signal.addEventListener("abort", () => reject(new DOMException("x", "AbortError")))),
  );
  const deps: ConversationDeps = {
    brain,
    startArgs: { systemPrompt: "", toolsJson: "[]", allowedTools: "" },
    startServices: async () => {},
    listRecents: async () => [],
    activeWorkspacePath: () => null,
    tasks: () => [],
    repoStatus: () => null,
    settings: () => ({ muted: false, voiceURI: "" }),
    speak: () => {},
    cancelSpeech: vi.fn(),
    chime: () => {},
    answerConfirmation: () => {},
    confirmationShowing: () => false,
    dropConfirmation: () => {},
    voice: { isSupported: () => true, capture, recognize: async () => "" },
  };
  return { c: createConversation(deps), brain, capture, deps };
}

let host: ReturnType<typeof createFakeHost>;
beforeEach(() => {
  host = createFakeHost();
  resetUiModeForTests();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  setHostTransport(null);
  vi.restoreAllMocks();
});

async function show(conv: ReturnType<typeof fakeConversation>, hidden = false) {
  const ui = (h: boolean) => (
    <SettingsProvider>
      <SimpleModeScreen hidden={h} conversation={conv.c} onSignOut={() => {}} />
    </SettingsProvider>
  );
  const view = render(ui(hidden));
  await waitFor(() => expect(document.querySelector("[data-corvin-stage]")).not.toBeNull());
  await act(async () => {});
  return { ...view, again: (h: boolean) => view.rerender(ui(h)) };
}

describe("the Simple mode screen", () => {
  it("shows the first-run chips until the first message, which goes with the words line", async () => {
    const conv = fakeConversation();
    await show(conv);
    expect(screen.getByText("What are we building?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Set up GitHub" }));
    await act(async () => {});
    expect(conv.brain.sent).toEqual(["Set up GitHub"]);
    expect(screen.queryByRole("button", { name: "Start a new project" })).toBeNull();
    expect(document.querySelector(".corvin-words")?.textContent).toBe("“Set up GitHub”");
    expect(screen.getByText("Thinking…")).toBeTruthy();
  });

  it.each([
    ["Yes, do it", "yes"],
    ["Cancel", "no"],
  ])("the confirmation bar's %j shows the button's words and sends %j", async (label, sent) => {
    const conv = fakeConversation();
    await show(conv);
    act(() => showConfirmation("Merge PR #9 into main"));
    fireEvent.click(screen.getByRole("button", { name: label }));
    await act(async () => {});
    expect(conv.brain.sent).toEqual([sent]);
    expect(document.querySelector(".corvin-words")?.textContent).toBe(`“${label}”`);
    expect(document.querySelector("[data-confirm-bar]")).toBeNull();
  });

  it("the header is the window's drag region", async () => {
    await show(fakeConversation());
    expect(document.querySelector(".corvin-header")!.hasAttribute("data-vantrel-drag-region")).toBe(true);
  });

  it("sends typed text only when running and idle, and empties the field", async () => {
    const conv = fakeConversation();
    await show(conv);
    const field = screen.getByPlaceholderText("Ask Corvin anything — or press Space to talk") as HTMLInputElement;
    const send = screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  hello  " } });
    expect(send.disabled).toBe(false);
    fireEvent.submit(field.form!);
    await act(async () => {});
    expect(conv.brain.sent).toEqual(["hello"]);
    expect(field.value).toBe("");
    fireEvent.change(field, { target: { value: "more" } });
    expect(send.disabled).toBe(true); // thinking
  });

  it("Space talks outside text fields, Escape aborts, / focuses the field; nothing while hidden", async () => {
    const conv = fakeConversation();
    const view = await show(conv);
    const field = screen.getByPlaceholderText(/Ask Corvin anything/) as HTMLInputElement;
    fireEvent.keyDown(field, { code: "Space", key: " " });
    expect(conv.capture).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { code: "Space", key: " " });
    expect(conv.capture).toHaveBeenCalledTimes(1);
    expect(document.querySelector(".corvin-orb")!.getAttribute("data-state")).toBe("listening");
    fireEvent.keyDown(window, { key: "Escape" });
    await act(async () => {});
    expect(document.querySelector(".corvin-orb")!.getAttribute("data-state")).toBe("idle");
    expect(screen.getByText("What are we building?")).toBeTruthy();
    fireEvent.keyDown(window, { key: "/" });
    expect(document.activeElement).toBe(field);
    view.again(true);
    fireEvent.keyDown(window, { code: "Space", key: " " });
    expect(conv.capture).toHaveBeenCalledTimes(1);
  });

  it("hiding while listening aborts the capture and cancels speech", async () => {
    const conv = fakeConversation();
    const view = await show(conv);
    fireEvent.click(screen.getByRole("button", { name: "Corvin — tap to talk" }));
    expect(conv.capture).toHaveBeenCalledTimes(1);
    view.again(true);
    await act(async () => {});
    expect(conv.c.getState().base).toBe("idle");
    expect(conv.deps.cancelSpeech).toHaveBeenCalled();
  });

  it("the mute toggle flips and saves the setting", async () => {
    const conv = fakeConversation();
    await show(conv);
    fireEvent.click(screen.getByRole("button", { name: "Mute Corvin" }));
    expect(screen.getByRole("button", { name: "Unmute Corvin" }).textContent).toBe("🔇");
    await waitFor(() => expect((host.disk("vantrel-settings.json")?.settings as { corvinMuted?: boolean } | undefined)?.corvinMuted).toBe(true));
  });

  it.each([
    ["not-installed", "failed-not-installed", "Corvin needs the Claude Code CLI"],
    ["spawn failed", "crashed", "Corvin hit a snag"],
    ["disk full", "idle", "Corvin hit a snag"],
  ] as const)("a start failing with %j (status %s) shows %j, which leads to Advanced", async (fail, status, heading) => {
    const conv = fakeConversation(status, fail);
    await show(conv);
    expect(screen.getByRole("heading").textContent).toBe(heading);
    expect(screen.getByRole("button", { name: "Mute Corvin" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "⌥ Use Advanced mode" }));
    expect(getUiMode()).toBe("advanced");
  });

  it("Ctrl+, opens the settings dialog", async () => {
    const conv = fakeConversation();
    await show(conv);
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(await screen.findByRole("dialog")).toBeTruthy();
  });
});

describe("the chime's audio context", () => {
  // Making it starts the media framework and holds the page for a few
  // hundred milliseconds: never while the first screen is being drawn.
  function audioAndFrames() {
    const made = vi.fn();
    class Context {
      state = "running";
      constructor() {
        made();
      }
      resume() {
        return Promise.resolve();
      }
    }
    setAudioEnvForTests(() => ({ AudioContext: Context as unknown as typeof AudioContext, OfflineAudioContext: null, getUserMedia: null, hasWasm: true }));
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (fn: FrameRequestCallback) => frames.push(fn));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => void (frames[id - 1] = () => {}));
    const paint = async () => {
      for (const fn of frames.splice(0)) fn(performance.now());
      await act(() => new Promise((r) => setTimeout(r, 20)));
    };
    return { made, paint };
  }
  afterEach(() => {
    setAudioEnvForTests(null);
    vi.unstubAllGlobals();
  });

  it("is made once a frame has been painted after the screen, not before", async () => {
    const { made, paint } = audioAndFrames();
    await show(fakeConversation());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(made).not.toHaveBeenCalled();
    await paint();
    expect(made).toHaveBeenCalledTimes(1);
  });

  it("is not made for a screen gone before its frame", async () => {
    const { made, paint } = audioAndFrames();
    const view = await show(fakeConversation());
    view.unmount();
    await paint();
    expect(made).not.toHaveBeenCalled();
  });
});
