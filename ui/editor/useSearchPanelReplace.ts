// The replace side of the Search tab: the replacement text, the confirm step
// of Replace All, and the per-file and per-match replaces, each followed by a
// fresh run so the results show what is left.
import { useState } from "react";
import type {
  FileMatches,
  ReplaceMatchReport,
  ReplaceMatchRequest,
  ReplaceMode,
  ReplaceReport,
  ReplaceRequest,
  SearchMatch,
} from "./search";
import { INVALID, replaceAllMessage, SKIPPED_ONE } from "./searchPanelStatus";
import type { Switches } from "./useSearchRun";

export function useSearchPanelReplace({
  onReplace,
  onReplaceMatch,
  results,
  queryRef,
  switchesRef,
  run,
}: {
  onReplace?: (request: ReplaceRequest) => Promise<ReplaceReport>;
  onReplaceMatch?: (request: ReplaceMatchRequest) => Promise<ReplaceMatchReport>;
  results: readonly FileMatches[];
  queryRef: { readonly current: string };
  switchesRef: { readonly current: Switches };
  run: () => Promise<void>;
}) {
  const [replacing, setReplacing] = useState(false);
  const [message, setMessage] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [replacement, setReplacement] = useState("");

  const mode = (): ReplaceMode => ({ ...switchesRef.current });

  // Null when the call failed; its error is then the notice.
  const attempt = async <T,>(call: () => Promise<T>): Promise<{ report: T } | null> => {
    setReplacing(true);
    setMessage("");
    try {
      return { report: await call() };
    } catch (e) {
      setReplacing(false);
      setMessage(e instanceof Error ? e.message : String(e));
      return null;
    }
  };

  const replaceAll = async () => {
    if (!onReplace || results.length === 0 || replacing) return;
    setConfirming(false);
    const done = await attempt(() =>
      onReplace({ paths: results.map((f) => f.path), query: queryRef.current, replacement, mode: mode() }),
    );
    if (!done) return;
    setReplacing(false);
    if (done.report.invalidRegex) {
      setMessage(INVALID);
      return;
    }
    setMessage(replaceAllMessage(done.report));
    void run();
  };

  const replaceFile = async (path: string) => {
    if (!onReplace || replacing) return;
    const done = await attempt(() => onReplace({ paths: [path], query: queryRef.current, replacement, mode: mode() }));
    if (!done) return;
    const { report } = done;
    setReplacing(false);
    if (report.invalidRegex) return setMessage(INVALID);
    setMessage(
      report.filesChanged > 0
        ? `Replaced ${report.replacements} in 1 file`
        : report.skipped > 0
          ? SKIPPED_ONE
          : "Nothing replaced",
    );
    void run();
  };

  const replaceOne = async (file: FileMatches, match: SearchMatch) => {
    if (!onReplaceMatch || replacing) return;
    const done = await attempt(() =>
      onReplaceMatch({
        path: file.path,
        query: queryRef.current,
        replacement,
        mode: mode(),
        line: match.line,
        column: match.column,
      }),
    );
    if (!done) return;
    const { report } = done;
    setReplacing(false);
    if (report.invalidRegex) return setMessage(INVALID);
    setMessage(report.changed ? "Replaced 1 match" : report.skipped ? SKIPPED_ONE : "Match not found (file changed?)");
    void run();
  };

  const askConfirm = () => {
    if (results.length > 0 && !replacing) setConfirming(true);
  };

  // An edit to the query, a switch or the replacement drops the last notice and any pending confirm.
  const clearNotice = () => {
    setMessage("");
    setConfirming(false);
  };

  const changeReplacement = (text: string) => {
    setReplacement(text);
    clearNotice();
  };

  return {
    replacing,
    message,
    confirming,
    setConfirming,
    replacement,
    changeReplacement,
    clearNotice,
    replaceAll,
    replaceFile,
    replaceOne,
    askConfirm,
  };
}
