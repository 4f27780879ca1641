// Text helpers shared by every module that cuts or stores user-visible text.

function isHigh(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLow(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

// At most `units` UTF-16 units of `text`, never ending on the first half of a pair.
export function cutUnits(text: string, units: number): string {
  const n = Math.max(0, Math.floor(units));
  if (text.length <= n) return text;
  let end = n;
  if (end > 0 && isHigh(text.charCodeAt(end - 1)) && isLow(text.charCodeAt(end))) end -= 1;
  return text.slice(0, end);
}

// A place to start a tail of `text` at: `index`, or the unit after it when
// `index` would begin the tail on the second half of a pair.
export function pairSafeStart(text: string, index: number): number {
  const i = Math.max(0, Math.min(text.length, Math.floor(index)));
  return i > 0 && isHigh(text.charCodeAt(i - 1)) && isLow(text.charCodeAt(i)) ? i + 1 : i;
}

// `text` when it fits in `max` units, else its first max-1 units (pair-safe) and "…".
export function ellipsize(text: string, max: number): string {
  if (text.length <= max) return text;
  return cutUnits(text, max - 1) + "…";
}

// Postgres refuses U+0000 and lone surrogates in text and jsonb: send U+FFFD instead.
export function toBackendText(text: string): string {
  let out: string[] | null = null;
  let last = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    let bad = false;
    if (c === 0) bad = true;
    else if (isHigh(c)) {
      if (i + 1 < text.length && isLow(text.charCodeAt(i + 1))) {
        i++;
        continue;
      }
      bad = true;
    } else if (isLow(c)) bad = true;
    if (bad) {
      out ??= [];
      out.push(text.slice(last, i), "\uFFFD");
      last = i + 1;
    }
  }
  if (!out) return text;
  out.push(text.slice(last));
  return out.join("");
}
