// Find in a terminal's output: the bar's state, and what its keys and buttons do.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MutableRefObject } from "react";
import { onCommand } from "../shell/events";
import { cellDeps } from "./cellDeps";
import type { Emulator, FindOptions, SearchResult } from "./emulator";

export const NO_RESULT: SearchResult = { index: -1, count: 0 };

export type FindToggleKey = keyof Omit<FindOptions, "incremental">;

export function findCounter(query: string, result: SearchResult): string {
  if (query === "") return "";
  if (result.count <= 0) return "0/0";
  return `${Math.max(0, result.index + 1)}/${result.count}`;
}

function validPattern(query: string, options: FindOptions): boolean {
  if (!options.regex) return true;
  try {
    new RegExp(query);
    return true;
  } catch {
    return false;
  }
}

export type FindState = ReturnType<typeof useFindState>;

// The session reports results through setResult, so this comes before it starts.
export function useFindState() {
  const [findOpen, setFindOpen] = useState(false);
  const [findFocusSeq, setFindFocusSeq] = useState(0);
  const [query, setQuery] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [regex, setRegex] = useState(false);
  const [result, setResult] = useState<SearchResult>(NO_RESULT);
  const inputRef = useRef<HTMLInputElement>(null);
  const findRef = useRef({ query, options: { caseSensitive, wholeWord, regex } as FindOptions });
  findRef.current = { query, options: { caseSensitive, wholeWord, regex } };
  return {
    findOpen,
    setFindOpen,
    findFocusSeq,
    setFindFocusSeq,
    query,
    setQuery,
    caseSensitive,
    setCaseSensitive,
    wholeWord,
    setWholeWord,
    regex,
    setRegex,
    result,
    setResult,
    inputRef,
    findRef,
  };
}

export type FindControls = ReturnType<typeof useFindControls>;

export function useFindControls(
  find: FindState,
  emulatorRef: MutableRefObject<Emulator | null>,
  activeRef: MutableRefObject<boolean>,
) {
  const { setFindOpen, setFindFocusSeq, findFocusSeq, setQuery, setResult, inputRef, findRef } = find;

  const search = (direction: "next" | "previous", incremental: boolean) => {
    const emulator = emulatorRef.current;
    const { query: q, options } = findRef.current;
    if (!emulator) return;
    if (q === "") {
      emulator.clearDecorations();
      setResult(NO_RESULT);
      return;
    }
    if (!validPattern(q, options)) {
      emulator.clearDecorations();
      setResult(NO_RESULT);
      return;
    }
    const o = { ...options, incremental };
    if (direction === "next") emulator.findNext(q, o);
    else emulator.findPrevious(q, o);
  };

  useEffect(
    () =>
      onCommand("terminal.search", () => {
        if (!activeRef.current) return;
        setFindOpen(true);
        setFindFocusSeq((n) => n + 1);
      }),
    [],
  );

  // The command is the user's act: the field takes the keyboard as it is
  // drawn, so a key typed right after already goes into it, not the shell.
  useLayoutEffect(() => {
    if (findFocusSeq === 0) return;
    const input = inputRef.current;
    if (input) {
      input.focus();
      input.select();
    }
  }, [findFocusSeq]);
  useEffect(() => {
    if (findFocusSeq === 0) return;
    const deps = cellDeps();
    const handle = deps.requestFrame(() => {
      if (findRef.current.query !== "") search("next", true);
    });
    return () => deps.cancelFrame(handle);
  }, [findFocusSeq]);

  const closeFind = () => {
    setFindOpen(false);
    emulatorRef.current?.clearDecorations();
    setResult(NO_RESULT);
    emulatorRef.current?.focus();
  };

  const onQuery = (value: string) => {
    setQuery(value);
    findRef.current = { ...findRef.current, query: value };
    search("next", true);
  };

  const toggle = (key: FindToggleKey, set: (v: boolean) => void) => {
    const next = !findRef.current.options[key];
    set(next);
    findRef.current = { ...findRef.current, options: { ...findRef.current.options, [key]: next } };
    search("next", true);
  };

  const step = (direction: "next" | "previous") => {
    if (findRef.current.query === "") return;
    search(direction, false);
  };

  const onFindKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      step(e.shiftKey ? "previous" : "next");
    } else if (e.key === "Escape") {
      e.preventDefault();
      closeFind();
    }
  };

  return { closeFind, onQuery, toggle, step, onFindKey };
}
