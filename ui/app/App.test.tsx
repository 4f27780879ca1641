import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Session } from "@supabase/supabase-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHostTransport } from "../host";
import { App } from "./App";
import type { Boot } from "../shell/boot";
import { resetLayoutForTests } from "../shell/layout";
import { createFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { getUiMode, resetUiModeForTests } from "../shell/uiMode";
import { registerUnsavedFiles } from "../shell/unsavedGuard";

// The grid and the shell are checked here, not the terminal sessions: the
// real Terminal pane spawns shells and writes its own store file.
vi.mock("./panes/TerminalPane", () => ({
  TerminalPane: () => <div className="vt-placeholder" data-placeholder="terminal">Terminal</div>,
}));

const auth = vi.hoisted(() => ({
  restoreSession: vi.fn<() => Promise<unknown>>(),
  sessionFromLaunchDeepLinks: vi.fn<() => Promise<unknown>>(),
  listenForAuthDeepLinks: vi.fn(),
  signOut: vi.fn<() => Promise<void>>(),
  onAuthStateChange: vi.fn(),
  // What the root view registered to end its signed-in interface at an account switch.
  leave: null as null | (() => Promise<boolean>),
  // Called as the booting screen renders: after the root's render, before its effects.
  onBootingDrawn: null as null | (() => void),
}));

// The panes have their own tests; here they would only reach for the backend.
vi.mock("../editor/EditorPanel", () => ({ EditorPanel: () => <div data-pane="editor">Editor view</div> }));
vi.mock("../team/TasksPane", () => ({ TasksPane: () => <div>Tasks view</div> }));
vi.mock("../team/AgentsPane", () => ({ AgentsPane: () => <div>Agents view</div> }));
vi.mock("../shell/session", () => ({
  restoreSession: auth.restoreSession,
  sessionFromLaunchDeepLinks: auth.sessionFromLaunchDeepLinks,
  listenForAuthDeepLinks: auth.listenForAuthDeepLinks,
  signOut: auth.signOut,
  setAccountLeave: (leave: () => Promise<boolean>) => {
    auth.leave = leave;
    return () => {
      if (auth.leave === leave) auth.leave = null;
    };
  },
  brandMarkUrl: "/mark.png",
  loadBackend: () => Promise.resolve({ supabase: { auth: { onAuthStateChange: auth.onAuthStateChange } } }),
}));
vi.mock("../shell/SignInScreen", () => ({
  SignInScreen: ({ booting, onSession }: { booting?: boolean; onSession: (s: Session) => void }) =>
    booting && (auth.onBootingDrawn?.(), true) ? (
      <p>Restoring your session…</p>
    ) : (
      <button type="button" onClick={() => onSession(session("code@example.com"))}>
        Sign in
      </button>
    ),
}));

function session(email: string | undefined): Session {
  return { access_token: "a", refresh_token: "r", expires_at: 1, user: { email } } as unknown as Session;
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let host: FakeHost;
let deliverLink: (s: Session) => void;
let stopLinks: ReturnType<typeof vi.fn<() => void>>;
let authChange: (event: string, s: Session | null) => void;
let unsubscribeAuth: ReturnType<typeof vi.fn>;

const face = (name: "simple" | "advanced") => document.querySelector(`[data-face="${name}"]`) as HTMLElement | null;
const flush = () => act(async () => {});

beforeEach(() => {
  resetUiModeForTests();
  resetLayoutForTests();
  document.documentElement.removeAttribute("data-theme");
  host = createFakeHost({ disk: { "vantrel-settings.json": { settings: { theme: "light" } } } });
  auth.restoreSession.mockResolvedValue(null);
  auth.sessionFromLaunchDeepLinks.mockResolvedValue(null);
  auth.signOut.mockResolvedValue(undefined);
  stopLinks = vi.fn<() => void>();
  auth.listenForAuthDeepLinks.mockImplementation((handler: (s: Session) => void) => {
    deliverLink = handler;
    return Promise.resolve(stopLinks);
  });
  unsubscribeAuth = vi.fn();
  auth.onAuthStateChange.mockImplementation((cb: typeof authChange) => {
    authChange = cb;
    return { data: { subscription: { unsubscribe: unsubscribeAuth } } };
  });
});

afterEach(async () => {
  await flush();
  setHostTransport(null);
  vi.clearAllMocks();
});

describe("boot", () => {
  it("shows the booting screen, then the shell for a restored session", async () => {
    const restore = deferred<unknown>();
    auth.restoreSession.mockReturnValue(restore.promise);
    render(<App />);
    expect(screen.getByText("Restoring your session…")).toBeTruthy();
    await act(async () => restore.resolve(session("me@example.com")));
    await waitFor(() => expect(face("simple")).not.toBeNull());
    expect(auth.sessionFromLaunchDeepLinks).not.toHaveBeenCalled();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(screen.getByText("me@example.com")).toBeTruthy();
  });

  it("takes a launch link when nothing is stored", async () => {
    auth.sessionFromLaunchDeepLinks.mockResolvedValue(session("link@example.com"));
    render(<App />);
    await waitFor(() => expect(face("simple")).not.toBeNull());
  });

  it.each([
    ["ends empty", () => Promise.resolve(null)],
    ["fails", () => Promise.reject(new Error("store unreadable"))],
  ])("shows the sign-in form when the restore %s, and a later link signs in", async (_name, restore) => {
    auth.restoreSession.mockImplementation(restore);
    render(<App />);
    await screen.findByRole("button", { name: "Sign in" });
    act(() => deliverLink(session("later@example.com")));
    await waitFor(() => expect(face("simple")).not.toBeNull());
  });

  it("keeps a session from a link that arrived while the restore was still running", async () => {
    const restore = deferred<unknown>();
    auth.restoreSession.mockReturnValue(restore.promise);
    render(<App />);
    await flush();
    act(() => deliverLink(session("live@example.com")));
    await waitFor(() => expect(face("simple")).not.toBeNull());
    await act(async () => restore.resolve(null));
    await flush();
    expect(face("simple")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
  });

  it("signs in from the code form", async () => {
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(face("advanced")).not.toBeNull());
    expect(screen.getByText("code@example.com")).toBeTruthy();
  });

  it("reports the first real screen once", async () => {
    const onFirstScreen = vi.fn();
    render(<App onFirstScreen={onFirstScreen} />);
    await screen.findByRole("button", { name: "Sign in" });
    expect(onFirstScreen).toHaveBeenCalledTimes(1);
    act(() => deliverLink(session("x@example.com")));
    await waitFor(() => expect(face("simple")).not.toBeNull());
    expect(onFirstScreen).toHaveBeenCalledTimes(1);
  });

  it("reports the signed-in shell as the first screen only once it is drawn", async () => {
    const onFirstScreen = vi.fn();
    auth.restoreSession.mockResolvedValue(session("me@example.com"));
    render(<App onFirstScreen={onFirstScreen} />);
    await waitFor(() => expect(onFirstScreen).toHaveBeenCalledTimes(1));
    expect(face("simple")).not.toBeNull();
  });

  it("takes a refreshed session object from the client and ignores empty notices", async () => {
    auth.restoreSession.mockResolvedValue(session("old@example.com"));
    render(<App />);
    await screen.findByText("old@example.com");
    act(() => authChange("TOKEN_REFRESHED", session("new@example.com")));
    expect(screen.getByText("new@example.com")).toBeTruthy();
    act(() => authChange("SIGNED_OUT", null));
    expect(screen.getByText("new@example.com")).toBeTruthy();
  });

  it("a notice with a session during the boot does not skip the sign-in form", async () => {
    const restore = deferred<unknown>();
    auth.restoreSession.mockReturnValue(restore.promise);
    render(<App />);
    act(() => authChange("SIGNED_IN", session("notice@example.com")));
    await act(async () => restore.resolve(null));
    await screen.findByRole("button", { name: "Sign in" });
  });

  it("stops listening when it goes away, and a late restore changes nothing", async () => {
    const restore = deferred<unknown>();
    auth.restoreSession.mockReturnValue(restore.promise);
    const { unmount } = render(<App />);
    await flush();
    unmount();
    expect(stopLinks).toHaveBeenCalledTimes(1);
    expect(unsubscribeAuth).toHaveBeenCalledTimes(1);
    await act(async () => restore.resolve(session("late@example.com")));
    expect(auth.sessionFromLaunchDeepLinks).not.toHaveBeenCalled();
  });
});

describe("boot started before the first render", () => {
  function settledBoot(s: Session | null, links: Session[] = []): Boot {
    return {
      outcome: Promise.resolve(s),
      settled: { session: s },
      links: (fn) => {
        for (const l of links) fn(l);
        return () => stopLinks();
      },
    };
  }

  it("draws the sign-in form first when the boot found nothing, without a booting screen", async () => {
    const onFirstScreen = vi.fn();
    render(<App boot={settledBoot(null)} onFirstScreen={onFirstScreen} />);
    expect(screen.queryByText("Restoring your session…")).toBeNull();
    expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(onFirstScreen).toHaveBeenCalledTimes(1);
    expect(auth.restoreSession).not.toHaveBeenCalled();
    expect(auth.listenForAuthDeepLinks).not.toHaveBeenCalled(); // the boot listens already
  });

  it("goes straight to the shell for a session the boot restored", async () => {
    const onFirstScreen = vi.fn();
    render(<App boot={settledBoot(session("me@example.com"))} onFirstScreen={onFirstScreen} />);
    expect(screen.queryByText("Restoring your session…")).toBeNull();
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
    await waitFor(() => expect(face("simple")).not.toBeNull());
    expect(onFirstScreen).toHaveBeenCalledTimes(1);
    expect(screen.getByText("me@example.com")).toBeTruthy();
  });

  it.each([
    ["the shell", session("late@example.com")],
    ["the sign-in form", null],
  ])("ends the booting screen with %s when the boot settles between the first render and its effects", async (_what, s) => {
    const boot: Boot = { outcome: Promise.resolve(s), settled: null, links: () => () => stopLinks() };
    auth.onBootingDrawn = () => {
      boot.settled = { session: s };
    };
    render(<App boot={boot} />);
    auth.onBootingDrawn = null;
    if (s) await waitFor(() => expect(face("simple")).not.toBeNull());
    else await waitFor(() => expect(screen.getByRole("button", { name: "Sign in" })).toBeTruthy());
    expect(screen.queryByText("Restoring your session…")).toBeNull();
  });

  it("takes a link that came in before it was drawn, and a boot still running decides later", async () => {
    render(<App boot={settledBoot(null, [session("early@example.com")])} />);
    await waitFor(() => expect(face("simple")).not.toBeNull());
    cleanup();

    const outcome = deferred<Session | null>();
    render(<App boot={{ outcome: outcome.promise, settled: null, links: () => () => stopLinks() }} />);
    expect(screen.getByText("Restoring your session…")).toBeTruthy();
    await act(async () => outcome.resolve(null));
    await screen.findByRole("button", { name: "Sign in" });
  });
});

describe("signed-in interface", () => {
  async function signedIn(stored: Record<string, unknown> = {}) {
    host = createFakeHost({ disk: { "vantrel-settings.json": stored } });
    auth.restoreSession.mockResolvedValue(session("me@example.com"));
    render(<App />);
    await waitFor(() => expect(face("simple")).not.toBeNull());
    await flush();
  }

  it("mounts both faces and only hides one", async () => {
    await signedIn();
    expect(face("simple")!.style.display).toBe("");
    expect(face("advanced")!.style.display).toBe("none");
    expect(face("advanced")!.querySelector('[data-placeholder="terminal"]')).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "⌥ Advanced" }));
    expect(face("simple")!.style.display).toBe("none");
    expect(face("advanced")!.style.display).toBe("");
    expect(face("simple")!.querySelector(".corvin-orb")).not.toBeNull();
    await waitFor(() => expect(host.disk("vantrel-settings.json")?.uiMode).toBe("advanced"));
  });

  it("opens in the stored mode", async () => {
    await signedIn({ uiMode: "advanced" });
    await waitFor(() => expect(face("advanced")!.style.display).toBe(""));
  });

  it("signs out to the sign-in form, drops the faces and keeps the mode in memory", async () => {
    await signedIn({ uiMode: "advanced" });
    await waitFor(() => expect(getUiMode()).toBe("advanced"));
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await screen.findByRole("button", { name: "Sign in" });
    expect(auth.signOut).toHaveBeenCalledTimes(1);
    expect(face("simple")).toBeNull();
    expect(face("advanced")).toBeNull();
    expect(getUiMode()).toBe("advanced");
  });

  const user = (id: string, email: string) => ({ ...session(email), user: { id, email } }) as unknown as Session;

  it("a switch of account by a link ends the first user's interface before the next user's mounts", async () => {
    host = createFakeHost({ disk: { "vantrel-settings.json": {} } });
    auth.restoreSession.mockResolvedValue(user("a", "a@example.com"));
    render(<App />);
    await waitFor(() => expect(face("simple")).not.toBeNull());
    const first = face("simple");
    const stopUnsaved = registerUnsavedFiles(() => ["/w/notes.md"]);

    // Unsaved work kept: the switch is refused and the interface stays.
    let answer = auth.leave!();
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Unsaved changes" })).getByRole("button", { name: "Cancel" }));
    expect(await answer).toBe(false);
    expect(face("simple")).toBe(first);

    answer = auth.leave!();
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Unsaved changes" })).getByRole("button", { name: "Discard changes" }));
    // By the time the client may take the next account, the first one's interface is gone.
    expect(await answer).toBe(true);
    expect(face("simple")).toBeNull();
    expect(host.calls("corvin_stop").length).toBeGreaterThan(0);
    stopUnsaved();

    act(() => deliverLink(user("b", "b@example.com")));
    await waitFor(() => expect(face("simple")).not.toBeNull());
    expect(face("simple")).not.toBe(first);
    expect(screen.getByText("b@example.com")).toBeTruthy();
    expect(screen.queryByText("a@example.com")).toBeNull();
  });

  it("another user's session made current by any path mounts a fresh interface; the same user's keeps it", async () => {
    host = createFakeHost({ disk: { "vantrel-settings.json": {} } });
    auth.restoreSession.mockResolvedValue(user("a", "a@example.com"));
    render(<App />);
    await waitFor(() => expect(face("simple")).not.toBeNull());
    const first = face("simple");
    act(() => authChange("TOKEN_REFRESHED", user("a", "a@example.com")));
    expect(face("simple")).toBe(first);
    act(() => authChange("SIGNED_IN", user("b", "b@example.com")));
    await waitFor(() => expect(face("simple")).not.toBeNull());
    expect(face("simple")).not.toBe(first);
  });

  it("still shows the sign-in form when sign-out fails in the store", async () => {
    await signedIn();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    auth.signOut.mockRejectedValue(new Error("store save failed"));
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await screen.findByRole("button", { name: "Sign in" });
    error.mockRestore();
  });
});

describe("the start of a fresh page", () => {
  it("a stored Advanced mode is the face of the first signed-in frame; no Simple frame before it", async () => {
    // A fresh page: the signed-in code and the stored mode not read yet. Its
    // fresh modules would leave the other cases' App apart from theirs: last.
    vi.resetModules();
    const fresh = await import("../shell/testing/fakeHost");
    const { transport } = fresh.createFakeHost({ disk: { "vantrel-settings.json": { settings: { theme: "light" }, uiMode: "advanced" } } });
    // The host answers after a task, as the real one does: time for a frame.
    (await import("../host")).setHostTransport({
      ...transport,
      invoke: (cmd, args) => new Promise((r) => setTimeout(r, 5)).then(() => transport.invoke(cmd, args)),
    });
    const { App: FreshApp } = await import("./App");
    auth.restoreSession.mockResolvedValue(session("me@example.com"));
    const shown: string[] = [];
    const observer = new MutationObserver(() => {
      for (const f of document.querySelectorAll<HTMLElement>("[data-face]"))
        if (f.style.display !== "none" && shown.at(-1) !== f.dataset.face) shown.push(f.dataset.face!);
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["style"] });
    try {
      render(<FreshApp />);
      await waitFor(() => expect(shown).toContain("advanced"));
      await flush();
      expect(shown).toEqual(["advanced"]);
    } finally {
      observer.disconnect();
    }
  });
});
