// What each frame of the start showed, for the end-to-end test of a
// restart; put on the page only while a WebDriver session controls it (the
// host allows that only with --automation). One cheap look per animation
// frame, without layout, kept only when it changed; it ends by itself.
import { BOOT_SCREEN_ID } from "./bootScreen";

export interface FrameLook {
  at: number;
  // "booting": the markup's booting screen; "signin"; "shell": a face shown; "blank": none of them.
  screen: "booting" | "signin" | "shell" | "blank";
  // The rail's text for no recent workspaces is in the document.
  railEmpty: boolean;
  // The editor pane's empty state is in the document.
  editorEmpty: boolean;
}

declare global {
  interface Window {
    __VANTREL_FRAMES__?: FrameLook[];
  }
}

const RECORD_MS = 30000;

export function lookNow(doc: Document = document): Omit<FrameLook, "at"> {
  const root = doc.getElementById("root");
  const face = [...doc.querySelectorAll<HTMLElement>("[data-face]")].some((f) => f.style.display !== "none");
  const screen = doc.getElementById(BOOT_SCREEN_ID)
    ? "booting"
    : root?.querySelector(".vantrel-signin")
      ? "signin"
      : face
        ? "shell"
        : "blank";
  return { screen, railEmpty: !!doc.querySelector(".vt-rail-empty"), editorEmpty: !!doc.querySelector(".vt-ed-empty") };
}

export function installFrameLog(win: Window = window): void {
  if (typeof navigator === "undefined" || navigator.webdriver !== true || win.__VANTREL_FRAMES__) return;
  const frames: FrameLook[] = [];
  win.__VANTREL_FRAMES__ = frames;
  const t0 = performance.now();
  const look = () => {
    const now = lookNow(win.document);
    const last = frames[frames.length - 1];
    if (!last || last.screen !== now.screen || last.railEmpty !== now.railEmpty || last.editorEmpty !== now.editorEmpty) {
      frames.push({ at: Math.round(performance.now() - t0), ...now });
    }
    if (performance.now() - t0 < RECORD_MS) win.requestAnimationFrame(look);
  };
  look();
}
