// Finding a workspace's local dev servers: what its package.json runs, which
// ports to knock on, and how typed and stored URLs are read.
import { invoke } from "../host";
import { fs } from "../host/services";

export interface DetectedDevServer {
  port: number;
  label: string;
}

export interface DevServerEntry {
  port: number;
  label: string | null;
  url: string;
}

export interface DevServerRule {
  label: string;
  pattern: RegExp;
  defaultPort: number;
}

export const DEV_SERVER_RULES: readonly DevServerRule[] = [
  { label: "next", pattern: /\bnext dev\b/, defaultPort: 3000 },
  { label: "astro", pattern: /\bastro dev\b/, defaultPort: 4321 },
  { label: "nuxt", pattern: /\bnuxt\b/, defaultPort: 3000 },
  // "vite build" only bundles; "vite", "vite dev" and "vite preview" serve.
  { label: "vite", pattern: /\bvite\b(?! build)/, defaultPort: 5173 },
];

// A sixth digit means the number is not a port at all, so it is not cut to five.
export const PORT_FLAG_PATTERN = /(?:--port|-p)[ =](\d{2,5})(?!\d)/;

export const DEFAULT_DEV_PORTS: readonly number[] = [3000, 3001, 5173, 5174, 4321, 8080, 8000];

// The program's own interface dev server: never offered as the workspace's.
export const APP_DEV_PORT = 1420;

export type PreviewDeviceId = "phone" | "tablet" | "full";

export interface PreviewDevice {
  id: PreviewDeviceId;
  label: string;
  width: number | null;
}

export const PREVIEW_DEVICES: readonly PreviewDevice[] = [
  { id: "phone", label: "Phone", width: 390 },
  { id: "tablet", label: "Tablet", width: 768 },
  { id: "full", label: "Full", width: null },
];

export const PREVIEW_RESCAN_MS = 5000;
export const PREVIEW_WATCH_MS = 10000;

const FIRST_SCRIPTS = ["dev", "start", "preview"];

function scriptsOf(packageJson: unknown): [string, string][] {
  if (typeof packageJson !== "string") return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(packageJson);
  } catch {
    return [];
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return [];
  const scripts = (parsed as { scripts?: unknown }).scripts;
  if (scripts === null || typeof scripts !== "object" || Array.isArray(scripts)) return [];
  const all = Object.entries(scripts as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === "string");
  const first = FIRST_SCRIPTS.flatMap((name) => all.filter(([n]) => n === name));
  return [...first, ...all.filter(([n]) => !FIRST_SCRIPTS.includes(n))];
}

export function detectDevServers(packageJson: unknown): DetectedDevServer[] {
  const found: DetectedDevServer[] = [];
  for (const [, text] of scriptsOf(packageJson)) {
    const rule = DEV_SERVER_RULES.find((r) => r.pattern.test(text));
    if (!rule) continue;
    const flag = PORT_FLAG_PATTERN.exec(text);
    const flagged = flag ? Number(flag[1]) : NaN;
    const port = flagged >= 1 && flagged <= 65535 ? flagged : rule.defaultPort;
    if (port === APP_DEV_PORT || found.some((s) => s.port === port)) continue;
    found.push({ port, label: rule.label });
  }
  return found;
}

export function candidatePorts(detected: readonly DetectedDevServer[]): number[] {
  const ports: number[] = [];
  for (const port of [...detected.map((d) => d.port), ...DEFAULT_DEV_PORTS]) {
    if (port !== APP_DEV_PORT && !ports.includes(port)) ports.push(port);
  }
  return ports;
}

function parseUrl(text: unknown): URL | null {
  if (typeof text !== "string") return null;
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

export function localPortOf(url: string | null | undefined): number | null {
  const u = parseUrl(url);
  if (!u || (u.hostname !== "localhost" && u.hostname !== "127.0.0.1")) return null;
  if (u.port !== "") return Number(u.port);
  return u.protocol === "https:" ? 443 : 80;
}

export function normalizeRootUrl(url: string): string {
  const u = parseUrl(url);
  // Comparing the whole text keeps anything with user info, an empty "?" or "#" as it was.
  if (!u || u.host === "" || u.href !== `${u.protocol}//${u.host}/`) return url;
  return `${u.protocol}//${u.host}`;
}

const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
const KNOWN_SCHEMES = ["http", "https", "ftp", "file", "data", "ws", "wss", "mailto"];

export function normalizePreviewUrl(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "" || /\s/.test(trimmed)) return null;
  const scheme = SCHEME.exec(trimmed)?.[1].toLowerCase();
  const full = scheme !== undefined && KNOWN_SCHEMES.includes(scheme) ? trimmed : `http://${trimmed}`;
  const u = parseUrl(full);
  if (!u || (u.protocol !== "http:" && u.protocol !== "https:")) return null;
  return u.href;
}

export function toDevServerEntries(openPorts: readonly number[], detected: readonly DetectedDevServer[]): DevServerEntry[] {
  return openPorts.map((port) => ({
    port,
    label: detected.find((d) => d.port === port)?.label ?? null,
    url: `http://localhost:${port}`,
  }));
}

// Servers matching the last URL come first; each group keeps scan order.
export function orderByLastUrl(servers: readonly DevServerEntry[], lastUrl: string | null): { entry: DevServerEntry; lastUsed: boolean }[] {
  const last = lastUrl === null ? null : normalizeRootUrl(lastUrl);
  const marked = servers.map((entry) => ({ entry, lastUsed: last !== null && normalizeRootUrl(entry.url) === last }));
  return [...marked.filter((m) => m.lastUsed), ...marked.filter((m) => !m.lastUsed)];
}

// ---- the host ----

export async function probePorts(ports: readonly number[]): Promise<number[]> {
  const open = await invoke<unknown>("probe_ports", { ports: [...ports] });
  return Array.isArray(open) ? open.filter((p): p is number => typeof p === "number") : [];
}

function inFolder(folder: string, name: string): string {
  return `${folder.replace(/\/+$/, "")}/${name}`;
}

const PACKAGE_JSON_MAX_BYTES = 1 << 20;

export async function readWorkspacePackageJson(workspacePath: string): Promise<string | null> {
  try {
    const text = await fs.readTextFile(inFolder(workspacePath, "package.json"), { maxBytes: PACKAGE_JSON_MAX_BYTES });
    return typeof text === "string" ? text : null;
  } catch {
    return null;
  }
}

const RUNNERS: readonly { lockFiles: string[]; command: string }[] = [
  { lockFiles: ["pnpm-lock.yaml"], command: "pnpm dev" },
  { lockFiles: ["yarn.lock"], command: "yarn dev" },
  { lockFiles: ["bun.lockb", "bun.lock"], command: "bun dev" },
];
export const DEFAULT_DEV_COMMAND = "npm run dev";

// The command that runs the workspace's "dev" script, by the lock file it keeps.
export async function devCommandFor(workspacePath: string | null): Promise<string> {
  if (workspacePath === null) return DEFAULT_DEV_COMMAND;
  for (const runner of RUNNERS) {
    for (const file of runner.lockFiles) {
      try {
        if ((await fs.exists(inFolder(workspacePath, file))) === true) return runner.command;
      } catch {
        // An unreadable folder has no lock file we can use.
      }
    }
  }
  return DEFAULT_DEV_COMMAND;
}

export interface ScanInput {
  workspacePath: string | null;
  // Read after package.json, so a stored URL still loading can arrive first.
  lastUrl: () => Promise<string | null>;
  // False once a newer scan has started.
  isNewest: () => boolean;
}

// Answers null when the result must be dropped.
export async function scanDevServers({ workspacePath, lastUrl, isNewest }: ScanInput): Promise<DevServerEntry[] | null> {
  const text = workspacePath === null ? null : await readWorkspacePackageJson(workspacePath);
  const detected = detectDevServers(text);
  const ports = candidatePorts(detected);
  const lastPort = localPortOf(await lastUrl().catch(() => null));
  if (lastPort !== null && !ports.includes(lastPort)) ports.unshift(lastPort);
  let open: number[];
  try {
    open = await probePorts(ports);
  } catch {
    return isNewest() ? [] : null;
  }
  return isNewest() ? toDevServerEntries(open, detected) : null;
}
