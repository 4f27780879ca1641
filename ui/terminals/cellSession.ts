// The life of one terminal cell's native session: the emulator, its size,
// the program's start, its output feed and its trace, until the cell goes.
import type { MutableRefObject } from "react";
import { invoke } from "../host";
import { emitSpawnCreated } from "../shell/events";
import { displayName } from "../shell/paths";
import type { TraceSession } from "../telemetry/traceSession";
import { claudeTelemetryEnv, isClaudeCommand, promptAfterOptions } from "./claude";
import { cellDeps, type CellDeps } from "./cellDeps";
import type { Emulator, SearchResult } from "./emulator";
import { exposeScreen, measuringHooks } from "./measure";
import { createFloodCanvas, createFloodPath, type FloodPath } from "./floodPath";
import { emulatorOptions, liveEmulatorOptions } from "./options";
import { killPty, onPtyExit, onPtyOutput, resizePty, resolveGitRoots, spawnPty, startPtyReader, writePty } from "./pty";
import type { TerminalCellProps, TerminalStatus } from "./cellTypes";

export const CAPPED_POLL_MS = 2000;
// Output kept for a trace whose start has not answered yet; the recorder caps at this too.
const TRACE_BACKLOG_LIMIT = 1_000_000;
// Frames to wait for the emulator to measure its font after being shown.
const MEASURE_RETRIES = 30;

type Size = { cols: number; rows: number };
type TraceKind = "output" | "input";

// Names as the tree and tabs show them: a byte that is not UTF-8 as \xNN.
export function missingFolderNotice(asked: string, folder: string): string {
  const where = folder ? `started in ${displayName(folder)}` : "started in another folder";
  return `The folder ${displayName(asked)} no longer exists: this terminal ${where}.`;
}

export function message(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// What the session shows in the cell and shares with the cell's other effects.
export interface CellView {
  setResult: (r: SearchResult) => void;
  setTraceId: (id: string) => void;
  setCapped: (capped: boolean) => void;
  setError: (error: string) => void;
  setStatus: (status: TerminalStatus) => void;
  setStartedCommand: (command: string) => void;
  // A line about the session's start the user should know, or null.
  setNotice: (notice: string | null) => void;
  onExit: () => void;
  emulatorRef: MutableRefObject<Emulator | null>;
  ptyIdRef: MutableRefObject<string | null>;
  lastSizeRef: MutableRefObject<Size | null>;
  appliedOptionsRef: MutableRefObject<string>;
}

// State shared by the session's parts; the cleanup reads it too.
interface CellRun {
  disposed: boolean;
  exited: boolean;
  ptyId: string | null;
  frame: number | null;
  stopObserving: (() => void) | null;
  unlistenOutput: (() => void) | null;
  unlistenExit: (() => void) | null;
  dataSub: { dispose(): void } | null;
  // Where keys go once the session is attached; until then they wait in
  // `typedAhead`, which is null once no session will come.
  input: ((data: string) => void) | null;
  typedAhead: string[] | null;
}

type TraceRecorder = ReturnType<typeof createTraceRecorder>;

function createTraceRecorder(
  deps: CellDeps,
  p: TerminalCellProps,
  run: CellRun,
  view: CellView,
  claude: boolean,
  sessionId: string | undefined,
) {
  let trace: TraceSession | null = null;
  let traceAnswered = false;
  let traceBacklog: [string, TraceKind][] = [];
  let backlogChars = 0;
  let cappedPoll: ReturnType<typeof setInterval> | null = null;

  const append = (text: string, kind: TraceKind) => {
    if (trace) trace.append(text, kind);
    else if (p.trace && !traceAnswered && backlogChars < TRACE_BACKLOG_LIMIT) {
      traceBacklog.push([text, kind]);
      backlogChars += text.length;
    }
  };

  const begin = (started: string) => {
    const options = {
      name: p.traceLabel || started,
      command: started,
      argsPreview: p.args && p.args.length > 0 ? p.args.join(" ") : undefined,
      source: p.traceSource,
      sourceId: p.traceSourceId,
      claudeCode: claude,
      sessionId,
      cwd: p.cwd,
    };
    let starting: Promise<TraceSession | null>;
    try {
      starting = deps.startTraceSession(options);
    } catch (e) {
      starting = Promise.reject(e);
    }
    starting.then(
      (session) => {
        traceAnswered = true;
        const backlog = traceBacklog;
        traceBacklog = [];
        if (!session) return;
        for (const [text, kind] of backlog) session.append(text, kind);
        // A trace that answers after the session ended or the cell went is closed at once.
        if (run.disposed || run.exited) {
          session.close("ok").catch(() => {});
          if (run.disposed) return;
        }
        trace = session;
        view.setTraceId(session.traceId);
        view.setCapped(session.capped);
        cappedPoll = setInterval(() => view.setCapped(session.capped), CAPPED_POLL_MS);
      },
      (e) => {
        traceAnswered = true;
        traceBacklog = [];
        console.warn("[terminal-cell] trace session failed to start:", e);
      },
    );
  };

  const close = () => {
    trace?.close("ok").catch(() => {});
  };

  const dispose = () => {
    if (cappedPoll !== null) clearInterval(cappedPoll);
    close();
  };

  return { append, begin, close, dispose };
}

function createCellSizing(deps: CellDeps, emulator: Emulator, body: HTMLElement, run: CellRun, size: Size, view: CellView, shown?: (on: boolean) => void) {
  const resizeRound = (retries: number) => {
    run.frame = null;
    if (run.disposed || !run.ptyId) return;
    let proposed: Size | undefined;
    try {
      proposed = emulator.proposeDimensions();
    } catch {
      return;
    }
    if (!proposed) {
      // Shown, but the emulator has not measured its font yet: look again next frame.
      if (retries > 0 && body.clientWidth > 0 && body.clientHeight > 0)
        run.frame = deps.requestFrame(() => resizeRound(retries - 1));
      return;
    }
    const { cols, rows } = proposed;
    if (!Number.isFinite(cols) || !Number.isFinite(rows) || cols < 1 || rows < 1) return;
    const last = view.lastSizeRef.current;
    if (last && last.cols === cols && last.rows === rows) return;
    view.lastSizeRef.current = { cols, rows };
    try {
      emulator.fit();
    } catch {
      return;
    }
    resizePty(run.ptyId, emulator.cols, emulator.rows).catch(() => {});
  };

  let lastPixels: [number, number] | null = null;
  const onSize = (width: number, height: number) => {
    const w = Math.round(width);
    const h = Math.round(height);
    // A hidden tab's cell has no size: its flood canvas stops drawing until shown.
    shown?.(w > 0 && h > 0);
    if (lastPixels && lastPixels[0] === w && lastPixels[1] === h) return;
    lastPixels = [w, h];
    if (run.frame === null) run.frame = deps.requestFrame(() => resizeRound(MEASURE_RETRIES));
  };

  // Right after opening, the emulator may not have measured its font yet;
  // a shown cell waits a few frames so the program starts at its true size.
  const settleSize = async () => {
    for (let i = 0; i < MEASURE_RETRIES && !run.disposed; i++) {
      if (body.clientWidth === 0 || body.clientHeight === 0) return;
      let proposed: Size | undefined;
      try {
        proposed = emulator.proposeDimensions();
      } catch {
        return;
      }
      if (proposed) {
        if (i === 0) return;
        break;
      }
      await new Promise<void>((resolve) => {
        run.frame = deps.requestFrame(() => {
          run.frame = null;
          resolve();
        });
      });
    }
    try {
      emulator.fit();
    } catch {
      return;
    }
    size.cols = emulator.cols;
    size.rows = emulator.rows;
    view.lastSizeRef.current = { ...size };
  };

  return { onSize, settleSize };
}

const TRUST_ATTEMPTS = 2;

// A traced assistant session may open the workspace's repositories without
// asking, so it starts only once they are trusted in Claude Code's own file.
// Answers null then, else the error to show in place of the session.
async function trustProjects(cwd: string): Promise<string | null> {
  const roots = await resolveGitRoots(cwd).catch(() => []);
  const paths = roots.length > 0 ? roots : [cwd];
  let failure: unknown;
  for (let attempt = 0; attempt < TRUST_ATTEMPTS; attempt++) {
    try {
      await invoke("trust_claude_projects", { paths });
      return null;
    } catch (e) {
      failure = e;
      console.warn("[terminal-cell] pre-trust failed:", e);
    }
  }
  return `Could not mark ${cwd} as trusted for Claude Code: ${message(failure)}`;
}

interface Launch {
  env: [string, string][];
  settingsArgs: string[];
}

// The receiver's port and hook file for a traced assistant session.
async function telemetryLaunch(): Promise<Launch> {
  let env: [string, string][] = [];
  let settingsArgs: string[] = [];
  try {
    env = claudeTelemetryEnv(await invoke<number>("otel_receiver_port"));
  } catch (e) {
    console.warn("[terminal-cell] otel receiver unavailable:", e);
  }
  try {
    settingsArgs = ["--settings", await invoke<string>("otel_hook_settings_path")];
  } catch (e) {
    console.warn("[terminal-cell] otel hook settings unavailable:", e);
  }
  return { env, settingsArgs };
}

interface SessionParts {
  p: TerminalCellProps;
  run: CellRun;
  view: CellView;
  feed: FloodPath;
  recorder: TraceRecorder;
  measure: ReturnType<typeof measuringHooks>;
}

// Output, exit and keys, wired in that order; false when the cell went or a listener failed.
async function attachSession(id: string, { p, run, view, feed, recorder, measure }: SessionParts): Promise<boolean> {
  let output: () => void;
  let exit: () => void;
  try {
    output = await onPtyOutput(id, (chunk) => {
      measure?.()?.output?.(p.tabId, chunk);
      feed.push(chunk);
      recorder.append(chunk, "output");
    });
    if (run.disposed) {
      output();
      return false;
    }
    run.unlistenOutput = output;
    exit = await onPtyExit(id, () => {
      if (run.disposed) return;
      run.exited = true;
      view.setStatus("exited");
      recorder.close();
      view.onExit();
    });
    if (run.disposed) {
      exit();
      return false;
    }
    run.unlistenExit = exit;
  } catch (e) {
    console.warn("[terminal-cell] startPtyReader failed:", e);
    return false;
  }
  run.input = (data) => {
    measure?.()?.input?.(p.tabId, data);
    feed.userInput();
    writePty(id, data).catch(() => {});
    recorder.append(data, "input");
  };
  const ahead = (run.typedAhead ?? []).join("");
  run.typedAhead = null;
  if (ahead) run.input(ahead);
  return true;
}

// Starts the cell's session and returns what ends it.
export function startCellSession(p: TerminalCellProps, body: HTMLElement, settings: Parameters<typeof emulatorOptions>[0], view: CellView) {
  const deps = cellDeps();
  const run: CellRun = {
    disposed: false,
    exited: false,
    ptyId: null,
    frame: null,
    stopObserving: null,
    unlistenOutput: null,
    unlistenExit: null,
    dataSub: null,
    input: null,
    typedAhead: [],
  };

  const pageEmulator = deps.createEmulator(emulatorOptions(settings));
  // Keys typed while the session starts are kept and sent, in order, once it runs.
  run.dataSub = pageEmulator.onData((data) => {
    if (run.input) run.input(data);
    else run.typedAhead?.push(data);
  });
  const measure = measuringHooks();
  pageEmulator.open(body);
  const started = emulatorOptions(settings);
  // The host hears how much output the emulator owning it has taken, and
  // reads the session only a little ahead of it.
  const feed = createFloodPath(pageEmulator, {
    createWorker: deps.createFloodWorker,
    createCanvas: createFloodCanvas,
    taken: (total) => {
      if (run.ptyId && !run.disposed) startPtyReader(run.ptyId, total).catch(() => {});
    },
    reply: (data) => run.input?.(data),
    drawn: () => measure?.()?.rendered?.(p.tabId),
    probe: measure !== null,
    live: started,
  });
  const emulator = feed.emulator;
  const hideScreen = exposeScreen(body, {
    lines: () => emulator.screenLines(),
    renderer: () => emulator.renderer(),
    font: () => ({ family: started.fontFamily, size: started.fontSize }),
    waiting: () => feed.waiting(),
    flood: () => feed.owner(),
  });
  const renderSub = measure ? emulator.onRender(() => measure()?.rendered?.(p.tabId)) : null;
  try {
    emulator.fit();
  } catch {
    // a hidden cell has nothing to fit to yet
  }
  view.appliedOptionsRef.current = JSON.stringify(liveEmulatorOptions(settings));
  const searchSub = emulator.onSearchResults((r) => {
    if (!run.disposed) view.setResult(r);
  });
  view.emulatorRef.current = emulator;
  const size = { cols: emulator.cols, rows: emulator.rows };
  view.lastSizeRef.current = size;

  const claude = isClaudeCommand(p.command);
  const sessionId = p.trace && claude ? crypto.randomUUID() : undefined;
  if (p.spawnTag && p.tabId && sessionId)
    emitSpawnCreated({ spawnTag: p.spawnTag, tabId: p.tabId, sessionId, workspacePath: p.cwd ?? null });

  const recorder = createTraceRecorder(deps, p, run, view, claude, sessionId);
  const sizing = createCellSizing(deps, emulator, body, run, size, view, (on) => feed.setShown(on));

  const start = async () => {
    await sizing.settleSize();
    if (run.disposed) return;
    const untrusted = p.trace && claude && p.cwd ? await trustProjects(p.cwd) : null;
    if (run.disposed) return;
    if (untrusted !== null) {
      view.setError(untrusted);
      view.setStatus("error");
      run.typedAhead = null;
      return;
    }

    const { env, settingsArgs }: Launch = sessionId ? await telemetryLaunch() : { env: [], settingsArgs: [] };
    const tabArgs = claude ? promptAfterOptions(p.args) : p.args;
    const spawnArgs = sessionId ? ["--session-id", sessionId, ...settingsArgs, ...(tabArgs ?? [])] : tabArgs;

    let started;
    try {
      started = await spawnPty({ command: p.command, args: spawnArgs, cwd: p.cwd, cols: size.cols, rows: size.rows, env });
    } catch (e) {
      if (run.disposed) return;
      view.setError(message(e));
      view.setStatus("error");
      run.typedAhead = null;
      return;
    }
    if (!started || typeof started.pty_id !== "string") {
      // A host that answered without a session: nothing runs, say so.
      if (run.disposed) return;
      view.setError("the terminal session did not start");
      view.setStatus("error");
      run.typedAhead = null;
      return;
    }
    if (run.disposed) {
      killPty(started.pty_id).catch(() => {});
      return;
    }
    run.ptyId = started.pty_id;
    view.ptyIdRef.current = run.ptyId;
    view.setStartedCommand(started.command);
    if (started.cwd_missing === true) view.setNotice(missingFolderNotice(p.cwd ?? "", typeof started.folder === "string" ? started.folder : ""));
    view.setStatus("running");

    // The recorder is not waited for: output flows while it talks to the backend.
    if (p.trace) recorder.begin(started.command);

    const id = run.ptyId;
    if (!(await attachSession(id, { p, run, view, feed, recorder, measure }))) {
      run.typedAhead = null;
      return;
    }
    try {
      await startPtyReader(id, 0);
    } catch (e) {
      if (!run.disposed) console.warn("[terminal-cell] startPtyReader failed:", e);
    }
    if (run.disposed) return;
    run.stopObserving = deps.observeSize(body, sizing.onSize);
  };
  void start();

  return () => {
    run.disposed = true;
    run.typedAhead = null;
    recorder.dispose();
    run.dataSub?.dispose();
    searchSub.dispose();
    renderSub?.dispose();
    hideScreen();
    run.unlistenOutput?.();
    run.unlistenExit?.();
    if (run.frame !== null) deps.cancelFrame(run.frame);
    run.stopObserving?.();
    if (run.ptyId) killPty(run.ptyId).catch(() => {});
    feed.dispose();
    emulator.dispose();
    view.emulatorRef.current = null;
    view.ptyIdRef.current = null;
  };
}
