// Imported first by the entry, so these host reads start before React and
// the interface are evaluated; with nothing stored and no sign-in link, the
// sign-in form is drawn from the page's markup as soon as the host answers.
import { holdStartKeys } from "../shell/bootScreen";
import { launchLinksHint, startBootReads, storedSessionHint } from "../shell/bootReads";
import { installFrameLog } from "../shell/frameLog";
import { showStaticSignIn } from "../shell/staticSignIn";

holdStartKeys();
installFrameLog();
startBootReads();
// Whether the form was drawn from markup.
export const firstSignIn: Promise<boolean> = Promise.all([storedSessionHint(), launchLinksHint()]).then(([stored, links]) =>
  !stored && !links ? showStaticSignIn() : false,
);
