// The sign-in form's first frame, drawn from the page's markup before the
// interface is evaluated, and its taking over by the interface.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { dirname, resolve } from "node:path";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act } from "@testing-library/react";
import { renderToString } from "react-dom/server";

const page = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "index.html"), "utf8");
const pageBody = () => new DOMParser().parseFromString(page, "text/html").body.innerHTML;

const normalized = (html: string) => {
  const div = document.createElement("div");
  div.innerHTML = html;
  div.querySelectorAll('link[rel="preload"]').forEach((l) => l.remove()); // hoisted to the head by React
  return div.innerHTML;
};

// A loaded machine evaluates the interface slowly.
const WAIT = { timeout: 30000 };

let seen: string[] = [];
let observer: MutationObserver;

beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = pageBody();
  seen = [];
  observer = new MutationObserver(() => seen.push(document.getElementById("root")?.textContent ?? ""));
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
});
afterEach(() => {
  observer.disconnect();
  document.body.innerHTML = "";
  delete window.__VANTREL_BOOTED__;
});

test("the page's markup is what the sign-in screen renders, with the build's texts", async () => {
  const { firstSignInMarkup } = await import("../shell/staticSignIn");
  const { SignInScreen } = await import("../shell/SignInScreen");
  const frag = firstSignInMarkup()!;
  const div = document.createElement("div");
  div.appendChild(frag);
  expect(normalized(div.innerHTML)).toBe(normalized(renderToString(<SignInScreen />)));
});

test("the page's booting screen is what the sign-in screen renders while it restores, over the empty root", async () => {
  const { SignInScreen } = await import("../shell/SignInScreen");
  const boot = document.getElementById("vantrel-boot")!.cloneNode(true) as HTMLElement;
  boot.removeAttribute("id");
  boot.removeAttribute("aria-busy");
  expect(normalized(boot.outerHTML)).toBe(normalized(renderToString(<SignInScreen booting />)));
  expect(document.getElementById("root")!.childElementCount).toBe(0);
});

// A host whose store answers `stored` under key "session"; `startGate` holds
// the interface's start module until released.
async function host(stored: unknown, links: string[] | null = null) {
  const { createFakeTransport, setHostTransport } = await import("../host");
  const transport = createFakeTransport((cmd) => {
    if (cmd === "plugin:store|load") return 1;
    if (cmd === "plugin:store|get") return [stored ?? null, stored != null];
    if (cmd === "plugin:deep-link|get_current") return links;
    if (cmd === "plugin:app|version") return "0.99.16";
    return null;
  });
  setHostTransport(transport);
  return transport;
}

test("with nothing stored the form is drawn before the interface, and taken over with what was typed", async () => {
  await host(null);
  const { firstSignIn } = await import("./early");
  expect(await firstSignIn).toBe(true);
  const input = await vi.waitFor(() => {
    const el = document.getElementById("vantrel-signin-email") as HTMLInputElement | null;
    if (!el) throw new Error("no form yet");
    return el;
  }, WAIT);
  expect(document.activeElement).toBe(input);
  // The booting screen went in the same step.
  expect(document.getElementById("vantrel-boot")).toBeNull();
  expect(document.body.textContent).toContain("Sign up at vantrel.space/signup first.");
  // Typed, then submitted before the interface is there: held, not navigated.
  input.value = "nobody";
  const submit = new Event("submit", { bubbles: true, cancelable: true });
  input.form!.dispatchEvent(submit);
  expect(submit.defaultPrevented).toBe(true);

  await act(async () => {
    await import("./main");
  });
  // The same element, now the interface's: the text and the focus stay, and
  // the held submit is made (refused locally, as a typed one would be).
  await vi.waitFor(() =>
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("Enter the email you signed up with at vantrel.space."),
    WAIT,
  );
  expect(document.getElementById("vantrel-signin-email")).toBe(input);
  expect(input.value).toBe("nobody");
  expect(document.activeElement).toBe(input);
  await vi.waitFor(() => expect(document.body.textContent).toContain("Vantrel Space · v0.99.16 · Session cost"), WAIT);
  expect(seen.some((t) => t.includes("Restoring your session"))).toBe(false);
  expect(window.__VANTREL_BOOTED__).toBeTypeOf("number");
});

test.each([
  ["a stored session", { access_token: "a.b.c", refresh_token: "r", expires_at: 1 }, null],
  ["a sign-in link given at launch", null, ["vantrel://auth/callback?access_token=a&refresh_token=r"]],
])("with %s the form is not drawn from markup", async (_name, stored, links) => {
  await host(stored, links);
  const { firstSignIn } = await import("./early");
  expect(await firstSignIn).toBe(false);
  expect(document.getElementById("vantrel-signin-email")).toBeNull();
  expect(document.getElementById("root")!.childElementCount).toBe(0);
  // The window is not blank meanwhile: the booting screen stays.
  expect(document.getElementById("vantrel-boot")?.textContent).toContain("Restoring your session…");
});
