import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Mission, MissionMessage, Skill, TeamAgent } from "./teamData";

const h = vi.hoisted(() => ({
  list: vi.fn(),
  messages: vi.fn(),
  update: vi.fn(),
  agents: vi.fn(),
  skills: vi.fn(),
  channels: [] as { name: string; onChange: () => void; onLive?: (live: boolean) => void; closed: boolean }[],
  spawned: [] as unknown[],
}));

vi.mock("./teamData", async (orig) => {
  const real = await orig<typeof import("./teamData")>();
  const open = (name: string, onChange: () => void, onLive?: (live: boolean) => void) => {
    const ch = { name, onChange, onLive, closed: false };
    h.channels.push(ch);
    return { close: () => (ch.closed = true) };
  };
  return {
    ...real,
    missions: { list: h.list, updateStatus: h.update, create: vi.fn() },
    missionMessages: { list: h.messages },
    mission_messages: { list: h.messages },
    agents: { list: h.agents, create: vi.fn() },
    skills: { list: h.skills },
    watchMissionsList: (onChange: () => void) => open("missions-list", onChange),
    watchMissionMessages: (id: string, onChange: () => void, onLive?: (live: boolean) => void) => open(`mission-messages:${id}`, onChange, onLive),
  };
});

vi.mock("../shell/events", async (orig) => {
  const real = await orig<typeof import("../shell/events")>();
  return { ...real, spawnTerminal: (spec: unknown) => h.spawned.push(spec) };
});

import { TasksPane } from "./TasksPane";
import { AgentsPane } from "./AgentsPane";

const mission = (id: string, extra: Partial<Mission> = {}): Mission => ({
  id,
  team_id: "t",
  created_by: null,
  title: `Mission ${id}`,
  description: null,
  status: "backlog",
  priority: 0,
  canvas_id: null,
  created_at: "",
  canvas_name: null,
  ...extra,
});

const flush = () => act(async () => {});

beforeEach(() => {
  vi.useFakeTimers();
  h.channels.length = 0;
  h.spawned.length = 0;
  h.list.mockReset();
  h.messages.mockReset().mockResolvedValue([] as MissionMessage[]);
  h.update.mockReset().mockResolvedValue(true);
});
afterEach(() => vi.useRealTimers());

describe("TasksPane", () => {
  it("ten changes within 300 ms make one reload; a vanished selection falls back to the first", async () => {
    h.list.mockResolvedValueOnce([mission("a"), mission("b", { priority: -2 })]);
    render(<TasksPane />);
    await flush();
    fireEvent.click(screen.getByText("Mission b"));
    await flush();
    expect(screen.getAllByText("priority -2").length).toBeGreaterThan(0);
    h.list.mockResolvedValue([mission("c"), mission("a")]);
    const listChannel = h.channels.find((c) => c.name === "missions-list")!;
    for (let i = 0; i < 10; i++) {
      listChannel.onChange();
      await act(async () => vi.advanceTimersByTime(20));
    }
    expect(h.list).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(300));
    await flush();
    expect(h.list).toHaveBeenCalledTimes(2);
    expect(screen.getByRole("heading", { name: "Mission c" })).toBeTruthy();
    // The old mission's channel was removed when the detail switched.
    expect(h.channels.find((c) => c.name === "mission-messages:b")!.closed).toBe(true);
  });

  it("shows live exactly while the transcript channel is joined, and spawns the pane's request", async () => {
    h.list.mockResolvedValue([mission("a", { title: "x".repeat(40) })]);
    render(<TasksPane />);
    await flush();
    const ch = h.channels.find((c) => c.name === "mission-messages:a")!;
    act(() => ch.onLive!(true));
    expect(screen.getByTitle("Transcript is live")).toBeTruthy();
    act(() => ch.onLive!(false));
    expect(screen.queryByTitle("Transcript is live")).toBeNull();
    fireEvent.click(screen.getByText("Spawn in Terminal"));
    expect(h.spawned).toEqual([
      expect.objectContaining({ label: "x".repeat(31) + "…", source: "mission", sourceId: "a", context: "mission:a", trace: true }),
    ]);
  });

  it("a status change shows at once and goes back when the backend refuses it", async () => {
    h.list.mockResolvedValue([mission("a")]);
    let answer!: (ok: boolean) => void;
    h.update.mockReturnValue(new Promise<boolean>((r) => (answer = r)));
    render(<TasksPane />);
    await flush();
    const button = () => screen.getByTitle("Change mission status");
    expect(button().textContent).toMatch(/^Backlog/);
    fireEvent.click(button());
    expect(screen.getAllByRole("menuitemradio").map((i) => [i.textContent, i.getAttribute("aria-checked")])).toEqual([
      ["Backlog✓", "true"],
      ["In progress", "false"],
      ["Done", "false"],
      ["Failed", "false"],
      ["Archived", "false"],
    ]);
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Done" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(button().textContent).toMatch(/^Done/);
    expect(h.update).toHaveBeenCalledWith("a", "done");
    await act(async () => answer(false));
    expect(button().textContent).toMatch(/^Backlog/);
    // The same status again, Escape, or a press elsewhere changes nothing.
    fireEvent.click(button());
    fireEvent.click(screen.getByRole("menuitemradio", { name: /Backlog/ }));
    fireEvent.click(button());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button());
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(h.update).toHaveBeenCalledTimes(1);
  });

  it("only a thrown failure shows the error; unmounting drops late answers and the channel", async () => {
    h.list.mockRejectedValueOnce(new Error("boom"));
    const { unmount } = render(<TasksPane />);
    await flush();
    expect(screen.getByText("boom")).toBeTruthy();
    unmount();
    expect(h.channels.every((c) => c.closed)).toBe(true);
  });
});

describe("AgentsPane", () => {
  beforeEach(() => vi.useRealTimers());
  it("counts once loaded, falls back for unknown roles and greets by role label", async () => {
    let resolve!: (a: TeamAgent[]) => void;
    h.agents.mockReturnValue(new Promise((r) => (resolve = r)));
    h.skills.mockResolvedValue([{ id: "s", name: "Tidy", description: null, instructions: "Do." } as Skill]);
    render(<AgentsPane />);
    expect(screen.getByText("Loading roster…")).toBeTruthy();
    expect(screen.queryByText(/agents?$/)).toBeNull();
    const agent = (id: string, role: string): TeamAgent =>
      ({ id, team_id: "t", created_by: null, name: `A${id}`, role, system_prompt: "", model: "m", archived_at: null }) as TeamAgent;
    await act(async () => resolve([agent("1", "red_team"), agent("2", "wizard")]));
    expect(screen.getByText("2 agents")).toBeTruthy();
    expect(screen.getByText("Adversary")).toBeTruthy();
    expect(screen.getByText("wizard")).toBeTruthy();
    expect(screen.getByText("1 skill")).toBeTruthy();
    fireEvent.click(screen.getAllByText("Spawn")[0]);
    expect((h.spawned[0] as { args: string[] }).args[2]).toContain("(Adversary)");
    fireEvent.click(screen.getAllByText("Spawn")[1]);
    expect((h.spawned[1] as { args: string[] }).args[2]).toContain("(wizard)");
  });

  // A running session offers to take only drags that carry text to inject.
  it("marks a skill's drag as one to inject, an agent's not", async () => {
    h.agents.mockResolvedValue([{ id: "1", team_id: "t", created_by: null, name: "A1", role: "planner", system_prompt: "", model: "m", archived_at: null } as TeamAgent]);
    h.skills.mockResolvedValue([{ id: "s", name: "Tidy", description: null, instructions: "Do." } as Skill]);
    render(<AgentsPane />);
    const typesOf = (card: Element) => {
      const data = new Map<string, string>();
      fireEvent.dragStart(card, { dataTransfer: { setData: (t: string, v: string) => data.set(t, v), effectAllowed: "" } });
      return [...data.keys()].sort();
    };
    const skill = (await screen.findByText("Tidy")).closest("[draggable]")!;
    const agent = (await screen.findByText("A1")).closest("[draggable]")!;
    expect(typesOf(skill)).toEqual(["application/x-vantrel-skill-inject", "application/x-vantrel-spawn"]);
    expect(typesOf(agent)).toEqual(["application/x-vantrel-spawn"]);
  });
});
