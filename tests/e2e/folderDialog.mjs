// The program's folder dialog is the toolkit's own chooser: a test answers it
// as a user does, with the keyboard and the mouse through xdotool.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { deadline, until } from "./harness.mjs";

const TITLE = "^Open workspace folder$";

// xdotool's key names for the characters a path may hold.
const KEY_NAMES = { "/": "slash", "-": "minus", ".": "period", _: "underscore", " ": "space", "~": "asciitilde", "+": "plus", ",": "comma", "@": "at" };
function pathKeys(folder) {
  return [...folder].map((c) => {
    if (/^[A-Za-z0-9]$/.test(c)) return c;
    if (KEY_NAMES[c]) return KEY_NAMES[c];
    throw new Error(`no key for ${JSON.stringify(c)} in ${folder}`);
  });
}

export async function answerFolderDialog(app, folder) {
  const x = (...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8", timeout: deadline(5000) });
  const dialog = () => x("search", "--onlyvisible", "--name", TITLE).stdout.trim().split("\n")[0] ?? "";
  const id = await until(dialog, 15000, "the folder dialog to open").catch(() => "");
  assert.ok(id, "the folder dialog opened");
  // No window manager under Xvfb: give the chooser the keyboard ourselves.
  const focused = () =>
    until(() => {
      x("windowfocus", id);
      return x("getwindowfocus").stdout.trim() === id;
    }, 5000, "the folder dialog to take the keyboard");
  await focused();
  // A click makes GTK focus a widget inside; the X server hands GTK the
  // events of one xdotool run in order, so nothing waits between them.
  x("mousemove", "--window", id, "50", "50", "click", "1");
  // GTK completes the last name inline (a "/" selected after the caret)
  // once the folder's listing comes in, and a Return then only takes the
  // completion. The path, Delete and Return go in one burst, which GTK
  // reads before it gets to completing; should a completion still slip in
  // and the dialog stay, the field is typed anew. A completion that lands
  // on a folder's only subfolder is taken by the Return like a typed name,
  // so a folder chosen here holds more than one folder, or none.
  const keys = [...pathKeys(folder.replace(/(.)\/+$/, "$1")), "Delete", "Return"];
  for (let attempt = 0; ; attempt++) {
    // Ctrl+L toggles the location field, so only the first burst opens it.
    x("key", "--delay", "0", ...(attempt === 0 ? ["ctrl+l"] : []), "ctrl+a", ...keys);
    const closed = await until(() => !dialog(), 2000, "the folder dialog to close").then(
      () => true,
      () => false,
    );
    if (closed) return;
    if (attempt === 2) throw new Error("the folder dialog stayed open");
    await focused();
  }
}
