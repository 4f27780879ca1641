// Path helpers for every part of the interface. They read "\" and "/" alike,
// because folders may come from the dialog, a user or another program.

function normalise(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

export function basename(path: string): string {
  const p = normalise(path);
  const i = p.lastIndexOf("/");
  return i < 0 ? p : p.slice(i + 1);
}

// Always answers with "/"; a root-level or bare name answers itself.
export function dirname(path: string): string {
  const p = normalise(path);
  const i = p.lastIndexOf("/");
  return i > 0 ? p.slice(0, i) : p;
}

// A backslash is kept only for a folder written purely with backslashes.
export function joinPath(folder: string, name: string): string {
  const sep = folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}
