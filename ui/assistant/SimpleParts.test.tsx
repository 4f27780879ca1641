import { afterEach, describe, expect, it, vi } from "vitest";
import { preloadDeferredViews } from "../shell/deferred";
import { act, fireEvent, render, screen } from "@testing-library/react";
import {
  CLI_INSTALL_COMMAND,
  CorvinErrorScreen,
  CorvinOrb,
  LevelMeter,
  RING_RADIUS,
  TaskDrawer,
  TaskList,
  TaskQuestionCard,
  formatElapsed,
  meterHeights,
  suggestionChips,
} from "./SimpleParts";
import type { CorvinTask } from "./tasks";

function task(tag: string, over: Partial<CorvinTask> = {}): CorvinTask {
  return {
    tag,
    title: `Task ${tag}`,
    workspacePath: "/w/" + tag,
    tabId: "tab-" + tag,
    sessionId: null,
    status: "working",
    narration: "",
    updates: [],
    question: null,
    ownerActions: [],
    startedAt: 0,
    ...over,
  };
}

afterEach(() => vi.useRealTimers());

describe("suggestionChips", () => {
  it.each([
    [false, [], ["Start a new project", "Set up GitHub", "Open my pull requests"]],
    [true, [], []],
    [
      true,
      [task("a", { status: "ready" }), task("b", { status: "done" }), task("c", { status: "starting" })],
      ["Continue Task a", "Continue Task c"],
    ],
    [false, [task("a", { status: "failed" })], []],
  ])("sent %s, tasks %#", (sent, tasks, chips) => {
    expect(suggestionChips(sent, tasks)).toEqual(chips);
  });
});

describe("the orb", () => {
  const circumference = 2 * Math.PI * RING_RADIUS;
  it.each([
    ["idle", null, null, false],
    ["working", null, circumference * (1 - 0.72), true],
    ["transcribing", 0.25, circumference * 0.75, false],
    ["working", 1, 0, false],
  ] as const)("%s with download %s", (state, download, offset, spins) => {
    const { container } = render(<CorvinOrb state={state} level={3} download={download} onTap={() => {}} />);
    const orb = screen.getByRole("button", { name: "Corvin — tap to talk" });
    expect(orb.dataset.state).toBe(state);
    expect(orb.style.getPropertyValue("--corvin-level")).toBe("1");
    const fill = container.querySelector(".corvin-orb-ring-fill");
    if (offset === null) expect(fill).toBeNull();
    else expect(Number(fill!.getAttribute("stroke-dashoffset"))).toBeCloseTo(offset, 5);
    expect(container.querySelector(".corvin-orb-ring-spin") !== null).toBe(spins);
  });

  it("has a ring of radius 85", () => {
    expect(RING_RADIUS).toBe(85);
  });
});

describe("the level meter", () => {
  it("shapes seven bars from the level while listening, else 3 px", () => {
    expect(meterHeights(0.5, false)).toEqual([3, 3, 3, 3, 3, 3, 3]);
    expect(meterHeights(0.2, true)).toEqual([4.8, 7.2, 9.6, 12, 9.6, 7.2, 4.8].map((h) => expect.closeTo(h, 5)));
    expect(meterHeights(1, true)).toEqual([24, 24, 24, 24, 24, 24, 24]);
    expect(meterHeights(0, true)).toEqual([3, 3, 3, 3, 3, 3, 3]);
    const { container } = render(<LevelMeter level={0.2} listening />);
    expect(container.querySelectorAll(".corvin-meter-bar")).toHaveLength(7);
  });
});

describe("TaskQuestionCard", () => {
  it("shows the first-registered waiting task, the rose deny and the count of others", () => {
    const onAnswer = vi.fn();
    const tasks = [
      task("a"),
      task("b", { status: "awaiting", question: { text: "Allow edit?", options: ["Allow", "Always allow", "Deny"], kind: "permission" } }),
      task("c", { status: "awaiting", question: { text: "Pick", options: ["x"] } }),
    ];
    render(<TaskQuestionCard tasks={tasks} answering={false} onAnswer={onAnswer} />);
    expect(screen.getByText("Allow edit?")).toBeTruthy();
    expect(screen.getByText("+1 more waiting")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Deny" }).className).toContain("corvin-deny");
    expect(screen.getByRole("button", { name: "Allow" }).className).not.toContain("corvin-deny");
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(onAnswer).toHaveBeenCalledWith(tasks[1], 2, "Deny");
  });

  it("disables the options while an answer is typed, and shows nothing without a question", () => {
    const tasks = [task("b", { status: "awaiting", question: { text: "Q", options: ["Yes"] } })];
    const { rerender, container } = render(<TaskQuestionCard tasks={tasks} answering onAnswer={() => {}} />);
    expect((screen.getByRole("button", { name: "Yes" }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<TaskQuestionCard tasks={[task("a")]} answering={false} onAnswer={() => {}} />);
    expect(container.innerHTML).toBe("");
  });
});

describe("TaskList", () => {
  it("has stop buttons only for live tasks and owner actions with their check", () => {
    const onStop = vi.fn();
    const onDismiss = vi.fn();
    render(
      <TaskList
        tasks={[task("r", { status: "ready", ownerActions: ["Grant repo scope"] }), task("d", { status: "done" })]}
        onOpen={() => {}}
        onStop={onStop}
        onDismiss={onDismiss}
      />,
    );
    expect(screen.queryByRole("button", { name: "Stop Task d" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Stop Task r" }));
    expect(onStop).toHaveBeenCalledWith("r");
    expect(screen.getByText("Waiting on you")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Mark done: Grant repo scope" }));
    expect(onDismiss).toHaveBeenCalledWith("r", 0);
  });
});

describe("TaskDrawer", () => {
  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 0s"],
    [187_000, "3m 7s"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it("ticks its clock, renders agent Markdown without HTML or images, and closes on an outside press", async () => {
    // the renderer's code, fetched after the first screen in the program
    await preloadDeferredViews();
    vi.useFakeTimers();
    let now = 5_000;
    const onClose = vi.fn();
    const t = task("a", {
      status: "ready",
      startedAt: 0,
      updates: [
        { from: "user", text: "**plain**", at: 0 },
        { from: "agent", text: "Made **it**. <b>raw</b> ![pic](https://img.example/x.png) [bad](javascript:alert(1))", at: 0 },
      ],
    });
    render(
      <div>
        <button type="button">outside</button>
        <TaskDrawer task={t} onClose={onClose} now={() => now} />
      </div>,
    );
    expect(screen.getByText("5s")).toBeTruthy();
    now = 187_000;
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByText("3m 7s")).toBeTruthy();
    expect(screen.getByText("**plain**")).toBeTruthy();
    const agent = document.querySelector(".corvin-update-agent .corvin-update-text")!;
    expect(agent.querySelector("strong")?.textContent).toBe("it");
    expect(agent.querySelector("b")).toBeNull();
    expect(agent.querySelector("img")).toBeNull();
    expect(agent.querySelector('a[href="https://img.example/x.png"]')?.textContent).toBe("pic");
    expect(agent.querySelector('a[href^="javascript"]')).toBeNull();
    expect(screen.getByText("Finished — awaiting follow-up")).toBeTruthy();
    expect(screen.getByText(/This agent finished and is standing by/)).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole("button", { name: "Minimize" }));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByRole("button", { name: "outside" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["starting", "Starting the agent…"],
    ["working", "The agent is working — its updates appear here at the end of each turn."],
    ["done", "No updates yet."],
  ] as const)("an empty %s drawer says %j", (status, text) => {
    render(<TaskDrawer task={task("a", { status })} onClose={() => {}} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe("CorvinErrorScreen", () => {
  it.each([
    [true, "Corvin needs the Claude Code CLI", CLI_INSTALL_COMMAND],
    [false, "Corvin hit a snag", "Corvin's brain process crashed twice in a row and stopped auto-restarting."],
  ])("missing %s", (missing, heading, text) => {
    const onAdvanced = vi.fn();
    render(<CorvinErrorScreen missing={missing} onAdvanced={onAdvanced} />);
    expect(screen.getByRole("heading").textContent).toBe(heading);
    expect(screen.getByText((c) => c.includes(text))).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "⌥ Use Advanced mode" }));
    expect(onAdvanced).toHaveBeenCalled();
  });
});
