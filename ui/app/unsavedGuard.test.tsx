import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Session } from "@supabase/supabase-js";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { resetLayoutForTests } from "../shell/layout";
import { createFakeHost } from "../shell/testing/fakeHost";
import { resetUiModeForTests, setUiMode } from "../shell/uiMode";
import {
  confirmDiscardUnsaved,
  registerUnsavedFiles,
  registerUnsavedSaver,
  resetUnsavedGuardForTests,
  UnsavedChangesHost,
} from "../shell/unsavedGuard";

const auth = vi.hoisted(() => ({ signOut: vi.fn<() => Promise<void>>() }));
const signedIn = { access_token: "a", refresh_token: "r", expires_at: 1, user: { email: "me@example.com" } } as unknown as Session;

vi.mock("../shell/session", () => ({
  restoreSession: () => Promise.resolve(signedIn),
  sessionFromLaunchDeepLinks: () => Promise.resolve(null),
  listenForAuthDeepLinks: () => Promise.resolve(() => {}),
  signOut: auth.signOut,
  setAccountLeave: () => () => {},
  brandMarkUrl: "/mark.png",
  loadBackend: () =>
    Promise.resolve({ supabase: { auth: { onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }) } } }),
}));
vi.mock("../shell/backend", () => ({
  supabase: { auth: { onAuthStateChange: () => ({ data: { subscription: { unsubscribe() {} } } }) } },
}));
// The shell's guard is under test; the panes would only reach for the backend.
vi.mock("./panes/TerminalPane", () => ({
  TerminalPane: () => <div className="vt-placeholder" data-placeholder="terminal">Terminal</div>,
}));
vi.mock("../editor/EditorPanel", () => ({ EditorPanel: () => <div data-pane="editor">Editor view</div> }));
vi.mock("../team/TasksPane", () => ({ TasksPane: () => <div>Tasks view</div> }));
vi.mock("../team/AgentsPane", () => ({ AgentsPane: () => <div>Agents view</div> }));
vi.mock("../shell/SignInScreen", () => ({ SignInScreen: () => <p>sign-in screen</p> }));

beforeEach(() => {
  resetUiModeForTests();
  resetLayoutForTests();
  resetUnsavedGuardForTests();
  createFakeHost();
  auth.signOut.mockReset().mockResolvedValue(undefined);
});

describe("confirmDiscardUnsaved", () => {
  it("asked about some files, lists only those of them that are unsaved; Cancel answers false", async () => {
    render(<UnsavedChangesHost />);
    registerUnsavedFiles(() => ["/w/a.ts", "/w/b.ts"]);
    expect(await confirmDiscardUnsaved(["/w/clean.ts"])).toBe(true);
    const answer = confirmDiscardUnsaved(["/w/b.ts"]);
    const d = await screen.findByRole("dialog", { name: "Unsaved changes" });
    expect([...d.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["b.ts"]);
    fireEvent.click(within(d).getByRole("button", { name: "Cancel" }));
    expect(await answer).toBe(false);
  });

  it("answers at once when nothing is unsaved", async () => {
    render(<UnsavedChangesHost />);
    expect(await confirmDiscardUnsaved()).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("lists the files' names and answers Discard with true; a removed source no longer counts", async () => {
    render(<UnsavedChangesHost />);
    const stop = registerUnsavedFiles(() => ["/w/src/a.ts", "/w/b.md"]);
    const answer = confirmDiscardUnsaved();
    const d = await screen.findByRole("dialog", { name: "Unsaved changes" });
    expect([...d.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["a.ts", "b.md"]);
    fireEvent.click(within(d).getByRole("button", { name: "Discard changes" }));
    expect(await answer).toBe(true);
    stop();
    expect(await confirmDiscardUnsaved()).toBe(true);
  });

  it("Escape counts as Cancel", async () => {
    render(<UnsavedChangesHost />);
    registerUnsavedFiles(() => ["/w/a.ts"]);
    const answer = confirmDiscardUnsaved();
    await screen.findByRole("dialog", { name: "Unsaved changes" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(await answer).toBe(false);
  });
});

describe("the window's close request", () => {
  // As the host sends it: the answer is whether the page kept the window.
  const requestClose = () => !window.dispatchEvent(new CustomEvent("vantrel:window-close-request", { cancelable: true }));

  it("closes at once with nothing unsaved; with unsaved files asks once, Cancel keeps, Discard closes", async () => {
    const host = createFakeHost();
    const closes = () => host.calls("plugin:window|close").length;
    render(<UnsavedChangesHost />);
    expect(requestClose()).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();

    const stop = registerUnsavedFiles(() => ["/w/notes.md"]);
    expect(requestClose()).toBe(true);
    // Pressed again while the question stands: still kept, still one question.
    expect(requestClose()).toBe(true);
    expect(await screen.findAllByRole("dialog", { name: "Unsaved changes" })).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(closes()).toBe(0);

    expect(requestClose()).toBe(true);
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Unsaved changes" })).getByRole("button", { name: "Discard changes" }));
    await waitFor(() => expect(closes()).toBe(1));
    stop();
  });
});

describe("sign-out", () => {
  it.each(["advanced", "simple"] as const)("with an unsaved file asks first in %s mode; Cancel keeps the session", async (mode) => {
    render(<App />);
    if (mode === "advanced") act(() => setUiMode("advanced"));
    const face = await waitFor(() => {
      const f = document.querySelector(`[data-face="${mode}"]`) as HTMLElement | null;
      expect(f).not.toBeNull();
      return f!;
    });
    registerUnsavedFiles(() => ["/w/notes.md"]);
    fireEvent.click(within(face).getByRole("button", { name: "Sign out" }));
    const d = await screen.findByRole("dialog", { name: "Unsaved changes" });
    fireEvent.click(within(d).getByRole("button", { name: "Cancel" }));
    await act(async () => {});
    expect(auth.signOut).not.toHaveBeenCalled();
    expect(document.querySelector(`[data-face="${mode}"]`)).not.toBeNull();

    fireEvent.click(within(face).getByRole("button", { name: "Sign out" }));
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Unsaved changes" })).getByRole("button", { name: "Discard changes" }));
    await screen.findByText("sign-in screen");
    expect(auth.signOut).toHaveBeenCalledTimes(1);
  });
});

// An editor stand-in: its unsaved texts, the disk they are saved to, and the
// files whose write fails.
function fakeEditor(texts: Record<string, string>, failing: string[] = []) {
  const unsaved = new Map(Object.entries(texts));
  const disk = new Map<string, string>();
  registerUnsavedFiles(() => [...unsaved.keys()]);
  registerUnsavedSaver(async (path) => {
    const text = unsaved.get(path);
    if (text === undefined) return false;
    if (failing.includes(path)) throw new Error("No space left on device");
    disk.set(path, text);
    unsaved.delete(path);
    return true;
  });
  return { disk: () => Object.fromEntries(disk), unsaved: () => [...unsaved.keys()] };
}

const requestWindowClose = () => !window.dispatchEvent(new CustomEvent("vantrel:window-close-request", { cancelable: true }));

describe("the question's answers at each place that asks", () => {
  // How each place starts the question, and whether it went on.
  const places = {
    "a tab's close, a workspace switch, a preset or the wizard": async () => {
      render(<UnsavedChangesHost />);
      let went: boolean | null = null;
      void confirmDiscardUnsaved().then((v) => (went = v));
      return () => went === true;
    },
    "the window's close": async () => {
      const host = createFakeHost();
      render(<UnsavedChangesHost />);
      expect(requestWindowClose()).toBe(true);
      return () => host.calls("plugin:window|close").length === 1;
    },
    "sign-out": async () => {
      render(<App />);
      act(() => setUiMode("advanced"));
      const face = await waitFor(() => {
        const f = document.querySelector('[data-face="advanced"]') as HTMLElement | null;
        expect(f).not.toBeNull();
        return f!;
      });
      fireEvent.click(within(face).getByRole("button", { name: "Sign out" }));
      return () => auth.signOut.mock.calls.length === 1;
    },
  };
  const cases = Object.keys(places).flatMap((place) =>
    (
      [
        ["Save", { "/w/a.ts": "A", "/w/b.md": "B" }, true],
        ["Discard changes", {}, true],
        ["Cancel", {}, false],
      ] as const
    ).map(([button, disk, goesOn]) => [place as keyof typeof places, button, disk, goesOn] as const),
  );

  it.each(cases)("%s × %s", async (place, button, disk, goesOn) => {
    const editor = fakeEditor({ "/w/a.ts": "A", "/w/b.md": "B" });
    const wentOn = await places[place]();
    const d = await screen.findByRole("dialog", { name: "Unsaved changes" });
    // Save is the default: it has the keyboard when the question opens.
    expect(document.activeElement).toBe(within(d).getByRole("button", { name: "Save" }));
    fireEvent.click(within(d).getByRole("button", { name: button }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Unsaved changes" })).toBeNull());
    await act(async () => {});
    expect(editor.disk()).toEqual(disk);
    expect(wentOn()).toBe(goesOn);
  });

  it("a failed save stops there, names the file and why, and goes on with nothing; the question stays to be answered", async () => {
    const editor = fakeEditor({ "/w/a.ts": "A", "/w/b.md": "B", "/w/c.ts": "C" }, ["/w/b.md"]);
    const host = createFakeHost();
    render(<UnsavedChangesHost />);
    expect(requestWindowClose()).toBe(true);
    const d = await screen.findByRole("dialog", { name: "Unsaved changes" });
    fireEvent.click(within(d).getByRole("button", { name: "Save" }));
    expect((await within(d).findByRole("alert")).textContent).toBe("Could not save /w/b.md: No space left on device");
    expect(editor.disk()).toEqual({ "/w/a.ts": "A" });
    expect(editor.unsaved()).toEqual(["/w/b.md", "/w/c.ts"]);
    expect(host.calls("plugin:window|close")).toHaveLength(0);
    expect(document.activeElement).toBe(within(d).getByRole("button", { name: "Save" }));
    // Discard still closes without writing what is left.
    fireEvent.click(within(d).getByRole("button", { name: "Discard changes" }));
    await waitFor(() => expect(host.calls("plugin:window|close")).toHaveLength(1));
    expect(editor.disk()).toEqual({ "/w/a.ts": "A" });
  });

  it("while its writes run, neither Escape nor a press outside drops the question", async () => {
    let finish!: () => void;
    registerUnsavedFiles(() => ["/w/a.ts"]);
    registerUnsavedSaver(() => new Promise<boolean>((r) => (finish = () => r(true))));
    render(<UnsavedChangesHost />);
    let went: boolean | null = null;
    void confirmDiscardUnsaved().then((v) => (went = v));
    const d = await screen.findByRole("dialog", { name: "Unsaved changes" });
    fireEvent.click(within(d).getByRole("button", { name: "Save" }));
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(d.parentElement!);
    expect(screen.getByRole("dialog", { name: "Unsaved changes" })).toBe(d);
    await act(async () => finish());
    await waitFor(() => expect(went).toBe(true));
  });
});
