import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createFakeTransport, setHostTransport } from "../host";
import {
  claimRecoveredFiles,
  clearUnsaved,
  CRASH_NOTICE,
  CRASH_NOTICE_KEPT,
  dismissCrashNotice,
  dropUnsaved,
  KEEP_AFTER_MS,
  keepUnsaved,
  recoveredAfterCrash,
  resetRecoveryForTests,
  setRecoveryAccount,
  settleRecovered,
  useCrashNotice,
} from "./recovery";

function fakeHost(take: unknown = { crashed: false, files: [] }) {
  const t = createFakeTransport((cmd) => (cmd === "plugin:recovery|take" ? take : null));
  setHostTransport(t);
  const calls = () => t.calls.filter((c) => c.cmd.startsWith("plugin:recovery|")).map((c) => [c.cmd.slice("plugin:recovery|".length), c.args]);
  return { calls };
}

beforeEach(() => {
  resetRecoveryForTests();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  setHostTransport(null);
});

describe("keeping unsaved text", () => {
  it("a burst of changes sends the latest text once, within the keeping delay", () => {
    const host = fakeHost();
    setRecoveryAccount("u1");
    let text = "a";
    for (const next of ["ab", "abc", "abcd"]) {
      text = next;
      keepUnsaved("/ws", "/ws/f.txt", () => text);
      vi.advanceTimersByTime(KEEP_AFTER_MS / 4);
    }
    expect(host.calls()).toEqual([]);
    vi.advanceTimersByTime(KEEP_AFTER_MS);
    expect(host.calls()).toEqual([["keep", { account: "u1", workspace: "/ws", path: "/ws/f.txt", text: "abcd" }]]);
    // The next change is sent again.
    text = "abcde";
    keepUnsaved("/ws", "/ws/f.txt", () => text);
    vi.advanceTimersByTime(KEEP_AFTER_MS);
    expect(host.calls().at(-1)).toEqual(["keep", { account: "u1", workspace: "/ws", path: "/ws/f.txt", text: "abcde" }]);
  });

  it("a drop lets go of what the host holds and stops what was about to leave", () => {
    const host = fakeHost();
    setRecoveryAccount("u1");
    keepUnsaved("/ws", "/ws/never.txt", () => "x");
    dropUnsaved("/ws/never.txt"); // saved before it left
    keepUnsaved("/ws", "/ws/kept.txt", () => "y");
    vi.advanceTimersByTime(KEEP_AFTER_MS);
    dropUnsaved("/ws/kept.txt");
    dropUnsaved("/ws/kept.txt");
    vi.advanceTimersByTime(KEEP_AFTER_MS);
    expect(host.calls()).toEqual([
      ["keep", { account: "u1", workspace: "/ws", path: "/ws/kept.txt", text: "y" }],
      ["drop", { account: "u1", path: "/ws/kept.txt" }],
    ]);
  });

  it("nothing leaves when the text is clean by then, or when no one is signed in", async () => {
    const host = fakeHost();
    setRecoveryAccount("u1");
    keepUnsaved("/ws", "/ws/clean.txt", () => null);
    vi.advanceTimersByTime(KEEP_AFTER_MS);
    setRecoveryAccount(null);
    keepUnsaved("/ws", "/ws/f.txt", () => "x");
    vi.advanceTimersByTime(KEEP_AFTER_MS);
    expect(host.calls()).toEqual([]);
    await clearUnsaved();
    expect(host.calls()).toEqual([["clear", {}]]);
  });

  it("a drop goes to the account the text was kept for, after the account is gone", () => {
    const host = fakeHost();
    setRecoveryAccount("u1");
    keepUnsaved("/ws", "/ws/f.txt", () => "x");
    vi.advanceTimersByTime(KEEP_AFTER_MS);
    setRecoveryAccount(null); // the sign-in screen renders before the editor's clean-up
    dropUnsaved("/ws/f.txt");
    expect(host.calls().at(-1)).toEqual(["drop", { account: "u1", path: "/ws/f.txt" }]);
  });
});

describe("after a crash", () => {
  const files = [
    { workspace: "/ws", path: "/ws/a.txt", text: "typed" },
    { workspace: "/other", path: "/other/b.txt", text: "elsewhere" },
  ];

  it.each([
    { take: { crashed: true, files }, notice: CRASH_NOTICE_KEPT, claimed: files },
    { take: { crashed: true, files: [] }, notice: CRASH_NOTICE, claimed: [] },
    { take: { crashed: false, files }, notice: null, claimed: [] },
    { take: null, notice: null, claimed: [] }, // a host without the service
    { take: { crashed: true, files: [{ path: 3 }] }, notice: CRASH_NOTICE, claimed: [] },
  ])("take $take: notice $notice", async ({ take, notice, claimed }) => {
    fakeHost(take);
    setRecoveryAccount("u1");
    const shown = renderHook(() => useCrashNotice());
    await act(async () => {
      await recoveredAfterCrash();
    });
    expect(shown.result.current).toBe(notice);
    expect(await claimRecoveredFiles()).toEqual(claimed);
    // Handed over once per document.
    expect(await claimRecoveredFiles()).toEqual([]);
    act(() => dismissCrashNotice());
    expect(shown.result.current).toBeNull();
    await act(async () => {
      await recoveredAfterCrash();
    });
    expect(shown.result.current).toBeNull(); // said once
  });

  it("what was put back is held on and let go like any kept text; the rest goes at once", async () => {
    const host = fakeHost({ crashed: true, files });
    setRecoveryAccount("u1");
    const kept = await claimRecoveredFiles();
    settleRecovered(["/ws/a.txt"], kept.map((f) => f.path));
    expect(host.calls().slice(1)).toEqual([["drop", { account: "u1", path: "/other/b.txt" }]]);
    dropUnsaved("/ws/a.txt");
    expect(host.calls().at(-1)).toEqual(["drop", { account: "u1", path: "/ws/a.txt" }]);
  });

  it("no one signed in asks the host nothing", async () => {
    const host = fakeHost({ crashed: true, files });
    expect(await recoveredAfterCrash()).toEqual({ crashed: false, files: [] });
    expect(host.calls()).toEqual([]);
  });
});
