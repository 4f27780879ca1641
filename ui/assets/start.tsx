// The interface's start: the root view, given the boot the entry began.
import { createRoot, hydrateRoot } from "react-dom/client";
import { App, loadSignedIn } from "../app/App";
import { startBoot } from "../shell/boot";
import { storedSessionHint } from "../shell/bootReads";
import { handOverStaticSignIn, staticSignInShown } from "../shell/staticSignIn";
import { loadBackend } from "../shell/session";
import { installBenchHook } from "../editor/benchHook";
import { preloadDeferredViews } from "../shell/deferred";
import { readSettingsEarly } from "../shell/settings";
import { LAYOUT_FILE, openStoreFile, WORKSPACE_FILE } from "../shell/storeFiles";
import { installMotion } from "../shell/motion";

declare global {
  interface Window {
    // When the first real screen (sign-in or the signed-in shell) was drawn; a benchmark reads it.
    __VANTREL_BOOTED__?: number;
  }
}

installBenchHook();
installMotion();

// How long the first render waits for the boot to decide, so the first
// screen is the real one; a slower restore (the backend far away) shows the
// booting screen meanwhile.
const FIRST_SCREEN_WAIT_MS = 250;

// After a frame and the task behind it: the screen has been painted.
const afterPaint = (fn: () => void) => requestAnimationFrame(() => setTimeout(fn, 0));

const root = document.getElementById("root");
if (root) {
  const boot = startBoot();
  // A stored session will most likely open the signed-in interface: fetch it
  // while the backend checks the session.
  void storedSessionHint().then((stored) => {
    if (!stored) return;
    loadBackend().catch(() => {});
    loadSignedIn().catch(() => {});
    // and what its first frame reads from the host
    readSettingsEarly();
    for (const file of [LAYOUT_FILE, WORKSPACE_FILE]) openStoreFile(file).catch(() => {});
  });
  // The form drawn from markup means nothing is stored and no link was
  // given: the boot decides at once, without the backend.
  if (staticSignInShown()) await boot.outcome;
  else {
    await Promise.race([
      // With a session, the signed-in interface's code too, so it is drawn at once.
      boot.outcome.then((s) => s && loadSignedIn()).catch(() => {}),
      new Promise((r) => setTimeout(r, FIRST_SCREEN_WAIT_MS)),
    ]);
  }
  const app = (
    <App
      boot={boot}
      onFirstScreen={() =>
        afterPaint(() => {
          window.__VANTREL_BOOTED__ ??= performance.now();
          // What the first screen did not need, loaded now it is drawn.
          void loadBackend().catch(() => {});
          void loadSignedIn()
            .then(() => preloadDeferredViews())
            .catch(() => {});
        })
      }
    />
  );
  // Its first render is that same form (the boot settled without a session):
  // take the drawn one over rather than draw it again.
  if (staticSignInShown() && boot.settled && !boot.settled.session) {
    handOverStaticSignIn();
    hydrateRoot(root, app);
  } else createRoot(root).render(app);
}
