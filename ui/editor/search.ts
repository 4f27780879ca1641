// Find and replace in the workspace's files: the search engine over the file
// index, the pattern helpers and the text replacements the editor applies.
import { fs } from "../host/services";
import { cutUnits } from "../shell/text";
import type { FileIndexEntry } from "./fileIndex";

export const SEARCH_MAX_RESULTS = 2000;
export const SEARCH_MAX_MATCHES_PER_FILE = 50;
export const SEARCH_PREVIEW_CHARS = 200;
export const SEARCH_PREVIEW_LEAD = 24;
export const SEARCH_BATCH_SIZE = 16;
export const SEARCH_DEBOUNCE_MS = 250;
export const SEARCH_MIN_CHARS = 2;
export const SEARCH_REDRAW_EVERY = 8;
// Larger files are passed over like unreadable ones: a multi-gigabyte log
// pulled into the page on every run could take the web view down.
export const SEARCH_MAX_FILE_BYTES = 16 * 1024 * 1024;

export interface SearchMatch {
  line: number;
  column: number;
  preview: string;
  matchStart: number;
  matchLength: number;
  truncatedLeft: boolean;
}

export interface FileMatches {
  path: string;
  name: string;
  rel: string;
  matches: SearchMatch[];
}

export interface SearchOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
  regex: boolean;
  maxResults?: number;
  isCancelled?: () => boolean;
  onFile?: (file: FileMatches) => void;
}

export interface SearchOutcome {
  truncated: boolean;
  total: number;
  invalidRegex?: true;
}

export interface SearchSummary {
  total: number;
  files: number;
  truncated: boolean;
  invalidRegex?: boolean;
}

export interface ReplaceMode {
  caseSensitive: boolean;
  regex: boolean;
  wholeWord: boolean;
}

export interface ReplaceRequest {
  paths: string[];
  query: string;
  replacement: string;
  mode: ReplaceMode;
}

export interface ReplaceReport {
  filesChanged: number;
  replacements: number;
  skipped: number;
  invalidRegex?: true;
}

export interface ReplaceMatchRequest {
  path: string;
  query: string;
  replacement: string;
  mode: ReplaceMode;
  line: number;
  column: number;
}

export interface ReplaceMatchReport {
  changed: boolean;
  skipped: boolean;
  invalidRegex: boolean;
}

export type SearchReader = (path: string) => Promise<string>;

export const readForSearch: SearchReader = (path) => fs.readTextFile(path, { maxBytes: SEARCH_MAX_FILE_BYTES });

// ---- patterns ----

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function buildSearchPattern(query: string, regex: boolean, wholeWord: boolean): string {
  const pattern = regex ? query : escapeRegExp(query);
  return wholeWord ? `\\b(?:${pattern})\\b` : pattern;
}

// Queries are taken as typed: leading and trailing blanks are part of them.
export function buildReplaceRegex(query: string, mode: ReplaceMode): RegExp | null {
  if (query === "") return null;
  try {
    return new RegExp(buildSearchPattern(query, mode.regex, mode.wholeWord), mode.caseSensitive ? "g" : "gi");
  } catch {
    return null;
  }
}

// ---- replacing ----

// "$$", "$&" and "$n"/"$nn" (at most two digits, the longest run taken; a
// missing group gives nothing); any other "$" is kept.
export function expandReplacement(replacement: string, match: ArrayLike<string | undefined>): string {
  let out = "";
  for (let i = 0; i < replacement.length; i++) {
    const c = replacement[i];
    if (c !== "$" || i + 1 >= replacement.length) {
      out += c;
      continue;
    }
    const next = replacement[i + 1]!;
    if (next === "$") {
      out += "$";
      i++;
    } else if (next === "&") {
      out += match[0] ?? "";
      i++;
    } else if (next >= "0" && next <= "9") {
      let digits = next;
      const third = replacement[i + 2];
      if (third !== undefined && third >= "0" && third <= "9") digits += third;
      const group = Number(digits);
      out += group < match.length ? (match[group] ?? "") : "";
      i += digits.length;
    } else {
      out += c;
    }
  }
  return out;
}

function globalCopy(pattern: RegExp): RegExp {
  return pattern.global ? pattern : new RegExp(pattern.source, pattern.flags + "g");
}

// Every non-empty match of the line, in order; empty ones are stepped over.
function* matchesIn(line: string, pattern: RegExp): Generator<RegExpExecArray> {
  pattern.lastIndex = 0;
  for (;;) {
    const m = pattern.exec(line);
    if (!m) return;
    if (m[0].length === 0) {
      pattern.lastIndex = m.index + 1;
      if (pattern.lastIndex > line.length) return;
      continue;
    }
    yield m;
  }
}

export function replaceAllInText(
  text: string,
  pattern: RegExp,
  replacement: string,
  expand: boolean,
): { text: string; count: number } {
  const re = globalCopy(pattern);
  const lines = text.split("\n");
  let count = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    let rebuilt = "";
    let last = 0;
    let here = 0;
    for (const m of matchesIn(line, re)) {
      rebuilt += line.slice(last, m.index) + (expand ? expandReplacement(replacement, m) : replacement);
      last = m.index + m[0].length;
      here++;
    }
    if (here > 0) {
      lines[i] = rebuilt + line.slice(last);
      count += here;
    }
  }
  return count === 0 ? { text, count: 0 } : { text: lines.join("\n"), count };
}

export function replaceMatchAt(
  text: string,
  pattern: RegExp,
  replacement: string,
  expand: boolean,
  line: number,
  column: number,
): { text: string; count: number } {
  const lines = text.split("\n");
  if (!Number.isInteger(line) || line < 1 || line > lines.length) return { text, count: 0 };
  const src = lines[line - 1]!;
  const at = column - 1;
  for (const m of matchesIn(src, globalCopy(pattern))) {
    if (m.index > at) break;
    if (m.index === at) {
      const value = expand ? expandReplacement(replacement, m) : replacement;
      lines[line - 1] = src.slice(0, m.index) + value + src.slice(m.index + m[0].length);
      return { text: lines.join("\n"), count: 1 };
    }
  }
  return { text, count: 0 };
}

// ---- searching ----

function isHigh(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}
function isLow(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

// Lower-cased unit for unit, so offsets stay those of the line as given.
function lowerSameLength(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = "";
  for (const ch of text) {
    const l = ch.toLowerCase();
    out += l.length === ch.length ? l : ch;
  }
  return out;
}

export function previewOf(line: string, position: number, length: number): Omit<SearchMatch, "line" | "column"> {
  const indent = line.length - line.trimStart().length;
  let start = Math.max(indent, position - SEARCH_PREVIEW_LEAD);
  if (start > position) start = position;
  // Never begin on the second half of a pair.
  if (start > 0 && start < position && isLow(line.charCodeAt(start)) && isHigh(line.charCodeAt(start - 1))) start += 1;
  const preview = cutUnits(line.slice(start), SEARCH_PREVIEW_CHARS);
  return {
    preview,
    matchStart: position - start,
    matchLength: length,
    truncatedLeft: start > indent,
  };
}

function scanText(text: string, find: (line: string) => [number, number] | null): SearchMatch[] {
  if (text.includes("\0")) return [];
  const out: SearchMatch[] = [];
  const lines = text.split("\n");
  for (let i = 0; i < lines.length && out.length < SEARCH_MAX_MATCHES_PER_FILE; i++) {
    const line = lines[i]!;
    const hit = find(line);
    if (!hit) continue;
    out.push({ line: i + 1, column: hit[0] + 1, ...previewOf(line, hit[0], hit[1]) });
  }
  return out;
}

export async function searchInFiles(
  files: readonly FileIndexEntry[],
  query: string,
  options: SearchOptions,
  read: SearchReader = readForSearch,
): Promise<SearchOutcome> {
  if (query === "") return { truncated: false, total: 0 };
  const maxResults = options.maxResults ?? SEARCH_MAX_RESULTS;
  const isCancelled = options.isCancelled ?? (() => false);

  let find: (line: string) => [number, number] | null;
  // Whether a file can hold a match at all, tested on its whole text before
  // it is split into lines (most files of a search hold none).
  let mayMatch: (text: string) => boolean = () => true;
  if (options.regex || options.wholeWord) {
    let re: RegExp;
    try {
      re = new RegExp(buildSearchPattern(query, options.regex, options.wholeWord), options.caseSensitive ? "" : "i");
    } catch {
      return { truncated: false, total: 0, invalidRegex: true };
    }
    // Only the first match of a line counts, even when it is empty.
    find = (line) => {
      const m = re.exec(line);
      return m && m[0].length > 0 ? [m.index, m[0].length] : null;
    };
  } else if (options.caseSensitive) {
    find = (line) => {
      const i = line.indexOf(query);
      return i < 0 ? null : [i, query.length];
    };
    mayMatch = (text) => text.includes(query);
  } else {
    const q = lowerSameLength(query);
    find = (line) => {
      const i = lowerSameLength(line).indexOf(q);
      return i < 0 ? null : [i, query.length];
    };
    // Lowering the whole text gives each line's lowering in place only when
    // no character changes length; otherwise the lines decide.
    if (q === query.toLowerCase()) {
      mayMatch = (text) => {
        const lower = text.toLowerCase();
        return lower.length !== text.length || lower.includes(q);
      };
    }
  }

  let total = 0;
  let truncated = false;
  // Up to SEARCH_BATCH_SIZE reads are in flight at every moment (the next
  // starts as soon as the oldest is in), and files are taken in index order.
  const reads = new Map<number, Promise<string | null>>();
  let started = 0;
  for (let k = 0; k < files.length; k++) {
    if (isCancelled()) return { truncated, total };
    if (total >= maxResults) return { truncated: true, total };
    for (; started < files.length && started < k + SEARCH_BATCH_SIZE; started++) {
      reads.set(started, read(files[started]!.path).then((t) => (typeof t === "string" ? t : null), () => null));
    }
    const text = await reads.get(k)!;
    reads.delete(k);
    if (isCancelled()) return { truncated, total };
    if (text == null || !mayMatch(text)) continue;
    let matches = scanText(text, find);
    if (matches.length === 0) continue;
    if (total >= maxResults) return { truncated: true, total };
    const room = maxResults - total;
    if (matches.length > room) {
      matches = matches.slice(0, room);
      truncated = true;
    }
    total += matches.length;
    const f = files[k]!;
    options.onFile?.({ path: f.path, name: f.name, rel: f.rel, matches });
  }
  return { truncated, total };
}
