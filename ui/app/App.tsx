// The root view: the sign-in screen while there is no session, otherwise
// the signed-in interface with both faces.
import type { Session } from "@supabase/supabase-js";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { startBoot, type Boot } from "../shell/boot";
import { hideBootScreen, releaseStartKeys } from "../shell/bootScreen";
import { CrashNotice } from "../shell/CrashNotice";
import { setRecoveryAccount } from "../shell/recovery";
import { loadBackend, setAccountLeave, signOut } from "../shell/session";
import { SignInScreen } from "../shell/SignInScreen";
import { getUiMode, loadUiMode } from "../shell/uiMode";
import { confirmDiscardUnsaved, UnsavedChangesHost } from "../shell/unsavedGuard";

type Phase = "booting" | "shell" | "splash";

// The signed-in interface is code of its own, loaded as soon as it is wanted
// (a stored session) or once the sign-in screen is drawn, never before the
// first screen. Rendered only once loaded: no suspending, which would hold
// the shell back behind the fallback's reveal delay.
interface SignedInParts {
  SettingsProvider: typeof import("../shell/SettingsProvider").SettingsProvider;
  ModeSwitch: typeof import("./ModeSwitch").ModeSwitch;
  writesSettled: () => Promise<void>;
}
const MODE_READ_WAIT_MS = 1000;
// How long a switch of account waits for the first account's last trace writes.
export const SWITCH_WRITES_WAIT_MS = 5000;
let signedInParts: SignedInParts | null = null;
let signedInLoading: Promise<SignedInParts> | null = null;
export function loadSignedIn(): Promise<SignedInParts> {
  if (!signedInLoading) {
    // The stored mode too, so the first signed-in frame is the face it names
    // (a store slower than that shows the default face first, as before).
    const mode = Promise.race([loadUiMode(), new Promise((r) => setTimeout(r, MODE_READ_WAIT_MS))]);
    signedInLoading = Promise.all([import("../shell/SettingsProvider"), import("./ModeSwitch"), mode]).then(async ([settings, modes]) => {
      // The face on show first is drawn in the first frame: in Simple mode its code too.
      if (getUiMode() === "simple") await modes.SimpleFace.preload().catch(() => {});
      return (signedInParts = { SettingsProvider: settings.SettingsProvider, ModeSwitch: modes.ModeSwitch, writesSettled: modes.signedInWritesSettled });
    });
    signedInLoading.catch(() => (signedInLoading = null)); // asked again next time
  }
  return signedInLoading;
}

// Once the user has answered for the unsaved files, the interface that is
// going takes no more keys, pastes or drops: typed into it they would show,
// then go with it unsaved. Answers the release (at the sign-in screen).
const INPUT_EVENTS = ["keydown", "keypress", "beforeinput", "paste", "cut", "drop"] as const;
export function holdInput(): () => void {
  const stop = (e: Event) => {
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  for (const kind of INPUT_EVENTS) window.addEventListener(kind, stop, true);
  return () => {
    for (const kind of INPUT_EVENTS) window.removeEventListener(kind, stop, true);
  };
}

// Reported while the screen's commit is under way, so a frame asked for then
// is the one that paints it (the effects that follow must not add a frame).
function Rendered({ onRendered }: { onRendered: () => void }) {
  useLayoutEffect(() => onRendered(), [onRendered]);
  return null;
}

// `boot`: a boot the entry started before the first render; when it has
// settled already, the first screen is the one it decided.
export function App({ onFirstScreen, boot }: { onFirstScreen?: () => void; boot?: Boot }) {
  // What the first render knew of the boot. It can settle between that
  // render and the effect below: its outcome must still end the booting screen.
  const [settledAtFirst] = useState(() => boot?.settled ?? null);
  const [phase, setPhase] = useState<Phase>(() => (!settledAtFirst ? "booting" : settledAtFirst.session ? "shell" : "splash"));
  const [session, setSession] = useState<Session | null>(() => settledAtFirst?.session ?? null);
  // Set once a sign-in link or the code form made a session current, so a
  // restore that ends empty afterwards does not send the user back to sign in.
  const signedInDuringBoot = useRef(false);

  const firstReported = useRef(false);
  const firstScreen = useRef(onFirstScreen);
  firstScreen.current = onFirstScreen;
  const reportFirstScreen = useCallback(() => {
    // The markup's booting screen goes in the frame that draws this one.
    hideBootScreen();
    if (firstReported.current) return;
    firstReported.current = true;
    firstScreen.current?.();
  }, []);

  const adopt = useCallback((s: Session) => {
    signedInDuringBoot.current = true;
    setSession(s);
    setPhase("shell");
  }, []);

  // Restore the stored session, else take a sign-in link given at launch;
  // and sign-in links opened while the program runs.
  const givenBoot = useRef(boot);
  useEffect(() => {
    let alive = true;
    const b = givenBoot.current ?? startBoot();
    const stopLinks = b.links((s) => {
      if (alive) adopt(s);
    });
    if (!settledAtFirst) {
      void b.outcome.then((s) => {
        if (!alive) return;
        if (s) adopt(s);
        else if (!signedInDuringBoot.current) setPhase("splash");
      });
    }
    return () => {
      alive = false;
      stopLinks();
    };
  }, [adopt, settledAtFirst]);

  // The client's own refreshes hand over new session objects.
  useEffect(() => {
    let alive = true;
    let unsubscribe: (() => void) | null = null;
    loadBackend().then(
      ({ supabase }) => {
        if (!alive) return;
        const { data } = supabase.auth.onAuthStateChange((_event, s) => {
          if (s) setSession(s);
        });
        unsubscribe = () => data.subscription.unsubscribe();
      },
      (e) => console.error("[app] loading the backend client failed:", e),
    );
    return () => {
      alive = false;
      unsubscribe?.();
    };
  }, []);

  useLayoutEffect(() => {
    if (phase === "splash") reportFirstScreen();
  }, [phase, reportFirstScreen]);
  // After the form's own effects (its focus): the keys pressed during the start go to it.
  useEffect(() => {
    if (phase === "splash") releaseStartKeys();
  }, [phase]);

  const showShell = phase === "shell" && !!session;
  const [parts, setParts] = useState(signedInParts);
  useEffect(() => {
    if (!showShell || parts) return;
    let alive = true;
    loadSignedIn().then(
      (p) => alive && setParts(p),
      (e) => console.error("[app] loading the signed-in interface failed:", e),
    );
    return () => {
      alive = false;
    };
  }, [showShell, parts]);

  // A sign-in link for another account: the signed-in interface ends as at a
  // sign-out (asking first about unsaved files) before the client takes the
  // new account; the link's sign-in then mounts a fresh one.
  const leaving = useRef<(() => void)[]>([]);
  // Input held while the signed-in interface goes (see holdInput).
  const held = useRef<(() => void)[]>([]);
  useEffect(() => {
    if (!showShell) return;
    return setAccountLeave(async () => {
      if (!(await confirmDiscardUnsaved())) return false;
      held.current.push(holdInput());
      await new Promise<void>((resolve) => {
        leaving.current.push(resolve);
        setSession(null);
        setPhase("splash");
      });
      // Its terminals' traces end under the account they belong to.
      if (signedInParts)
        await Promise.race([signedInParts.writesSettled(), new Promise((r) => setTimeout(r, SWITCH_WRITES_WAIT_MS))]);
      return true;
    });
  }, [showShell]);
  // Runs after the old interface's own clean-up of the same commit.
  useEffect(() => {
    if (showShell) return;
    for (const done of leaving.current.splice(0)) done();
    for (const release of held.current.splice(0)) release();
  }, [showShell]);
  useEffect(
    () => () => {
      leaving.current.splice(0).forEach((done) => done());
      held.current.splice(0).forEach((release) => release());
    },
    [],
  );

  // Every sign-out (header, palette, Simple mode) unmounts the editor: ask first.
  const onSignOut = useCallback(async () => {
    if (!(await confirmDiscardUnsaved())) return;
    held.current.push(holdInput());
    try {
      await signOut();
    } catch (e) {
      // The backend session is over already; the stored entry fails on the next restore.
      console.error("[app] sign-out failed:", e);
    }
    setSession(null);
    setPhase("splash");
  }, []);

  if (phase === "booting") return <SignInScreen booting onSession={adopt} />;
  if (phase === "splash" || !session) return <SignInScreen onSession={adopt} />;
  if (!parts) return null; // its code is on the way (fetched early in the common cases)
  const { SettingsProvider, ModeSwitch } = parts;
  // Before the signed-in interface's effects: its unsaved text is kept for this user.
  setRecoveryAccount(session.user?.id);
  // One signed-in interface per user: whatever makes another user's session
  // current, nothing of the previous user's interface lives on into it.
  return (
    <SettingsProvider key={session.user?.id ?? ""}>
      <Rendered onRendered={reportFirstScreen} />
      <ModeSwitch onSignOut={() => void onSignOut()} userEmail={session.user?.email ?? null} />
      <UnsavedChangesHost />
      <CrashNotice />
    </SettingsProvider>
  );
}
