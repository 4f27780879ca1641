// Which renderer draws a cell: WebGL2 when the web view offers it, the DOM
// renderer when it does not, when WebGL cannot start, or once its context is lost.
import { afterEach, beforeEach, expect, it, vi } from "vitest";

const gl = vi.hoisted(() => ({ instances: [] as FakeWebgl[], failActivate: false }));

interface FakeWebgl {
  lose(): void;
  disposed: boolean;
}

vi.mock("@xterm/addon-webgl", () => ({
  WebglAddon: class {
    disposed = false;
    private lost: (() => void)[] = [];
    constructor() {
      gl.instances.push(this as unknown as FakeWebgl);
    }
    activate() {
      if (gl.failActivate) throw new Error("no WebGL2 context");
    }
    onContextLoss(fn: () => void) {
      this.lost.push(fn);
      return { dispose() {} };
    }
    lose() {
      for (const fn of this.lost) fn();
    }
    dispose() {
      this.disposed = true;
    }
  },
}));

let canvasAnswer: unknown = null;
beforeEach(() => {
  vi.resetModules();
  gl.instances.length = 0;
  gl.failActivate = false;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => canvasAnswer as never);
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

async function openEmulator(webgl: boolean) {
  const { createXtermEmulator } = await import("./emulator");
  const { emulatorOptions, SEARCH_DECORATIONS } = await import("./options");
  const { DEFAULT_SETTINGS } = await import("../shell/settings");
  const e = createXtermEmulator(emulatorOptions(DEFAULT_SETTINGS), { ...SEARCH_DECORATIONS }, { webgl });
  const el = document.createElement("div");
  document.body.append(el);
  e.open(el);
  return e;
}

it.each([
  { case: "WebGL2 offered and asked for", offered: true, asked: true, fails: false, want: "webgl" },
  { case: "no WebGL2 in the web view", offered: false, asked: true, fails: false, want: "dom" },
  { case: "WebGL2 offered, the renderer cannot start", offered: true, asked: true, fails: true, want: "dom" },
  { case: "the DOM renderer asked for", offered: true, asked: false, fails: false, want: "dom" },
])("$case: $want", async ({ offered, asked, fails, want }) => {
  canvasAnswer = offered ? {} : null;
  gl.failActivate = fails;
  vi.spyOn(console, "warn").mockImplementation(() => {});
  const e = await openEmulator(asked);
  expect(e.renderer()).toBe(want);
  e.dispose();
});

it("goes back to the DOM renderer when the WebGL context is lost, and keeps the screen", async () => {
  canvasAnswer = {};
  const e = await openEmulator(true);
  await new Promise<void>((resolve) => e.write("before\r\n", resolve));
  gl.instances[0]!.lose();
  expect(gl.instances[0]!.disposed).toBe(true);
  expect(e.renderer()).toBe("dom");
  await new Promise<void>((resolve) => e.write("after", resolve));
  expect(e.screenLines().slice(0, 2)).toEqual(["before", "after"]);
  e.dispose();
});
