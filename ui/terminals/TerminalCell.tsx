// One terminal view bound to one native terminal session while it is mounted.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { emitTaskControlResult, onTaskControl } from "../shell/events";
import { focusWithGrant } from "../shell/focusGrant";
import { useTerminalSettings } from "./useTerminalSettings";
import { CellHeader, FindBar } from "./cellParts";
import { cellDeps } from "./cellDeps";
import { message, startCellSession } from "./cellSession";
import type { Emulator } from "./emulator";
import { liveEmulatorOptions } from "./options";
import { killPty, resizePty, writePty } from "./pty";
import type { TerminalCellProps, TerminalStatus } from "./cellTypes";
import { useSkillDrop } from "./useSkillDrop";
import { useTerminalLinks } from "./LinkQuestion";
import { useFindControls, useFindState } from "./useTerminalFind";
import "./terminals.css";

export { RecordingBadge, StatusDot, STATUS_WORDS } from "./cellParts";
export { CAPPED_POLL_MS } from "./cellSession";
export { INJECTED_NOTICE_MS } from "./useSkillDrop";
export { findCounter } from "./useTerminalFind";

export type { TerminalCellProps, TerminalStatus } from "./cellTypes";

export const NOT_RUNNING_ERROR = "this task's terminal isn't running";

export function TerminalCell(props: TerminalCellProps) {
  const { command, args, cwd, tabId, active = false, focusRequest = 0 } = props;
  const focusGrantRef = useRef(props.focusGrant ?? null);
  focusGrantRef.current = props.focusGrant ?? null;
  const settings = useTerminalSettings();

  const [status, setStatus] = useState<TerminalStatus>("booting");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [startedCommand, setStartedCommand] = useState<string | null>(null);
  const [traceId, setTraceId] = useState<string | null>(null);
  const [capped, setCapped] = useState(false);
  const find = useFindState();

  const rootRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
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

  const setCellStatus = (next: TerminalStatus) => {
    statusRef.current = next;
    setStatus(next);
  };

  // The start is keyed on what the tab runs; equal arguments never restart it.
  const argsKey = args === undefined ? "" : JSON.stringify(args);

  useEffect(
    () =>
      startCellSession(propsRef.current, bodyRef.current!, settingsRef.current, {
        setResult: find.setResult,
        setTraceId,
        setCapped,
        setError,
        setStatus: setCellStatus,
        setStartedCommand,
        setNotice,
        onExit: () => propsRef.current.onExit?.(),
        emulatorRef,
        ptyIdRef,
        lastSizeRef,
        appliedOptionsRef,
      }),
    [command, argsKey, cwd],
  );

  // Settings reach a running session as display changes only.
  const live = liveEmulatorOptions(settings);
  const liveKey = JSON.stringify(live);
  // Before the frame is drawn: a theme turns with the page's colours.
  useLayoutEffect(() => {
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
    const grant = focusGrantRef.current;
    const handle = deps.requestFrame(() => focusWithGrant(grant, rootRef.current, () => emulatorRef.current?.focus()));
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

  const findControls = useFindControls(find, emulatorRef, activeRef);
  const drop = useSkillDrop(rootRef, statusRef, ptyIdRef, emulatorRef);
  const linkQuestion = useTerminalLinks(rootRef);

  return (
    <div
      ref={rootRef}
      className="vt-term-cell"
      data-tab-id={tabId}
      data-status={status}
      data-session-running={status === "running" ? "true" : undefined}
      onDragEnter={drop.onDragOver}
      onDragOver={drop.onDragOver}
      onDragLeave={drop.onDragLeave}
      onDrop={drop.onDrop}
    >
      <CellHeader label={props.label} status={status} startedCommand={startedCommand} traceId={traceId} capped={capped} />
      <div className="vt-term-body-frame">
        {find.findOpen && <FindBar find={find} controls={findControls} />}
        <div className="vt-term-body" ref={bodyRef} style={{ backgroundColor: live.theme.background }} />
        {drop.skillHover && <div className="vt-term-overlay">Drop to inject skill into this session</div>}
        {drop.injected !== null && <div className="vt-term-overlay">Injected · {drop.injected}</div>}
      </div>
      {notice !== null && (
        <div className="vt-term-notice" role="status">
          {notice}
        </div>
      )}
      {status === "error" && error !== null && <div className="vt-term-error">{error}</div>}
      {linkQuestion}
    </div>
  );
}
