import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import { createFakeHost } from "../shell/testing/fakeHost";
import { emitWorkspaceChanged, onSpawnTerminal, type SpawnSpec } from "../shell/events";
import { WORKSPACE_FILE } from "../shell/storeFiles";
import {
  createProjectFolder,
  defaultToolContext,
  emptyRegistrySlots,
  fillRegistrySlots,
  getActiveWorkspaceView,
  handleToolCallPayload,
  projectSlug,
  readPrNumber,
  runTool,
  setOnConfirmRequest,
  startToolActuator,
  type RegistrySlots,
  type ToolContext,
} from "./actuator";
import { clearPendingConfirmation, gateToolCall, grantPendingConfirmation, type ToolArguments } from "./tools";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

interface Options {
  active?: string | null;
  folders?: Record<string, "empty" | "full">;
  auth?: { installed: boolean; loggedIn: boolean; account: string | null };
  fail?: Partial<Record<keyof ToolContext, string>>;
}

// A context that records what the handlers asked of it.
function fakeContext(o: Options = {}) {
  const log: unknown[][] = [];
  const folders = { ...(o.folders ?? {}) };
  const failing = (name: keyof ToolContext) => o.fail?.[name];
  const ok = <T extends object>(name: keyof ToolContext, data: T) =>
    failing(name) !== undefined ? { ok: false as const, error: failing(name)! } : { ok: true as const, ...data };
  const ctx: ToolContext = {
    async listPrs(folder) {
      log.push(["listPrs", folder]);
      return ok("listPrs", {
        prs: [{ number: 3, title: "Fix", headRefName: "fix", checks: "passing" as const, mergeStateStatus: "CLEAN" }],
      });
    },
    async prDetail(folder, number) {
      log.push(["prDetail", folder, number]);
      return ok("prDetail", {
        detail: { number, title: "Fix", headRefName: "fix", checks: "pending" as const, mergeStateStatus: "BLOCKED", additions: 4, deletions: 1 },
      });
    },
    async createPr(folder, pr) {
      log.push(["createPr", folder, pr]);
      return ok("createPr", { url: "https://github.com/o/r/pull/7" });
    },
    async mergePr(folder, number, method, del) {
      log.push(["mergePr", folder, number, method, del]);
      return ok("mergePr", {});
    },
    async ghAuthStatus(folder) {
      log.push(["ghAuthStatus", folder]);
      return o.auth ?? { installed: true, loggedIn: true, account: "octo" };
    },
    async currentRepo(folder) {
      log.push(["currentRepo", folder]);
      return ok("currentRepo", { repo: { nameWithOwner: "o/r", defaultBranch: "trunk" } });
    },
    async fetchGitHubStatus(folder) {
      log.push(["fetchGitHubStatus", folder]);
      return { connected: false, repo: "o/r", branch: "main", pr: { number: 2, title: "T", checks: "none" } };
    },
    async createRepo(request) {
      log.push(["createRepo", request]);
      return ok("createRepo", { url: "https://github.com/o/my-app" });
    },
    spawn(spec) {
      log.push(["spawn", spec]);
    },
    openWorkspace(p) {
      log.push(["openWorkspace", p]);
    },
    dispatchCommand(id, detail) {
      log.push(["dispatchCommand", id, detail]);
    },
    getActiveWorkspace: () => (o.active ? { path: o.active, name: "w" } : null),
    getTasksSummary: () => "1 working (A)",
    getTasksDetail: () => [{ taskTag: "t" }],
    async createFolder(slug) {
      log.push(["createFolder", slug]);
      if (failing("createFolder")) throw new Error(failing("createFolder"));
      const p = "/home/u/Documents/Vantrel Projects/" + slug;
      folders[p] ??= "empty";
      return p;
    },
    async folderExists(p) {
      if (failing("folderExists")) throw failing("folderExists");
      return p in folders;
    },
    async folderIsEmpty(p) {
      return folders[p] === "empty";
    },
  };
  return { ctx, log };
}

const run = (name: string, args: ToolArguments, ctx: ToolContext) => runTool({ id: "call_1", name, arguments: args }, ctx);

let registered: [string, string, string][] = [];
let controlled: unknown[][] = [];
const slots = (over: Partial<RegistrySlots> = {}): RegistrySlots => ({
  registerTask: (tag, title, ws) => registered.push([tag, title, ws]),
  summary: () => "s",
  detail: () => [],
  controlTask: async (...a) => {
    controlled.push(a);
    return { ok: true };
  },
  setOwnerActions: (tag) => tag === "known",
  ...over,
});

beforeEach(() => {
  registered = [];
  controlled = [];
  clearPendingConfirmation();
  fillRegistrySlots(slots());
});
afterEach(() => {
  emptyRegistrySlots();
  setHostTransport(null);
});

describe("runTool: each tool's arguments and answers", () => {
  // tool, arguments, options → exact result text
  const rows: [string, ToolArguments, Options, string][] = [
    ["speak", { text: "hi" }, {}, '{"ok":true,"text":"hi"}'],
    ["speak", { text: 5 }, {}, '{"ok":true,"text":""}'],
    ["speak", [1, 2], {}, '{"ok":true,"text":""}'],
    ["nope", {}, {}, '{"error":"unknown tool: nope"}'],
    ["toString", {}, {}, '{"error":"unknown tool: toString"}'],
    ["get_activity", {}, {}, '{"activity":"1 working (A)","tasks":[{"taskTag":"t"}]}'],
    ["create_project", { name: "   " }, {}, '{"error":"create_project requires a name"}'],
    ["create_project", { name: 12 }, {}, '{"error":"create_project requires a name"}'],
    ["create_project", { name: "x" }, { fail: { createFolder: "failed to create folder x: denied" } }, '{"error":"failed to create folder x: denied"}'],
    ["open_workspace", { path: " " }, {}, '{"error":"open_workspace requires a path"}'],
    ["open_workspace", { path: ["/a"] }, {}, '{"error":"open_workspace requires a path"}'],
    ["open_workspace", { path: "/missing" }, {}, '{"error":"open_workspace: no folder at /missing"}'],
    ["open_workspace", { path: "/etc\u0000x" }, { fail: { folderExists: "forbidden path: /etc\u0000x" } }, '{"error":"forbidden path: /etc\\u0000x"}'],
    ["open_workspace", { path: " /w " }, { folders: { "/w": "full" } }, '{"ok":true,"path":"/w"}'],
    ["dispatch_agent", { prompt: "p" }, {}, '{"error":"dispatch_agent requires a workspacePath"}'],
    ["dispatch_agent", { workspacePath: "/w", prompt: "" }, {}, '{"error":"dispatch_agent requires a prompt"}'],
    ["dispatch_agent", { workspacePath: "/w", prompt: true }, {}, '{"error":"dispatch_agent requires a prompt"}'],
    ["agent_control", { action: "stop" }, {}, '{"error":"agent_control requires a taskTag"}'],
    ["agent_control", { taskTag: "t", action: "Stop" }, {}, `{"error":"agent_control requires action to be 'stop' or 'interject'"}`],
    ["agent_control", { taskTag: "t", action: "interject" }, {}, '{"error":"agent_control interject requires text"}'],
    ["agent_control", { taskTag: "t", action: "stop" }, {}, '{"ok":true}'],
    ["flag_owner_actions", { actions: [] }, {}, '{"error":"flag_owner_actions requires a taskTag"}'],
    ["flag_owner_actions", { taskTag: "known", actions: "a" }, {}, '{"error":"flag_owner_actions requires an actions array"}'],
    ["flag_owner_actions", { taskTag: "other", actions: [] }, {}, '{"error":"no task with tag other"}'],
    ["flag_owner_actions", { taskTag: "known", actions: ["x"] }, {}, '{"ok":true}'],
    // the folder rule
    ["get_status", {}, {}, '{"error":"get_status: no active workspace is open"}'],
    ["list_prs", { workspacePath: "  " }, {}, '{"error":"list_prs: no active workspace is open"}'],
    ["open_pr", { number: 1 }, {}, '{"error":"open_pr: no active workspace is open"}'],
    ["create_pr", { head: "h", title: "t" }, {}, '{"error":"create_pr: no active workspace is open"}'],
    ["merge_pr", { number: 1, confirm: false }, {}, '{"error":"merge_pr: no active workspace is open"}'],
    ["get_status", {}, { active: "/w" }, '{"branch":"main","repo":null,"pr":{"number":2,"title":"T","checks":"none"}}'],
    ["list_prs", { workspacePath: " /other " }, { active: "/w" }, '{"ok":true,"prs":[{"number":3,"title":"Fix","headRefName":"fix","checks":"passing"}]}'],
    ["list_prs", {}, { active: "/w", fail: { listPrs: "gh pr list failed." } }, '{"error":"gh pr list failed."}'],
    // the number rule
    ["open_pr", { number: "12" }, { active: "/w" }, '{"ok":true,"number":12,"title":"Fix","mergeState":"BLOCKED","checks":"pending","additions":4,"deletions":1}'],
    ["open_pr", {}, { active: "/w" }, '{"error":"open_pr requires a number"}'],
    ["open_pr", { number: true }, { active: "/w" }, '{"error":"open_pr requires a number"}'],
    ["open_pr", { number: "12" }, { active: "/w", fail: { prDetail: "gh pr view failed." } }, '{"error":"gh pr view failed."}'],
    ["merge_pr", { number: [5] }, { active: "/w" }, '{"error":"merge_pr requires a number"}'],
    ["merge_pr", { number: "0x1A" }, { active: "/w" }, '{"error":"merge_pr requires a number"}'],
    ["merge_pr", { number: " 7 " }, { active: "/w" }, '{"ok":true}'],
    ["merge_pr", { number: 7 }, { active: "/w", fail: { mergePr: "gh pr merge failed." } }, '{"error":"gh pr merge failed."}'],
    ["create_pr", { head: " ", title: "t" }, { active: "/w" }, '{"error":"create_pr requires head and title"}'],
    ["create_pr", { head: "h", title: "t" }, { active: "/w" }, '{"ok":true,"url":"https://github.com/o/r/pull/7"}'],
    ["create_pr", { head: "h", title: "t" }, { active: "/w", fail: { createPr: "gh pr create failed." } }, '{"error":"gh pr create failed."}'],
    ["github_connect", {}, { auth: { installed: false, loggedIn: false, account: null } }, '{"error":"gh is not installed — install the GitHub CLI to connect."}'],
    ["github_connect", {}, {}, '{"ok":true,"connected":true,"account":"octo"}'],
  ];
  it.each(rows)("%s %j %j", async (name, args, options, expected) => {
    const { ctx } = fakeContext(options);
    expect(await run(name, args, ctx)).toBe(expected);
  });

  it.each([[true, null], [[5], null], ["", null], [null, null], ["0x1A", null], [0, null], [-3, null], [2.5, null], ["1e3", null], [" 42 ", 42], [42, 42], ["9007199254740993", null]])(
    "readPrNumber %j is %j",
    (value, expected) => {
      expect(readPrNumber(value)).toBe(expected);
    },
  );

  it.each([
    ["  My App  ", "my-app"],
    ["!!!", "project"],
    ["Ünïcode—Name 2", "n-code-name-2"],
    ["--a--b--", "a-b"],
  ])("projectSlug %j is %j", (name, slug) => {
    expect(projectSlug(name)).toBe(slug);
  });
});

describe("runTool: what the handlers do", () => {
  it("create_project, local only, reuses a folder, opens it and dispatches the first task", async () => {
    const { ctx, log } = fakeContext({ folders: { "/home/u/Documents/Vantrel Projects/my-app": "full" } });
    const out = JSON.parse(await run("create_project", { name: "  My App  ", firstTask: "  write tests  " }, ctx));
    expect(out).toEqual({
      ok: true,
      path: "/home/u/Documents/Vantrel Projects/my-app",
      firstTask: { ok: true, taskTag: expect.stringMatching(UUID) },
    });
    expect(registered).toEqual([[out.firstTask.taskTag, "My App", "/home/u/Documents/Vantrel Projects/my-app"]]);
    expect(log.map((l) => l[0])).toEqual(["createFolder", "openWorkspace", "spawn"]);
    expect((log[2][1] as SpawnSpec).args).toEqual(["write tests"]);
  });

  it("create_project with GitHub, confirmed, publishes a private repo by its slug", async () => {
    const { ctx, log } = fakeContext();
    const args = { name: "  My App  ", github: true, visibility: "Public" };
    gateToolCall({ id: "1", name: "create_project", arguments: args });
    grantPendingConfirmation();
    expect(await run("create_project", { ...args, confirm: true }, ctx)).toBe(
      '{"ok":true,"path":"/home/u/Documents/Vantrel Projects/my-app"}',
    );
    expect(log).toEqual([
      ["createFolder", "my-app"],
      ["createRepo", { name: "my-app", visibility: "private", cwd: "/home/u/Documents/Vantrel Projects/my-app" }],
      ["openWorkspace", "/home/u/Documents/Vantrel Projects/my-app"],
    ]);
  });

  it("create_project with GitHub refuses a folder that holds something, before any GitHub step", async () => {
    const p = "/home/u/Documents/Vantrel Projects/app";
    const { ctx, log } = fakeContext({ folders: { [p]: "full" } });
    gateToolCall({ id: "1", name: "create_project", arguments: { name: "app", github: true } });
    grantPendingConfirmation();
    expect(await run("create_project", { name: "app", github: true, confirm: true }, ctx)).toBe(
      JSON.stringify({ error: `create_project: ${p} already exists and is not empty — choose another name` }),
    );
    expect(log.map((l) => l[0])).toEqual(["createFolder"]);
  });

  it("create_project stops at a failed repository and keeps the folder closed", async () => {
    const { ctx, log } = fakeContext({ fail: { createRepo: "You are not signed in to GitHub." } });
    gateToolCall({ id: "1", name: "create_project", arguments: { name: "a", github: true, visibility: "public" } });
    grantPendingConfirmation();
    expect(await run("create_project", { name: "a", github: true, visibility: "public", confirm: true }, ctx)).toBe(
      '{"error":"You are not signed in to GitHub."}',
    );
    expect(log[1]).toEqual(["createRepo", { name: "a", visibility: "public", cwd: "/home/u/Documents/Vantrel Projects/a" }]);
    expect(log.map((l) => l[0])).not.toContain("openWorkspace");
  });

  it("a confirmed call without a granted confirmation is refused before its handler", async () => {
    const { ctx, log } = fakeContext({ active: "/w" });
    expect(await run("merge_pr", { number: 5, confirm: true }, ctx)).toBe(
      '{"error":"confirmation was not granted by the user — ask them and wait for an explicit yes"}',
    );
    expect(log).toEqual([]);
  });

  it("dispatch_agent registers the task before it spawns, untrimmed prompt, default title", async () => {
    const order: string[] = [];
    fillRegistrySlots(slots({ registerTask: () => order.push("register") }));
    const { ctx } = fakeContext();
    const spawned: SpawnSpec[] = [];
    ctx.spawn = (spec) => {
      order.push("spawn");
      spawned.push(spec);
    };
    const out = JSON.parse(await run("dispatch_agent", { workspacePath: "/w", prompt: "   " }, ctx));
    expect(order).toEqual(["register", "spawn"]);
    expect(spawned).toEqual([
      {
        command: "claude",
        args: ["   "],
        cwd: "/w",
        trace: true,
        source: "corvin",
        sourceId: out.taskTag,
        spawnTag: out.taskTag,
        label: "Untitled task",
      },
    ]);
  });

  it("dispatch_agent still spawns before the registry started", async () => {
    emptyRegistrySlots();
    const { ctx, log } = fakeContext();
    expect(JSON.parse(await run("dispatch_agent", { workspacePath: "/w", prompt: "p", title: "T" }, ctx)).ok).toBe(true);
    expect(log.map((l) => l[0])).toEqual(["spawn"]);
  });

  it("the registry tools before the registry started", async () => {
    emptyRegistrySlots();
    const { ctx } = fakeContext();
    expect(await run("agent_control", { taskTag: "t", action: "stop" }, ctx)).toBe('{"error":"agent_control is not wired up yet"}');
    expect(await run("flag_owner_actions", { taskTag: "t", actions: [] }, ctx)).toBe('{"error":"the task registry isn\'t ready yet"}');
    expect(await runTool({ id: "1", name: "get_activity", arguments: {} }, defaultToolContext)).toBe(
      '{"activity":"No tasks yet.","tasks":[]}',
    );
  });

  it("agent_control passes the text for interject only, and the registry's failure", async () => {
    const { ctx } = fakeContext();
    await run("agent_control", { taskTag: "t", action: "interject", text: "more" }, ctx);
    await run("agent_control", { taskTag: "t", action: "stop", text: "ignored" }, ctx);
    expect(controlled).toEqual([
      ["t", "interject", "more"],
      ["t", "stop", undefined],
    ]);
    fillRegistrySlots(slots({ controlTask: async () => ({ ok: false }) }));
    expect(await run("agent_control", { taskTag: "t", action: "stop" }, ctx)).toBe('{"error":"agent_control failed"}');
    fillRegistrySlots(slots({ controlTask: async () => ({ ok: false, error: "no task with tag t" }) }));
    expect(await run("agent_control", { taskTag: "t", action: "stop" }, ctx)).toBe('{"error":"no task with tag t"}');
  });

  it("open_pr opens the detail view; create_pr bases on the default branch", async () => {
    const { ctx, log } = fakeContext({ active: "/w" });
    await run("open_pr", { number: 12 }, ctx);
    expect(log).toContainEqual(["dispatchCommand", "github.openPrDetail", { prNumber: 12 }]);
    await run("create_pr", { head: " feat ", title: " T ", body: "  b  " }, ctx);
    expect(log).toContainEqual(["createPr", "/w", { head: "feat", base: "trunk", title: "T", body: "  b  ", draft: false }]);
    const { ctx: c2, log: l2 } = fakeContext({ active: "/w", fail: { currentRepo: "Not a GitHub repository." } });
    await run("create_pr", { head: "h", title: "t" }, c2);
    expect(l2).toContainEqual(["createPr", "/w", { head: "h", base: "main", title: "t", body: "", draft: false }]);
  });

  it("merge_pr squashes and keeps the branch", async () => {
    const { ctx, log } = fakeContext({ active: "/w" });
    gateToolCall({ id: "1", name: "merge_pr", arguments: { number: "7" } });
    grantPendingConfirmation();
    expect(await run("merge_pr", { number: "7", confirm: true }, ctx)).toBe('{"ok":true}');
    expect(log).toEqual([["mergePr", "/w", 7, "squash", false]]);
  });

  it("github_connect signed out opens a sign-in tab that is no task", async () => {
    const { ctx, log } = fakeContext({ active: "/w", auth: { installed: true, loggedIn: false, account: null } });
    expect(await run("github_connect", {}, ctx)).toBe(
      '{"ok":true,"connected":false,"instructions":"Opened `gh auth login` in a terminal tab — follow the prompts there, then ask me again."}',
    );
    const spec = log.find((l) => l[0] === "spawn")![1] as SpawnSpec;
    expect(spec).toEqual({
      command: "gh",
      args: ["auth", "login"],
      cwd: "/w",
      trace: false,
      source: "corvin",
      sourceId: expect.stringMatching(UUID),
      context: "GitHub sign-in",
      label: "GitHub sign-in",
    });
    expect(spec.spawnTag).toBeUndefined();
    expect(registered).toEqual([]);
  });

  it("the page's GitHub members run gh through the shell service", async () => {
    const active = vi.spyOn(defaultToolContext, "getActiveWorkspace").mockReturnValue({ path: "/w", name: "w" });
    const runs: unknown[] = [];
    setHostTransport(
      createFakeTransport((cmd, args) => {
        if (cmd !== "plugin:shell|execute") return null;
        runs.push(args);
        throw "program not found";
      }),
    );
    expect(await runTool({ id: "1", name: "list_prs", arguments: {} }, defaultToolContext)).toBe(
      JSON.stringify({ error: "GitHub CLI (gh) not found on PATH." }),
    );
    expect(await runTool({ id: "2", name: "github_connect", arguments: {} }, defaultToolContext)).toBe(
      JSON.stringify({ error: "gh is not installed — install the GitHub CLI to connect." }),
    );
    expect(await runTool({ id: "3", name: "get_status", arguments: {} }, defaultToolContext)).toBe(
      JSON.stringify({ branch: null, repo: null, pr: null }),
    );
    expect(runs[0]).toMatchObject({ program: "github", cwd: "/w" });
    expect((runs[0] as { args: string[] }).args.slice(0, 2)).toEqual(["pr", "list"]);
    active.mockRestore();
    setHostTransport(null);
  });
});

describe("the actuator on a fake host", () => {
  function host(fail?: string) {
    const t = createFakeTransport((cmd) => {
      if (cmd === "corvin_tool_result" && fail) throw fail;
      return null;
    });
    setHostTransport(t);
    const results = () =>
      t.calls.filter((c) => c.cmd === "corvin_tool_result").map((c) => c.args as { id: string; resultJson: string });
    return { t, results };
  }

  it("answers each call under its id; a gated call goes to the confirm handler", async () => {
    const h = host();
    const summaries: string[] = [];
    setOnConfirmRequest((s) => summaries.push(s));
    await handleToolCallPayload('{"id":"call_1","name":"speak","arguments":{"text":"a"}}');
    await handleToolCallPayload('{"id":"call_2","name":"merge_pr","arguments":{"number":9}}');
    expect(h.results()).toEqual([
      { id: "call_1", resultJson: '{"ok":true,"text":"a"}' },
      { id: "call_2", resultJson: '{"needs_confirmation":true,"summary":"Merge PR #9"}' },
    ]);
    expect(summaries).toEqual(["Merge PR #9"]);
    setOnConfirmRequest(null);
  });

  it("an unreadable call gets no answer at all", async () => {
    const h = host();
    for (const payload of ["nope", "null", "[]", '{"id":1,"name":"speak"}', 7]) await handleToolCallPayload(payload);
    expect(h.results()).toEqual([]);
  });

  it("a refused result is logged and the next call is served", async () => {
    const h = host("unknown-call-id");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await handleToolCallPayload('{"id":"call_1","name":"speak","arguments":{}}');
    await handleToolCallPayload('{"id":"call_2","name":"speak","arguments":{}}');
    expect(error).toHaveBeenCalledWith("[corvin actuator] failed to send tool result:", "unknown-call-id");
    expect(h.results().map((r) => r.id)).toEqual(["call_1", "call_2"]);
    error.mockRestore();
  });

  it("a throwing confirm handler still gets the call answered", async () => {
    const h = host();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    setOnConfirmRequest(() => {
      throw new Error("view gone");
    });
    await handleToolCallPayload('{"id":"c","name":"create_pr","arguments":{"head":"h","title":"t"}}');
    expect(h.results()).toEqual([{ id: "c", resultJson: '{"needs_confirmation":true,"summary":"Open a pull request"}' }]);
    setOnConfirmRequest(null);
    error.mockRestore();
  });

  it("starts from the stored workspace, follows workspace changes and serves calls", async () => {
    const fake = createFakeHost({ disk: { [WORKSPACE_FILE]: { workspace: { path: "/home/u/proj", name: "proj" } } } });
    const stop = await startToolActuator();
    expect(getActiveWorkspaceView()).toEqual({ path: "/home/u/proj", name: "proj" });
    emitWorkspaceChanged({ path: "/home/u/other", name: null });
    expect(getActiveWorkspaceView()).toEqual({ path: "/home/u/other", name: "other" });
    emitWorkspaceChanged({ path: null, name: null });
    expect(getActiveWorkspaceView()).toBeNull();
    fake.transport.emit("corvin:tool-call", '{"id":"call_9","name":"speak","arguments":{"text":"x"}}');
    await vi.waitFor(() => expect(fake.calls("corvin_tool_result")).toHaveLength(1));
    stop();
    fake.transport.emit("corvin:tool-call", '{"id":"call_10","name":"speak","arguments":{}}');
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls("corvin_tool_result")).toHaveLength(1);
  });

  it("open_workspace asks the file service and then opens the folder", async () => {
    createFakeHost({
      answer: (cmd, args) => {
        if (cmd === "plugin:fs|exists") return args.path === "/home/u/there";
        if (cmd === "plugin:fs|read_dir") return [];
        return undefined;
      },
    });
    const opened: string[] = [];
    const off = (await import("../shell/events")).onOpenWorkspace((p) => opened.push(p));
    expect(await runTool({ id: "1", name: "open_workspace", arguments: { path: "/home/u/gone" } })).toBe(
      '{"error":"open_workspace: no folder at /home/u/gone"}',
    );
    expect(await runTool({ id: "2", name: "open_workspace", arguments: { path: "/home/u/there" } })).toBe(
      '{"ok":true,"path":"/home/u/there"}',
    );
    expect(opened).toEqual(["/home/u/there"]);
    off();
  });

  it("the project folder is made under the documents folder with its parents", async () => {
    const fake = createFakeHost({
      answer: (cmd, args) => {
        if (cmd === "plugin:path|resolve_directory") return args.directory === "document" ? "/home/u/Documents" : undefined;
        if (cmd === "plugin:path|join") return (args.paths as string[]).join("/");
        return undefined;
      },
    });
    expect(await createProjectFolder("my-app")).toBe("/home/u/Documents/Vantrel Projects/my-app");
    expect(fake.calls("plugin:fs|mkdir")).toEqual([
      { cmd: "plugin:fs|mkdir", args: { path: "/home/u/Documents/Vantrel Projects/my-app", recursive: true } },
    ]);
  });

  it("spawns reach the terminal panel's event", () => {
    const seen: SpawnSpec[] = [];
    const off = onSpawnTerminal((s) => seen.push(s));
    defaultToolContext.spawn({ command: "gh", context: "GitHub sign-in" });
    off();
    expect(seen).toEqual([{ command: "gh", context: "GitHub sign-in" }]);
  });
});
