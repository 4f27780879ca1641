import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { createFakeTransport, setHostTransport } from "../host";
import { SimpleModeScreen } from "../app/faces/SimpleModeScreen";
import { SettingsProvider } from "../shell/SettingsProvider";
import { corvinBrain } from "./brain";
import { handleToolCallPayload } from "./actuator";
import { answerConfirmation, getConfirmationSummary } from "./confirmation";
import { ConfirmBar } from "./ConfirmBar";
import { CORVIN_SYSTEM_PROMPT } from "./systemPrompt";
import { CORVIN_ALLOWED_TOOLS, CORVIN_TOOLS_JSON, clearPendingConfirmation, gateToolCall, hasPendingConfirmation, isConfirmationGranted } from "./tools";

const merge9 = { id: "c", name: "merge_pr", arguments: { number: 9 } };
const merge9ok = { id: "c", name: "merge_pr", arguments: { number: 9, confirm: true } };

beforeEach(() => clearPendingConfirmation());

describe("ConfirmBar", () => {
  it.each([
    ["Yes, do it", "yes", true],
    ["Cancel", "no", false],
  ])("%s answers %s", (button, word, granted) => {
    gateToolCall(merge9);
    const onAnswer = vi.fn();
    render(<ConfirmBar summary="Merge PR #9" onAnswer={onAnswer} />);
    expect(screen.getByText("Merge PR #9")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(onAnswer).toHaveBeenCalledWith(word);
    expect(isConfirmationGranted(merge9ok)).toBe(granted);
    expect(hasPendingConfirmation()).toBe(granted);
  });
});

describe("the Simple mode screen and the confirmation bar", () => {
  let t: ReturnType<typeof createFakeTransport>;
  beforeEach(() => {
    t = createFakeTransport((cmd) => {
      if (cmd === "corvin_bridge_arm") return 1;
      if (cmd === "corvin_write_bridge_files") return "/run/mcp.json";
      if (cmd === "plugin:store|load") throw new Error("no store here");
      return null;
    });
    setHostTransport(t);
  });
  afterEach(() => setHostTransport(null));

  it("starts the assistant once on its first display, with the prompt, tools and allowed tools", async () => {
    const screenAt = (hidden: boolean) => (
      <SettingsProvider>
        <SimpleModeScreen hidden={hidden} />
      </SettingsProvider>
    );
    const view = render(screenAt(true));
    await vi.waitFor(() => expect(document.querySelector("[data-corvin-stage]")).not.toBeNull());
    await act(async () => {});
    expect(t.calls.some((c) => c.cmd === "corvin_start")).toBe(false);
    view.rerender(screenAt(false));
    await vi.waitFor(() => expect(corvinBrain.status).toBe("running"));
    view.rerender(screenAt(true));
    view.rerender(screenAt(false));
    await act(async () => {});
    const starts = t.calls.filter((c) => c.cmd === "corvin_start");
    expect(starts).toEqual([
      { cmd: "corvin_start", args: { systemPrompt: CORVIN_SYSTEM_PROMPT, mcpConfigPath: "/run/mcp.json", allowedTools: CORVIN_ALLOWED_TOOLS } },
    ]);
    const files = t.calls.find((c) => c.cmd === "corvin_write_bridge_files")!.args as { toolsJson: string };
    expect(files.toolsJson).toBe(CORVIN_TOOLS_JSON);
    // The actuator and the registry were listening before the brain started.
    const listened = t.calls.filter((c) => c.cmd === "plugin:event|listen").map((c) => (c.args as { event: string }).event);
    expect(listened.slice(0, 6)).toEqual(["corvin:tool-call", "otel:assistant", "otel:turn", "otel:question", "otel:notification", "otel:session_end"]);

    // A gated call shows the bar; a yes word hides it and grants.
    await act(() => handleToolCallPayload('{"id":"call_1","name":"merge_pr","arguments":{"number":9}}'));
    expect(screen.getByText("Merge PR #9")).toBeTruthy();
    act(() => answerConfirmation("Yes."));
    expect(screen.queryByText("Merge PR #9")).toBeNull();
    expect(isConfirmationGranted(merge9ok)).toBe(true);

    // A brain crash clears the confirmation and hides the bar.
    await act(() => handleToolCallPayload('{"id":"call_2","name":"create_pr","arguments":{"head":"h","title":"t"}}'));
    expect(screen.getByText("Open a pull request")).toBeTruthy();
    act(() => t.emit("corvin:exit", -1));
    expect(screen.queryByText("Open a pull request")).toBeNull();
    expect(getConfirmationSummary()).toBeNull();
    expect(hasPendingConfirmation()).toBe(false);
    view.unmount();
  });
});

describe("the system prompt", () => {
  const flat = CORVIN_SYSTEM_PROMPT.replace(/\s+/g, " ");
  it("has an opening and the eight headed sections, in order", () => {
    expect(CORVIN_SYSTEM_PROMPT).toBe(CORVIN_SYSTEM_PROMPT.trim());
    const headings = CORVIN_SYSTEM_PROMPT.split("\n\n").slice(1).map((s) => s.split("\n")[0]);
    expect(headings).toEqual([
      "VOICE.",
      "GROUNDING, NOT GUESSING.",
      "CODING REQUESTS ARE NEVER YOURS TO WRITE.",
      "AGENTS STAY OPEN — FOLLOW-UPS CONTINUE THE SAME AGENT.",
      "TASK EVENTS.",
      "THE CONFIRMATION PROTOCOL.",
      "WHEN THINGS ARE AMBIGUOUS.",
      "TONE.",
    ]);
    expect(CORVIN_SYSTEM_PROMPT.length).toBeGreaterThan(4500);
    expect(CORVIN_SYSTEM_PROMPT.length).toBeLessThan(5000);
    expect(Math.max(...CORVIN_SYSTEM_PROMPT.split("\n").map((l) => l.length))).toBeLessThanOrEqual(76);
  });

  it.each([
    "You are Corvin, the voice-first assistant built into Vantrel Space",
    "Every reply of yours is SPOKEN out loud by the app, not read as text.",
    "Reply in 1 to 3 short sentences — plain conversational prose.",
    "ready IS the signal to send the follow-up.",
    '"Merge PR #9 — go ahead?"',
    "Only an explicit yes from the user is consent",
    "Calm, competent, brief — a co-pilot, not a chatbot.",
  ])("says %j", (sentence) => {
    expect(flat).toContain(sentence);
  });
});
