// The program's folder dialog is the toolkit's own chooser: a test answers it
// as a user does, with the keyboard and the mouse through xdotool.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function answerFolderDialog(app, folder) {
  const x = (...args) => spawnSync("xdotool", args, { env: app.env, encoding: "utf8" });
  let id = "";
  for (let i = 0; i < 150 && !id; i++) {
    id = x("search", "--onlyvisible", "--name", "^Open workspace folder$").stdout.trim().split("\n")[0] ?? "";
    if (!id) await sleep(100);
  }
  assert.ok(id, "the folder dialog opened");
  await sleep(300);
  // No window manager under Xvfb: focus the chooser, and a click makes GTK take it.
  x("windowfocus", id);
  await sleep(300);
  x("mousemove", "--window", id, "50", "50");
  x("click", "1");
  await sleep(300);
  x("key", "ctrl+l");
  await sleep(300);
  x("type", "--delay", "20", folder);
  // GTK completes a lone subfolder inline, selected after the caret: drop it.
  await sleep(600);
  x("key", "Delete");
  await sleep(200);
  x("key", "Return");
  for (let i = 0; i < 50; i++) {
    if (!x("search", "--onlyvisible", "--name", "^Open workspace folder$").stdout.trim()) return;
    await sleep(100);
  }
  throw new Error("the folder dialog stayed open");
}

