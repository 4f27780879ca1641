// The one fuzzy matcher of the interface: greedy, in order, case-blind.
export interface FuzzyMatch {
  score: number;
  positions: number[];
}

export const FUZZY_WORD_STARTS = " /._-";

// Each query character takes its first occurrence after the previous hit;
// no search for a better alignment, so a keystroke over many paths stays cheap.
export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  const q = query.toLowerCase().replace(/\s+/g, "");
  if (q.length === 0) return { score: 0, positions: [] };
  const t = lowerSameLength(text);
  const positions: number[] = [];
  let score = 0;
  let qi = 0;
  let prevHit = -2;
  for (let i = 0; i < t.length && qi < q.length; i++) {
    if (t[i] !== q[qi]) continue;
    let points = 1;
    if (prevHit === i - 1) points += 3;
    if (i === 0 || FUZZY_WORD_STARTS.includes(t[i - 1]!)) points += 6;
    score += points;
    positions.push(i);
    prevHit = i;
    qi++;
  }
  if (qi < q.length) return null;
  return { score: score - 0.02 * text.length, positions };
}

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

// Rank `items` by `fuzzyMatch` of their text, best first; equal scores keep
// the items' own order (Array.prototype.sort is stable).
export function rankFuzzy<T>(
  items: readonly T[],
  query: string,
  textOf: (item: T) => string,
): { item: T; match: FuzzyMatch }[] {
  const out: { item: T; match: FuzzyMatch; index: number }[] = [];
  items.forEach((item, index) => {
    const match = fuzzyMatch(query, textOf(item));
    if (match) out.push({ item, match, index });
  });
  out.sort((a, b) => b.match.score - a.match.score || a.index - b.index);
  return out.map(({ item, match }) => ({ item, match }));
}
