// The head and base choices of a new pull request.
import type { Worktree } from "./worktrees";
import { pathKey } from "./worktrees";

export interface HeadOption {
  branch: string;
  path: string;
}

export function prHeadOptions(worktrees: Worktree[], repoRoot: string): HeadOption[] {
  const out: HeadOption[] = [];
  const main = worktrees.find((w) => w.isMain || pathKey(w.path) === pathKey(repoRoot));
  if (main?.branch) out.push({ branch: main.branch, path: repoRoot });
  for (const w of worktrees) {
    if (w === main || !w.branch) continue;
    out.push({ branch: w.branch, path: w.path });
  }
  return out;
}

export function prBaseOptions(defaultBranch: string, heads: HeadOption[]): { baseOptions: string[]; canOpenPr: boolean } {
  const seen = new Set<string>();
  const baseOptions: string[] = [];
  for (const b of [defaultBranch, ...heads.map((h) => h.branch)]) {
    const t = String(b ?? "").trim();
    if (t === "" || seen.has(t)) continue;
    seen.add(t);
    baseOptions.push(t);
  }
  return { baseOptions, canOpenPr: baseOptions.length >= 2 };
}

export function initialHead(heads: HeadOption[], requested: string | null, defaultBranch: string): HeadOption | null {
  if (requested) {
    const hit = heads.find((h) => h.branch === requested);
    if (hit) return hit;
  }
  const lanes = heads.filter((h) => h.branch !== defaultBranch);
  return lanes[lanes.length - 1] ?? heads[0] ?? null;
}

export function prNumberFromUrl(url: string): number | null {
  const m = /\/pull\/(\d+)/.exec(String(url ?? ""));
  if (!m) return null;
  const n = Number(m[1]);
  return Number.isSafeInteger(n) ? n : null;
}
