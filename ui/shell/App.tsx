// The root view: the sign-in screen while there is no session, otherwise
// the signed-in interface with both faces.
import type { Session } from "@supabase/supabase-js";
import { useCallback, useEffect, useRef, useState } from "react";
import { supabase } from "./backend";
import { ModeSwitch } from "./ModeSwitch";
import { listenForAuthDeepLinks, restoreSession, sessionFromLaunchDeepLinks, signOut } from "./session";
import { SettingsProvider } from "./SettingsProvider";
import { SignInScreen } from "./SignInScreen";
import { confirmDiscardUnsaved, UnsavedChangesHost } from "./unsavedGuard";

type Phase = "booting" | "shell" | "splash";

function Rendered({ onRendered }: { onRendered: () => void }) {
  useEffect(() => onRendered(), [onRendered]);
  return null;
}

export function App({ onFirstScreen }: { onFirstScreen?: () => void }) {
  const [phase, setPhase] = useState<Phase>("booting");
  const [session, setSession] = useState<Session | null>(null);
  // Set once a sign-in link or the code form made a session current, so a
  // restore that ends empty afterwards does not send the user back to sign in.
  const signedInDuringBoot = useRef(false);

  const firstReported = useRef(false);
  const firstScreen = useRef(onFirstScreen);
  firstScreen.current = onFirstScreen;
  const reportFirstScreen = useCallback(() => {
    if (firstReported.current) return;
    firstReported.current = true;
    firstScreen.current?.();
  }, []);

  const adopt = useCallback((s: Session) => {
    signedInDuringBoot.current = true;
    setSession(s);
    setPhase("shell");
  }, []);

  // Restore the stored session, else take a sign-in link given at launch.
  useEffect(() => {
    let alive = true;
    void (async () => {
      let restored: Session | null = null;
      try {
        restored = await restoreSession();
      } catch {
        restored = null;
      }
      if (!alive) return;
      if (restored) return adopt(restored);
      let launched: Session | null = null;
      try {
        launched = await sessionFromLaunchDeepLinks();
      } catch {
        launched = null;
      }
      if (!alive) return;
      if (launched) return adopt(launched);
      if (!signedInDuringBoot.current) setPhase("splash");
    })();
    return () => {
      alive = false;
    };
  }, [adopt]);

  // Sign-in links opened while the program runs.
  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    try {
      Promise.resolve(
        listenForAuthDeepLinks((s: Session) => {
          if (alive) adopt(s);
        }),
      ).then(
        (fn) => {
          if (alive) stop = fn;
          else fn();
        },
        (e) => console.error("[app] listening for sign-in links failed:", e),
      );
    } catch (e) {
      console.error("[app] listening for sign-in links failed:", e);
    }
    return () => {
      alive = false;
      stop?.();
    };
  }, [adopt]);

  // The client's own refreshes hand over new session objects.
  useEffect(() => {
    const { data } = supabase.auth.onAuthStateChange((_event, s) => {
      if (s) setSession(s);
    });
    return () => data.subscription.unsubscribe();
  }, []);

  useEffect(() => {
    if (phase === "splash") reportFirstScreen();
  }, [phase, reportFirstScreen]);

  // Every sign-out (header, palette, Simple mode) unmounts the editor: ask first.
  const onSignOut = useCallback(async () => {
    if (!(await confirmDiscardUnsaved())) return;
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
  return (
    <SettingsProvider>
      <Rendered onRendered={reportFirstScreen} />
      <ModeSwitch onSignOut={() => void onSignOut()} userEmail={session.user?.email ?? null} />
      <UnsavedChangesHost />
    </SettingsProvider>
  );
}
