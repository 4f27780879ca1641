// What keeps the window from drawing frames nobody needs (the rules are in
// the page's stylesheet, under "motion"):
// - the root carries `data-page-hidden` while the window is hidden or
//   minimised, which stops every animation;
// - every pulse starts at the page timeline's zero, so all dots on screen
//   change in the same frame instead of one frame each.

// Animations that keep one phase, by their keyframes' name.
export const ALIGNED_ANIMATIONS = new Set(["vantrel-pulse-kf"]);

// Installs both on the document; answers the function that removes them.
export function installMotion(doc: Document = document): () => void {
  const root = doc.documentElement;
  const visibility = () => root.toggleAttribute("data-page-hidden", doc.visibilityState === "hidden");
  visibility();

  // The same start time for all, exactly: phases computed apart (a delay
  // each) differ by a rounding and WebKit then steps them in two updates.
  const align = (e: Event) => {
    const { animationName } = e as AnimationEvent;
    const el = e.target as Element | null;
    if (!ALIGNED_ANIMATIONS.has(animationName) || !el || typeof el.getAnimations !== "function") return;
    for (const a of el.getAnimations()) {
      if ((a as Animation & { animationName?: string }).animationName === animationName && a.startTime !== 0) a.startTime = 0;
    }
  };

  doc.addEventListener("visibilitychange", visibility);
  doc.addEventListener("animationstart", align, true);
  return () => {
    doc.removeEventListener("visibilitychange", visibility);
    doc.removeEventListener("animationstart", align, true);
    root.removeAttribute("data-page-hidden");
  };
}
