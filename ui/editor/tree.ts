// The file tree's data and the path comparisons it needs.
import { withSlashes } from "../shell/paths";

export interface FileTreeNode {
  name: string;
  path: string;
  isDirectory: boolean;
  expanded: boolean;
  children?: FileTreeNode[];
}

// Separators read as `withSlashes` reads them, trailing ones dropped.
export function treeKey(path: string): string {
  const s = withSlashes(path);
  const trimmed = s.replace(/\/+$/, "");
  return trimmed === "" && s.startsWith("/") ? "/" : trimmed;
}

export function samePath(a: string, b: string): boolean {
  return treeKey(a) === treeKey(b);
}

export function updateTreeNode(
  nodes: readonly FileTreeNode[],
  path: string,
  change: (node: FileTreeNode) => FileTreeNode,
): FileTreeNode[] {
  const key = treeKey(path);
  return nodes.map((n) => {
    if (treeKey(n.path) === key) return change(n);
    if (n.children) return { ...n, children: updateTreeNode(n.children, path, change) };
    return n;
  });
}

export function findTreeNode(nodes: readonly FileTreeNode[], path: string): FileTreeNode | null {
  const key = treeKey(path);
  for (const n of nodes) {
    if (treeKey(n.path) === key) return n;
    if (n.children) {
      const hit = findTreeNode(n.children, path);
      if (hit) return hit;
    }
  }
  return null;
}

export function mergeTreeChildren(old: readonly FileTreeNode[] | undefined, fresh: readonly FileTreeNode[]): FileTreeNode[] {
  const byKey = new Map((old ?? []).map((n) => [treeKey(n.path), n]));
  return fresh.map((n) => {
    const prev = byKey.get(treeKey(n.path));
    if (!prev) return n;
    return prev.children ? { ...n, expanded: prev.expanded, children: prev.children } : { ...n, expanded: prev.expanded };
  });
}

export function isPathWithin(folder: string, path: string): boolean {
  const posix = folder.startsWith("/");
  const base = posix ? folder.replace(/\/+$/, "") : folder.replace(/[/\\]+$/, "");
  if (path === base) return true;
  return path.startsWith(base + "/") || (!posix && path.startsWith(base + "\\"));
}
