import { afterEach, describe, expect, it } from "vitest";
import { installMotion } from "./motion";

// A document whose visibility the test sets, and elements whose animations it hands over.
function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

function animated(names: string[]) {
  const el = document.createElement("span");
  const animations = names.map((animationName) => ({ animationName, startTime: 4321.7 as number | null }));
  (el as unknown as { getAnimations: () => unknown[] }).getAnimations = () => animations;
  document.body.append(el);
  return { el, animations };
}

function started(el: Element, animationName: string) {
  const e = new Event("animationstart", { bubbles: true });
  Object.defineProperty(e, "animationName", { value: animationName });
  el.dispatchEvent(e);
}

let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  remove = null;
  setVisibility("visible");
  document.body.innerHTML = "";
});

describe("motion at rest", () => {
  it("marks the root while the window is hidden, from the start and on every change", () => {
    setVisibility("hidden");
    remove = installMotion();
    expect(document.documentElement.hasAttribute("data-page-hidden")).toBe(true);
    setVisibility("visible");
    expect(document.documentElement.hasAttribute("data-page-hidden")).toBe(false);
    setVisibility("hidden");
    expect(document.documentElement.hasAttribute("data-page-hidden")).toBe(true);
    remove();
    remove = null;
    expect(document.documentElement.hasAttribute("data-page-hidden")).toBe(false);
  });

  it("starts every pulse at the timeline's zero, so dots started apart change together; other animations keep theirs", () => {
    remove = installMotion();
    const a = animated(["vantrel-pulse-kf"]);
    const b = animated(["vantrel-pulse-kf", "corvin-breathe"]);
    started(a.el, "vantrel-pulse-kf");
    started(b.el, "vantrel-pulse-kf");
    expect(a.animations[0].startTime).toBe(0);
    expect(b.animations.map((x) => x.startTime)).toEqual([0, 4321.7]);
    started(b.el, "corvin-breathe");
    expect(b.animations[1].startTime).toBe(4321.7);
  });
});
