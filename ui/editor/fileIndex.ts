// The index of the open workspace's files that quick open and find in files
// work on: a depth-first walk, cut at 4000 files, then sorted by `rel`.
import { fs } from "../host/services";
import { joinPath } from "../shell/paths";

export interface FileIndexEntry {
  path: string;
  name: string;
  rel: string;
}

export const INDEX_FILE_LIMIT = 4000;

export const INDEX_SKIPPED_DIRS: ReadonlySet<string> = new Set([
  "node_modules",
  "dist",
  "build",
  "out",
  "target",
  "coverage",
  ".git",
  ".next",
  ".turbo",
  ".cache",
  ".venv",
  "__pycache__",
  ".idea",
  ".vscode",
]);

// One entry of a raw listing: every name, typed as the host lists it, by what
// a link leads to, with links flagged. The index holds files only: a link to a
// folder is neither walked into nor listed, and neither is anything that is not
// a regular file (a broken link, a pipe) when the lister says so.
export interface RawEntry {
  name: string;
  isDirectory: boolean;
  isFile?: boolean;
  isLink?: boolean;
}

export type RawLister = (folder: string) => Promise<RawEntry[]>;

// The index's own listing: unlike the file tree's, dot files are kept.
export const listDirectoryRaw: RawLister = async (folder) =>
  (await fs.readDir(folder)).map((e) => ({ name: e.name, isDirectory: e.isDirectory, isFile: e.isFile, isLink: e.isSymlink }));

const byRel = new Intl.Collator(undefined);

export function relativeTo(root: string, path: string, name: string): string {
  if (!path.startsWith(root) || path.length <= root.length) return name;
  const rel = path.slice(root.length + 1);
  // Under a POSIX root a backslash is part of a name.
  return root.startsWith("/") ? rel : rel.replace(/\\/g, "/");
}

// `limit` is for measuring a whole walk; the editor always takes the default.
export async function buildFileIndex(
  workspacePath: string,
  list: RawLister = listDirectoryRaw,
  limit: number = INDEX_FILE_LIMIT,
): Promise<FileIndexEntry[]> {
  const root = workspacePath.replace(/[\\/]+$/, "");
  const out: FileIndexEntry[] = [];
  const walk = async (folder: string): Promise<void> => {
    if (out.length >= limit) return;
    let entries: RawEntry[];
    try {
      entries = await list(folder === "" ? "/" : folder);
    } catch {
      return; // an unreadable folder is passed over
    }
    for (const entry of entries) {
      if (out.length >= limit) return;
      if (entry.isDirectory) {
        if (entry.isLink || entry.name.startsWith(".") || INDEX_SKIPPED_DIRS.has(entry.name)) continue;
        await walk(joinPath(folder, entry.name));
      } else if (entry.isFile !== false) {
        const path = joinPath(folder, entry.name);
        out.push({ path, name: entry.name, rel: relativeTo(root, path, entry.name) });
      }
    }
  };
  try {
    await walk(root);
  } catch {
    // never fails: whatever was collected is the index
  }
  return out.sort((a, b) => byRel.compare(a.rel, b.rel));
}
