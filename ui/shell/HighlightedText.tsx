// A text with the matched characters emphasised.
import type { ReactNode } from "react";
import { displayName } from "./paths";

export function HighlightedText({
  text,
  positions,
  offset = 0,
}: {
  text: string;
  positions: readonly number[];
  offset?: number;
}) {
  if (positions.length === 0) return <>{displayName(text)}</>;
  const marked = new Array<boolean>(text.length).fill(false);
  for (const p of positions) {
    const i = p - offset;
    if (i >= 0 && i < text.length) marked[i] = true;
  }
  const runs: ReactNode[] = [];
  let start = 0;
  for (let i = 1; i <= text.length; i++) {
    if (i < text.length && marked[i] === marked[start]) continue;
    const run = displayName(text.slice(start, i));
    runs.push(
      marked[start] ? (
        <mark key={start} className="vt-hl">
          {run}
        </mark>
      ) : (
        <span key={start}>{run}</span>
      ),
    );
    start = i;
  }
  return <>{runs}</>;
}
