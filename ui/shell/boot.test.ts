import type { Session } from "@supabase/supabase-js";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { startBoot } from "./boot";

const auth = vi.hoisted(() => ({
  restoreSession: vi.fn<() => Promise<unknown>>(),
  sessionFromLaunchDeepLinks: vi.fn<() => Promise<unknown>>(),
  listenForAuthDeepLinks: vi.fn(),
}));
vi.mock("./session", () => auth);

const session = (email: string) => ({ access_token: "a", refresh_token: "r", user: { email } }) as unknown as Session;
const tick = () => new Promise((r) => setTimeout(r, 0));

let deliver: (s: Session) => void;
let stopListening: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  vi.clearAllMocks();
  stopListening = vi.fn<() => void>();
  auth.listenForAuthDeepLinks.mockImplementation((fn: (s: Session) => void) => {
    deliver = fn;
    return stopListening;
  });
  auth.restoreSession.mockResolvedValue(null);
  auth.sessionFromLaunchDeepLinks.mockResolvedValue(null);
});

describe("the boot's outcome", () => {
  it.each([
    ["the stored session", session("s@x"), null, "s@x"],
    ["else a launch link's", null, session("l@x"), "l@x"],
    ["else none", null, null, undefined],
  ])("is %s", async (_name, restored, launched, email) => {
    auth.restoreSession.mockResolvedValue(restored);
    auth.sessionFromLaunchDeepLinks.mockResolvedValue(launched);
    const boot = startBoot();
    expect(boot.settled).toBeNull();
    const s = await boot.outcome;
    expect(s?.user.email).toBe(email);
    await tick();
    expect(boot.settled).toEqual({ session: s });
    expect(auth.sessionFromLaunchDeepLinks).toHaveBeenCalledTimes(restored ? 0 : 1);
  });

  it("counts failures as no session and never rejects", async () => {
    auth.restoreSession.mockRejectedValue(new Error("store unreadable"));
    auth.sessionFromLaunchDeepLinks.mockRejectedValue(new Error("no service"));
    await expect(startBoot().outcome).resolves.toBeNull();
  });

  it("once stopped, asks for no launch link", async () => {
    let finish!: (v: unknown) => void;
    auth.restoreSession.mockReturnValue(new Promise((r) => (finish = r)));
    const boot = startBoot();
    boot.links(() => {})();
    finish(null);
    expect(await boot.outcome).toBeNull();
    expect(auth.sessionFromLaunchDeepLinks).not.toHaveBeenCalled();
  });
});

describe("live sign-in links", () => {
  it("keeps those that come before anyone takes them, then hands them over in order", async () => {
    const boot = startBoot();
    deliver(session("one@x"));
    deliver(session("two@x"));
    const got: string[] = [];
    const stop = boot.links((s) => got.push(s.user.email!));
    expect(got).toEqual(["one@x", "two@x"]);
    deliver(session("three@x"));
    expect(got).toEqual(["one@x", "two@x", "three@x"]);
    await tick();
    stop();
    expect(stopListening).toHaveBeenCalledTimes(1);
    deliver(session("late@x"));
    expect(got).toHaveLength(3);
  });

  it("stops the listener that answers after the stop", async () => {
    let answer!: (fn: () => void) => void;
    auth.listenForAuthDeepLinks.mockReturnValue(new Promise((r) => (answer = r)));
    const boot = startBoot();
    boot.links(() => {})();
    answer(stopListening);
    await tick();
    expect(stopListening).toHaveBeenCalledTimes(1);
  });
});
