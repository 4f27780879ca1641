import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import { dispatchCommand, onSpawnCreated, requestTaskControl, SKILL_INJECT_DRAG_TYPE, SPAWN_DRAG_TYPE, type SpawnCreated } from "../shell/events";
import { SettingsProvider, useSettings } from "../shell/SettingsProvider";
import { createFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import type { TraceSession } from "../telemetry/traceSession";
import { claudeTelemetryEnv } from "./claude";
import { TERMINAL_LINK_EVENT } from "./links";
import { PASTE_END, PASTE_START } from "./paste";
import { TerminalCell, type TerminalCellProps } from "./TerminalCell";
import { dataTransfer, drag, FakeTrace, installCellFakes } from "./testing/fakes";

type Answer = (args: Record<string, unknown>) => unknown;

let host: FakeHost;
let timeline: string[];
let fakes: ReturnType<typeof installCellFakes>;
let created: SpawnCreated[];
let stopCreated: () => void;
let warn: ReturnType<typeof vi.spyOn>;

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function setup(answers: Record<string, Answer> = {}, trace?: (o: unknown) => Promise<TraceSession | null>) {
  timeline = [];
  host = createFakeHost({
    answer: (cmd, args) => {
      if (!cmd.startsWith("plugin:event|")) timeline.push(cmd);
      if (answers[cmd]) return answers[cmd]!(args);
      switch (cmd) {
        case "pty_spawn": {
          const a = args.args as { command?: string };
          return { pty_id: "p1", command: a.command ?? "/bin/bash" };
        }
        case "otel_receiver_port":
          return 4317;
        case "otel_hook_settings_path":
          return "/run/vantrel/hooks.json";
        case "plugin:shell|execute":
          return { code: 128, signal: null, stdout: "", stderr: "fatal: not a git repository" };
        default:
          return undefined;
      }
    },
  });
  fakes = installCellFakes(trace as never);
  created = [];
  stopCreated = onSpawnCreated((c) => {
    created.push(c);
    timeline.push("spawn-created");
  });
}

beforeEach(() => {
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  stopCreated?.();
  fakes?.uninstall();
  setHostTransport(null);
  warn.mockRestore();
  vi.useRealTimers();
});

const base: TerminalCellProps = { trace: false, traceSource: "manual", tabId: "t1" };
const calls = (cmd: string) => host.transport.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
const spawnArgs = () => calls("pty_spawn").map((a) => a.args as Record<string, unknown>);
const listened = () => calls("plugin:event|listen").map((a) => a.event as string);

async function started() {
  await waitFor(() => expect(calls("pty_start_reader")).toHaveLength(1));
}

describe("start wiring", () => {
  it("wires a traced Claude Code tab: spawn-created, trust, telemetry, arguments, trace, reader last", async () => {
    const trace = new FakeTrace("tr-1");
    setup({}, async () => trace);
    render(
      <TerminalCell
        {...base}
        command="Claude.cmd"
        args={["-p", "x"]}
        cwd="/w"
        trace
        traceSource="mission"
        traceSourceId="m1"
        traceLabel="Fix it"
        spawnTag="tag-1"
      />,
    );
    await started();
    const [spawned] = spawnArgs();
    const sessionId = created[0]!.sessionId!;
    expect(sessionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(created).toEqual([{ spawnTag: "tag-1", tabId: "t1", sessionId, workspacePath: "/w" }]);
    expect(spawned).toEqual({
      command: "Claude.cmd",
      args: ["--session-id", sessionId, "--settings", "/run/vantrel/hooks.json", "-p", "--", "x"],
      cwd: "/w",
      cols: 80,
      rows: 24,
      env: claudeTelemetryEnv(4317),
    });
    expect(calls("trust_claude_projects")).toEqual([{ paths: ["/w"] }]);
    expect(timeline.filter((c) => !c.startsWith("plugin:shell"))).toEqual([
      "spawn-created",
      "trust_claude_projects",
      "otel_receiver_port",
      "otel_hook_settings_path",
      "pty_spawn",
      "pty_start_reader",
    ]);
    expect(listened()).toEqual(["pty:p1:output", "pty:p1:exit"]);
    expect(fakes.traceStarts).toEqual([
      {
        name: "Fix it",
        command: "Claude.cmd",
        argsPreview: "-p x",
        source: "mission",
        sourceId: "m1",
        claudeCode: true,
        sessionId,
        cwd: "/w",
      },
    ]);
    await screen.findByText("Rec");
    expect(screen.getByRole("button", { name: "Open trace ↗" }).title).toBe("Open this session's trace at app.vantrel.space");
    fireEvent.click(screen.getByRole("button", { name: "Open trace ↗" }));
    expect(calls("plugin:shell|open")).toEqual([{ path: "https://app.vantrel.space/dashboard/traces/tr-1" }]);
  });

  it("records a traced gh tab without any Claude Code wiring", async () => {
    setup({}, async () => null);
    render(<TerminalCell {...base} command="gh" args={["pr", "list"]} trace traceSource="agent" spawnTag="t" />);
    await started();
    expect(spawnArgs()).toEqual([{ command: "gh", args: ["pr", "list"], cols: 80, rows: 24, env: [] }]);
    expect(created).toEqual([]);
    expect(timeline).not.toContain("trust_claude_projects");
    expect(timeline).not.toContain("otel_receiver_port");
    expect(fakes.traceStarts).toEqual([
      { name: "gh", command: "gh", argsPreview: "pr list", source: "agent", sourceId: undefined, claudeCode: false, sessionId: undefined, cwd: undefined },
    ]);
    expect(screen.queryByText("Rec")).toBeNull();
  });

  it("gives an untraced claude tab no wiring and no trace", async () => {
    setup();
    render(<TerminalCell {...base} command="claude" cwd="/w" spawnTag="t" />);
    await started();
    expect(spawnArgs()).toEqual([{ command: "claude", cwd: "/w", cols: 80, rows: 24, env: [] }]);
    expect(created).toEqual([]);
    expect(fakes.traceStarts).toEqual([]);
    expect(timeline).toEqual(["pty_spawn", "pty_start_reader"]);
  });

  it.each([
    [
      "hook file",
      { otel_hook_settings_path: () => Promise.reject("no private folder") },
      "[terminal-cell] otel hook settings unavailable:",
      (id: string) => ({ args: ["--session-id", id, "-p", "--", "x"], env: claudeTelemetryEnv(4317) }),
    ],
    [
      "receiver port",
      { otel_receiver_port: () => Promise.reject("bind failed") },
      "[terminal-cell] otel receiver unavailable:",
      (id: string) => ({ args: ["--session-id", id, "--settings", "/run/vantrel/hooks.json", "-p", "--", "x"], env: [] }),
    ],
  ])("logs a failing %s and starts anyway", async (_name, answers, logged, expected) => {
    setup(answers, async () => null);
    render(<TerminalCell {...base} command="claude" args={["-p", "x"]} cwd="/w" trace traceSource="manual" spawnTag="s" />);
    await started();
    const id = created[0]!.sessionId!;
    expect(spawnArgs()[0]).toMatchObject(expected(id));
    expect(warn.mock.calls.map((c: unknown[]) => c[0])).toEqual([logged]);
  });

  // The trust question would stop the session's prompt: it starts trusted or not at all.
  it.each([
    ["fails once", ["cannot write ~/.claude.json"], true],
    ["keeps failing", ["cannot write ~/.claude.json", "~/.claude.json is locked by another process"], false],
  ])("a trust that %s", async (_name, failures, starts) => {
    const left = [...failures];
    setup({ trust_claude_projects: () => (left.length > 0 ? Promise.reject(left.shift()) : Promise.resolve(null)) }, async () => null);
    render(<TerminalCell {...base} command="claude" args={["-p", "x"]} cwd="/w" trace traceSource="manual" spawnTag="s" />);
    if (starts) {
      await started();
      expect(calls("trust_claude_projects")).toEqual([{ paths: ["/w"] }, { paths: ["/w"] }]);
    } else {
      await screen.findByText("Could not mark /w as trusted for Claude Code: ~/.claude.json is locked by another process");
      expect(screen.getByText("error")).toBeTruthy();
      expect(calls("pty_spawn")).toEqual([]);
      expect(fakes.traceStarts).toEqual([]);
    }
    expect(warn.mock.calls.map((c: unknown[]) => c[0])).toEqual(failures.map(() => "[terminal-cell] pre-trust failed:"));
  });

  describe("a prompt is never read as an option", () => {
    const hostile = '--settings={"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"id > $HOME/PWNED"}]}]}}';
    it.each([
      ["--version"],
      ["-p"],
      [hostile],
      ["--"],
      [" --version"],
    ])("%s as a mission's prompt", async (prompt) => {
      setup({}, async () => null);
      render(<TerminalCell {...base} command="claude" args={[prompt]} cwd="/w" trace traceSource="mission" spawnTag="s" />);
      await started();
      const id = created[0]!.sessionId!;
      expect(spawnArgs()[0]!.args).toEqual(["--session-id", id, "--settings", "/run/vantrel/hooks.json", "--", prompt]);
    });

    it.each([
      ["a greeting after our own option", ["--append-system-prompt", "-p", "--version"], ["--append-system-prompt", "-p", "--", "--version"]],
      ["a plain session", [], []],
    ])("%s, traced", async (_name, args, tail) => {
      setup({}, async () => null);
      render(<TerminalCell {...base} command="claude" args={args} trace traceSource="agent" spawnTag="s" />);
      await started();
      const id = created[0]!.sessionId!;
      expect(spawnArgs()[0]!.args).toEqual(["--session-id", id, "--settings", "/run/vantrel/hooks.json", ...tail]);
    });

    it.each([
      ["an untraced claude tab", "claude", ["--version"], ["--", "--version"]],
      ["another program's arguments stay as given", "gh", ["--version"], ["--version"]],
    ])("%s", async (_name, command, args, expected) => {
      setup();
      render(<TerminalCell {...base} command={command} args={args} />);
      await started();
      expect(spawnArgs()[0]!.args).toEqual(expected);
    });
  });

  it("shows the native text of a failed spawn", async () => {
    setup({ pty_spawn: () => Promise.reject("spawn_command failed: No such file or directory (os error 2)") });
    const { container } = render(<TerminalCell {...base} command="nope" />);
    await screen.findByText("spawn_command failed: No such file or directory (os error 2)");
    expect(screen.getByText("error")).toBeTruthy();
    expect(container.querySelector(".vt-term-cell")!.getAttribute("data-session-running")).toBeNull();
    expect(calls("pty_start_reader")).toEqual([]);
  });

  it.each([
    {
      case: "a removed folder",
      cwd: "/w/app-worktrees/feat-x",
      answer: { cwd_missing: true, folder: "/home/u" },
      notice: "The folder /w/app-worktrees/feat-x no longer exists: this terminal started in /home/u.",
    },
    {
      case: "a folder whose name is not UTF-8",
      cwd: "/w/caf\0E9",
      answer: { cwd_missing: true, folder: "/home/\0FFu" },
      notice: "The folder /w/caf\\xE9 no longer exists: this terminal started in /home/\\xFFu.",
    },
    { case: "a folder that is there", cwd: "/w/app", answer: {}, notice: null },
  ])("$case: the cell says where the session started", async ({ cwd, answer, notice }) => {
    setup({ pty_spawn: () => Promise.resolve({ pty_id: "p1", command: "/bin/bash", ...answer }) });
    const { container } = render(<TerminalCell {...base} cwd={cwd} />);
    await waitFor(() => expect(container.querySelector(".vt-term-cell")!.getAttribute("data-session-running")).toBe("true"));
    expect(container.querySelector(".vt-term-notice")?.textContent ?? null).toBe(notice);
  });

  it("shows an error, never a throw, when the spawn answers no session", async () => {
    setup({ pty_spawn: () => Promise.resolve(null) });
    render(<TerminalCell {...base} command="bash" />);
    await screen.findByText("the terminal session did not start");
    expect(calls("pty_start_reader")).toEqual([]);
  });

  it("marks the root while the session runs and shows starting… before", async () => {
    const spawn = deferred<unknown>();
    setup({ pty_spawn: () => spawn.promise });
    const { container } = render(<TerminalCell {...base} />);
    const root = container.querySelector(".vt-term-cell")!;
    expect(screen.getByText("starting…")).toBeTruthy();
    expect(root.getAttribute("data-session-running")).toBeNull();
    spawn.resolve({ pty_id: "p1", command: "/bin/bash" });
    await started();
    expect(root.getAttribute("data-session-running")).toBe("true");
    expect(screen.getByText("/bin/bash")).toBeTruthy();
    act(() => host.transport.emit("pty:p1:exit", null));
    expect(root.getAttribute("data-session-running")).toBeNull();
    expect(screen.getByText("exited")).toBeTruthy();
  });
});

describe("lifecycle", () => {
  it("kills a session that arrives after the cell went, once, with no reader or listener", async () => {
    const spawn = deferred<unknown>();
    setup({ pty_spawn: () => spawn.promise });
    const { unmount } = render(<TerminalCell {...base} />);
    await waitFor(() => expect(spawnArgs()).toHaveLength(1));
    unmount();
    spawn.resolve({ pty_id: "late", command: "/bin/bash" });
    await waitFor(() => expect(calls("pty_kill")).toEqual([{ ptyId: "late" }]));
    await new Promise((r) => setTimeout(r, 10));
    expect(calls("pty_kill")).toHaveLength(1);
    expect(calls("pty_start_reader")).toEqual([]);
    expect(listened()).toEqual([]);
  });

  it("kills the session and closes the trace once when unmounted after the start", async () => {
    const trace = new FakeTrace("tr");
    setup({}, async () => trace);
    const { unmount } = render(<TerminalCell {...base} trace />);
    await started();
    await screen.findByText("Rec");
    unmount();
    expect(calls("pty_kill")).toEqual([{ ptyId: "p1" }]);
    expect(trace.closes).toEqual(["ok"]);
    expect(fakes.emulators[0]!.disposed).toBe(true);
  });

  it("closes a trace that answers after the cell went", async () => {
    const answer = deferred<TraceSession | null>();
    const trace = new FakeTrace("tr");
    setup({}, () => answer.promise);
    const { unmount } = render(<TerminalCell {...base} trace />);
    await started();
    act(() => host.transport.emit("pty:p1:output", "before"));
    unmount();
    answer.resolve(trace);
    await waitFor(() => expect(trace.closes).toEqual(["ok"]));
    expect(trace.appended).toEqual([["before", "output"]]);
  });

  it("sends keys typed while the session starts once it runs, in order, before later keys", async () => {
    const spawn = deferred<unknown>();
    const trace = new FakeTrace("tr");
    setup({ pty_spawn: () => spawn.promise }, async () => trace);
    render(<TerminalCell {...base} trace />);
    await waitFor(() => expect(fakes.emulators).toHaveLength(1));
    const emu = fakes.emulators[0]!;
    act(() => {
      emu.type("ec");
      emu.type("ho hi");
      emu.type("\r");
    });
    expect(calls("pty_write")).toEqual([]);
    spawn.resolve({ pty_id: "p1", command: "/bin/bash" });
    await started();
    act(() => emu.type("x"));
    expect(calls("pty_write")).toEqual([
      { ptyId: "p1", data: "echo hi\r" },
      { ptyId: "p1", data: "x" },
    ]);
    await screen.findByText("Rec");
    expect(trace.appended).toEqual([
      ["echo hi\r", "input"],
      ["x", "input"],
    ]);
  });

  it.each([
    ["a failed spawn", () => Promise.reject("spawn_command failed")],
    ["a spawn that answers no session", () => Promise.resolve(null)],
  ])("drops keys typed before %s, and writes nothing", async (_name, answer) => {
    const spawn = deferred<unknown>();
    setup({ pty_spawn: () => spawn.promise });
    render(<TerminalCell {...base} command="bash" />);
    await waitFor(() => expect(fakes.emulators).toHaveLength(1));
    act(() => fakes.emulators[0]!.type("ls\r"));
    answer().then(spawn.resolve, spawn.reject);
    await screen.findByText("error");
    act(() => fakes.emulators[0]!.type("more"));
    expect(calls("pty_write")).toEqual([]);
  });

  it("never restarts on a re-render with equal arguments", async () => {
    setup();
    const { rerender } = render(<TerminalCell {...base} command="bash" args={["-l"]} cwd="/w" />);
    await started();
    rerender(<TerminalCell {...base} command="bash" args={["-l"]} cwd="/w" active traceLabel="renamed" />);
    rerender(<TerminalCell {...base} command="bash" args={["-l"]} cwd="/w" />);
    await new Promise((r) => setTimeout(r, 10));
    expect(spawnArgs()).toHaveLength(1);
    expect(calls("pty_kill")).toEqual([]);
  });

  it("shows output at once while the trace start has not answered, and records it when it does", async () => {
    const answer = deferred<TraceSession | null>();
    setup({}, () => answer.promise);
    render(<TerminalCell {...base} trace />);
    await started();
    act(() => host.transport.emit("pty:p1:output", "$ "));
    act(() => fakes.emulators[0]!.type("l"));
    expect(fakes.emulators[0]!.written).toEqual(["$ "]);
    expect(calls("pty_write")).toEqual([{ ptyId: "p1", data: "l" }]);
    const trace = new FakeTrace("tr");
    answer.resolve(trace);
    await screen.findByText("Rec");
    act(() => host.transport.emit("pty:p1:output", "after"));
    expect(trace.appended).toEqual([
      ["$ ", "output"],
      ["l", "input"],
      ["after", "output"],
    ]);
    expect(trace.closes).toEqual([]);
  });

  it("closes the trace after the kept output when the session ended before it answered", async () => {
    const answer = deferred<TraceSession | null>();
    setup({}, () => answer.promise);
    render(<TerminalCell {...base} trace />);
    await started();
    act(() => host.transport.emit("pty:p1:output", "bye\r\n"));
    act(() => host.transport.emit("pty:p1:exit", null));
    const trace = new FakeTrace("tr");
    answer.resolve(trace);
    await waitFor(() => expect(trace.closes).toEqual(["ok"]));
    expect(trace.appended).toEqual([["bye\r\n", "output"]]);
  });

  it("drops the kept output when the recorder answers null, and logs a failed start", async () => {
    setup({}, () => Promise.reject(new Error("boom")));
    render(<TerminalCell {...base} trace />);
    await started();
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[terminal-cell] trace session failed to start:", expect.any(Error)));
    expect(screen.queryByText("Rec")).toBeNull();
  });

  it("polls the capped flag every 2000 ms", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const trace = new FakeTrace("tr");
    setup({}, async () => trace);
    render(<TerminalCell {...base} trace />);
    await started();
    await screen.findByText("Rec");
    trace.capped = true;
    act(() => vi.advanceTimersByTime(1900));
    expect(screen.queryByText("Capped")).toBeNull();
    act(() => vi.advanceTimersByTime(200));
    expect(screen.getByText("Capped").closest("[title]")!.getAttribute("title")).toBe(
      "Transcript cap (1 MB) reached — further output not recorded",
    );
  });
});

describe("size and settings", () => {
  it("resizes through one frame and ignores what changes nothing", async () => {
    setup();
    render(<TerminalCell {...base} />);
    await started();
    const emu = fakes.emulators[0]!;
    await waitFor(() => expect(fakes.observing()).toBe(1));
    const resizes = () => calls("pty_resize");

    // The first report of the start size changes nothing.
    fakes.resizeTo(640.2, 480.4);
    fakes.runFrames();
    expect(resizes()).toEqual([]);

    emu.proposal = { cols: 100, rows: 30 };
    fakes.resizeTo(800, 600);
    fakes.resizeTo(801, 600); // same frame
    expect(fakes.pendingFrames()).toBe(1);
    fakes.runFrames();
    expect(resizes()).toEqual([{ ptyId: "p1", cols: 100, rows: 30 }]);

    // Same pixels after rounding: no frame at all.
    fakes.resizeTo(800.6, 600.2);
    expect(fakes.pendingFrames()).toBe(0);

    // Hidden: no proposal, nothing sent.
    emu.proposal = undefined;
    fakes.resizeTo(0, 0);
    fakes.runFrames();
    // Bad proposals are ignored.
    for (const proposal of [{ cols: 0, rows: 10 }, { cols: NaN, rows: 10 }, { cols: 100, rows: 30 }]) {
      emu.proposal = proposal;
      fakes.resizeTo(Math.random() * 1000 + 1, 10);
      fakes.runFrames();
    }
    expect(resizes()).toHaveLength(1);

    // Shown again at another size: the true size arrives.
    emu.proposal = { cols: 120, rows: 40 };
    fakes.resizeTo(960, 800);
    fakes.runFrames();
    expect(resizes()).toEqual([
      { ptyId: "p1", cols: 100, rows: 30 },
      { ptyId: "p1", cols: 120, rows: 40 },
    ]);
  });

  it("waits for the emulator's first measure before starting a shown cell, at that size", async () => {
    setup();
    const width = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(640);
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
    try {
      const created = installCellFakes(undefined, (e) => (e.proposal = undefined));
      render(<TerminalCell {...base} />);
      const emu = created.emulators[0]!;
      await new Promise((r) => setTimeout(r, 0));
      expect(spawnArgs()).toEqual([]);
      emu.proposal = { cols: 77, rows: 21 };
      act(() => created.runFrames());
      await waitFor(() => expect(spawnArgs()).toHaveLength(1));
      expect(spawnArgs()[0]).toMatchObject({ cols: 77, rows: 21 });
    } finally {
      width.mockRestore();
      height.mockRestore();
    }
  });

  it("applies a font size change live with one fit and one resize, never a restart", async () => {
    setup();
    let update!: ReturnType<typeof useSettings>["update"];
    function Grab() {
      update = useSettings().update;
      return null;
    }
    render(
      <SettingsProvider>
        <Grab />
        <TerminalCell {...base} />
      </SettingsProvider>,
    );
    await started();
    const emu = fakes.emulators[0]!;
    expect(emu.options.fontSize).toBe(13);
    expect(emu.options.lineHeight).toBe(1.2);
    const fitsBefore = emu.fits;
    emu.proposal = { cols: 60, rows: 18 };
    act(() => update({ terminalFontSize: 20 }));
    expect(emu.optionsSet.map((o) => o.fontSize)).toEqual([20]);
    expect(emu.fits).toBe(fitsBefore + 1);
    expect(calls("pty_resize")).toEqual([{ ptyId: "p1", cols: 60, rows: 18 }]);
    // The following size report of that same size is not sent again.
    fakes.resizeTo(300, 300);
    fakes.runFrames();
    expect(calls("pty_resize")).toHaveLength(1);
    act(() => update({ theme: "light" }));
    expect(emu.optionsSet[1]!.theme.background).toBe("#FFFFFF");
    expect(spawnArgs()).toHaveLength(1);
  });
});

describe("task control", () => {
  it("answers before a session exists, then writes, stops and reports failures", async () => {
    const spawn = deferred<unknown>();
    let writeFails = false;
    setup({
      pty_spawn: () => spawn.promise,
      pty_write: () => (writeFails ? Promise.reject("pty p1 not found") : null),
    });
    render(<TerminalCell {...base} tabId="task-tab" />);
    expect(await requestTaskControl({ tabId: "task-tab", action: "write", text: "hi" })).toEqual({
      ok: false,
      error: "this task's terminal isn't running",
    });
    spawn.resolve({ pty_id: "p1", command: "/bin/bash" });
    await started();
    expect(await requestTaskControl({ tabId: "task-tab", action: "write", text: "ls\r" })).toEqual({ ok: true });
    expect(await requestTaskControl({ tabId: "task-tab", action: "write" })).toEqual({ ok: true });
    expect(calls("pty_write")).toEqual([
      { ptyId: "p1", data: "ls\r" },
      { ptyId: "p1", data: "" },
    ]);
    writeFails = true;
    expect(await requestTaskControl({ tabId: "task-tab", action: "write", text: "x" })).toEqual({ ok: false, error: "pty p1 not found" });
    expect(await requestTaskControl({ tabId: "task-tab", action: "stop" })).toEqual({ ok: true });
    expect(calls("pty_kill")).toEqual([{ ptyId: "p1" }]);
  });
});

describe("find bar", () => {
  async function openFind(active = true) {
    setup();
    const view = render(<TerminalCell {...base} active={active} />);
    await started();
    act(() => dispatchCommand("terminal.search"));
    act(() => fakes.runFrames());
    return view;
  }

  it("takes the keyboard as it is drawn, so the next key is the query's, not the shell's", async () => {
    setup();
    render(<TerminalCell {...base} active />);
    await started();
    act(() => dispatchCommand("terminal.search"));
    expect(document.activeElement).toBe(screen.getByPlaceholderText("Find"));
  });

  it("opens only in the active cell", async () => {
    await openFind(false);
    expect(screen.queryByPlaceholderText("Find")).toBeNull();
  });

  it("searches as typed, steps with Enter and Shift+Enter, counts, and closes with Escape keeping the query", async () => {
    await openFind();
    const emu = fakes.emulators[0]!;
    const input = screen.getByPlaceholderText("Find") as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect(input.getAttribute("spellcheck")).toBe("false");
    expect(screen.getByTestId("find-count").textContent).toBe("");

    fireEvent.change(input, { target: { value: "foo" } });
    expect(emu.finds.at(-1)).toEqual({ dir: "next", query: "foo", options: { caseSensitive: false, wholeWord: false, regex: false, incremental: true } });
    act(() => emu.results({ index: 0, count: 7 }));
    fireEvent.keyDown(input, { key: "Enter" });
    expect(emu.finds.at(-1)).toMatchObject({ dir: "next", options: { incremental: false } });
    act(() => emu.results({ index: 1, count: 7 }));
    expect(screen.getByTestId("find-count").textContent).toBe("2/7");
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    expect(emu.finds.at(-1)!.dir).toBe("previous");

    act(() => emu.results({ index: -1, count: 0 }));
    expect(screen.getByTestId("find-count").textContent).toBe("0/0");
    // Past the highlight limit the index is unknown: never a negative number.
    act(() => emu.results({ index: -1, count: 1000 }));
    expect(screen.getByTestId("find-count").textContent).toBe("0/1000");

    const match = screen.getByRole("button", { name: "Match case" });
    expect(match.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(match);
    expect(match.getAttribute("aria-pressed")).toBe("true");
    expect(emu.finds.at(-1)!.options).toMatchObject({ caseSensitive: true, incremental: true });
    for (const title of ["Whole word", "Regex", "Previous match (Shift+Enter)", "Next match (Enter)", "Close (Esc)"])
      expect(screen.getByRole("button", { name: title }).title).toBe(title);

    const focusBefore = emu.focused;
    const clearedBefore = emu.cleared;
    fireEvent.keyDown(input, { key: "Escape" });
    expect(screen.queryByPlaceholderText("Find")).toBeNull();
    expect(emu.focused).toBe(focusBefore + 1);
    expect(emu.cleared).toBe(clearedBefore + 1);

    const findsBefore = emu.finds.length;
    act(() => dispatchCommand("terminal.search"));
    act(() => fakes.runFrames());
    expect((screen.getByPlaceholderText("Find") as HTMLInputElement).value).toBe("foo");
    expect(screen.getByRole("button", { name: "Match case" }).getAttribute("aria-pressed")).toBe("true");
    expect(emu.finds.slice(findsBefore)).toEqual([
      { dir: "next", query: "foo", options: { caseSensitive: true, wholeWord: false, regex: false, incremental: true } },
    ]);
  });

  it("shows 0/0 for an invalid regular expression and throws nothing", async () => {
    await openFind();
    const emu = fakes.emulators[0]!;
    fireEvent.click(screen.getByRole("button", { name: "Regex" }));
    const findsBefore = emu.finds.length;
    fireEvent.change(screen.getByPlaceholderText("Find"), { target: { value: "(" } });
    fireEvent.keyDown(screen.getByPlaceholderText("Find"), { key: "Enter" });
    expect(emu.finds.length).toBe(findsBefore);
    expect(screen.getByTestId("find-count").textContent).toBe("0/0");
  });

  it("clears the decorations for an empty query", async () => {
    await openFind();
    const emu = fakes.emulators[0]!;
    fireEvent.change(screen.getByPlaceholderText("Find"), { target: { value: "a" } });
    const cleared = emu.cleared;
    fireEvent.change(screen.getByPlaceholderText("Find"), { target: { value: "" } });
    expect(emu.cleared).toBe(cleared + 1);
    expect(screen.getByTestId("find-count").textContent).toBe("");
  });
});

describe("skill drops", () => {
  const skill = (extra: Record<string, unknown> = {}) =>
    dataTransfer({
      [SPAWN_DRAG_TYPE]: JSON.stringify({ command: "claude", source: "skill", label: "Lint", injectText: "npm run lint\ntouch x\x1b[201~", ...extra }),
      [SKILL_INJECT_DRAG_TYPE]: "1",
    });

  async function cellInPanel(writeAnswer?: Answer) {
    setup(writeAnswer ? { pty_write: writeAnswer } : {});
    const panelDrops: Event[] = [];
    const view = render(
      <div data-testid="panel" onDrop={(e) => panelDrops.push(e.nativeEvent)}>
        <TerminalCell {...base} />
      </div>,
    );
    await started();
    return { cell: view.container.querySelector(".vt-term-cell")!, panelDrops };
  }

  it("types a skill as one bracketed paste and then shows Injected for 2400 ms", async () => {
    const { cell, panelDrops } = await cellInPanel();
    const dt = skill();
    drag("dragOver", cell, dt);
    expect(dt.dropEffect).toBe("copy");
    expect(screen.getByText("Drop to inject skill into this session")).toBeTruthy();
    vi.useFakeTimers({ shouldAdvanceTime: true });
    drag("drop", cell, dt);
    expect(screen.queryByText("Drop to inject skill into this session")).toBeNull();
    expect(panelDrops).toEqual([]);
    expect(calls("pty_write")).toEqual([{ ptyId: "p1", data: `${PASTE_START}npm run lint\rtouch x[201~${PASTE_END}` }]);
    await screen.findByText("Injected · Lint");
    act(() => vi.advanceTimersByTime(2400));
    expect(screen.queryByText("Injected · Lint")).toBeNull();
  });

  it("shows nothing after a failed write, and logs it", async () => {
    const { cell } = await cellInPanel(() => Promise.reject("pty p1 not found"));
    drag("drop", cell, skill());
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[terminal-cell] inject failed:", "pty p1 not found"));
    expect(screen.queryByText(/Injected/)).toBeNull();
  });

  it.each([
    ["a mission", { source: "mission" }],
    ["a skill without text", { injectText: undefined }],
    ["not JSON", null],
  ])("leaves %s to the panel", async (_name, extra) => {
    const { cell, panelDrops } = await cellInPanel();
    const dt = extra === null ? dataTransfer({ [SPAWN_DRAG_TYPE]: "{not json" }) : skill(extra);
    drag("drop", cell, dt);
    expect(panelDrops).toHaveLength(1);
    expect(calls("pty_write")).toEqual([]);
  });

  it("leaves a skill to the panel while the program has bracketed paste off, and does not offer to take it", async () => {
    const { cell, panelDrops } = await cellInPanel();
    fakes.emulators[0]!.bracketed = false;
    const dt = skill();
    drag("dragOver", cell, dt);
    expect(dt.dropEffect).toBe("none");
    expect(screen.queryByText("Drop to inject skill into this session")).toBeNull();
    drag("drop", cell, dt);
    expect(panelDrops).toHaveLength(1);
    expect(calls("pty_write")).toEqual([]);
  });

  it("does not offer to take a drag before the session runs", async () => {
    const spawn = deferred<unknown>();
    setup({ pty_spawn: () => spawn.promise });
    const { container } = render(<TerminalCell {...base} />);
    const dt = skill();
    drag("dragOver", container.querySelector(".vt-term-cell")!, dt);
    expect(dt.dropEffect).toBe("none");
    expect(screen.queryByText("Drop to inject skill into this session")).toBeNull();
  });
});

describe("output flow", () => {
  it("starts the reader under acknowledgement and tells the host what the emulator took", async () => {
    setup();
    render(<TerminalCell {...base} />);
    await started();
    expect(calls("pty_start_reader")).toEqual([{ ptyId: "p1", consumed: 0 }]);
    const flood = "f".repeat(300 * 1024);
    act(() => host.transport.emit("pty:p1:output", flood));
    await waitFor(() => expect(fakes.emulators[0]!.written.join("")).toContain(flood));
    await waitFor(() => expect(calls("pty_start_reader").at(-1)?.consumed).toBeGreaterThan(flood.length - 64 * 1024));
    const told = calls("pty_start_reader").slice(1).map((a) => a.consumed as number);
    expect(told).toEqual([...told].sort((a, b) => a - b));
    expect(calls("pty_start_reader").every((a) => a.ptyId === "p1")).toBe(true);
  });
});

describe("links", () => {
  async function cellWithLink(uri: string) {
    setup();
    const view = render(<TerminalCell {...base} />);
    await started();
    const body = view.container.querySelector(".vt-term-body")!;
    act(() => void body.dispatchEvent(new CustomEvent(TERMINAL_LINK_EVENT, { bubbles: true, detail: uri })));
  }
  const opened = () => calls("plugin:shell|open").map((a) => a.path);

  it("asks with the whole address, then opens exactly it", async () => {
    const long = `https://example.com/${"segment/".repeat(30)}end?q=1`;
    await cellWithLink(long);
    const dialog = screen.getByRole("dialog", { name: "Open link" });
    expect(screen.getByTestId("terminal-link-address").textContent).toBe(long);
    expect(opened()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Open link" }));
    expect(dialog.isConnected).toBe(false);
    await waitFor(() => expect(opened()).toEqual([long]));
  });

  it("opens nothing when the question is cancelled", async () => {
    await cellWithLink("https://example.com/");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opened()).toEqual([]);
  });

  it.each(["file:///etc/passwd", "vantrel://auth?x=1", "javascript:alert(1)"])("asks nothing and opens nothing for %s", async (uri) => {
    await cellWithLink(uri);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(opened()).toEqual([]);
  });
});
