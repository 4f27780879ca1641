// The entry. Its own graph is only the host reads of the boot (and the
// sign-in form drawn from the page's markup), so they are asked for before
// the interface's code (React and the root view) is even parsed.
import { firstSignIn } from "./early";
import { staticSignInComing } from "../shell/staticSignIn";
import "./index.css";
// in the page's own stylesheet: the form drawn from markup is styled at once
import "../shell/signInScreen.css";

// The interface's code is evaluated once the host has answered those reads
// (the session check is on its way, or the form is painted), so its long
// tasks hold back neither their answers nor that frame; a slow host is not
// waited for.
const HOST_READS_WAIT_MS = 300;
await Promise.race([firstSignIn.catch(() => {}), new Promise((r) => setTimeout(r, HOST_READS_WAIT_MS))]);
if (staticSignInComing()) await firstSignIn.catch(() => {});

await import("./start");
