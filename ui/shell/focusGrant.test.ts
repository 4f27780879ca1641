import { afterEach, describe, expect, it } from "vitest";
import { fireEvent } from "@testing-library/react";
import { focusWithGrant, grantFocus, mayTakeFocus } from "./focusGrant";

function field(tag: "input" | "textarea" = "input", parent: Element = document.body) {
  const el = document.createElement(tag);
  parent.append(el);
  return el;
}
function box() {
  const el = document.createElement("div");
  el.tabIndex = -1;
  document.body.append(el);
  return el;
}
function dialog() {
  const d = document.createElement("div");
  d.setAttribute("role", "dialog");
  document.body.append(d);
  return d;
}

afterEach(() => {
  document.body.replaceChildren();
});

describe("a grant taken at the user's act", () => {
  // Each row: what stood at the act, what happened before the late move, and whether it may move.
  const cases: { name: string; run: () => boolean; may: boolean }[] = [
    { name: "nothing happened since", run: () => mayTakeFocus(grantFocus(), box()), may: true },
    { name: "no grant (a restore, a load)", run: () => mayTakeFocus(null, box()), may: false },
    {
      name: "a key since",
      run: () => {
        const g = grantFocus();
        fireEvent.keyDown(window, { key: "a" });
        return mayTakeFocus(g, box());
      },
      may: false,
    },
    {
      name: "a press since",
      run: () => {
        const g = grantFocus();
        fireEvent.pointerDown(document.body);
        return mayTakeFocus(g, box());
      },
      may: false,
    },
    {
      name: "the act's own key, counted before its handler took the grant",
      run: () => {
        const target = box();
        let may = false;
        const input = field();
        input.addEventListener("keydown", () => {
          const g = grantFocus();
          may = mayTakeFocus(g, target);
        });
        fireEvent.keyDown(input, { key: "Enter" });
        return may;
      },
      may: true,
    },
    {
      name: "a dialog opened since",
      run: () => {
        const g = grantFocus();
        dialog();
        return mayTakeFocus(g, box());
      },
      may: false,
    },
    {
      name: "a hidden dialog",
      run: () => {
        const g = grantFocus();
        const face = document.createElement("div");
        face.style.display = "none";
        document.body.append(face);
        face.append(dialog());
        return mayTakeFocus(g, box());
      },
      may: true,
    },
    {
      name: "the dialog the act came from, still closing",
      run: () => {
        const d = dialog();
        field("input", d).focus();
        const g = grantFocus();
        return mayTakeFocus(g, box());
      },
      may: true,
    },
    {
      name: "another field took the keyboard since",
      run: () => {
        const g = grantFocus();
        field("textarea").focus();
        return mayTakeFocus(g, box());
      },
      may: false,
    },
    {
      name: "the field that held it at the act still holds it",
      run: () => {
        field().focus();
        return mayTakeFocus(grantFocus(), box());
      },
      may: true,
    },
    {
      name: "a field inside the target holds it",
      run: () => {
        const g = grantFocus();
        const target = box();
        field("textarea", target).focus();
        return mayTakeFocus(g, target);
      },
      may: true,
    },
    {
      name: "the target left the page",
      run: () => {
        const g = grantFocus();
        const target = box();
        target.remove();
        return mayTakeFocus(g, target);
      },
      may: false,
    },
  ];

  it.each(cases)("$name", ({ run, may }) => {
    expect(run()).toBe(may);
  });

  it("moves the keyboard only when it may", () => {
    const target = box();
    const g = grantFocus();
    fireEvent.keyDown(window, { key: "x" });
    expect(focusWithGrant(g, target)).toBe(false);
    expect(document.activeElement).not.toBe(target);
    expect(focusWithGrant(grantFocus(), target)).toBe(true);
    expect(document.activeElement).toBe(target);
  });
});
