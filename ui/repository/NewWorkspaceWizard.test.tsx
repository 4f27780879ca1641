import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { onOpenWorkspace, onWorkspaceLayout, type SpawnSpec, type WorkspaceLayout } from "../shell/events";
import type { LaunchPreset } from "../shell/presets";
import type { RecentWorkspace, WorkspaceRef } from "../shell/workspace";
import { agentSpawnSpec, missionSpawnSpec } from "../team/spawnSpecs";
import type { Mission, TeamAgent } from "../team/teamData";
import {
  emptyListText,
  filterTeam,
  folderNameProblem,
  NewWorkspaceWizard,
  repoPathPreview,
  terminalBadge,
  terminalGrid,
  TERMINAL_COUNT_CHOICES,
  type WizardDeps,
  type WizardMode,
} from "./NewWorkspaceWizard";

const agent = (id: string, name: string, role = "coder"): TeamAgent =>
  ({ id, name, role, system_prompt: `prompt of ${name}`, team_id: "t", created_by: null, model: "", archived_at: null }) as TeamAgent;
const mission = (id: string, title: string): Mission =>
  ({ id, title, description: null, status: "backlog", priority: 0, team_id: "t", created_by: null, canvas_id: null, created_at: "", canvas_name: null }) as Mission;

const AGENTS = [agent("a1", "Refactor Reviewer", "reviewer"), agent("a2", "Planner", "planner")];
const MISSIONS = [mission("m1", "Review the login flow"), mission("m2", "Add CSV export")];
const RECENTS: RecentWorkspace[] = [{ path: "/w/app", name: "app", lastOpenedAt: 2, seenAt: null }];

describe("wizard tables", () => {
  it("lays the seven counts out as c = min(3, max(1, ⌈√n⌉)) by ⌈n/c⌉", () => {
    expect(TERMINAL_COUNT_CHOICES.map((n) => { const g = terminalGrid(n); return `${g.columns}×${g.rows}`; })).toEqual(
      ["1×1", "2×1", "2×2", "3×2", "3×3", "3×4", "3×4"],
    );
    expect(terminalBadge(1)).toBe("1 terminal · 1×1");
    expect(terminalBadge(10)).toBe("10 terminals · 3×4");
  });

  it.each([
    ["", 2, 2, false],
    ["  REV ", 1, 1, true],
    ["csv", 0, 1, true],
    ["zzz", 0, 0, true],
  ])("filter %j shows %i agents and %i missions", (filter, a, m, filtering) => {
    const shown = filterTeam(AGENTS, MISSIONS, filter);
    expect([shown.agents.length, shown.missions.length]).toEqual([a, m]);
    expect(filter.trim() !== "").toBe(filtering);
  });

  it("empty lists say match while filtering, yet otherwise", () => {
    expect(emptyListText("agents", true)).toBe("No agents match.");
    expect(emptyListText("missions", false)).toBe("No missions yet.");
  });

  it.each([
    [".", true],
    ["..", true],
    ["a/../b", true],
    ["..\\up", true],
    ["a..b", false],
    ["my-app", false],
    ["nested/child", false],
  ])("folder name %j refused: %s", (name, refused) => {
    expect(folderNameProblem(name) !== null).toBe(refused);
  });

  it("previews the repository path", () => {
    expect(repoPathPreview(null, "  ")).toBe("github.com/your-account/repo-name");
    expect(repoPathPreview(" octo ", " app ")).toBe("github.com/octo/app");
  });
});

let log: string[];
let layouts: { path: string; layout: WorkspaceLayout }[];
let spawns: SpawnSpec[];
let deps: WizardDeps;
let picks: (WorkspaceRef | null)[];
let active: string | null;
let terms: Record<string, number>;
let unsavedAnswers: boolean[];
let questions: string[];
let asked: boolean[];
let presets: LaunchPreset[];

let stops: (() => void)[] = [];
afterEach(() => stops.forEach((s) => s()));

beforeEach(() => {
  log = [];
  // Presets launch through the page events themselves.
  stops = [
    onWorkspaceLayout((path, layout) => {
      log.push("layout");
      layouts.push({ path, layout });
    }),
    onOpenWorkspace((path) => log.push(`open ${path}`)),
  ];
  layouts = [];
  spawns = [];
  picks = [];
  active = null;
  terms = {};
  unsavedAnswers = [];
  questions = [];
  asked = [];
  presets = [];
  deps = {
    listAgents: async () => AGENTS,
    listMissions: async () => MISSIONS,
    listRecents: async () => RECENTS,
    loadPresets: async () => presets,
    savePreset: vi.fn(async (p: LaunchPreset) => (presets = [...presets, p])),
    removePreset: vi.fn(async (id: string) => (presets = presets.filter((p) => p.id !== id))),
    pickFolder: async () => picks.shift() ?? null,
    pathExists: vi.fn(async () => false),
    createDirectory: vi.fn(async () => {}),
    ghAuthStatus: vi.fn(async () => ({ installed: true, loggedIn: false, account: null })),
    createRepo: vi.fn(async () => ({ ok: false as const, error: "You're not signed in to GitHub. Sign in and try again." })),
    createAgent: vi.fn(async (name: string, role: string) => agent("new", name, role)),
    createMission: vi.fn(async (title: string) => mission("mnew", title)),
    openUrl: vi.fn(),
    activeWorkspacePath: async () => active,
    openTerminalCount: async (path) => terms[path] ?? 0,
    confirmUnsaved: async () => {
      questions.push("unsaved");
      return unsavedAnswers.shift() ?? true;
    },
    spawn: (s) => {
      log.push("spawn");
      spawns.push(s);
    },
    emitLayout: (path, layout) => {
      log.push("layout");
      layouts.push({ path, layout });
    },
    openWorkspace: (path, wasAsked) => {
      log.push(`open ${path}`);
      asked.push(wasAsked);
    },
    newTerminal: () => log.push("terminal.new"),
    randomId: () => "uuid-1",
  };
});

async function open(mode: WizardMode = "new", workspace: WorkspaceRef | null = null) {
  const onClose = vi.fn(() => log.push("close"));
  render(<NewWorkspaceWizard mode={mode} workspace={workspace} onClose={onClose} deps={deps} />);
  await act(async () => {});
  return onClose;
}
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const settle = () => act(async () => {});

describe("finishing", () => {
  it("mode new: layout, then open, then close; the stepper marks Start passed", async () => {
    await open();
    fireEvent.click(screen.getByTitle("/w/app"));
    expect(screen.getByText("Set up your workspace")).toBeTruthy();
    const start = document.querySelector('[data-step="start"]')!;
    expect(start.textContent).toBe("✓Start");
    click("4 terminals");
    expect(screen.getByText("4 terminals · 2×2")).toBeTruthy();
    expect(screen.getByRole("button", { name: "4 terminals" }).getAttribute("aria-pressed")).toBe("true");
    click("Next: Add AI agents ›");
    fireEvent.click(screen.getByText("Refactor Reviewer"));
    await settle();
    expect(log).toEqual(["layout", "open /w/app", "close"]);
    expect(layouts[0]).toEqual({ path: "/w/app", layout: { terminals: 4, spawn: agentSpawnSpec(AGENTS[0], "/w/app") } });
  });

  it("mode session: no stepper, no Back; Open without AI sends terminal.new, a mission spawns", async () => {
    await open("session", { path: "/w/app", name: "app" });
    expect(screen.queryByLabelText("Steps")).toBeNull();
    expect(screen.queryByRole("button", { name: "‹ Back" })).toBeNull();
    fireEvent.click(screen.getByText("Add CSV export"));
    expect(spawns).toEqual([missionSpawnSpec(MISSIONS[1], "/w/app")]);
    expect(log).toEqual(["spawn", "close"]);
    log = [];
    cleanup();
    await open("session", { path: "/w/app", name: "app" });
    click("Open without AI");
    expect(log).toEqual(["terminal.new", "close"]);
  });

  it("asks before replacing the open workspace's terminals; Cancel keeps everything", async () => {
    active = "/w/app/";
    terms["/w/app"] = 3;
    const onClose = await open();
    fireEvent.click(screen.getByTitle("/w/app"));
    click("Open without AI");
    await settle();
    const question = screen.getByRole("alertdialog", { name: "Replace open terminals?" });
    expect(question.textContent).toContain("app already has 3 terminals open");
    // The question has the keyboard: the step's buttons behind it are gone.
    expect(document.activeElement?.textContent).toBe("Replace");
    click("Cancel");
    await settle();
    expect(log).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    click("Open without AI");
    await settle();
    click("Replace");
    await settle();
    expect(log).toEqual(["layout", "open /w/app", "close"]);
  });

  it("a preset launches its own folder, spawning only while its agent is listed", async () => {
    presets = [
      { id: "p1", name: "Review", path: "/w/other", terminals: 2, agentId: "a1" },
      { id: "p2", name: "Gone", path: "/w/gone", terminals: 6, agentId: "removed" },
    ];
    await open();
    fireEvent.click(screen.getByTitle("/w/app"));
    expect(screen.getByTitle("/w/other · 2 terminals · Refactor Reviewer")).toBeTruthy();
    fireEvent.click(screen.getByTitle("/w/gone · 6 terminals"));
    await settle();
    expect(layouts).toEqual([{ path: "/w/gone", layout: { terminals: 6, spawn: null } }]);
    expect(log).toEqual(["layout", "open /w/gone", "close"]);
  });

  it("launching a preset for the open workspace with terminals asks first", async () => {
    presets = [{ id: "p1", name: "Review", path: "/w/app", terminals: 2, agentId: "a1" }];
    active = "/w/app";
    terms["/w/app"] = 1;
    await open();
    fireEvent.click(screen.getByTitle("/w/app"));
    fireEvent.click(screen.getByTitle("/w/app · 2 terminals · Refactor Reviewer"));
    await settle();
    expect(screen.getByRole("alertdialog").textContent).toContain("1 terminal open");
    click("Replace");
    await settle();
    expect(layouts[0].layout.spawn).toEqual(agentSpawnSpec(AGENTS[0], "/w/app"));
  });

  it("asks about the target's own terminals whichever workspace is open, then about unsaved files; a Cancel at either sends nothing", async () => {
    presets = [{ id: "p1", name: "Review", path: "/w/b", terminals: 4, agentId: null }];
    active = "/w/a";
    terms = { "/w/a": 10, "/w/b": 1 };
    const onClose = await open();
    fireEvent.click(screen.getByTitle("/w/app"));
    const launchB = async () => {
      fireEvent.click(screen.getByTitle("/w/b · 4 terminals"));
      await settle();
    };
    await launchB();
    expect(screen.getByRole("alertdialog").textContent).toContain("b already has 1 terminal open");
    expect(questions).toEqual([]);
    click("Cancel");
    await settle();
    expect([log, questions]).toEqual([[], []]);

    unsavedAnswers = [false];
    await launchB();
    click("Replace");
    await settle();
    expect(questions).toEqual(["unsaved"]);
    expect(log).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText("Set up your workspace")).toBeTruthy();

    await launchB();
    click("Replace");
    await settle();
    expect(log).toEqual(["layout", "open /w/b", "close"]);
    expect(layouts).toEqual([{ path: "/w/b", layout: { terminals: 4, spawn: null } }]);
    // The editor is told the question was asked, so it does not ask again.
    expect(asked).toEqual([true]);
  });

  it("a layout for the open workspace asks nothing about unsaved files: the editor keeps them", async () => {
    active = "/w/app";
    await open();
    fireEvent.click(screen.getByTitle("/w/app"));
    click("Open without AI");
    await settle();
    expect([log, questions, asked]).toEqual([["layout", "open /w/app", "close"], [], [false]]);
  });

  it("saves a preset with the folder, the count and the agent", async () => {
    await open();
    fireEvent.click(screen.getByTitle("/w/app"));
    click("2 terminals");
    click("+ New");
    fireEvent.change(screen.getByLabelText("Preset name"), { target: { value: "  Pair  " } });
    fireEvent.change(screen.getByLabelText("Preset agent"), { target: { value: "a2" } });
    fireEvent.keyDown(screen.getByLabelText("Preset name"), { key: "Enter" });
    await settle();
    expect(deps.savePreset).toHaveBeenCalledWith({ id: "uuid-1", name: "Pair", path: "/w/app", terminals: 2, agentId: "a2" });
    expect(screen.getByTitle("/w/app · 2 terminals · Planner")).toBeTruthy();
    expect(screen.queryByLabelText("Preset name")).toBeNull();
  });

  it("a created agent is chosen at once; a failed one keeps the form with its message", async () => {
    await open("session", { path: "/w/app", name: "app" });
    click("+ New agent");
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: " Scout " } });
    (deps.createAgent as ReturnType<typeof vi.fn>).mockResolvedValueOnce(null);
    click("Create & start");
    await settle();
    expect(screen.getByText("Couldn't create the agent — a name may already be in use, or you're not signed in.")).toBeTruthy();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe(" Scout ");
    click("Create & start");
    await settle();
    expect(deps.createAgent).toHaveBeenLastCalledWith("Scout", "custom", "");
    expect(spawns[0]).toMatchObject({ label: "Scout (agent)", cwd: "/w/app", sourceId: "new" });
  });

  it("the filter narrows both lists and their counts", async () => {
    await open("session", { path: "/w/app", name: "app" });
    fireEvent.change(screen.getByPlaceholderText("Filter agents + missions…"), { target: { value: "REV" } });
    const agents = screen.getByRole("region", { name: "Agents" });
    const missions = screen.getByRole("region", { name: "Missions" });
    expect(within(agents).getByRole("heading").textContent).toBe("Agents 1");
    expect(within(missions).getByRole("heading").textContent).toBe("Missions 1");
    fireEvent.change(screen.getByPlaceholderText("Filter agents + missions…"), { target: { value: "zzz" } });
    expect(within(agents).getByText("No agents match.")).toBeTruthy();
  });
});

describe("creating a folder", () => {
  async function toCreate(parent = "/p") {
    picks = [{ path: parent, name: "p" }];
    await open();
    click("Create new folder…");
    click("Choose parent location…");
    await settle();
  }
  const nameField = () => screen.getByLabelText("Folder name");

  it.each([
    ["an existing folder", "taken", true, "/p/taken already exists"],
    ["a climbing name", "../out", false, "can't be “.” or “..”"],
    ["a dot", ".", false, "can't be “.” or “..”"],
  ])("refuses %s with a plain sentence and creates nothing", async (_what, name, exists, text) => {
    (deps.pathExists as ReturnType<typeof vi.fn>).mockResolvedValue(exists);
    await toCreate();
    fireEvent.change(nameField(), { target: { value: name } });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    await settle();
    expect(screen.getByText(new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")))).toBeTruthy();
    expect(deps.createDirectory).not.toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "Continue to layout →" })).toBeNull();
  });

  it("a disabled Create & continue says why, in a line and its tooltip", async () => {
    picks = [{ path: "/p", name: "p" }];
    await open();
    click("Create new folder…");
    const button = () => screen.getByRole("button", { name: "Create & continue" }) as HTMLButtonElement;
    const why = () => screen.queryByRole("note")?.textContent ?? null;
    expect([button().disabled, button().title, why()]).toEqual([true, "Choose a location first.", "Choose a location first."]);
    click("Choose parent location…");
    await settle();
    expect([button().disabled, why()]).toEqual([true, "Type a folder name first."]);
    fireEvent.change(nameField(), { target: { value: "  " } });
    expect([button().disabled, why()]).toEqual([true, "Type a folder name first."]);
    fireEvent.change(nameField(), { target: { value: "new" } });
    expect([button().disabled, button().title, why()]).toEqual([false, "", null]);
  });

  it("an unwritable location names the full path", async () => {
    (deps.createDirectory as ReturnType<typeof vi.fn>).mockRejectedValue("permission denied");
    await toCreate();
    fireEvent.change(nameField(), { target: { value: " new " } });
    click("Create & continue");
    await settle();
    expect(screen.getByText("Couldn't create /p/new — check the location is writable.")).toBeTruthy();
  });

  it("with the repository option and gh signed out: the folder, the error and Continue to layout", async () => {
    await toCreate();
    fireEvent.click(screen.getByLabelText("Create a GitHub repository"));
    fireEvent.click(screen.getByLabelText("Create a GitHub repository"));
    fireEvent.click(screen.getByLabelText("Create a GitHub repository"));
    await settle();
    expect(deps.ghAuthStatus).toHaveBeenCalledTimes(1);
    expect(deps.ghAuthStatus).toHaveBeenCalledWith("/p");
    expect(screen.getByText(/^Not signed in to GitHub/)).toBeTruthy();
    fireEvent.change(nameField(), { target: { value: "proj" } });
    expect(screen.getByTitle("github.com/your-account/proj")).toBeTruthy();
    click("Create repo & continue");
    await settle();
    expect(deps.createDirectory).toHaveBeenCalledWith("/p/proj");
    expect(deps.createRepo).toHaveBeenCalledWith({ name: "proj", visibility: "private", cwd: "/p/proj" });
    expect(screen.getByText("You're not signed in to GitHub. Sign in and try again.")).toBeTruthy();
    click("Continue to layout →");
    expect(screen.getByText("/p/proj")).toBeTruthy();
  });

  it("a created repository shows its card and opens on GitHub", async () => {
    (deps.ghAuthStatus as ReturnType<typeof vi.fn>).mockResolvedValue({ installed: true, loggedIn: true, account: "octo" });
    (deps.createRepo as ReturnType<typeof vi.fn>).mockResolvedValue({ ok: true, url: "https://github.com/octo/proj" });
    await toCreate();
    fireEvent.click(screen.getByLabelText("Create a GitHub repository"));
    await settle();
    expect(screen.getByText("✓ Signed in as octo")).toBeTruthy();
    click("Public");
    fireEvent.change(nameField(), { target: { value: "proj" } });
    click("Create repo & continue");
    await settle();
    expect(deps.createRepo).toHaveBeenCalledWith({ name: "proj", visibility: "public", cwd: "/p/proj" });
    expect(screen.getByText("Repository created")).toBeTruthy();
    click("github.com/octo/proj ↗");
    expect(deps.openUrl).toHaveBeenCalledWith("https://github.com/octo/proj");
    click("Continue to layout →");
    expect(screen.getByText("Set up your workspace")).toBeTruthy();
  });
});
