// Launch presets: saved one-click starts (a folder, a number of terminals and
// optionally an agent in the first one), one list under `presets`.
import type { StoreFile } from "../host/services";
import { emitWorkspaceLayout, openWorkspace, type SpawnSpec, type WorkspaceLayout } from "./events";
import { openStoreFile } from "./storeFiles";

export const PRESETS_FILE = "vantrel-presets.json";
export const PRESETS_KEY = "presets";
// The wizard offers at most this many terminals; a larger stored count reads as it.
export const PRESET_MAX_TERMINALS = 12;

export interface LaunchPreset {
  id: string;
  name: string;
  path: string;
  terminals: number;
  agentId: string | null;
}

// The page's one handle of the file, opened on first use and kept.
const store = (): Promise<StoreFile> => openStoreFile(PRESETS_FILE);

function readList(value: unknown): LaunchPreset[] {
  if (!Array.isArray(value)) return [];
  const out: LaunchPreset[] = [];
  const seen = new Set<string>();
  for (const e of value) {
    if (e === null || typeof e !== "object" || Array.isArray(e)) continue;
    const r = e as Record<string, unknown>;
    if (typeof r.id !== "string" || typeof r.name !== "string" || typeof r.path !== "string") continue;
    if (typeof r.terminals !== "number" || !Number.isFinite(r.terminals)) continue;
    // A hand-edited file may repeat an id; the first one stands for it.
    if (seen.has(r.id)) continue;
    seen.add(r.id);
    out.push({
      id: r.id,
      name: r.name,
      path: r.path,
      terminals: Math.min(r.terminals, PRESET_MAX_TERMINALS),
      agentId: typeof r.agentId === "string" ? r.agentId : null,
    });
  }
  return out;
}

export async function loadPresets(): Promise<LaunchPreset[]> {
  try {
    return readList(await (await store()).get(PRESETS_KEY));
  } catch {
    return [];
  }
}

async function write(list: LaunchPreset[], what: string): Promise<void> {
  try {
    const s = await store();
    await s.set(PRESETS_KEY, list);
    await s.save();
  } catch (e) {
    console.error(`[presets] ${what} failed:`, e);
  }
}

// A replaced preset moves to the end of the list.
export async function savePreset(preset: LaunchPreset): Promise<LaunchPreset[]> {
  const list = [...(await loadPresets()).filter((p) => p.id !== preset.id), preset];
  await write(list, "savePreset");
  return list;
}

export async function removePreset(id: string): Promise<LaunchPreset[]> {
  const list = (await loadPresets()).filter((p) => p.id !== id);
  await write(list, "removePreset");
  return list;
}

// What launching the preset sends: its terminals and, while its agent is
// still listed, that agent's session in the first one.
export function presetLayout<A extends { id: string }>(
  preset: LaunchPreset,
  agents: readonly A[],
  agentSpawnSpec: (agent: A, cwd: string) => SpawnSpec,
): WorkspaceLayout {
  const agent = preset.agentId === null ? undefined : agents.find((a) => a.id === preset.agentId);
  return { terminals: preset.terminals, spawn: agent ? agentSpawnSpec(agent, preset.path) : null };
}

// The layout first, so the terminal panel holds it when the open arrives.
export function launchPreset<A extends { id: string }>(
  preset: LaunchPreset,
  agents: readonly A[],
  agentSpawnSpec: (agent: A, cwd: string) => SpawnSpec,
): void {
  emitWorkspaceLayout(preset.path, presetLayout(preset, agents, agentSpawnSpec));
  openWorkspace(preset.path);
}
