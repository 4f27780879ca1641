// The entry module in a page: what the first screen is, and that the host
// reads start before anything renders.
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { act } from "@testing-library/react";

let seen: string[] = [];
let observer: MutationObserver;

beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
  seen = [];
  observer = new MutationObserver(() => seen.push(document.body.textContent ?? ""));
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
});
afterEach(() => {
  observer.disconnect();
  document.body.innerHTML = "";
  delete window.__VANTREL_BOOTED__;
});

// A host whose store answers `stored` under key "session" (never, for undefined).
async function host(stored: unknown | undefined) {
  const { createFakeTransport, setHostTransport } = await import("../host");
  const transport = createFakeTransport((cmd) => {
    if (cmd === "plugin:store|load") return stored === undefined ? new Promise(() => {}) : 1;
    if (cmd === "plugin:store|get") return [stored ?? null, stored != null];
    if (cmd === "plugin:deep-link|get_current") return null;
    if (cmd === "plugin:app|version") return "0.99.16";
    return null;
  });
  setHostTransport(transport);
  return transport;
}

test("with nothing stored the first screen drawn is the sign-in form, never the booting one", async () => {
  const transport = await host(null);
  const entry = import("./main");
  // The reads are asked for before the entry goes on to render.
  await vi.waitFor(() => expect(transport.calls.map((c) => c.cmd)).toContain("plugin:deep-link|get_current"), { timeout: 30000 });
  await act(async () => {
    await entry;
  });
  await vi.waitFor(() => expect(document.body.textContent).toContain("Send sign-in code"), { timeout: 30000 });
  expect(seen.some((t) => t.includes("Restoring your session"))).toBe(false);
  expect(transport.calls.slice(0, 2).map((c) => c.cmd)).toEqual(["plugin:store|load", "plugin:deep-link|get_current"]);
});

test("a boot that does not decide in time shows the booting screen, not a blank window", async () => {
  await host(undefined);
  await act(async () => {
    await import("./main");
  });
  expect(document.body.textContent).toContain("Restoring your session…");
});
