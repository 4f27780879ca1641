// Real pointer events on the program's window through xdotool, as a mouse
// gives them (WebDriver's synthetic clicks never reach the toolkit).
//   await windowBox(app)                    -> { id, x, y, width, height } on the screen
//   await pointAt(app, selector)            -> the screen point at the middle of the element
//   await moveTo(app, point)                -> the pointer there, once the server has it there
//   await pressAt(app, point, holdMs)       -> press, hold, release where it is
//   await dragFrom(app, point, dx, dy)      -> press, move in steps while held, release
//   xdo(app, ...args)                       -> xdotool's output, or a throw when it fails
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { deadline } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const xdo = (app, ...args) => {
  const r = spawnSync("xdotool", args.map(String), { env: app.env, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${r.stderr}`);
  return r.stdout;
};

// The window keeps its id for the program's life, so it is searched once.
// A search walks every window on the screen, and one that goes meanwhile
// (a menu, a tooltip) fails it with BadWindow: that search is made again.
const windowIds = new WeakMap();
export async function windowBox(app) {
  let id = windowIds.get(app) ?? "";
  let failure = "";
  const end = Date.now() + deadline(10000);
  while (!id && Date.now() < end) {
    try {
      id = xdo(app, "search", "--onlyvisible", "--name", "^Vantrel Space$").trim().split("\n")[0] ?? "";
    } catch (e) {
      failure = e.message;
    }
    if (!id) await sleep(100);
  }
  assert.ok(id, `the program's window is on the screen ${failure}`);
  windowIds.set(app, id);
  const geometry = Object.fromEntries(
    xdo(app, "getwindowgeometry", "--shell", id)
      .trim()
      .split("\n")
      .map((l) => l.split("="))
      .map(([k, v]) => [k, Number(v)]),
  );
  return { id, x: geometry.X, y: geometry.Y, width: geometry.WIDTH, height: geometry.HEIGHT };
}

// `selector` names the element; `where` moves the point inside it (fractions of its box).
export async function pointAt(app, selector, where = { fx: 0.5, fy: 0.5 }) {
  const rect = await app.execute(
    `const e = document.querySelector(arguments[0]);
     if (!e) return null;
     const r = e.getBoundingClientRect();
     return { left: r.left, top: r.top, width: r.width, height: r.height, ratio: devicePixelRatio };`,
    selector,
  );
  assert.ok(rect, `an element for ${selector}`);
  const box = await windowBox(app);
  return {
    x: Math.round(box.x + (rect.left + rect.width * where.fx) * rect.ratio),
    y: Math.round(box.y + (rect.top + rect.height * where.fy) * rect.ratio),
  };
}

// `mousemove --sync` waits for the pointer to move, so a move to where it
// already is stalls until xdotool gives up (seconds): look where it is first.
const pointer = (app) => {
  const at = Object.fromEntries(
    xdo(app, "getmouselocation", "--shell")
      .trim()
      .split("\n")
      .map((l) => l.split("=")),
  );
  return { x: Number(at.X), y: Number(at.Y) };
};

export async function moveTo(app, point) {
  const end = Date.now() + deadline(2000);
  for (;;) {
    const at = pointer(app);
    if (at.x === point.x && at.y === point.y) return;
    if (Date.now() > end) throw new Error(`the pointer stays at ${at.x},${at.y}, not ${point.x},${point.y}`);
    xdo(app, "mousemove", point.x, point.y);
    await sleep(20);
  }
}

// The pauses are a hand's: arriving, holding the button, moving while held.
export async function pressAt(app, point, holdMs = 200) {
  await moveTo(app, point);
  await sleep(50);
  xdo(app, "mousedown", 1);
  await sleep(holdMs);
  xdo(app, "mouseup", 1);
}

export async function dragFrom(app, point, dx, dy, steps = 10) {
  await moveTo(app, point);
  await sleep(50);
  xdo(app, "mousedown", 1);
  await sleep(100);
  for (let i = 1; i <= steps; i++) {
    xdo(app, "mousemove", Math.round(point.x + (dx * i) / steps), Math.round(point.y + (dy * i) / steps));
    await sleep(40);
  }
  await sleep(100);
  xdo(app, "mouseup", 1);
}

// Waits until the window stands still at a place for a moment; answers where.
export async function settledBox(app, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  let last = await windowBox(app);
  for (;;) {
    await sleep(150);
    const now = await windowBox(app);
    if (now.x === last.x && now.y === last.y) return now;
    last = now;
    if (Date.now() > end) return now;
  }
}
