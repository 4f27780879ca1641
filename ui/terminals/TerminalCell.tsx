// One terminal view bound to one native terminal session while it is mounted.
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { invoke } from "../host";
import { openUrl } from "../host/services";
import { dashboardHost, traceDashboardUrl } from "../shell/buildConfig";
import {
  emitSpawnCreated,
  emitTaskControlResult,
  onCommand,
  onTaskControl,
  readSpawnDragData,
  SPAWN_DRAG_TYPE,
} from "../shell/events";
import { useTerminalSettings } from "./useTerminalSettings";
import type { TraceSession } from "../telemetry/traceSession";
import { bracketedPaste, claudeTelemetryEnv, isClaudeCommand, promptAfterOptions } from "./claude";
import { cellDeps } from "./cellDeps";
import type { Emulator, FindOptions, SearchResult } from "./emulator";
import { measuringHooks } from "./measure";
import { createOutputFeed } from "./outputFeed";
import { emulatorOptions, liveEmulatorOptions } from "./options";
import { killPty, onPtyExit, onPtyOutput, resizePty, resolveGitRoots, spawnPty, startPtyReader, writePty } from "./pty";
import "./terminals.css";

export type TerminalStatus = "booting" | "running" | "exited" | "error";

export interface TerminalCellProps {
  command?: string;
  args?: string[];
  cwd?: string;
  onExit?: () => void;
  trace: boolean;
  traceSource: string;
  traceSourceId?: string;
  traceLabel?: string;
  tabId: string;
  spawnTag?: string;
  active?: boolean;
  // Each new number moves the keyboard into this cell's terminal once: the
  // user opened or chose it.
  focusRequest?: number;
}

export const STATUS_WORDS: Record<TerminalStatus, string> = {
  booting: "starting…",
  running: "running",
  exited: "exited",
  error: "error",
};

export const NOT_RUNNING_ERROR = "this task's terminal isn't running";
export const INJECTED_NOTICE_MS = 2400;
export const CAPPED_POLL_MS = 2000;
// Output kept for a trace whose start has not answered yet; the recorder caps at this too.
const TRACE_BACKLOG_LIMIT = 1_000_000;
// Frames to wait for the emulator to measure its font after being shown.
const MEASURE_RETRIES = 30;

const NO_RESULT: SearchResult = { index: -1, count: 0 };

function message(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function findCounter(query: string, result: SearchResult): string {
  if (query === "") return "";
  if (result.count <= 0) return "0/0";
  return `${Math.max(0, result.index + 1)}/${result.count}`;
}

function validPattern(query: string, options: FindOptions): boolean {
  if (!options.regex) return true;
  try {
    new RegExp(query);
    return true;
  } catch {
    return false;
  }
}

function dashboardHostName(): string {
  try {
    return new URL(dashboardHost).host;
  } catch {
    return dashboardHost;
  }
}

export function StatusDot({ status }: { status: TerminalStatus }) {
  if (status === "booting")
    return (
      <span className="vt-term-dot-wrap" data-status-dot="booting">
        <span className="vt-term-dot vt-term-dot-ping" />
        <span className="vt-term-dot vt-term-dot-emerald" />
      </span>
    );
  const cls =
    status === "running" ? "vt-term-dot-emerald vantrel-pulse" : status === "exited" ? "vt-term-dot-faint" : "vt-term-dot-rose";
  return <span className={`vt-term-dot ${cls}`} data-status-dot={status} />;
}

export function RecordingBadge({ capped }: { capped: boolean }) {
  return capped ? (
    <span className="vt-term-badge" title="Transcript cap (1 MB) reached — further output not recorded">
      <span className="vt-term-dot vt-term-dot-faint" />
      Capped
    </span>
  ) : (
    <span className="vt-term-badge vt-term-badge-rec" title="Recording session as a Vantrel trace">
      <span className="vt-term-dot vt-term-dot-rose vantrel-pulse" />
      Rec
    </span>
  );
}

function FindToggleButton({ label, title, on, action }: { label: string; title: string; on: boolean; action: () => void }) {
  return (
    <button
      type="button"
      className={on ? "vt-find-toggle vt-find-on" : "vt-find-toggle"}
      title={title}
      aria-label={title}
      aria-pressed={on}
      onClick={action}
    >
      {label}
    </button>
  );
}

function FindIconButton({ title, action, symbol }: { title: string; action: () => void; symbol: string }) {
  return (
    <button type="button" className="vt-find-icon" title={title} aria-label={title} onClick={action}>
      {symbol}
    </button>
  );
}

export function TerminalCell(props: TerminalCellProps) {
  const { command, args, cwd, tabId, active = false, focusRequest = 0 } = props;
  const settings = useTerminalSettings();

  const [status, setStatus] = useState<TerminalStatus>("booting");
  const [error, setError] = useState<string | null>(null);
  const [startedCommand, setStartedCommand] = useState<string | null>(null);
  const [traceId, setTraceId] = useState<string | null>(null);
  const [capped, setCapped] = useState(false);
  const [skillHover, setSkillHover] = useState(false);
  const [injected, setInjected] = useState<string | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [findFocusSeq, setFindFocusSeq] = useState(0);
  const [query, setQuery] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [regex, setRegex] = useState(false);
  const [result, setResult] = useState<SearchResult>(NO_RESULT);

  const rootRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const emulatorRef = useRef<Emulator | null>(null);
  const ptyIdRef = useRef<string | null>(null);
  const statusRef = useRef<TerminalStatus>("booting");
  const lastSizeRef = useRef<{ cols: number; rows: number } | null>(null);
  const appliedOptionsRef = useRef<string>("");
  const propsRef = useRef(props);
  propsRef.current = props;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const activeRef = useRef(active);
  activeRef.current = active;
  const findRef = useRef({ query, options: { caseSensitive, wholeWord, regex } as FindOptions });
  findRef.current = { query, options: { caseSensitive, wholeWord, regex } };

  const setCellStatus = (next: TerminalStatus) => {
    statusRef.current = next;
    setStatus(next);
  };

  // The start is keyed on what the tab runs; equal arguments never restart it.
  const argsKey = args === undefined ? "" : JSON.stringify(args);

  useEffect(() => {
    const deps = cellDeps();
    const p = propsRef.current;
    const body = bodyRef.current!;
    let disposed = false;
    let ptyId: string | null = null;
    let trace: TraceSession | null = null;
    let traceAnswered = false;
    let traceBacklog: [string, "output" | "input"][] = [];
    let backlogChars = 0;
    let exited = false;
    let cappedPoll: ReturnType<typeof setInterval> | null = null;
    let frame: number | null = null;
    let stopObserving: (() => void) | null = null;
    let unlistenOutput: (() => void) | null = null;
    let unlistenExit: (() => void) | null = null;
    let dataSub: { dispose(): void } | null = null;

    const emulator = deps.createEmulator(emulatorOptions(settingsRef.current));
    // The host hears how much output the emulator has taken, and reads the
    // session only a little ahead of it.
    const feed = createOutputFeed(emulator, {
      taken: (total) => {
        if (ptyId && !disposed) startPtyReader(ptyId, total).catch(() => {});
      },
    });
    emulator.open(body);
    try {
      emulator.fit();
    } catch {
      // a hidden cell has nothing to fit to yet
    }
    appliedOptionsRef.current = JSON.stringify(liveEmulatorOptions(settingsRef.current));
    const searchSub = emulator.onSearchResults((r) => {
      if (!disposed) setResult(r);
    });
    emulatorRef.current = emulator;
    const size = { cols: emulator.cols, rows: emulator.rows };
    lastSizeRef.current = size;

    const measure = measuringHooks();
    const claude = isClaudeCommand(p.command);
    const sessionId = p.trace && claude ? crypto.randomUUID() : undefined;
    if (p.spawnTag && p.tabId && sessionId)
      emitSpawnCreated({ spawnTag: p.spawnTag, tabId: p.tabId, sessionId, workspacePath: p.cwd ?? null });

    const toTrace = (text: string, kind: "output" | "input") => {
      if (trace) trace.append(text, kind);
      else if (p.trace && !traceAnswered && backlogChars < TRACE_BACKLOG_LIMIT) {
        traceBacklog.push([text, kind]);
        backlogChars += text.length;
      }
    };

    const beginTrace = (started: string) => {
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
          if (disposed || exited) {
            session.close("ok").catch(() => {});
            if (disposed) return;
          }
          trace = session;
          setTraceId(session.traceId);
          setCapped(session.capped);
          cappedPoll = setInterval(() => setCapped(session.capped), CAPPED_POLL_MS);
        },
        (e) => {
          traceAnswered = true;
          traceBacklog = [];
          console.warn("[terminal-cell] trace session failed to start:", e);
        },
      );
    };

    const resizeRound = (retries: number) => {
      frame = null;
      if (disposed || !ptyId) return;
      let proposed: { cols: number; rows: number } | undefined;
      try {
        proposed = emulator.proposeDimensions();
      } catch {
        return;
      }
      if (!proposed) {
        // Shown, but the emulator has not measured its font yet: look again next frame.
        if (retries > 0 && body.clientWidth > 0 && body.clientHeight > 0)
          frame = deps.requestFrame(() => resizeRound(retries - 1));
        return;
      }
      const { cols, rows } = proposed;
      if (!Number.isFinite(cols) || !Number.isFinite(rows) || cols < 1 || rows < 1) return;
      const last = lastSizeRef.current;
      if (last && last.cols === cols && last.rows === rows) return;
      lastSizeRef.current = { cols, rows };
      try {
        emulator.fit();
      } catch {
        return;
      }
      resizePty(ptyId, emulator.cols, emulator.rows).catch(() => {});
    };

    let lastPixels: [number, number] | null = null;
    const onSize = (width: number, height: number) => {
      const w = Math.round(width);
      const h = Math.round(height);
      if (lastPixels && lastPixels[0] === w && lastPixels[1] === h) return;
      lastPixels = [w, h];
      if (frame === null) frame = deps.requestFrame(() => resizeRound(MEASURE_RETRIES));
    };

    // Right after opening, the emulator may not have measured its font yet;
    // a shown cell waits a few frames so the program starts at its true size.
    const settleSize = async () => {
      for (let i = 0; i < MEASURE_RETRIES && !disposed; i++) {
        if (body.clientWidth === 0 || body.clientHeight === 0) return;
        let proposed: { cols: number; rows: number } | undefined;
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
          frame = deps.requestFrame(() => {
            frame = null;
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
      lastSizeRef.current = { ...size };
    };

    const start = async () => {
      await settleSize();
      if (disposed) return;
      if (p.trace && claude && p.cwd) {
        try {
          const roots = await resolveGitRoots(p.cwd);
          if (roots.length > 0) await invoke("trust_claude_projects", { paths: roots });
        } catch (e) {
          console.warn("[terminal-cell] pre-trust failed:", e);
        }
      }
      if (disposed) return;

      let env: [string, string][] = [];
      let settingsArgs: string[] = [];
      if (sessionId) {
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
      }
      const tabArgs = claude ? promptAfterOptions(p.args) : p.args;
      const spawnArgs = sessionId ? ["--session-id", sessionId, ...settingsArgs, ...(tabArgs ?? [])] : tabArgs;

      let started;
      try {
        started = await spawnPty({ command: p.command, args: spawnArgs, cwd: p.cwd, cols: size.cols, rows: size.rows, env });
      } catch (e) {
        if (disposed) return;
        setError(message(e));
        setCellStatus("error");
        return;
      }
      if (!started || typeof started.pty_id !== "string") {
        // A host that answered without a session: nothing runs, say so.
        if (disposed) return;
        setError("the terminal session did not start");
        setCellStatus("error");
        return;
      }
      if (disposed) {
        killPty(started.pty_id).catch(() => {});
        return;
      }
      ptyId = started.pty_id;
      ptyIdRef.current = ptyId;
      setStartedCommand(started.command);
      setCellStatus("running");

      // The recorder is not waited for: output flows while it talks to the backend.
      if (p.trace) beginTrace(started.command);

      const id = ptyId;
      let output: () => void;
      let exit: () => void;
      try {
        output = await onPtyOutput(id, (chunk) => {
          measure?.()?.output?.(p.tabId, chunk);
          feed.push(chunk);
          toTrace(chunk, "output");
        });
        if (disposed) {
          output();
          return;
        }
        unlistenOutput = output;
        exit = await onPtyExit(id, () => {
          if (disposed) return;
          exited = true;
          setCellStatus("exited");
          trace?.close("ok").catch(() => {});
          propsRef.current.onExit?.();
        });
        if (disposed) {
          exit();
          return;
        }
        unlistenExit = exit;
      } catch (e) {
        console.warn("[terminal-cell] startPtyReader failed:", e);
        return;
      }
      dataSub = emulator.onData((data) => {
        measure?.()?.input?.(p.tabId, data);
        feed.userInput();
        writePty(id, data).catch(() => {});
        toTrace(data, "input");
      });
      try {
        await startPtyReader(id, 0);
      } catch (e) {
        if (!disposed) console.warn("[terminal-cell] startPtyReader failed:", e);
      }
      if (disposed) return;
      stopObserving = deps.observeSize(body, onSize);
    };
    void start();

    return () => {
      disposed = true;
      if (cappedPoll !== null) clearInterval(cappedPoll);
      trace?.close("ok").catch(() => {});
      dataSub?.dispose();
      searchSub.dispose();
      unlistenOutput?.();
      unlistenExit?.();
      if (frame !== null) deps.cancelFrame(frame);
      stopObserving?.();
      if (ptyId) killPty(ptyId).catch(() => {});
      feed.dispose();
      emulator.dispose();
      emulatorRef.current = null;
      ptyIdRef.current = null;
    };
  }, [command, argsKey, cwd]);

  // Settings reach a running session as display changes only.
  const live = liveEmulatorOptions(settings);
  const liveKey = JSON.stringify(live);
  useEffect(() => {
    const emulator = emulatorRef.current;
    if (!emulator || appliedOptionsRef.current === liveKey) return;
    appliedOptionsRef.current = liveKey;
    emulator.setOptions(live);
    try {
      emulator.fit();
    } catch {
      // ignored: the next size change fits again
    }
    lastSizeRef.current = { cols: emulator.cols, rows: emulator.rows };
    const id = ptyIdRef.current;
    if (id) resizePty(id, emulator.cols, emulator.rows).catch(() => {});
  }, [liveKey]);

  // After the frame that shows the cell, so a hidden terminal is never focused.
  useEffect(() => {
    if (focusRequest === 0) return;
    const deps = cellDeps();
    const handle = deps.requestFrame(() => emulatorRef.current?.focus());
    return () => deps.cancelFrame(handle);
  }, [focusRequest]);

  // Task control for this tab.
  useEffect(() => {
    if (!tabId) return;
    return onTaskControl((request) => {
      if (request.tabId !== tabId) return;
      const id = ptyIdRef.current;
      if (!id) {
        emitTaskControlResult({ id: request.id, ok: false, error: NOT_RUNNING_ERROR });
        return;
      }
      const act = request.action === "stop" ? killPty(id) : writePty(id, request.text ?? "");
      act.then(
        () => emitTaskControlResult({ id: request.id, ok: true }),
        (e) => emitTaskControlResult({ id: request.id, ok: false, error: message(e) }),
      );
    });
  }, [tabId]);

  // ---- find ----

  const search = (direction: "next" | "previous", incremental: boolean) => {
    const emulator = emulatorRef.current;
    const { query: q, options } = findRef.current;
    if (!emulator) return;
    if (q === "") {
      emulator.clearDecorations();
      setResult(NO_RESULT);
      return;
    }
    if (!validPattern(q, options)) {
      emulator.clearDecorations();
      setResult(NO_RESULT);
      return;
    }
    const o = { ...options, incremental };
    if (direction === "next") emulator.findNext(q, o);
    else emulator.findPrevious(q, o);
  };

  useEffect(
    () =>
      onCommand("terminal.search", () => {
        if (!activeRef.current) return;
        setFindOpen(true);
        setFindFocusSeq((n) => n + 1);
      }),
    [],
  );

  useEffect(() => {
    if (findFocusSeq === 0) return;
    const deps = cellDeps();
    const handle = deps.requestFrame(() => {
      const input = inputRef.current;
      if (input) {
        input.focus();
        input.select();
      }
      if (findRef.current.query !== "") search("next", true);
    });
    return () => deps.cancelFrame(handle);
  }, [findFocusSeq]);

  const closeFind = () => {
    setFindOpen(false);
    emulatorRef.current?.clearDecorations();
    setResult(NO_RESULT);
    emulatorRef.current?.focus();
  };

  const onQuery = (value: string) => {
    setQuery(value);
    findRef.current = { ...findRef.current, query: value };
    search("next", true);
  };

  const toggle = (key: keyof Omit<FindOptions, "incremental">, set: (v: boolean) => void) => {
    const next = !findRef.current.options[key];
    set(next);
    findRef.current = { ...findRef.current, options: { ...findRef.current.options, [key]: next } };
    search("next", true);
  };

  const step = (direction: "next" | "previous") => {
    if (findRef.current.query === "") return;
    search(direction, false);
  };

  const onFindKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      step(e.shiftKey ? "previous" : "next");
    } else if (e.key === "Escape") {
      e.preventDefault();
      closeFind();
    }
  };

  // ---- skill drops ----

  const injectedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (injectedTimer.current) clearTimeout(injectedTimer.current);
    },
    [],
  );

  const acceptsDrag = (e: DragEvent) =>
    statusRef.current === "running" && ptyIdRef.current !== null && [...e.dataTransfer.types].includes(SPAWN_DRAG_TYPE);

  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!acceptsDrag(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    setSkillHover(true);
  };

  const onDragLeave = (e: DragEvent<HTMLDivElement>) => {
    const to = e.relatedTarget;
    if (to instanceof Node && rootRef.current?.contains(to)) return;
    setSkillHover(false);
  };

  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    setSkillHover(false);
    const raw = e.dataTransfer.getData(SPAWN_DRAG_TYPE);
    if (!raw) return;
    const spec = readSpawnDragData(raw);
    if (!spec || spec.source !== "skill" || typeof spec.injectText !== "string" || spec.injectText === "") return;
    const id = ptyIdRef.current;
    const emulator = emulatorRef.current;
    // Only a program that reads pastes as pastes gets the text; else the panel opens a tab from it.
    if (!id || !emulator || !emulator.bracketedPasteMode()) return;
    e.preventDefault();
    e.stopPropagation();
    const label = typeof spec.label === "string" && spec.label !== "" ? spec.label : "skill";
    writePty(id, bracketedPaste(spec.injectText)).then(
      () => {
        if (injectedTimer.current) clearTimeout(injectedTimer.current);
        setInjected(label);
        injectedTimer.current = setTimeout(() => setInjected(null), INJECTED_NOTICE_MS);
      },
      (err) => console.warn("[terminal-cell] inject failed:", err),
    );
  };

  const hostName = dashboardHostName();
  return (
    <div
      ref={rootRef}
      className="vt-term-cell"
      data-tab-id={tabId}
      data-status={status}
      data-session-running={status === "running" ? "true" : undefined}
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <div className="vt-term-header vt-caps">
        <StatusDot status={status} />
        <span className="vt-term-status">{STATUS_WORDS[status]}</span>
        {startedCommand !== null && <span className="vt-term-command vt-mono">{startedCommand}</span>}
        {traceId !== null && (
          <span className="vt-term-header-right">
            <RecordingBadge capped={capped} />
            <button
              type="button"
              className="vt-term-trace-link"
              title={`Open this session's trace at ${hostName}`}
              onClick={() => {
                openUrl(traceDashboardUrl(traceId)).catch(() => {});
              }}
            >
              Open trace ↗
            </button>
          </span>
        )}
      </div>
      <div className="vt-term-body-frame">
        {findOpen && (
          <div className="vt-find-bar" role="search">
            <input
              ref={inputRef}
              className="vt-find-input"
              placeholder="Find"
              aria-label="Find"
              spellCheck={false}
              value={query}
              onChange={(e) => onQuery(e.target.value)}
              onKeyDown={onFindKey}
            />
            <span className="vt-find-count" data-testid="find-count">
              {findCounter(query, result)}
            </span>
            <FindToggleButton label="Aa" title="Match case" on={caseSensitive} action={() => toggle("caseSensitive", setCaseSensitive)} />
            <FindToggleButton label="W" title="Whole word" on={wholeWord} action={() => toggle("wholeWord", setWholeWord)} />
            <FindToggleButton label=".*" title="Regex" on={regex} action={() => toggle("regex", setRegex)} />
            <FindIconButton title="Previous match (Shift+Enter)" symbol="↑" action={() => step("previous")} />
            <FindIconButton title="Next match (Enter)" symbol="↓" action={() => step("next")} />
            <FindIconButton title="Close (Esc)" symbol="×" action={closeFind} />
          </div>
        )}
        <div className="vt-term-body" ref={bodyRef} style={{ backgroundColor: live.theme.background }} />
        {skillHover && <div className="vt-term-overlay">Drop to inject skill into this session</div>}
        {injected !== null && <div className="vt-term-overlay">Injected · {injected}</div>}
      </div>
      {status === "error" && error !== null && <div className="vt-term-error">{error}</div>}
    </div>
  );
}
