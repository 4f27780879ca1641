// The find side of the Search tab: the query and its switches, the debounced
// runs over the indexed files, and the results they stream in.
import { useCallback, useEffect, useRef, useState } from "react";
import type { FileIndexEntry } from "./fileIndex";
import {
  SEARCH_DEBOUNCE_MS,
  SEARCH_MIN_CHARS,
  SEARCH_REDRAW_EVERY,
  searchInFiles,
  type FileMatches,
  type SearchReader,
  type SearchSummary,
} from "./search";

export type Switches = { caseSensitive: boolean; wholeWord: boolean; regex: boolean };

// `indexing`: the workspace's first index is still being built; a run asked
// meanwhile shows "Searching…" and goes once the index is there.
export function useSearchRun(files: readonly FileIndexEntry[], read: SearchReader | undefined, indexing = false) {
  const [query, setQuery] = useState("");
  const [switches, setSwitches] = useState<Switches>({ caseSensitive: false, wholeWord: false, regex: false });
  const [results, setResults] = useState<FileMatches[]>([]);
  const [summary, setSummary] = useState<SearchSummary | null>(null);
  const [searching, setSearching] = useState(false);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());

  const queryRef = useRef(query);
  const switchesRef = useRef(switches);
  const filesRef = useRef(files);
  filesRef.current = files;
  const readRef = useRef(read);
  readRef.current = read;
  const indexingRef = useRef(indexing);
  indexingRef.current = indexing;
  const waitingRef = useRef(0);
  const runRef = useRef(0);
  const timerRef = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearTimer = () => {
    if (timerRef.current !== null) clearTimeout(timerRef.current);
    timerRef.current = null;
  };

  useEffect(
    () => () => {
      clearTimer();
      runRef.current++; // a run still going is stale once the panel is gone
    },
    [],
  );

  const run = useCallback(async (next?: Partial<Switches>) => {
    clearTimer();
    const text = queryRef.current;
    const sw = { ...switchesRef.current, ...next };
    const id = ++runRef.current;
    if (text.trim() === "") {
      setResults([]);
      setSummary(null);
      setSearching(false);
      return;
    }
    setResults([]);
    setSummary(null);
    setSearching(true);
    setCollapsed(new Set());
    if (indexingRef.current) {
      waitingRef.current = id;
      return;
    }
    const found: FileMatches[] = [];
    const stale = () => runRef.current !== id;
    const outcome = await searchInFiles(
      filesRef.current,
      text,
      {
        ...sw,
        isCancelled: stale,
        onFile: (file) => {
          found.push(file);
          if (found.length % SEARCH_REDRAW_EVERY === 0 && !stale()) setResults([...found]);
        },
      },
      readRef.current,
    );
    if (stale()) return;
    setResults(found);
    setSearching(false);
    setSummary({
      total: outcome.total,
      files: found.length,
      truncated: outcome.truncated,
      invalidRegex: outcome.invalidRegex === true,
    });
  }, []);

  // The run that waited goes with the index, unless a later one or a cleared query replaced it.
  useEffect(() => {
    if (indexing || waitingRef.current === 0) return;
    const waiting = waitingRef.current;
    waitingRef.current = 0;
    if (waiting === runRef.current) void run();
  }, [indexing, run]);

  // `edited` runs where the panel drops its replace notice, before the run is scheduled.
  const changeQuery = (text: string, edited: () => void) => {
    queryRef.current = text;
    setQuery(text);
    edited();
    if (text.trim().length < SEARCH_MIN_CHARS) {
      clearTimer();
      runRef.current++;
      setResults([]);
      setSummary(null);
      setSearching(false);
      return;
    }
    clearTimer();
    timerRef.current = setTimeout(() => void run(), SEARCH_DEBOUNCE_MS);
  };

  const toggle = (key: keyof Switches, edited: () => void) => {
    const value = !switchesRef.current[key];
    switchesRef.current = { ...switchesRef.current, [key]: value };
    setSwitches(switchesRef.current);
    edited();
    if (queryRef.current.trim() !== "") void run({ [key]: value });
  };

  const toggleCollapsed = (path: string) =>
    setCollapsed((prev) => {
      const next = new Set(prev);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  return {
    query,
    switches,
    results,
    summary,
    searching,
    collapsed,
    queryRef,
    switchesRef,
    run,
    changeQuery,
    toggle,
    toggleCollapsed,
  };
}
