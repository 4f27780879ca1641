// The arrows over a tab strip's edge fades: shown at a side where tabs are
// hidden, each press brings the next hidden tab of that side into sight. A
// press leaves the keyboard where it was (a terminal keeps typing).
import type { StripScroll } from "./useStripScroll";

export function StripArrows({ strip, className }: { strip: StripScroll; className: string }) {
  const keepFocus = (e: { preventDefault: () => void }) => e.preventDefault();
  return (
    <>
      {strip.more.before && (
        <button
          type="button"
          className={`vt-strip-arrow vt-strip-arrow-before ${className}`}
          aria-label="Show earlier tabs"
          title="Show earlier tabs"
          tabIndex={-1}
          onMouseDown={keepFocus}
          onClick={() => strip.step(-1)}
        >
          ‹
        </button>
      )}
      {strip.more.after && (
        <button
          type="button"
          className={`vt-strip-arrow vt-strip-arrow-after ${className}`}
          aria-label="Show later tabs"
          title="Show later tabs"
          tabIndex={-1}
          onMouseDown={keepFocus}
          onClick={() => strip.step(1)}
        >
          ›
        </button>
      )}
    </>
  );
}
