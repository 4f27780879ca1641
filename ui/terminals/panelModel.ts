// The terminal panel's tabs across all workspaces of the run, kept outside
// React so the rules can be driven and checked on their own.
import type { SpawnSource, SpawnSpec } from "../shell/events";
import type { TerminalLayout, WorkspaceTerminalTabs } from "./terminalTabs";

export interface TerminalTab {
  id: string;
  label: string;
  workspaceKey: string;
  cwd?: string;
  command?: string;
  args?: string[];
  trace: boolean;
  source: string;
  sourceId?: string;
  spawnTag?: string;
}

export interface PanelState {
  tabs: readonly TerminalTab[];
  current: string;
  activeByKey: Readonly<Record<string, string>>;
  layout: TerminalLayout;
  ready: boolean;
  // Tabs that opened by themselves beside the one the user types in, not yet shown.
  unseen: readonly string[];
}

export interface PanelDeps {
  loadActiveWorkspacePath: () => Promise<string | null>;
  restore: (path: string) => Promise<WorkspaceTerminalTabs | null>;
  save: (path: string, entry: WorkspaceTerminalTabs) => Promise<void>;
  clear: (path: string) => Promise<void>;
  emitSpawnCreated: (created: { spawnTag: string; tabId: string; sessionId: null; workspacePath: string | null }) => void;
  // The setting `defaultShell` trimmed, or undefined when blank.
  shellCommand: () => string | undefined;
  // Whether the keyboard is in one of the panel's terminals right now.
  keyboardInTerminal?: () => boolean;
}

// ---- labels ----

let terminalCounter = 1;

export function getTerminalCounter(): number {
  return terminalCounter;
}

function takeCounter(): number {
  return terminalCounter++;
}

export function raiseTerminalCounter(stored: number): void {
  if (stored > terminalCounter) terminalCounter = stored;
}

export function resetTerminalCounterForTests(): void {
  terminalCounter = 1;
}

// ---- records ----

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);
const SOURCES: readonly string[] = ["manual", "agent", "mission", "skill", "corvin"];

// A spawn request from an event or a drop, with every field of the wrong type
// taken as absent.
export function normalizeSpawnSpec(value: unknown): SpawnSpec | null {
  if (!isRecord(value)) return null;
  const spec: SpawnSpec = { command: typeof value.command === "string" ? value.command : "" };
  if (typeof value.label === "string" && value.label !== "") spec.label = value.label;
  if (Array.isArray(value.args) && value.args.every((a) => typeof a === "string")) spec.args = [...value.args];
  const cwd = text(value.cwd);
  if (cwd) spec.cwd = cwd;
  if (value.trace === true) spec.trace = true;
  if (typeof value.source === "string" && SOURCES.includes(value.source)) spec.source = value.source as SpawnSource;
  const sourceId = text(value.sourceId);
  if (sourceId) spec.sourceId = sourceId;
  const spawnTag = text(value.spawnTag);
  if (spawnTag) spec.spawnTag = spawnTag;
  if (typeof value.injectText === "string") spec.injectText = value.injectText;
  if (value.focus === true) spec.focus = true;
  return spec;
}

export function newShellTab(key: string, command: string | undefined): TerminalTab {
  const tab: TerminalTab = {
    id: crypto.randomUUID(),
    label: `Terminal ${takeCounter()}`,
    workspaceKey: key,
    trace: false,
    source: "manual",
  };
  if (key !== "") tab.cwd = key;
  if (command !== undefined) tab.command = command;
  return tab;
}

export function tabFromSpawnSpec(spec: SpawnSpec, key: string, folder: string | undefined): TerminalTab {
  const command = spec.command === "" ? undefined : spec.command;
  const tab: TerminalTab = {
    id: crypto.randomUUID(),
    label: spec.label ? spec.label : `${command ?? "Terminal"} ${takeCounter()}`,
    workspaceKey: key,
    trace: spec.trace === true,
    source: spec.source ?? "manual",
  };
  if (folder !== undefined) tab.cwd = folder;
  if (command !== undefined) tab.command = command;
  if (spec.args !== undefined) tab.args = spec.args;
  if (spec.sourceId !== undefined) tab.sourceId = spec.sourceId;
  if (spec.spawnTag !== undefined) tab.spawnTag = spec.spawnTag;
  return tab;
}

export function gridColumns(n: number): number {
  return Math.min(3, Math.max(1, Math.ceil(Math.sqrt(n))));
}

// The smallest readable cell: about 30 columns and 5 rows of the terminal's
// font (a monospace cell is about 0.6 of its size wide and 1.2 high, plus the
// cell's header and its padding).
export const GRID_MIN_COLUMNS = 30;
export const GRID_MIN_ROWS = 5;

// The grid for n terminals in a body of that size: fewer columns where the
// full count would cut every cell below a readable width; `fits` false when
// even so the cells would be too small (the panel then shows one at a time).
export function gridShape(size: { width: number; height: number } | null, n: number, fontSize: number): { columns: number; fits: boolean } {
  const full = gridColumns(n);
  if (!size || n <= 1) return { columns: full, fits: true };
  const minWidth = GRID_MIN_COLUMNS * fontSize * 0.6 + 16;
  const minHeight = GRID_MIN_ROWS * fontSize * 1.2 + 24 + 8;
  const columns = Math.max(1, Math.min(full, Math.floor(size.width / minWidth)));
  const rows = Math.ceil(n / columns);
  return { columns, fits: size.width / columns >= minWidth && size.height / rows >= minHeight };
}

export function tabsOf(state: PanelState, key: string): TerminalTab[] {
  return state.tabs.filter((t) => t.workspaceKey === key);
}

// The current workspace's recorded active tab, else its first, else none.
export function shownActiveId(state: PanelState): string | null {
  const mine = tabsOf(state, state.current);
  const recorded = state.activeByKey[state.current];
  if (recorded !== undefined && mine.some((t) => t.id === recorded)) return recorded;
  return mine[0]?.id ?? null;
}

export function reorderList(tabs: readonly TerminalTab[], dragged: string, target: string): TerminalTab[] {
  if (dragged === target) return [...tabs];
  const from = tabs.findIndex((t) => t.id === dragged);
  const to = tabs.findIndex((t) => t.id === target);
  if (from < 0 || to < 0) return [...tabs];
  const next = [...tabs];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved!);
  return next;
}

// ---- the panel ----

export class TerminalPanelModel {
  private state: PanelState = { tabs: [], current: "", activeByKey: {}, layout: "tabs", ready: false, unseen: [] };
  private readonly listeners = new Set<() => void>();
  private readonly visited = new Set<string>();
  // Bumped when a workspace's tabs are replaced or dropped, so a restore
  // still reading from the store does not add its tabs afterwards.
  private readonly epochs = new Map<string, number>();
  private latestSwitch: string | null = null;
  private alive = true;

  constructor(private readonly deps: PanelDeps) {}

  getState = (): PanelState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private commit(patch: Partial<PanelState>): void {
    const prev = this.state;
    const next = { ...prev, ...patch };
    // A tab stops being new once it is shown (or gone).
    if (next.unseen.length > 0 && (next.tabs !== prev.tabs || next.activeByKey !== prev.activeByKey || next.unseen !== prev.unseen)) {
      const shown = (t: TerminalTab) => {
        const recorded = next.activeByKey[t.workspaceKey];
        const mine = next.tabs.filter((x) => x.workspaceKey === t.workspaceKey);
        return recorded !== undefined && mine.some((x) => x.id === recorded) ? recorded === t.id : mine[0]?.id === t.id;
      };
      const unseen = next.unseen.filter((id) => {
        const t = next.tabs.find((x) => x.id === id);
        return t !== undefined && !shown(t);
      });
      if (unseen.length !== next.unseen.length) next.unseen = unseen;
    }
    this.state = next;
    for (const l of [...this.listeners]) l();
    const changed =
      next.tabs !== prev.tabs ||
      next.activeByKey !== prev.activeByKey ||
      next.layout !== prev.layout ||
      next.ready !== prev.ready ||
      next.current !== prev.current;
    if (changed) this.persist();
  }

  private persist(): void {
    const s = this.state;
    if (!s.ready) return;
    // A closed workspace that is still current keeps no entry until it is opened again.
    if (s.current !== "" && !this.visited.has(s.current)) return;
    const tabs = tabsOf(s, s.current).map((t) => (t.cwd !== undefined ? { id: t.id, label: t.label, cwd: t.cwd } : { id: t.id, label: t.label }));
    void this.deps.save(s.current, {
      tabs,
      activeId: s.activeByKey[s.current] ?? "",
      counter: terminalCounter,
      layout: s.layout,
    });
  }

  private bump(key: string): number {
    const n = (this.epochs.get(key) ?? 0) + 1;
    this.epochs.set(key, n);
    return n;
  }

  private unusedId(id: string, taken: Set<string>): string {
    return taken.has(id) ? crypto.randomUUID() : id;
  }

  async mount(): Promise<void> {
    let path: string | null = null;
    try {
      path = await this.deps.loadActiveWorkspacePath();
    } catch {
      path = null;
    }
    if (!this.alive) return;
    await this.switchWorkspace(path ?? "");
    if (!this.alive) return;
    this.commit({ ready: true });
  }

  unmount(): void {
    this.alive = false;
  }

  async switchWorkspace(key: string): Promise<void> {
    this.latestSwitch = key;
    // The new tabs and the switch land together, so the shown tab starts visible and at its size.
    await this.ensureWorkspaceTabs(key, () => this.latestSwitch === key);
    if (!this.alive || this.latestSwitch !== key) return;
    if (this.state.current !== key) this.commit({ current: key });
  }

  onWorkspaceChanged(path: string | null | undefined): void {
    const key = path ?? "";
    if (key !== this.state.current) void this.switchWorkspace(key);
  }

  async ensureWorkspaceTabs(key: string, makeCurrent: () => boolean = () => false): Promise<void> {
    if (this.visited.has(key)) return;
    this.visited.add(key);
    if (key === "") return;
    const epoch = this.epochs.get(key) ?? 0;
    const restored = await this.deps.restore(key);
    if (!this.alive || (this.epochs.get(key) ?? 0) !== epoch || !this.visited.has(key)) return;
    const shell = this.deps.shellCommand();
    const taken = new Set(this.state.tabs.map((t) => t.id));
    let added: TerminalTab[];
    let active: string;
    const patch: Partial<PanelState> = {};
    if (restored && restored.tabs.length > 0) {
      raiseTerminalCounter(restored.counter);
      added = restored.tabs.map((stored) => {
        const id = this.unusedId(stored.id, taken);
        taken.add(id);
        const tab: TerminalTab = { id, label: stored.label, workspaceKey: key, cwd: stored.cwd ?? key, trace: false, source: "manual" };
        if (shell !== undefined) tab.command = shell;
        return tab;
      });
      active = added.find((t) => t.id === restored.activeId)?.id ?? added[0]!.id;
      patch.layout = restored.layout;
    } else {
      added = [newShellTab(key, shell)];
      active = added[0]!.id;
    }
    if (makeCurrent()) patch.current = key;
    this.commit({
      ...patch,
      tabs: [...this.state.tabs, ...added],
      activeByKey: { ...this.state.activeByKey, [key]: active },
    });
  }

  applyWorkspaceLayout(path: string, layout: unknown): void {
    const l = isRecord(layout) ? layout : {};
    const terminals = typeof l.terminals === "number" && Number.isFinite(l.terminals) ? Math.floor(l.terminals) : 1;
    const count = Math.max(1, terminals);
    const shell = this.deps.shellCommand();
    const added: TerminalTab[] = [];
    const spawn = normalizeSpawnSpec(l.spawn);
    if (spawn) added.push(tabFromSpawnSpec(spawn, path, spawn.cwd ?? (path === "" ? undefined : path)));
    while (added.length < count) added.push(newShellTab(path, shell));
    this.visited.add(path);
    this.bump(path);
    this.latestSwitch = path;
    this.commit({
      tabs: [...this.state.tabs.filter((t) => t.workspaceKey !== path), ...added],
      activeByKey: { ...this.state.activeByKey, [path]: added[0]!.id },
      layout: count > 1 ? "grid" : "tabs",
      current: path,
    });
  }

  // The tabs a layout for the path would replace, ending their sessions.
  openTabCount(path: string): number {
    return tabsOf(this.state, path).length;
  }

  dropWorkspaceTabs(path: string): void {
    if (typeof path !== "string" || path === "") return;
    this.visited.delete(path);
    this.bump(path);
    void this.deps.clear(path);
    const activeByKey = { ...this.state.activeByKey };
    delete activeByKey[path];
    this.commit({ tabs: this.state.tabs.filter((t) => t.workspaceKey !== path), activeByKey });
  }

  addShellTab(): TerminalTab | null {
    const key = this.state.current;
    if (key === "") return null;
    const tab = newShellTab(key, this.deps.shellCommand());
    this.commit({ tabs: [...this.state.tabs, tab], activeByKey: { ...this.state.activeByKey, [key]: tab.id } });
    return tab;
  }

  // `userAct`: the user's own act asked for it (a drop, an answered request),
  // so it is shown. A tab that opens by itself while the keyboard is in one
  // of the panel's terminals opens beside that one, marked new, and leaves
  // it shown: the keys that follow still reach it.
  async spawnTab(raw: unknown, userAct = false): Promise<TerminalTab | null> {
    const spec = normalizeSpawnSpec(raw);
    if (!spec) return null;
    const key = this.state.current;
    let folder: string | undefined = spec.cwd;
    if (folder === undefined) {
      let stored: string | null = null;
      try {
        stored = await this.deps.loadActiveWorkspacePath();
      } catch {
        stored = null;
      }
      folder = stored ?? (key === "" ? undefined : key);
    }
    if (!this.alive) return null;
    const tab = tabFromSpawnSpec(spec, key, folder);
    const beside = !userAct && key === this.state.current && this.deps.keyboardInTerminal?.() === true ? shownActiveId(this.state) : null;
    if (beside !== null) {
      const tabs = [...this.state.tabs];
      tabs.splice(tabs.findIndex((t) => t.id === beside) + 1, 0, tab);
      this.commit({ tabs, unseen: [...this.state.unseen, tab.id] });
    } else this.commit({ tabs: [...this.state.tabs, tab], activeByKey: { ...this.state.activeByKey, [key]: tab.id } });
    if (spec.spawnTag !== undefined)
      this.deps.emitSpawnCreated({ spawnTag: spec.spawnTag, tabId: tab.id, sessionId: null, workspacePath: folder ?? null });
    return tab;
  }

  selectTab(id: string): void {
    const tab = this.state.tabs.find((t) => t.id === id);
    if (!tab || this.state.activeByKey[tab.workspaceKey] === id) return;
    this.commit({ activeByKey: { ...this.state.activeByKey, [tab.workspaceKey]: id } });
  }

  closeTab(id: string): void {
    const tab = this.state.tabs.find((t) => t.id === id);
    const key = tab ? tab.workspaceKey : this.state.current;
    if (!tab) return;
    const before = tabsOf(this.state, key);
    const position = before.findIndex((t) => t.id === id);
    const tabs = this.state.tabs.filter((t) => t.id !== id);
    const activeByKey = { ...this.state.activeByKey };
    if (activeByKey[key] === id) {
      const remaining = before.filter((t) => t.id !== id);
      const next = remaining[position] ?? remaining[remaining.length - 1];
      if (next) activeByKey[key] = next.id;
      else delete activeByKey[key];
    }
    this.commit({ tabs, activeByKey });
  }

  reorderTabs(dragged: string, target: string): void {
    if (dragged === target) return;
    const tabs = reorderList(this.state.tabs, dragged, target);
    if (tabs.every((t, i) => t === this.state.tabs[i])) return;
    this.commit({ tabs });
  }

  toggleLayout(): void {
    this.commit({ layout: this.state.layout === "grid" ? "tabs" : "grid" });
  }

  closeActive(activePane: string | null): void {
    if (activePane !== "terminal") return;
    const id = shownActiveId(this.state);
    if (id !== null) this.closeTab(id);
  }
}
