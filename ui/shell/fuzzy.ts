// The one fuzzy matcher of the interface: greedy, in order, case-blind.
export interface FuzzyMatch {
  score: number;
  positions: number[];
}

export const FUZZY_WORD_STARTS = " /._-";

// Lower-cased unit for unit, so positions index the text as given even where
// lower-casing would change the length (such as "İ").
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

function isWordStart(code: number): boolean {
  return code === 32 || code === 47 || code === 46 || code === 95 || code === 45;
}

function prepare(query: string): string {
  return query.toLowerCase().replace(/\s+/g, "");
}

// Walks char codes so a keystroke over tens of thousands of paths allocates
// nothing for the texts that do not match; non-ASCII text takes the slow path.
// Without `positions` only the score is worked out (NaN for no match).
function walk(q: string, text: string, positions: number[] | null): number {
  if (q.length > text.length) return Number.NaN;
  let lower: string | null = null;
  let qi = 0;
  let want = q.charCodeAt(0);
  let score = 0;
  let prevHit = -2;
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i);
    if (c >= 65 && c <= 90) c += 32;
    else if (c >= 128) {
      lower ??= lowerSameLength(text);
      c = lower.charCodeAt(i);
    }
    if (c !== want) continue;
    let points = 1;
    if (prevHit === i - 1) points += 3;
    if (i === 0 || isWordStart(text.charCodeAt(i - 1))) points += 6;
    score += points;
    positions?.push(i);
    prevHit = i;
    if (++qi === q.length) return score - 0.02 * text.length;
    want = q.charCodeAt(qi);
  }
  return Number.NaN;
}

function matchPrepared(q: string, text: string): FuzzyMatch | null {
  if (q.length === 0) return { score: 0, positions: [] };
  const positions: number[] = [];
  const score = walk(q, text, positions);
  return Number.isNaN(score) ? null : { score, positions };
}

// Each query character takes its first occurrence after the previous hit;
// no search for a better alignment.
export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  return matchPrepared(prepare(query), text);
}

// Rank `items` by `fuzzyMatch` of their text, best first; equal scores keep
// the items' own order. With `limit`, only the best `limit` are kept (the
// same as sorting all and cutting), and positions are found for those only.
export function rankFuzzy<T>(
  items: readonly T[],
  query: string,
  textOf: (item: T) => string,
  limit = Infinity,
): { item: T; match: FuzzyMatch }[] {
  const q = prepare(query);
  if (q.length === 0) return items.slice(0, limit).map((item) => ({ item, match: { score: 0, positions: [] } }));
  const kept: { item: T; score: number; text: string }[] = [];
  if (!Number.isFinite(limit)) {
    for (const item of items) {
      const text = textOf(item);
      const score = walk(q, text, null);
      if (!Number.isNaN(score)) kept.push({ item, score, text });
    }
    kept.sort((a, b) => b.score - a.score); // stable: ties keep the list order
    return kept.map(({ item, text }) => ({ item, match: matchPrepared(q, text)! }));
  }
  for (const item of items) {
    const text = textOf(item);
    const score = walk(q, text, null);
    if (Number.isNaN(score)) continue;
    if (kept.length >= limit) {
      // Ties go to the earlier item, so only a strictly better score gets in.
      if (!(score > kept[kept.length - 1]!.score)) continue;
      kept.pop();
    }
    let at = kept.length;
    while (at > 0 && kept[at - 1]!.score < score) at--;
    kept.splice(at, 0, { item, score, text });
  }
  return kept.map(({ item, text }) => ({ item, match: matchPrepared(q, text)! }));
}

// A filter over one fixed list for a query typed a character at a time: a
// text that does not match a query cannot match any longer query that begins
// with it, so each keystroke walks only the texts the previous one matched.
export function createFuzzyFilter<T>(items: readonly T[], textOf: (item: T) => string) {
  let lastQuery: string | null = null;
  let lastMatched: readonly T[] = items;
  return (query: string, limit = Infinity): { item: T; match: FuzzyMatch }[] => {
    const q = prepare(query);
    const pool = lastQuery !== null && q.startsWith(lastQuery) ? lastMatched : items;
    const matched = q.length === 0 ? items : pool.filter((item) => !Number.isNaN(walk(q, textOf(item), null)));
    lastQuery = q;
    lastMatched = matched;
    return rankFuzzy(matched, query, textOf, limit);
  };
}
