// The Search tab's status line and the notices its replace actions leave.
import type { ReplaceReport, SearchSummary } from "./search";

export const INVALID = "Invalid regular expression.";
export const SKIPPED_ONE = "Skipped — unsaved changes (save or close first)";
export const plural = (n: number, word: string) => `${word}${n === 1 ? "" : "s"}`;

export function replaceAllMessage(r: ReplaceReport): string {
  if (r.filesChanged > 0)
    return (
      `Replaced ${r.replacements} in ${r.filesChanged} ${plural(r.filesChanged, "file")}` +
      (r.skipped > 0 ? ` · ${r.skipped} skipped (unsaved)` : "")
    );
  if (r.skipped > 0) return `Nothing replaced — ${r.skipped} file(s) skipped (save or close first)`;
  return "Nothing replaced";
}

export interface SearchStatus {
  text: string;
  tone?: "rose" | "emerald";
}

// What is going on wins over what was found: a run or a replace under way,
// then a pending confirmation, then the last notice, then the summary.
export function searchStatus(s: {
  searching: boolean;
  replacing: boolean;
  confirming: boolean;
  message: string;
  summary: SearchSummary | null;
  resultFiles: number;
  regex: boolean;
}): SearchStatus {
  const { summary, resultFiles } = s;
  if (s.searching) return { text: "Searching…" };
  if (s.replacing) return { text: "Replacing…" };
  if (s.confirming)
    return {
      text: `Replace all in ${resultFiles}${resultFiles === 1 ? " file" : " files"}? Writes to disk — closed files can’t be undone.`,
      tone: "rose",
    };
  if (s.message) return { text: s.message, tone: "emerald" };
  if (summary?.invalidRegex) return { text: INVALID, tone: "rose" };
  if (summary)
    return {
      text:
        summary.total === 0
          ? "No results."
          : `${summary.total} ${plural(summary.total, "result")} in ${summary.files} ${plural(summary.files, "file")}` +
            (summary.truncated ? " (capped)" : ""),
    };
  return { text: s.regex ? "Type to search (regex)." : "Type to search." };
}
