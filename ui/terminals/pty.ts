// The page side of the native terminal sessions, and the folders a traced
// Claude Code terminal asks Claude Code to trust. Each wrapper hands back the
// command's own promise: callers decide what a failure means.
import { invoke, listen, type UnlistenFn } from "../host";
import { execute } from "../host/services";
import { withSlashes } from "../shell/paths";

export interface PtySpawnArgs {
  command?: string;
  args?: string[];
  cwd?: string;
  env?: [string, string][];
  cols: number;
  rows: number;
}

export interface PtySpawnResult {
  pty_id: string;
  command: string;
  // The folder asked for is not there; the session started in `folder`.
  cwd_missing?: boolean;
  folder?: string;
}

export function spawnPty(spec: PtySpawnArgs): Promise<PtySpawnResult> {
  // Undefined fields stay out of the JSON so the native defaults apply.
  const args: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(spec)) if (value !== undefined) args[key] = value;
  if (args.env === undefined) args.env = [];
  return invoke<PtySpawnResult>("pty_spawn", { args });
}

// With `consumed` (the UTF-16 units of output written into the emulator so
// far) the call also tells the host how far the page is; from the first such
// call on, the host reads the session only a little ahead of it.
export function startPtyReader(id: string, consumed?: number): Promise<null> {
  return invoke<null>("pty_start_reader", consumed === undefined ? { ptyId: id } : { ptyId: id, consumed });
}

export function writePty(id: string, data: string): Promise<null> {
  return invoke<null>("pty_write", { ptyId: id, data });
}

export function resizePty(id: string, cols: number, rows: number): Promise<null> {
  return invoke<null>("pty_resize", { ptyId: id, cols, rows });
}

export function killPty(id: string): Promise<null> {
  return invoke<null>("pty_kill", { ptyId: id });
}

export function onPtyOutput(id: string, handler: (chunk: string) => void): Promise<UnlistenFn> {
  return listen<string>(`pty:${id}:output`, (e) => handler(e.payload));
}

export function onPtyExit(id: string, handler: () => void): Promise<UnlistenFn> {
  return listen(`pty:${id}:exit`, () => handler());
}

// git's trimmed standard output, or null for any failure.
export async function gitOutput(folder: string, args: string[]): Promise<string | null> {
  try {
    const out = await execute("git", args, { cwd: folder });
    if (out.code !== 0) return null;
    return out.stdout.trim();
  } catch {
    return null;
  }
}

export function dedupePaths(paths: (string | null | undefined)[]): string[] {
  const out: string[] = [];
  for (const entry of paths) {
    // A backslash in a POSIX path is part of a name: kept, or another folder would be named.
    const p = withSlashes((entry ?? "").trim());
    if (p !== "" && !out.includes(p)) out.push(p);
  }
  return out;
}

// The folder, its working tree's top and, inside a linked worktree, the main tree.
export async function resolveGitRoots(folder: string): Promise<string[]> {
  const list: (string | null)[] = [folder];
  const top = await gitOutput(folder, ["rev-parse", "--show-toplevel"]);
  if (top) list.push(top);
  const common = await gitOutput(folder, ["rev-parse", "--path-format=absolute", "--git-common-dir"]);
  if (common) {
    const main = common.replace(/[/\\]\.git\/?$/, "");
    if (main !== common && main !== "") list.push(main);
  }
  return dedupePaths(list);
}
