// The entry. Its own graph is only the host reads of the boot, so they are
// asked for before the interface's code (React and the root view) is even
// parsed; that code is fetched and evaluated while the host answers.
import "./early";
import "./index.css";
// in the page's own stylesheet: the form drawn from markup is styled at once
import "../shell/signInScreen.css";

await import("./start");
