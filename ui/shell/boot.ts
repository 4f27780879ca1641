// The boot's session: the stored one, else one from a link the program was
// started with; and sign-in links opened while the program runs, kept until
// the root view takes them. The entry starts it before the first render, so
// the first screen can be the real one.
import type { Session } from "@supabase/supabase-js";
import { listenForAuthDeepLinks, restoreSession, sessionFromLaunchDeepLinks } from "./session";

export interface Boot {
  // The session to start with, or null for the sign-in form; never rejects.
  outcome: Promise<Session | null>;
  // Set once `outcome` has settled.
  settled: { session: Session | null } | null;
  // Hands `fn` every session a live sign-in link gives, those that came
  // before included; answers the function that stops listening (and ends a
  // boot still under way without effect).
  links(fn: (session: Session) => void): () => void;
}

export function startBoot(): Boot {
  let ended = false;
  let sink: ((session: Session) => void) | null = null;
  const early: Session[] = [];
  let stop: (() => void) | null = null;

  try {
    Promise.resolve(
      listenForAuthDeepLinks((s: Session) => {
        if (ended) return;
        if (sink) sink(s);
        else early.push(s);
      }),
    ).then(
      (fn) => {
        if (ended) fn();
        else stop = fn;
      },
      (e) => console.error("[app] listening for sign-in links failed:", e),
    );
  } catch (e) {
    console.error("[app] listening for sign-in links failed:", e);
  }

  const boot: Boot = {
    settled: null,
    outcome: (async () => {
      // A failure while reading the stored session counts as none.
      const restored = await restoreSession().catch(() => null);
      if (restored || ended) return restored;
      return sessionFromLaunchDeepLinks().catch(() => null);
    })(),
    links(fn) {
      sink = fn;
      for (const s of early.splice(0)) fn(s);
      return () => {
        ended = true;
        sink = null;
        stop?.();
        stop = null;
      };
    },
  };
  void boot.outcome.then((session) => {
    boot.settled = { session };
  });
  return boot;
}
