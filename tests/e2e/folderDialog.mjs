// The program's folder dialog is the toolkit's own chooser: a test answers it
// as a user does, with the keyboard and the mouse through xdotool.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { deadline, until } from "./harness.mjs";

const TITLE = "^Open workspace folder$";

export async function answerFolderDialog(app, folder) {
  const x = (...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8", timeout: deadline(5000) });
  const dialog = () => x("search", "--onlyvisible", "--name", TITLE).stdout.trim().split("\n")[0] ?? "";
  const id = await until(dialog, 15000, "the folder dialog to open").catch(() => "");
  assert.ok(id, "the folder dialog opened");
  // No window manager under Xvfb: give the chooser the keyboard ourselves.
  await until(() => {
    x("windowfocus", id);
    return x("getwindowfocus").stdout.trim() === id;
  }, 5000, "the folder dialog to take the keyboard");
  // The X server hands GTK these in order, so each lands after the one
  // before: a click makes GTK focus a widget inside, Ctrl+L opens the
  // location field, and the path goes into it.
  x("mousemove", "--window", id, "50", "50");
  x("click", "1");
  x("key", "ctrl+l");
  // The path ends in "/": GTK's inline completion of the last name (a "/"
  // selected after the caret, shown whenever the folder's listing comes in)
  // is then typed over instead of swallowing the Return, and a folder path
  // ending in "/" is never completed further.
  x("type", "--delay", "20", `${folder.replace(/\/+$/, "")}/`);
  x("key", "Return");
  await until(() => !dialog(), 5000, "the folder dialog to close after Return").catch(() => {
    throw new Error("the folder dialog stayed open");
  });
}
