import { describe, expect, it } from "vitest";
import { agentSpawnSpec, laneSpawnSpec, missionSpawnSpec, plainSessionSpec, skillSpawnSpec, taskPaneSpawnSpec } from "./spawnSpecs";

const rocket = "\u{1F680}";

describe("spawn requests", () => {
  it.each([
    ["x".repeat(32), "x".repeat(32)],
    ["x".repeat(33), "x".repeat(31) + "…"],
    ["x".repeat(40), "x".repeat(31) + "…"],
    ["x".repeat(30) + rocket + "yy", "x".repeat(30) + "…"],
  ])("mission label of %j", (title, label) => {
    expect(missionSpawnSpec({ id: "m1", title, description: null }).label).toBe(label);
  });

  it("mission request: prompt, no cwd unless given, the pane's context", () => {
    const m = { id: "m1", title: "Fix login", description: "  " };
    expect(missionSpawnSpec(m)).toEqual({ label: "Fix login", command: "claude", args: ["Fix login"], trace: true, source: "mission", sourceId: "m1" });
    expect(missionSpawnSpec(m, "/w").cwd).toBe("/w");
    expect(taskPaneSpawnSpec(m).context).toBe("mission:m1");
  });

  it.each([
    ["n".repeat(20), "n".repeat(20) + " (agent)"],
    ["n".repeat(21), "n".repeat(19) + "… (agent)"],
    ["n".repeat(18) + rocket + "z", "n".repeat(18) + "… (agent)"],
  ])("agent label of %j", (name, label) => {
    expect(agentSpawnSpec({ id: "a", name, role: "coder", system_prompt: "p" }).label).toBe(label);
  });

  it("agent greeting names the role id, not its label", () => {
    const spec = agentSpawnSpec({ id: "a1", name: "Red", role: "red_team", system_prompt: "" });
    expect(spec.args).toEqual([
      "--append-system-prompt",
      'You are the red_team agent named "Red". Respond in that role.',
      "Hi — you're Red (Adversary). Introduce yourself in one short line, then ask what you should work on.",
    ]);
    expect(spec).toMatchObject({ command: "claude", trace: true, source: "agent", sourceId: "a1" });
    expect(spec.cwd).toBeUndefined();
  });

  it("skill request carries its prompt to inject; no description paragraph without one", () => {
    const spec = skillSpawnSpec({ id: "s1", name: "Tidy", description: null, instructions: "Do it." });
    expect(spec.injectText).toBe("# Applied skill · Tidy\n\nDo it.");
    expect(spec.args).toEqual([
      "--append-system-prompt",
      "# Applied skill · Tidy\n\nDo it.",
      'Acknowledge that the "Tidy" skill is now applied, then ask what task to use it on.',
    ]);
    expect(spec.label).toBe("Tidy (skill)");
  });

  it("a plain session has no arguments and source manual", () => {
    expect(plainSessionSpec("agent/lane-1", "/w-worktrees/agent-lane-1")).toEqual({
      label: "agent/lane-1",
      command: "claude",
      args: [],
      trace: true,
      source: "manual",
      cwd: "/w-worktrees/agent-lane-1",
    });
  });

  it("lane requests are labelled with the branch and run in the lane", () => {
    const cwd = "/w-worktrees/agent-lane-2";
    expect(laneSpawnSpec(null, "agent/lane-2", cwd)).toEqual(plainSessionSpec("agent/lane-2", cwd));
    const spec = laneSpawnSpec({ id: "a1", name: "Red", role: "red_team", system_prompt: "" }, "agent/lane-2", cwd);
    expect(spec).toEqual({
      label: "agent/lane-2",
      command: "claude",
      args: [
        "--append-system-prompt",
        'You are the red_team agent named "Red". Respond in that role.',
        "Hi — you're Red (Adversary), working in an isolated worktree on branch agent/lane-2. Introduce yourself in one short line, then ask what you should work on.",
      ],
      cwd,
      trace: true,
      source: "agent",
      sourceId: "a1",
    });
  });
});
