// Page wrappers of the platform services. The argument keys here are the
// contract with the host's services.
import { invoke, listen, type UnlistenFn } from "./index";

// ---- key-value store ("plugin:store|...") ----

export class StoreFile {
  private constructor(
    readonly path: string,
    readonly rid: number,
  ) {}

  // Every handle to one file shares one in-memory store in the host.
  static async load(path: string): Promise<StoreFile> {
    const rid = await invoke<number>("plugin:store|load", { path });
    return new StoreFile(path, rid);
  }

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const [value, exists] = await invoke<[unknown, boolean]>("plugin:store|get", { rid: this.rid, key });
    return exists ? (value as T) : undefined;
  }
  set(key: string, value: unknown): Promise<void> {
    return invoke("plugin:store|set", { rid: this.rid, key, value });
  }
  has(key: string): Promise<boolean> {
    return invoke("plugin:store|has", { rid: this.rid, key });
  }
  delete(key: string): Promise<boolean> {
    return invoke("plugin:store|delete", { rid: this.rid, key });
  }
  keys(): Promise<string[]> {
    return invoke("plugin:store|keys", { rid: this.rid });
  }
  values(): Promise<unknown[]> {
    return invoke("plugin:store|values", { rid: this.rid });
  }
  entries(): Promise<[string, unknown][]> {
    return invoke("plugin:store|entries", { rid: this.rid });
  }
  length(): Promise<number> {
    return invoke("plugin:store|length", { rid: this.rid });
  }
  clear(): Promise<void> {
    return invoke("plugin:store|clear", { rid: this.rid });
  }
  reset(): Promise<void> {
    return invoke("plugin:store|reset", { rid: this.rid });
  }
  reload(): Promise<void> {
    return invoke("plugin:store|reload", { rid: this.rid });
  }
  save(): Promise<void> {
    return invoke("plugin:store|save", { rid: this.rid });
  }
  close(): Promise<void> {
    return invoke("plugin:resources|close", { rid: this.rid });
  }
}

// ---- file system ("plugin:fs|...") ----

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export const fs = {
  // With `maxBytes`, a larger file is refused like an unreadable one.
  readTextFile: (path: string, options: { maxBytes?: number } = {}) =>
    invoke<string>(
      "plugin:fs|read_text_file",
      options.maxBytes === undefined ? { path } : { path, maxBytes: options.maxBytes },
    ),
  // Refuses text that is not valid UTF-8 instead of answering it with replacement characters.
  readTextFileStrict: (path: string, options: { maxBytes?: number } = {}) =>
    invoke<string>(
      "plugin:fs|read_text_file",
      options.maxBytes === undefined ? { path, strict: true } : { path, strict: true, maxBytes: options.maxBytes },
    ),
  writeTextFile: (path: string, contents: string) => invoke<void>("plugin:fs|write_text_file", { path, contents }),
  // Fails with "already exists" instead of truncating a file of that name.
  createTextFile: (path: string, contents: string) =>
    invoke<void>("plugin:fs|write_text_file", { path, contents, createNew: true }),
  readDir: (path: string) => invoke<DirEntry[]>("plugin:fs|read_dir", { path }),
  mkdir: (path: string, options: { recursive?: boolean } = {}) =>
    invoke<void>("plugin:fs|mkdir", { path, recursive: options.recursive ?? false }),
  remove: (path: string, options: { recursive?: boolean } = {}) =>
    invoke<void>("plugin:fs|remove", { path, recursive: options.recursive ?? false }),
  rename: (oldPath: string, newPath: string) => invoke<void>("plugin:fs|rename", { oldPath, newPath }),
  // Fails with "already exists" instead of replacing the target.
  renameNoReplace: (oldPath: string, newPath: string) =>
    invoke<void>("plugin:fs|rename", { oldPath, newPath, noReplace: true }),
  exists: (path: string) => invoke<boolean>("plugin:fs|exists", { path }),
};

// ---- shell ("plugin:shell|execute", "plugin:shell|open") ----

export interface ExecuteOutput {
  code: number; // -1 when a signal ended the program
  signal: number | null; // the signal that ended it
  stdout: string;
  stderr: string;
}

// The host's sentence for it: "the output of gh was too large (more than 8 MiB), so gh was stopped".
const OUTPUT_TOO_LARGE = /^the output of \S+ was too large /;

// `program` is a ShellScope name: "git" runs git, "github" runs gh. What git
// prints is mostly names (folders, files, branches), so its output comes with
// bytes that are not UTF-8 escaped as the file service takes them back
// (ui/shell/paths.ts), never turned into look-alikes.
// A git run is a read unless `keepRepoSettings` says the user asked for it
// (commit, push, pull): the host then pins every repository setting that
// names a program (hooks, fsmonitor, filter and diff drivers, helpers).
export function execute(
  program: "git" | "github",
  args: string[],
  options: { cwd?: string; env?: Record<string, string>; keepRepoSettings?: boolean } = {},
): Promise<ExecuteOutput> {
  return invoke<ExecuteOutput>("plugin:shell|execute", {
    program,
    args,
    cwd: options.cwd ?? null,
    env: options.env ?? {},
    ...(program === "git" ? { escapeBytes: true } : {}),
    ...(program === "git" && options.keepRepoSettings ? { keepRepoSettings: true } : {}),
  }).catch((e: unknown) => {
    // The host ends a program whose output passes its cap and says so: the
    // run failed, with that sentence as its error output, which callers
    // show as they show any failed run's (never as "not found").
    const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
    if (OUTPUT_TOO_LARGE.test(text)) return { code: -1, signal: null, stdout: "", stderr: text };
    throw e;
  });
}

export function openUrl(path: string): Promise<void> {
  return invoke<void>("plugin:shell|open", { path });
}

// ---- window ("plugin:window|close"): closes it without asking again ----

export const closeWindow = (): Promise<void> => invoke<void>("plugin:window|close");

// ---- paths ("plugin:path|...") ----

export type BaseDirectory = "home" | "appData" | "document" | "desktop" | "download" | "temp" | "config" | "cache";

export const path = {
  resolveDirectory: (directory: BaseDirectory) => invoke<string>("plugin:path|resolve_directory", { directory }),
  join: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
};

export const homeDir = () => path.resolveDirectory("home");
export const appDataDir = () => path.resolveDirectory("appData");
export const documentDir = () => path.resolveDirectory("document");

// ---- dialog ("plugin:dialog|open"): one folder ----

export function pickFolder(): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { directory: true, multiple: false });
}

// ---- deep links ----

export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke<string[] | null>("plugin:deep-link|get_current");
}

export function onDeepLink(handler: (urls: string[]) => void): Promise<UnlistenFn> {
  return listen<string[]>("deep-link://new-url", (e) => handler(e.payload));
}

// ---- app ----

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

// ---- unsaved editor text the host holds across a crash of the page ("plugin:recovery|...") ----

export interface KeptText {
  workspace: string;
  path: string;
  text: string;
}

export const recovery = {
  keep: (account: string, kept: KeptText) => invoke<void>("plugin:recovery|keep", { account, ...kept }),
  drop: (account: string, path: string) => invoke<void>("plugin:recovery|drop", { account, path }),
  clear: () => invoke<void>("plugin:recovery|clear"),
  // `crashed`: this document was loaded after the page's process ended.
  take: (account: string) => invoke<{ crashed: boolean; files: KeptText[] }>("plugin:recovery|take", { account }),
};
