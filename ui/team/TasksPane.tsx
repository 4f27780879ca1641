// The team's missions on the left, the chosen one with its live transcript on the right.
import { useCallback, useEffect, useRef, useState, type DragEvent } from "react";
import { missionsDashboardUrl } from "../shell/buildConfig";
import { useWholeRows } from "../shell/wholeRows";
import { spawnTerminal, SPAWN_DRAG_TYPE } from "../shell/events";
import { useMenuDismiss } from "../shell/DropdownMenu";
import {
  MISSION_STATUSES,
  missionMessages,
  missions as missionOps,
  missionStatus,
  watchMissionMessages,
  onTeamCreated,
  watchMissionsList,
  type Mission,
  type MissionMessage,
  type MissionStatus,
} from "./teamData";
import { taskPaneSpawnSpec } from "./spawnSpecs";
import "./team.css";

export const MISSIONS_RELOAD_MS = 300;
export const TRANSCRIPT_RELOAD_MS = 250;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function priorityText(priority: number): string {
  return priority >= 0 ? `+${priority}` : String(priority);
}

export function MissionStatusBadge({ status }: { status: string }) {
  const s = missionStatus(status);
  return (
    <span className="vt-team-pill" style={{ color: s.tone.color, background: s.tone.background }}>
      {s.label}
    </span>
  );
}

// A menu of its own rather than a <select>: the engine draws a select's list
// as a system menu, light over the dark theme.
export function MissionStatusSelect({ status, onChange }: { status: string; onChange: (s: MissionStatus) => void }) {
  const s = missionStatus(status);
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  useMenuDismiss(open, setOpen, rootRef);
  return (
    <div className="vt-team-status" ref={rootRef}>
      <button
        type="button"
        className="vt-team-select"
        title="Change mission status"
        aria-haspopup="menu"
        aria-expanded={open}
        style={{ color: s.tone.color, background: s.tone.background }}
        onClick={() => setOpen((o) => !o)}
      >
        {s.label} <span className="vt-menu-caret">▾</span>
      </button>
      {open && (
        <div role="menu" aria-label="Mission status" className="vt-menu vt-menu-right vt-team-status-menu">
          {MISSION_STATUSES.map((m) => (
            <button
              key={m.id}
              type="button"
              role="menuitemradio"
              aria-checked={m.id === s.id}
              className="vt-menu-item"
              onClick={() => {
                setOpen(false);
                if (m.id !== status) onChange(m.id);
              }}
            >
              <span style={{ color: m.tone.color }}>{m.label}</span>
              {m.id === s.id && <span aria-hidden="true">✓</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function MissionListItem({ mission, active, onSelect }: { mission: Mission; active: boolean; onSelect: () => void }) {
  const onDragStart = (e: DragEvent) => {
    e.dataTransfer.setData(SPAWN_DRAG_TYPE, JSON.stringify(taskPaneSpawnSpec(mission)));
    e.dataTransfer.effectAllowed = "copy";
  };
  return (
    <button type="button" className="vt-team-mission" data-active={active} draggable onDragStart={onDragStart} onClick={onSelect}>
      <span className="vt-team-mission-title">{mission.title}</span>
      <span className="vt-team-mission-facts">
        <MissionStatusBadge status={mission.status} />
        <span className="vt-mono">priority {priorityText(mission.priority)}</span>
        {mission.canvas_name && <span className="vt-team-trunc">· {mission.canvas_name}</span>}
      </span>
    </button>
  );
}

export function MissionList({
  missions,
  selectedId,
  onSelect,
  error,
}: {
  missions: Mission[] | null;
  selectedId: string | null;
  onSelect: (id: string) => void;
  error: string | null;
}) {
  const column = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const foot = useRef<HTMLDivElement>(null);
  useWholeRows(column, list, foot, ".vt-team-mission", !error && missions !== null && missions.length > 0);
  if (error) return <div className="vt-team-list vt-rose vt-team-pad">{error}</div>;
  if (missions === null) return <div className="vt-team-list vt-team-center">Loading missions…</div>;
  if (missions.length === 0)
    return (
      <div className="vt-team-list vt-team-pad vt-muted">
        No missions yet. Create one on <span className="vt-mono">{missionsDashboardUrl}</span>.
      </div>
    );
  return (
    <div className="vt-team-list" ref={column}>
      <div className="vt-team-heading">Missions</div>
      <div className="vt-team-scroll" ref={list}>
        {missions.map((m) => (
          <MissionListItem key={m.id} mission={m} active={m.id === selectedId} onSelect={() => onSelect(m.id)} />
        ))}
      </div>
      <div className="vt-team-foot" ref={foot}>
        Drag a mission onto the Terminal pane to spawn <code>claude</code> with the task pre-loaded.
      </div>
    </div>
  );
}

export function MissionMessageItem({ message }: { message: MissionMessage }) {
  if (message.role === "user")
    return (
      <div className="vt-team-msg">
        <div className="vt-team-msg-head">{message.author_name || "someone"} · user</div>
        <div className="vt-team-msg-text">{message.text}</div>
      </div>
    );
  if (message.role === "system") return <div className="vt-team-msg vt-team-msg-system">{message.text}</div>;
  return (
    <div className="vt-team-msg">
      <div className="vt-team-msg-head">
        {message.agent_name || "agent"} · {message.agent_role || "agent"}
      </div>
      <pre className="vt-team-msg-pre">{message.text}</pre>
    </div>
  );
}

export function MissionDetail({ mission, onStatusChange }: { mission: Mission | null; onStatusChange: (s: MissionStatus) => void }) {
  const [messages, setMessages] = useState<MissionMessage[] | null>(null);
  const [live, setLive] = useState(false);
  const missionId = mission?.id ?? null;

  useEffect(() => {
    if (!missionId) return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    setMessages(null);
    setLive(false);
    const load = async () => {
      try {
        const list = await missionMessages.list(missionId);
        if (alive) setMessages(list);
      } catch {
        if (alive) setMessages((m) => m ?? []);
      }
    };
    void load();
    const channel = watchMissionMessages(
      missionId,
      () => {
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          void load();
        }, TRANSCRIPT_RELOAD_MS);
      },
      (joined) => {
        if (alive) setLive(joined);
      },
    );
    return () => {
      alive = false;
      if (timer) clearTimeout(timer);
      channel.close();
    };
  }, [missionId]);

  if (!mission) return <div className="vt-team-detail vt-team-center vt-muted">Pick a mission on the left.</div>;
  return (
    <div className="vt-team-detail">
      <div className="vt-team-detail-head">
        <h3 className="vt-team-detail-title">{mission.title}</h3>
        <MissionStatusSelect status={mission.status} onChange={onStatusChange} />
      </div>
      {mission.description !== null && mission.description !== undefined && mission.description !== "" && (
        <div className="vt-team-desc">{mission.description}</div>
      )}
      <div className="vt-team-facts">
        {live && (
          <span className="vt-team-live" title="Transcript is live">
            <span className="vantrel-pulse" /> live
          </span>
        )}
        <span>
          id <span className="vt-mono">{mission.id.slice(0, 8)}</span>
        </span>
        {mission.canvas_name && <span>· canvas {mission.canvas_name}</span>}
        <span>· priority {priorityText(mission.priority)}</span>
        <span>·</span>
        <button type="button" className="vt-team-button" onClick={() => spawnTerminal(taskPaneSpawnSpec(mission))}>
          Spawn in Terminal
        </button>
      </div>
      <div className="vt-team-transcript">
        {messages === null ? (
          <div className="vt-muted">Loading transcript…</div>
        ) : messages.length === 0 ? (
          <div className="vt-muted">No messages yet.</div>
        ) : (
          messages.map((m) => <MissionMessageItem key={m.id} message={m} />)
        )}
      </div>
    </div>
  );
}

export function TasksPane() {
  const [list, setList] = useState<Mission[] | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  // Only the newest load's answer is used.
  const loadSerial = useRef(0);

  const load = useCallback(async () => {
    const serial = ++loadSerial.current;
    try {
      const next = await missionOps.list();
      if (!alive.current || serial !== loadSerial.current) return;
      setList(next);
      setSelectedId((sel) => (sel && next.some((m) => m.id === sel) ? sel : next[0]?.id ?? null));
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    void load();
    const channel = watchMissionsList(() => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void load();
      }, MISSIONS_RELOAD_MS);
    });
    // A mission made on this page is listed at once, not after the channel's notice.
    const stopCreated = onTeamCreated("missions", () => void load());
    return () => {
      alive.current = false;
      if (timer) clearTimeout(timer);
      channel.close();
      stopCreated();
    };
  }, [load]);

  const selected = list?.find((m) => m.id === selectedId) ?? null;

  const changeStatus = async (status: MissionStatus) => {
    if (!selected) return;
    const id = selected.id;
    const before = selected.status;
    setList((l) => l?.map((m) => (m.id === id ? { ...m, status } : m)) ?? l);
    const ok = await missionOps.updateStatus(id, status);
    // A refused change (another team's row, a deleted mission) goes back.
    if (!ok && alive.current) setList((l) => l?.map((m) => (m.id === id && m.status === status ? { ...m, status: before } : m)) ?? l);
  };

  return (
    <div className="vt-team-tasks" data-testid="tasks-pane">
      <MissionList missions={list} selectedId={selectedId} onSelect={setSelectedId} error={error} />
      <MissionDetail key={selected?.id ?? "none"} mission={selected} onStatusChange={(s) => void changeStatus(s)} />
    </div>
  );
}
